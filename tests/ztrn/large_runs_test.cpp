// Runs large enough to be shared between two threads, inputs that cannot be mapped,
// and an output that stops taking bytes part-way: the outputs, failures and messages
// are those of a single pass through one buffer.
#include <gtest/gtest.h>

#include <functional>

#include "model_set.h"
#include "tool_run.h"

namespace ztrntest {
namespace {

using testsupport::FileExists;
using testsupport::ReadFile;

// Large enough for the level 3 files to be taken in pieces by two threads (16 pieces
// of 4375 rounds) and the output to be written by two threads.
constexpr int32_t kLargeP = 70000;

ModelSet Large() {
    return ModelSet::Make(kLargeP, 50, 2, 4, 41);
}

struct LargeFailure {
    const char* name;
    int rc;
    const char* message;
    std::function<void(ModelSet&)> change;
};

void PrintTo(const LargeFailure& c, std::ostream* os) {
    *os << c.name;
}

// B = 2: round i's index record is index[2i], index[2i + 1].
const LargeFailure kLargeFailures[] = {
    {"IndexEndsInALaterPiece", 5, "Unable to read index file",
     [](ModelSet& s) { s.index.resize(2 * 50000 + 1); }},
    // The earlier piece's failure comes first, though its check comes later in a round.
    {"PriorsEndInAnEarlierPieceThanTheIndex", 5, "Unable to read priors file",
     [](ModelSet& s) {
         s.priors.resize(30000);
         s.index.resize(2 * 50000);
     }},
    {"LevelAboveRangeInALaterPiece", 7, "Level from index is > allowed!",
     [](ModelSet& s) { s.index[2 * 60000 + 1] = 4; }},
    // The map's failure at round 65000 comes after every round before it has passed.
    {"MapAboveRangeAfterALevelFailure", 7, "Level from index is > allowed!",
     [](ModelSet& s) {
         s.level3[65000] = 50;
         s.index[2 * 64000] = 9;
     }},
    {"MapAboveRangeLate", 7, "Alloarc from map is > allowed!",
     [](ModelSet& s) { s.level3[69000] = 50; }},
    // A map failure in an early piece: nothing after it counts.
    {"MapNegativeInAnEarlyPiece", 7, "Alloarc from map is negative!",
     [](ModelSet& s) {
         s.level3[20000] = -1;
         s.level3[50000] = 50;
         s.index.resize(2 * 40000);
     }},
    // In the same piece, a record past the map's failure is never looked at.
    {"LevelFailurePastTheMapFailure", 7, "Alloarc from map is > allowed!",
     [](ModelSet& s) {
         s.level3[20000] = 50;
         s.index[2 * 20100] = 4;
     }},
    {"MapEndsLate", 5, "Unable to read map file", [](ModelSet& s) { s.level3.resize(60000); }},
    {"QprAboveRangeLate", 7, "Alloarc from QPR map is out of range!",
     [](ModelSet& s) { s.qpr[66666] = 50; }},
    {"QprEndsLate", 5, "Unable to read QPR map file", [](ModelSet& s) { s.qpr.resize(40001); }},
};

class LargeFailuresTest : public ::testing::TestWithParam<LargeFailure> {};

TEST_P(LargeFailuresTest, QuitsLikeTheExpectedRun) {
    const LargeFailure& c = GetParam();
    ToolRun run;
    ModelSet set = Large();
    c.change(set);
    set.Write(run.dir());
    if (ReferenceRuns()) {
        const testsupport::RunResult reference = run.Reference();
        ASSERT_EQ(reference.out, "QUIT " + std::to_string(c.rc) + " " + c.message + "\n")
            << reference.err;
    }
    const testsupport::RunResult result = run.Tool();
    ExpectQuitReported(run, result, c.rc, c.message);
    if (ReferenceRuns()) ExpectSameOutputs(run);
}

INSTANTIATE_TEST_SUITE_P(TwoThreads, LargeFailuresTest, ::testing::ValuesIn(kLargeFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The level 3 files through pipes: read into memory as far as asked, one round after
// another, with the same outputs and failures.
TEST(PipedInputs, GiveTheSameRunAsFiles) {
#if defined(_WIN32)
    GTEST_SKIP() << "pipes opened by the path of a descriptor (/dev/fd/N) are POSIX's";
#endif
    const std::vector<std::string> viaPipes = {
        "/bin/bash", "-c",
        "exec \"$0\" \"$@\" 3< <(cat level3.i3i) 4< <(cat level3.m3i) 5< <(cat level3.p3i)"};
    const Options piped = {{'i', "/dev/fd/3"}, {'a', "/dev/fd/4"}, {'p', "/dev/fd/5"}};
    {
        ToolRun run;
        Large().Write(run.dir());
        ASSERT_EQ(run.Reference().out, "DONE\n");
        const testsupport::RunResult result = run.ToolVia(viaPipes, piped);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        ExpectSameOutputs(run);
    }
    {
        ToolRun run;
        ModelSet set = Large();
        set.index.resize(2 * 50000 + 1);
        set.Write(run.dir());
        ASSERT_EQ(run.Reference().out, "QUIT 5 Unable to read index file\n");
        const testsupport::RunResult result = run.ToolVia(viaPipes, piped);
        ExpectQuitReported(run, result, 5, "Unable to read index file");
        ExpectSameOutputs(run);
    }
}

// On one processor there is no second thread: the same run, one piece and one block
// after another.
TEST(OneProcessor, GivesTheSameRunAndFailures) {
#if defined(_WIN32)
    GTEST_SKIP() << "taskset, which keeps the tool on one processor, is Linux's";
#endif
    const std::vector<std::string> oneProcessor = {"/usr/bin/taskset", "-c", "0"};
    {
        ToolRun run;
        Large().Write(run.dir());
        ASSERT_EQ(run.Reference().out, "DONE\n");
        const testsupport::RunResult result = run.ToolVia(oneProcessor);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        ExpectSameOutputs(run);
    }
    {
        ToolRun run;
        ModelSet set = Large();
        set.index[2 * 60000 + 1] = 4;
        set.qpr[10] = 50;
        set.Write(run.dir());
        ASSERT_EQ(run.Reference().out, "QUIT 7 Level from index is > allowed!\n");
        const testsupport::RunResult result = run.ToolVia(oneProcessor);
        ExpectQuitReported(run, result, 7, "Level from index is > allowed!");
        ExpectSameOutputs(run);
    }
}

// Where a buffer of 1 MiB writes the prots output out, and which part of which record
// makes it do so, record by record as the buffer goes.
struct Flush {
    uint64_t end;
    const char* message;
};

std::vector<Flush> BufferFlushes(int32_t P, int32_t D) {
    const uint64_t capacity = uint64_t{1} << 20, vector = 4 * uint64_t(D);
    const uint64_t record = 2 * vector + 4;
    std::vector<Flush> flushes;
    uint64_t used = 8, at = 8;
    for (int32_t j = 0; j < P; ++j) {
        if (capacity - used >= record) {
            used += record;
            at += record;
            continue;
        }
        const std::pair<uint64_t, const char*> parts[] = {
            {vector, "Unable to write means to output file"},
            {vector, "Unable to write vars to output file"},
            {4, "Unable to write prior to output file"}};
        for (const auto& [bytes, message] : parts) {
            if (capacity - used < bytes) {
                flushes.push_back({at, message});
                used = 0;
            }
            used += bytes;
            at += bytes;
        }
    }
    return flushes;
}

// The output file may not grow beyond a limit that falls inside a later block: the
// write of that block fails with the message of the part that wrote it out, and the
// file holds the output up to the limit. The same with the positions of the QPR
// entries refused their memory, so that the entries are written through the buffer.
TEST(OutputLimit, FailsAtTheBlockThatCrossesIt) {
#if defined(_WIN32)
    GTEST_SKIP() << "a limit of a file's size (prlimit) and a preloaded allocator are POSIX's";
#endif
    // D = 6: 52-byte records, whose blocks are written out by each of the parts. B = 5,
    // so that the index file is not of the positions' size.
    const int32_t P = 130000, B = 5, D = 6;
    ModelSet set = ModelSet::Make(P, 30, B, 8, 42);
    set.D() = D;
    ToolRun reference;
    set.Write(reference.dir());
    ASSERT_EQ(reference.Reference().out, "DONE\n");
    const std::string expected = ReadFile(reference / "ref.prots");

    const std::vector<Flush> flushes = BufferFlushes(P, D);
    // The positions of the QPR entries take the second allocation of 4P bytes, after
    // the prototypes' room.
    const std::string refusePositions = "TAMRILL_TEST_REFUSE=520000:520000:1";
    for (const char* message :
         {"Unable to write means to output file", "Unable to write vars to output file",
          "Unable to write prior to output file"}) {
        // A block after the first two, whose end is written out by this part.
        size_t b = 2;
        while (b < flushes.size() && std::string(flushes[b].message) != message) ++b;
        ASSERT_LT(b, flushes.size()) << message;
        const uint64_t limit = flushes[b - 1].end + 1000;
        for (bool throughBuffer : {false, true}) {
            // The buffered path needs the allocation limiter, which cannot be preloaded
            // under AddressSanitizer.
            if (throughBuffer && testsupport::kAddressSanitizer) continue;
            ToolRun run;
            set.Write(run.dir());
            std::vector<std::string> launcher = {
                "/bin/sh", "-c",
                "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(limit) + " \"$@\"", "sh"};
            if (throughBuffer) {
                launcher.insert(launcher.begin(), {"/usr/bin/env", refusePositions,
                                                   std::string("LD_PRELOAD=") + ZTRN_ALLOC_LIMIT});
            }
            const testsupport::RunResult result = run.ToolVia(launcher);
            SCOPED_TRACE(std::string(message) + (throughBuffer ? ", through the buffer" : ""));
            ExpectQuitReported(run, result, 12, message);
            EXPECT_EQ(result.err, "tamrill: out.prots: cannot write: File too large\n");
            EXPECT_TRUE(ReadFile(run / "out.prots") == expected.substr(0, limit));
            EXPECT_EQ(ReadFile(run / "out.map"), "");
            EXPECT_FALSE(FileExists(run / "out.mapp"));
        }
    }
}

}  // namespace
}  // namespace ztrntest
