// Importing and exporting without a change, on the Sphinx models that Debian packages
// (pocketsphinx-testdata, pocketsphinx-en-us; skipped when absent). The prots fields are
// the dimension rule's expansion, and to-sphinx takes the float32 that expands back to
// each field, nearest -2 x and -1 / x. Doubling is exact, so every mean comes back byte
// for byte (all but those below 2^-125 in magnitude, which the halving rounds, and the
// packaged models have none). The reciprocal is not one to one: a variance that shares
// its field with a neighbour may come back as that neighbour. What is guaranteed is
// every variance within one float32 step, and most of them exact.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "convert_run.h"
#include "sphinx_params.h"

namespace {

using converttest::ConvertRun;
using testsupport::RunResult;

struct PackagedCase {
    const char* name;
    const char* dir;
    int streams;
};

// The case's name where GoogleTest shows the parameter.
void PrintTo(const PackagedCase& c, std::ostream* os) {
    *os << c.name;
}

class Packaged : public testing::TestWithParam<PackagedCase> {};

SphinxParams Read(const std::string& path) {
    SphinxParams params;
    const Outcome read = ReadSphinxParams(path, SphinxKind::kGaussians, &params);
    EXPECT_TRUE(read.ok()) << read.reason;
    return params;
}

bool WithinOneStep(float back, float original) {
    return std::bit_cast<uint32_t>(back) == std::bit_cast<uint32_t>(original) ||
           back == std::nextafter(original, 0.0f) || back == std::nextafter(original, INFINITY);
}

TEST_P(Packaged, ImportThenExportKeepsMeansAndVariances) {
    const std::string dir = testsupport::FullPath(GetParam().dir);
    if (!std::filesystem::exists(dir + "/means")) GTEST_SKIP() << dir << " is not installed";
    ConvertRun run;
    ASSERT_EQ(run.Convert({"from-sphinx", dir, "full"}).status, 0);
    std::vector<std::string> args = {"to-sphinx", dir, "back"};
    for (int s = 0; s < GetParam().streams; ++s) {
        args.push_back("full/stream" + std::to_string(s) + ".prots");
    }
    const RunResult r = run.Convert(args);
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_TRUE(testsupport::ReadFile(dir + "/means") == run.Read("back/means"));
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "means" || name == "variances") continue;
        EXPECT_TRUE(testsupport::ReadFile(entry.path().string()) == run.Read("back/" + name))
            << name;
    }

    const SphinxParams original = Read(dir + "/variances");
    const SphinxParams back = Read(run / "back/variances");
    ASSERT_EQ(back.shape, original.shape);
    ASSERT_EQ(back.header, original.header);
    size_t exact = 0, beyond = 0;
    for (size_t i = 0; i < original.values.size(); ++i) {
        const float v = original.values[i], b = back.values[i];
        if (std::bit_cast<uint32_t>(v) == std::bit_cast<uint32_t>(b)) {
            ++exact;
        } else if (!WithinOneStep(b, v) && ++beyond < 5) {
            ADD_FAILURE() << "variance " << i << ": " << v << " came back as " << b;
        }
    }
    EXPECT_EQ(beyond, 0u);
    EXPECT_GT(2 * exact, original.values.size());
    std::printf("%s: %zu of %zu variances exact\n", GetParam().name, exact, original.values.size());
}

INSTANTIATE_TEST_SUITE_P(
    Models, Packaged,
    testing::Values(PackagedCase{"tiny", "/usr/share/pocketsphinx/test/data/an4_ci_cont", 1},
                    PackagedCase{"digits", "/usr/share/pocketsphinx/test/data/tidigits/hmm", 4},
                    PackagedCase{"librivox", "/usr/share/pocketsphinx/model/en-us/en-us", 3}),
    [](const testing::TestParamInfo<PackagedCase>& info) { return info.param.name; });

}  // namespace
