// Inputs that come other than as whole regular files: every reader of a prots file
// taking a pipe as it takes the file, and the generator's sets of no prototype, whose
// maps were files of no byte.
#include <gtest/gtest.h>

#include "dump_run.h"

namespace {

using dumptest::Dump;
using dumptest::InputOptions;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;

// A command given the file and the same command reading it from a pipe as /dev/stdin
// give the same output, the same messages (the path aside) and the same status. The
// readers opened the path twice, and the second open of a pipe found its first bytes
// gone: "changed while it was read", 7.
struct PipeCase {
    const char* name;
    std::string command;  // $FILE: the prots file
    const char* file;
};

void PrintTo(const PipeCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kQuantize = "rm -f q.*; $CONVERT quantize --levels 4 $FILE out.map q";

const PipeCase kPipeCases[] = {
    {"Prots", "$DUMP prots $FILE", "out.prots"},
    {"ProtsRangeAsJson", "$DUMP prots --json --first 3 --count 4 $FILE", "out.prots"},
    {"ProtsCutShort", "$DUMP prots --first 2 $FILE", "cut.prots"},
    {"ProtsLongerThanItsCounts", "$DUMP prots --first 11 $FILE", "long.prots"},
    {"ProtsOfNoHeader", "$DUMP prots $FILE", "short.prots"},
    {"ProtsOfRecordsBeyond2To64Bytes", "$DUMP prots $FILE", "huge.prots"},
    {"ProtsOfMoreThanAPipeHolds", "$DUMP prots --first 19000 --count 500 $FILE", "big.prots"},
    {"Info", "$DUMP info $FILE", "out.prots"},
    {"InfoCutShort", "$DUMP info --json $FILE", "cut.prots"},
    {"InfoOfMoreThanAPipeHolds", "$DUMP info $FILE", "big.prots"},
    {"DiffFirst", "$DUMP diff $FILE cut.prots", "out.prots"},
    {"DiffSecond", "$DUMP diff out.prots $FILE", "long.prots"},
    {"Quantize", kQuantize + " && cat q.* | cksum", "out.prots"},
    {"QuantizeCutShort", kQuantize, "cut.prots"},
    {"QuantizeLongerThanItsCounts", kQuantize, "long.prots"},
};

// The output of a run of 12 prototypes (B = 2, D = 3, L = 4) and copies of it cut short,
// made longer, cut before its header's end; a header whose records pass 2^64 bytes, and
// a file of more records than a pipe holds at once.
class PipeInput : public ::testing::TestWithParam<PipeCase> {
  protected:
    void SetUp() override {
        dumptest::RunTool(run_, ztrntest::ModelSet::Make(12, 3, 2, 4, 5));
        const std::string prots = ReadFile(run_ / "out.prots");
        ASSERT_EQ(prots.size(), 8u + 12 * 28);
        ASSERT_TRUE(WriteFile(run_ / "cut.prots", prots.substr(0, 8 + 5 * 28 + 10)));
        ASSERT_TRUE(WriteFile(run_ / "long.prots", prots + "more"));
        ASSERT_TRUE(WriteFile(run_ / "short.prots", prots.substr(0, 5)));
        ASSERT_TRUE(WriteFile(run_ / "huge.prots",
                              ztrntest::Bytes(std::vector<int32_t>{INT32_MAX, 1 << 30})));
        // 20000 records of 3 dimensions, 560 KB.
        std::string big = ztrntest::Bytes(std::vector<int32_t>{20000, 3});
        for (int32_t i = 0; i < 20000 * 7; ++i) {
            const float value = float(i % 1000) * 0.25f - 100.0f;
            big.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
        ASSERT_TRUE(WriteFile(run_ / "big.prots", big));
    }
    RunResult Shell(const std::string& command) const {
        return testsupport::Run(
            {"/bin/sh", "-c", command}, run_.dir(),
            {std::string("DUMP=") + DUMP, std::string("CONVERT=") + CONVERT, "PATH=/usr/bin:/bin"});
    }
    ztrntest::ToolRun run_;
};

TEST_P(PipeInput, ReadsAsTheFileDoes) {
#if defined(_WIN32)
    GTEST_SKIP() << "a pipe as /dev/stdin through a POSIX shell";
#endif
    const PipeCase& c = GetParam();
    const std::string file = c.file;
    const RunResult regular = Shell("FILE=" + file + "; " + c.command);
    RunResult piped = Shell("FILE=/dev/stdin; cat " + file + " | { " + c.command + "; }");
    for (size_t at; (at = piped.err.find("/dev/stdin")) != std::string::npos;) {
        piped.err.replace(at, 10, file);
    }
    EXPECT_EQ(piped.status, regular.status) << piped.err;
    EXPECT_EQ(piped.out, regular.out);
    EXPECT_EQ(piped.err, regular.err);
    EXPECT_EQ(piped.err.find("changed while it was read"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Readers, PipeInput, ::testing::ValuesIn(kPipeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A generated set of no prototype, in either map form and with alloarcs or none: each of
// its maps holds one word (they were files of no byte, which check and the tool refuse),
// check passes the set and the tool expands it into a prots file of its header alone.
TEST(GeneratedSet, OfNoPrototypePassesTheCheckAndExpands) {
    for (const char* form : {"plain", "counted"}) {
        for (const char* A : {"3", "0"}) {
            SCOPED_TRACE(std::string(form) + ", A = " + A);
            ztrntest::ToolRun run;
            const RunResult made = testsupport::Run(
                {MODELGEN, "-o", run.dir(), "-P", "0", "-A", A, "-B", "2", "-L", "4", "-f", form},
                run.dir());
            ASSERT_EQ(made.status, 0) << made.err;
            for (const char* map : {ztrntest::kLevel3, ztrntest::kQpr})
                EXPECT_EQ(ReadFile(run / map), std::string(4, '\0')) << map;
            EXPECT_GE(ReadFile(run / ztrntest::kLevel4).size(), 4u);
            std::vector<std::string> args = {"check"};
            for (const std::string& option : InputOptions()) args.push_back(option);
            args.insert(args.end(), {"-Oout.prots", "-Mout.map", "-Pout.mapp"});
            const RunResult checked = Dump(run.dir(), args);
            EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
            EXPECT_EQ(checked.out, "0 inconsistencies found\n");
            const RunResult tool = run.Tool();
            EXPECT_EQ(tool.status, 0) << tool.out << tool.err;
            EXPECT_EQ(ReadFile(run / "out.prots"), ztrntest::Bytes(std::vector<int32_t>{0, 3}));
        }
    }
}

}  // namespace
