// The worked example of docs/formats.md: the tiny set's outputs are the bytes the page
// shows, and what tamrill-dump prints of them stands in the page as it is printed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dump_run.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunResult;
using ztrntest::Bytes;
using ztrntest::ModelSet;

// Writes two lower-case digits for each byte, zeros included, so that a mismatch shows as readable
// text: the byte 10 becomes "0a".
std::string Hex(const std::string& bytes) {
    std::string text;
    char two[3];
    // The bytes are taken as unsigned because a negative char would be widened to ffffff80 or the
    // like, and the three-byte buffer would keep just its "ff".
    for (const unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        text += two;
    }
    return text;
}

TEST(WorkedExample, OutputsAreThoseOfTheFormatsPage) {
    ModelSet set;
    set.P() = 3;
    set.A() = 2;
    set.B() = 2;
    set.D() = 3;
    set.L() = 2;
    set.means = {2, 4, -2, 6, 1, -8};
    set.vars = {0.5f, 0.25f, 1, 2, 4, 0.5f};
    set.index = {0, 1, 1, 0, 1, 1};
    set.priors = {0, -std::numeric_limits<float>::infinity(), -2};
    set.level3 = {1, 0, 1};
    set.qpr = {3, 1, 2, 2};
    set.level4 = {7, 9};
    ztrntest::ToolRun run;
    // This has to come before everything below: it leaves the out.* files that are read here and
    // then named to the dump tool.
    dumptest::RunTool(run, set);

    EXPECT_EQ(Hex(ReadFile(run / "out.prots")),
              "03000000030000000000"
              "00c00000803f000000bf000080c0000080bf000080be00000000"
              "000080bf000040c000008040000000c0000000bf000000c00000803f"
              "000000c0000040c000008040000080c0000000bf000000c0b25abc3e");
    EXPECT_EQ(Hex(ReadFile(run / "out.map")), "03000000010000000200000002000000");
    EXPECT_EQ(Hex(ReadFile(run / "out.mapp")), "02000000080000000a000000");

    const std::string page = ReadFile(FORMATS_PAGE);
    // args is what is run and shown is what the page prints for it, since the page calls the files
    // tiny.* and the run calls them out.*. A failed ASSERT leaves this lambda alone, so the later
    // calls still run.
    const auto expectOnPage = [&](const std::vector<std::string>& args, const std::string& shown) {
        const RunResult r = dumptest::Dump(run.dir(), args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string indented;
        // Indents each line by four spaces, as the page does, and keeps its newline: for
        // "ab\ncd\n" the first pass takes three characters and goes on at 3.
        for (size_t at = 0; at < r.out.size();) {
            const size_t end = r.out.find('\n', at);
            indented += "    " + r.out.substr(at, end + 1 - at);
            at = end + 1;
        }
        // The command line and its output must be adjacent in the page; text that follows them is
        // not checked.
        EXPECT_NE(page.find("    $ tamrill-dump " + shown + "\n" + indented), std::string::npos)
            << indented;
    };
    expectOnPage({"prots", "out.prots"}, "prots tiny.prots");
    expectOnPage({"prots", "--json", "--first", "2", "out.prots"},
                 "prots --json --first 2 tiny.prots");
    expectOnPage({"map", "out.mapp", "2"}, "map tiny.mapp 2");
}

}  // namespace
