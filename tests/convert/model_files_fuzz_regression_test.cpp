// Faults that fuzz/model_files_fuzzer found in the model-file layer, each shown with
// the smallest file that has it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "model/prots_file.h"
#include "test_support.h"

namespace {

std::string Bytes(std::initializer_list<uint32_t> words) {
    std::string out;
    for (const uint32_t word : words) out.append(reinterpret_cast<const char*>(&word), 4);
    return out;
}

// A prots file of prototypes with no dimension (P = 2, D = 0: the header and two
// priors) is whole by its counts. Read as a set and written back, it must give its
// bytes again without touching an element of the empty field vectors (under the
// sanitizers, &means[0] of an empty vector is a reference to nothing).
TEST(ModelFileFuzzRegression, ProtsOfNoDimension) {
    testsupport::TempDir dir;
    const std::string path = dir / "no-dimension.prots";
    const std::string bytes = Bytes({2, 0, 0x3F000000u, 0xBF800000u});  // priors 0.5, -1
    std::ofstream(path, std::ios::binary) << bytes;
    FullSet set;
    const Outcome read = ReadFullSet(path, set);
    std::filesystem::remove(path);
    ASSERT_TRUE(read.ok()) << read.reason;
    EXPECT_EQ(set.dims, 0);
    ASSERT_EQ(set.count(), 2);
    EXPECT_EQ(set.priors[0], 0.5f);
    EXPECT_EQ(set.priors[1], -1.0f);
    EXPECT_EQ(ProtsBytes(set), bytes);
}

}  // namespace
