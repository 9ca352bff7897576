// Runs that fail for want of memory or of room on the output device, and what a run
// leaves in its log and status file.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>

#include "model_set.h"
#include "tool_run.h"

namespace ztrntest {
namespace {

using testsupport::FileExists;
using testsupport::ReadFile;

const std::string kPreload = std::string("LD_PRELOAD=") + ZTRN_ALLOC_LIMIT;

// A set of no prototypes whose counts size the tables.
ModelSet CountsOnly(int32_t A, int32_t B, int32_t D, int32_t L) {
    ModelSet s = ModelSet::Make(0, 1, 1, 1, 31);
    s.A() = A;
    s.B() = B;
    s.D() = D;
    s.L() = L;
    return s;
}

struct AllocCase {
    const char* name;
    const char* message;
    std::function<ModelSet()> make;
    const char* refuse;  // sizes refused, "MIN:MAX:SKIP"; null for none
    bool outputsCreated;
};

void PrintTo(const AllocCase& c, std::ostream* os) {
    *os << c.name;
}

const AllocCase kAllocCases[] = {
    // 4 x D x L does not fit 64 bits.
    {"MeansSizeOverflows", "Unable to allocate means array!",
     [] {
         return CountsOnly(1, 1, std::numeric_limits<int32_t>::max(),
                           std::numeric_limits<int32_t>::max());
     },
     nullptr, false},
    {"MeansBeyondMemory", "Unable to allocate means array!",
     [] { return CountsOnly(1, 1, 1 << 30, 1 << 30); }, nullptr, false},
    {"MeansRefused", "Unable to allocate means array!", [] { return CountsOnly(1, 1, 1000, 1000); },
     "4000000:4000000:0", false},
    {"VarsRefused", "Unable to allocate vars array!", [] { return CountsOnly(1, 1, 1000, 1000); },
     "4000000:4000000:1", false},
    {"IndexRefused", "Unable to allocate index array!",
     [] { return CountsOnly(1, std::numeric_limits<int32_t>::max(), 1, 1); },
     "2147483647:2147483647:0", false},
    {"StatsRefused", "Unable to allocate stats array!",
     [] { return CountsOnly(10000000, 1, 1, 1); }, "80000000:80000000:0", false},
    {"ProtReadRefused", "Unable to allocate prot_read array!",
     [] { return CountsOnly(10000000, 1, 1, 1); }, "40000000:40000000:0", false},
    // Room for 101 prototypes, each kept in 4 bytes.
    {"FirstProtoRefused", "Unable to allocate proto!",
     [] { return ModelSet::Make(101, 5, 20, 4, 32); }, "404:404:0", true},
    // The first room holds 65536 prototypes; growing it to all 70000 (4 bytes each)
    // fails at the prototype after them, whose alloarc already has prototypes.
    {"NextProtoRefused", "Unable to allocate next proto!",
     [] { return ModelSet::Make(70000, 1, 1, 2, 33); }, "280000:280000:0", true},
};

class AllocationTest : public ::testing::TestWithParam<AllocCase> {};

TEST_P(AllocationTest, QuitsWithTheAllocationMessage) {
    const AllocCase& c = GetParam();
    if (c.refuse != nullptr && testsupport::kAddressSanitizer) {
        GTEST_SKIP() << "the allocation limiter cannot be preloaded under AddressSanitizer";
    }
#if defined(_WIN32)
    if (c.refuse != nullptr) GTEST_SKIP() << "no allocator is preloaded into a Windows program";
#endif
    ToolRun run;
    c.make().Write(run.dir());
    std::vector<std::string> env;
    if (c.refuse != nullptr) env = {kPreload, std::string("TAMRILL_TEST_REFUSE=") + c.refuse};
    const testsupport::RunResult result = run.Tool({}, env);
    ExpectQuitReported(run, result, 1, c.message);
    EXPECT_EQ(FileExists(run / "out.prots"), c.outputsCreated);
    EXPECT_EQ(FileExists(run / "out.map"), c.outputsCreated);
    if (c.outputsCreated) {
        EXPECT_EQ(ReadFile(run / "out.prots"), "");
        EXPECT_EQ(ReadFile(run / "out.map"), "");
    }
    EXPECT_FALSE(FileExists(run / "out.mapp"));
}

INSTANTIATE_TEST_SUITE_P(Memory, AllocationTest, ::testing::ValuesIn(kAllocCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An output on a full device: the final write of a small output fails when the
// Epilogue closes it; the other outputs are still complete.
struct FullCase {
    char flag;
    const char* message;
};

void PrintTo(const FullCase& c, std::ostream* os) {
    *os << c.message;
}

class FullDeviceAtCloseTest : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullDeviceAtCloseTest, QuitsWhenClosingAndKeepsTheOtherOutputs) {
    const FullCase& c = GetParam();
    if (!FullDeviceHere()) GTEST_SKIP() << "no full device here";
    ToolRun run;
    ModelSet::Make(40, 5, 4, 8, 34).Write(run.dir());
    // The other outputs are those of the script, or else of a whole run of the tool.
    std::string expected = "ref.";
    if (ReferenceRuns()) {
        ASSERT_EQ(run.Reference().out, "DONE\n");
    } else {
        expected = "whole.";
        ASSERT_EQ(run.Tool({{'O', "whole.prots"}, {'M', "whole.map"}, {'P', "whole.mapp"}}).status,
                  0);
    }
    const testsupport::RunResult result = run.Tool({{c.flag, kFullDevice}});
    ExpectQuitReported(run, result, 12, c.message);
    EXPECT_EQ(result.err, "tamrill: " + kFullDevice + ": cannot write: No space left on device\n");
    const std::map<char, std::string> kinds = {{'O', "prots"}, {'M', "map"}, {'P', "mapp"}};
    for (const auto& [flag, kind] : kinds) {
        if (flag == c.flag) continue;
        EXPECT_TRUE(ReadFile(run / ("out." + kind)) == ReadFile(run / (expected + kind))) << kind;
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, FullDeviceAtCloseTest,
                         ::testing::Values(FullCase{'O', "Unable to close output prots file"},
                                           FullCase{'M', "Unable to close output map file"},
                                           FullCase{'P', "Unable to close output cpmapp file"}),
                         [](const auto& info) { return std::string("Flag") + info.param.flag; });

// Output is written out in blocks of 1 MiB; the write whose data would overflow the
// block in hand fails. With 8 header bytes and records of 8D + 4 bytes, records
// 0 ... n - 1 fit when 8 + n(8D + 4) <= 2^20; the next record's means (4D bytes), vars
// (4D) or prior (4) is the first write that overflows:
//   B = 3 (D = 5): 23831 records fit, 4 bytes left: the means;
//   B = 6 (D = 11): 11397 records fit, 44 bytes left: the vars;
//   B = 5 (D = 9): 13796 records fit, 72 bytes left: the prior.
struct LargeCase {
    int32_t B;
    int32_t P;
    const char* message;
};

void PrintTo(const LargeCase& c, std::ostream* os) {
    *os << c.message;
}

class FullDeviceLargeProtsTest : public ::testing::TestWithParam<LargeCase> {};

TEST_P(FullDeviceLargeProtsTest, TheWriteThatFillsTheBlockFails) {
    const LargeCase& c = GetParam();
    if (!FullDeviceHere()) GTEST_SKIP() << "no full device here";
    ToolRun run;
    ModelSet::Make(c.P, 3, c.B, 2, 35).Write(run.dir());
    const testsupport::RunResult result = run.Tool({{'O', kFullDevice}});
    ExpectQuitReported(run, result, 12, c.message);
    EXPECT_EQ(result.err, "tamrill: " + kFullDevice + ": cannot write: No space left on device\n");
    EXPECT_EQ(ReadFile(run / "out.map"), "");
    EXPECT_FALSE(FileExists(run / "out.mapp"));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FullDeviceLargeProtsTest,
    ::testing::Values(LargeCase{3, 24000, "Unable to write means to output file"},
                      LargeCase{6, 11500, "Unable to write vars to output file"},
                      LargeCase{5, 13900, "Unable to write prior to output file"}),
    [](const auto& info) { return "IndexBytes" + std::to_string(info.param.B); });

TEST(FullDeviceLargeMaps, MapWritesFailInWriteMaps) {
    if (!FullDeviceHere()) GTEST_SKIP() << "no full device here";
    const std::string full =
        "tamrill: " + kFullDevice + ": cannot write: No space left on device\n";
    {
        // 4 + 4 x 270000 bytes overflow the first block.
        ToolRun run;
        ModelSet::Make(270000, 3, 1, 2, 36).Write(run.dir());
        const testsupport::RunResult result = run.Tool({{'M', kFullDevice}});
        ExpectQuitReported(run, result, 12, "Unable to write output map file");
        EXPECT_EQ(result.err, full);
        EXPECT_EQ(ReadFile(run / "out.prots").size(), 8u + 270000 * 12);
        EXPECT_FALSE(FileExists(run / "out.mapp"));
    }
    {
        ToolRun run;
        ModelSet::Make(10, 270000, 1, 2, 37).Write(run.dir());
        const testsupport::RunResult result = run.Tool({{'P', kFullDevice}});
        ExpectQuitReported(run, result, 12, "Unable to write output map file");
        EXPECT_EQ(result.err, full);
        EXPECT_EQ(ReadFile(run / "out.map").size(), 4u + 10 * 4);
    }
}

// The run's log and status file.
TEST(RunRecords, NormalRunLogsCompletionAndRecordsDone) {
    ToolRun run;
    ModelSet::Make(30, 6, 3, 8, 38).Write(run.dir());
    const testsupport::RunResult result = run.Tool();
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    const std::string log = ReadText(run / "run/run.log");
    EXPECT_EQ(log.rfind("Tamrill\n", 0), 0u) << log;
    EXPECT_NE(log.find("Normal Completion"), std::string::npos) << log;
    EXPECT_NE(ReadFile(run / "run.sta").find("Done"), std::string::npos);
    EXPECT_FALSE(FileExists(run / "error.log"));
}

TEST(RunRecords, FailedRunLogsTheQuitAndRecordsFailed) {
    ToolRun run;
    ModelSet::Make(30, 6, 3, 8, 39).Write(run.dir());
    const testsupport::RunResult result = run.Tool({{'q', "missing"}});
    ASSERT_EQ(result.status, 5);
    const std::string log = ReadFile(run / "run/run.log");
    EXPECT_NE(log.find("Quitting - Error Detected"), std::string::npos) << log;
    EXPECT_NE(log.find("Unable to open qpr map file"), std::string::npos) << log;
    EXPECT_NE(ReadFile(run / "run.sta").find("Failed"), std::string::npos);
}

}  // namespace
}  // namespace ztrntest
