// tamrill-dump's usage: on --help on standard output with exit 0, after the reason on
// standard error with exit 2 for a wrong call; unreadable files exit 5.
#include <gtest/gtest.h>

#include "dump_run.h"

namespace {

using dumptest::Dump;
using testsupport::RunResult;

// Each help spelling must win wherever it stands, alone or after a subcommand that would otherwise
// be refused for its missing file, as prots is in the next test.
TEST(Usage, HelpPrintsTheUsage) {
    testsupport::TempDir dir;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"prots", "--help"}, {"check", "-h"}, {"info", "-?"}}) {
        const RunResult r = Dump(dir.path(), args);
        EXPECT_EQ(r.status, 0) << args[0];
        // rfind with position 0 can match only at the very start, so 0 means "begins with" and
        // anything else gives npos.
        EXPECT_EQ(r.out.rfind("usage: tamrill-dump prots", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("e.g. tamrill-dump"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    const RunResult r = Dump(dir.path(), {"--version"});
    EXPECT_EQ(r.status, 0);
    // Only the program name and a space are pinned, so the version text after them may change
    // freely.
    EXPECT_EQ(r.out.rfind("tamrill-dump ", 0), 0u);
}

TEST(Usage, WrongCallsSayWhyAndExitWithTwo) {
    testsupport::TempDir dir;
    // Each reason is matched as a prefix of the message. Values are echoed as given: " 4" yields
    // two spaces after "not", and an empty value leaves nothing after it. 2147483648 is one more
    // than the largest count accepted.
    const std::pair<std::vector<std::string>, const char*> calls[] = {
        {{}, "no subcommand"},
        {{"show"}, "no subcommand show"},
        {{"prots"}, "prots takes one file"},
        {{"prots", "a", "b"}, "prots takes one file"},
        {{"prots", "--first", "x", "a"}, "--first takes a count, not x"},
        {{"prots", "--count", " 4", "a"}, "--count takes a count, not  4"},
        {{"prots", "--first", "+4", "a"}, "--first takes a count, not +4"},
        {{"map", "a", "2147483648"}, "the count of entries is 0 ... 2147483647, not 2147483648"},
        {{"diff", "--max", "", "a", "b"}, "--max takes a count, not "},
        {{"prots", "a", "--count"}, "--count needs a value"},
        {{"prots", "--jsn", "a"}, "unknown option --jsn"},
        {{"map"}, "map takes a file and, optionally, a count"},
        {{"map", "a", "1", "2"}, "map takes a file and, optionally, a count"},
        {{"map", "a", "-1"}, "the count of entries is 0 ... 2147483647, not -1"},
        {{"ranks"}, "ranks takes one file"},
        {{"info"}, "info takes a prots file or tamrill's options"},
        {{"check"}, "check takes the options of tamrill"},
        {{"diff", "a"}, "diff takes two prots files"},
        {{"diff", "--tolerance", "-1", "a", "b"}, "--tolerance takes a number of 0 or more"},
        {{"diff", "--tolerance", "xulp", "a", "b"}, "--tolerance takes a number of 0 or more"},
    };
    // Nothing here creates a or b, yet status 2 is expected rather than 5, so the arguments have
    // to be checked before any file is opened.
    for (const auto& [args, why] : calls) {
        const RunResult r = Dump(dir.path(), args);
        EXPECT_EQ(r.status, 2) << why;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(std::string("tamrill-dump: ") + why, 0), 0u) << r.err;
        // The leading newline requires the usage to start on a line of its own, below the reason.
        EXPECT_NE(r.err.find("\nusage: tamrill-dump prots"), std::string::npos) << r.err;
    }
}

TEST(Usage, FilesThatCannotBeReadExitWithFive) {
    testsupport::TempDir dir;
    const std::string missing = "tamrill-dump: missing: cannot open: No such file or directory\n";
    // A missing file fails at the open, whereas a directory gets as far as the read, hence the two
    // wordings. With two bad files, diff reports just the first.
    const std::pair<std::vector<std::string>, std::string> calls[] = {
        {{"prots", "missing"}, missing},
        {{"map", "missing", "3"}, missing},
        {{"ranks", "."}, "tamrill-dump: .: cannot read: Is a directory\n"},
        {{"info", "missing"}, missing},
        {{"diff", ".", "missing"}, "tamrill-dump: .: cannot read: Is a directory\n"},
    };
    for (const auto& [args, err] : calls) {
        const RunResult r = Dump(dir.path(), args);
        EXPECT_EQ(r.status, 5) << args[0];
        // The whole of standard error is compared, so a usage text or a second message after the
        // reason would fail here.
        EXPECT_EQ(r.err, err);
    }
}

}  // namespace
