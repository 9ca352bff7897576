// The N-th allocation of a small whole run failing, for every N up to one past the
// run's allocations: each run ends with status 1 and an allocation message (on the
// console and in "error.log", or, before the run-time services are set up, on standard
// error), or succeeds with the outputs of a run without failure; none ends in a signal.
#include <gtest/gtest.h>

#include <string>

#include "model_set.h"
#include "tool_run.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define ZTRN_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZTRN_SANITIZED 1
#endif

namespace ztrntest {
namespace {

using testsupport::ReadFile;

const std::string kPreload = std::string("LD_PRELOAD=") + ZTRN_ALLOC_NTH;

// P = 4, A = 2, B = 2, D = 3, L = 2.
ModelSet Small() {
    return ModelSet::Make(4, 2, 2, 2, 51);
}

// The message of the quit that the console shows, or "".
std::string QuitMessage(const std::string& console) {
    const std::string label = "  Status: ";
    const size_t at = console.find(label);
    if (at == std::string::npos) return "";
    const size_t end = console.find(" -- RC = ", at);
    if (end == std::string::npos) return "";
    return console.substr(at + label.size(), end - at - label.size());
}

TEST(AllocationSweep, EveryFailedAllocationEndsTheRunCleanly) {
#ifdef ZTRN_SANITIZED
    GTEST_SKIP() << "a sanitizer's allocator comes before the preloaded one";
#endif
#if defined(_WIN32)
    GTEST_SKIP() << "no allocator is preloaded into a Windows program";
#endif
    ToolRun clean;
    Small().Write(clean.dir());
    const std::string countFile = clean / "count";
    const testsupport::RunResult first =
        clean.Tool({}, {kPreload, "TAMRILL_TEST_COUNT_FILE=" + countFile});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::string counted = ReadFile(countFile);
    if (counted.empty() || std::stoul(counted) == 0) {
        GTEST_SKIP() << "the preloaded allocator is not used";
    }
    const unsigned long calls = std::stoul(counted);

    for (unsigned long n = 1; n <= calls + 1; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(calls));
        ToolRun run;
        Small().Write(run.dir());
        const testsupport::RunResult result =
            run.Tool({}, {kPreload, "TAMRILL_TEST_FAIL_NTH=" + std::to_string(n)});
        ASSERT_TRUE(result.status == 0 || result.status == 1) << "status " << result.status << "\n"
                                                              << result.out << result.err;
        if (result.status == 1) {
            const std::string message = QuitMessage(result.out);
            if (message.empty()) {
                EXPECT_EQ(result.err, "Unable to allocate memory!\n") << result.out;
            } else {
                EXPECT_EQ(message.rfind("Unable to allocate ", 0), 0u) << message;
                ExpectQuitReported(run, result, 1, message);
            }
            continue;
        }
        for (const std::string& kind : kOutputs) {
            EXPECT_TRUE(ReadFile(run / ("out." + kind)) == ReadFile(clean / ("out." + kind)))
                << kind;
        }
        if (n > calls) {
            EXPECT_EQ(result.out, "");
            EXPECT_NE(ReadFile(run / "run.sta").find("Train Pgm State = Done"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace ztrntest
