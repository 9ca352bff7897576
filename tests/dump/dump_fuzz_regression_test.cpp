// Faults that fuzz/dump_fuzzer and the memory bounds of fuzz/run.sh led to in
// tamrill-dump, each shown with the smallest call that has it.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

// map without N takes its count from the file; a device that never ends has none to
// give, and must be read no further than a bound of its own, not into 8 GiB of memory
// (the most a map can count). Run under a 1 GiB address space, which the sanitizers'
// shadow memory would not fit in.
TEST(DumpFuzzRegression, MapOfAnEndlessDeviceIsBounded) {
    if (testsupport::kAddressSanitizer) GTEST_SKIP() << "an address-space cap stops the sanitizer";
#if defined(_WIN32)
    GTEST_SKIP() << "an address-space cap (ulimit) and an endless device are POSIX's";
#endif
    const testsupport::RunResult r = testsupport::Run(
        {"/bin/sh", "-c",
         std::string("ulimit -v 1048576; exec ") + DUMP + " map /dev/zero >/dev/null"},
        ".");
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
}

}  // namespace
