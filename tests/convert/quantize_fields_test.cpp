// quantize, field by field: a proper Gaussian's dimensions stay proper Gaussians of
// their own kind, improper fields (infinite or NaN, as unused densities have) come back
// as they were or are counted, and a field that no stored value reaches comes back as
// the nearest one that is reached, counted with where it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "convert_run.h"
#include "field_gaussian.h"
#include "quantize.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One dimension's fields.
struct Fields {
    float mean;
    float var;
};

// A prototype's dimension set to fields.
struct Patch {
    int32_t prototype;
    int32_t dim;
    Fields fields;
};

void Apply(FullSet* set, const Patch& patch) {
    const size_t t = size_t(patch.prototype) * size_t(set->dims) + size_t(patch.dim);
    set->means[t] = patch.fields.mean;
    set->vars[t] = patch.fields.var;
}

// Whether back is field within one rounding: the same bits, a NaN for a NaN, or a float
// next to it.
bool Near(float back, float field) {
    if (std::isnan(field)) return std::isnan(back);
    return std::bit_cast<uint32_t>(back) == std::bit_cast<uint32_t>(field) ||
           back == std::nextafter(field, kInf) || back == std::nextafter(field, -kInf);
}

DecoderSet Quantized(const FullSet& set, int levels) {
    DecoderSet out;
    Quantize(set, levels, &out);
    return out;
}

float MeanAt(const FullSet& set, int32_t i, int32_t d) {
    return set.means[size_t(i) * size_t(set.dims) + size_t(d)];
}
float VarAt(const FullSet& set, int32_t i, int32_t d) {
    return set.vars[size_t(i) * size_t(set.dims) + size_t(d)];
}

struct ImproperCase {
    const char* name;
    int32_t dims;
    int levels;
    std::vector<Patch> patches;  // each patched prototype alone in how it is improper
};

// The case's name where GoogleTest shows the parameter.
void PrintTo(const ImproperCase& c, std::ostream* os) {
    *os << c.name;
}

class ImproperFields : public testing::TestWithParam<ImproperCase> {};

// The subspace of dimension d: 0 alone, then 1 and 2, 3 and 4, ...
int32_t SubspaceOf(int32_t d) {
    return (d + 1) / 2;
}

bool SameBytes(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Random Gaussians (more distinct pairs than levels unless the levels are 256) with a
// few prototypes made improper in some dimensions, no more groups of them in a subspace
// than the sixty-fourth of the levels they may keep. Every proper dimension comes back a
// proper Gaussian (it never shares a codeword with an improper field). In a subspace
// where a patched prototype is improper, its codeword is its own: its improper fields
// come back with their bits and its proper dimension there within one rounding.
TEST_P(ImproperFields, ComeBackAndLeaveProperDimensionsProper) {
    const ImproperCase& c = GetParam();
    // More distinct pairs than levels, but for the case that fits within them.
    const int32_t count = c.levels == 256 ? 120 : 400;
    FullSet set = converttest::RandomGaussians(count, c.dims, 5);
    std::vector<std::pair<int32_t, int32_t>> own;  // (prototype, subspace)
    std::vector<int32_t> improper;
    for (const Patch& patch : c.patches) {
        Apply(&set, patch);
        if (ProperFields(patch.fields.mean, patch.fields.var)) continue;
        own.emplace_back(patch.prototype, SubspaceOf(patch.dim));
        if (std::find(improper.begin(), improper.end(), patch.prototype) == improper.end()) {
            improper.push_back(patch.prototype);
        }
    }
    const DecoderSet q = Quantized(set, c.levels);
    const FullSet back = Expand(q);
    const bool lossless = c.levels == 256;
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t d = 0; d < c.dims; ++d) {
            SCOPED_TRACE(testing::Message() << "prototype " << i << " dimension " << d);
            if (ProperFields(MeanAt(set, i, d), VarAt(set, i, d))) {
                EXPECT_TRUE(ProperFields(MeanAt(back, i, d), VarAt(back, i, d)))
                    << MeanAt(back, i, d) << " " << VarAt(back, i, d);
            }
            const std::pair<int32_t, int32_t> place{i, SubspaceOf(d)};
            if (lossless || std::find(own.begin(), own.end(), place) != own.end()) {
                EXPECT_TRUE(Near(MeanAt(back, i, d), MeanAt(set, i, d))) << MeanAt(back, i, d);
                EXPECT_TRUE(Near(VarAt(back, i, d), VarAt(set, i, d))) << VarAt(back, i, d);
            }
        }
    }
    const Divergences lost = CompareSets(set, back);
    EXPECT_EQ(lost.improperPrototypes, int32_t(improper.size()));
    EXPECT_EQ(lost.improperChanged, 0);
    EXPECT_EQ(lost.unreachable, 0);
    EXPECT_TRUE(std::isfinite(lost.max));
    if (lossless) {
        EXPECT_EQ(lost.max, 0.0);
    }
    // The same input, the same bytes.
    const DecoderSet again = Quantized(set, c.levels);
    EXPECT_TRUE(SameBytes(again.bandMeans, q.bandMeans));
    EXPECT_TRUE(SameBytes(again.bandVars, q.bandVars));
    EXPECT_EQ(again.index, q.index);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ImproperFields,
    testing::Values(
        // Dimension 1 dead beside a proper dimension 2 of the same subspace.
        ImproperCase{"DeadBesideProper",
                     3,
                     192,
                     {{3, 0, {-0.5f, -1.0f}}, {3, 1, {-1.5f, -kInf}}, {3, 2, {-1.5f, -0.25f}}}},
        // A NaN mean alone in its subspace, beside a more frequent +inf vars field.
        ImproperCase{"NaNMeanBesideInfiniteVars",
                     1,
                     192,
                     {{0, 0, {kNaN, -1.0f}}, {1, 0, {0.5f, kInf}}, {2, 0, {0.5f, kInf}}}},
        ImproperCase{"MixedInfiniteVars",
                     3,
                     192,
                     {{4, 0, {1.0f, -kInf}},
                      {5, 1, {2.0f, kInf}},
                      {5, 2, {-3.0f, -kInf}},
                      {6, 2, {0.25f, kInf}},
                      {7, 1, {-1.0f, -kInf}},
                      {7, 2, {0.25f, kInf}}}},
        ImproperCase{"PlusInfiniteVarsInBothDimensions",
                     2,
                     192,
                     {{1, 1, {0.5f, kInf}}, {2, 0, {-0.5f, kInf}}, {2, 1, {0.5f, kInf}}}},
        ImproperCase{"NaNVars", 3, 192, {{0, 1, {1.0f, kNaN}}, {1, 1, {kNaN, kNaN}}}},
        ImproperCase{"ZeroVarsFields", 3, 192, {{8, 2, {1.0f, 0.0f}}, {9, 0, {1.0f, -0.0f}}}},
        // Dead in every dimension, each with means of its own.
        ImproperCase{"DeadEverywhere",
                     3,
                     192,
                     {{7, 0, {0.0f, -kInf}},
                      {7, 1, {0.0f, -kInf}},
                      {7, 2, {0.0f, -kInf}},
                      {50, 0, {1.0f, -kInf}},
                      {50, 1, {2.0f, -kInf}},
                      {50, 2, {3.0f, -kInf}},
                      {99, 0, {-1.0f, -kInf}},
                      {99, 1, {-2.0f, -kInf}},
                      {99, 2, {-3.0f, -kInf}}}},
        // No more distinct pairs than levels: every field with its bits.
        ImproperCase{"WithinTheLevels",
                     3,
                     256,
                     {{3, 1, {-1.5f, -kInf}}, {4, 0, {kNaN, -1.0f}}, {5, 2, {1.0f, kInf}}}}),
    [](const testing::TestParamInfo<ImproperCase>& info) { return info.param.name; });

// Forty prototypes alike in a dead dimension 1 (their own codewords) and differing in
// dimension 2, far from the others: their dimension 2 is clustered among themselves.
// Two prototypes more, improper otherwise and more frequent, keep theirs apart.
TEST(QuantizeFields, LikeImproperPairsClusterTheirProperDimensionApart) {
    const int32_t count = 142;
    FullSet set = converttest::RandomGaussians(count, 3, 11);
    for (int32_t i = 100; i < 140; ++i) {
        Apply(&set, {i, 1, {-1.5f, -kInf}});
        Apply(&set, {i, 2, {50.0f + 0.05f * float(i - 100), -1.0f}});
    }
    for (int32_t i : {140, 141}) {
        Apply(&set, {i, 1, {0.0f, kInf}});
        Apply(&set, {i, 2, {-50.0f, -1.0f}});
    }
    const FullSet back = Expand(Quantized(set, 128));
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const float mean2 = MeanAt(back, i, 2);
        if (i >= 140) {
            EXPECT_EQ(VarAt(back, i, 1), kInf);
            EXPECT_EQ(mean2, -50.0f);
        } else if (i >= 100) {
            EXPECT_EQ(MeanAt(back, i, 1), -1.5f);
            EXPECT_EQ(VarAt(back, i, 1), -kInf);
            EXPECT_GE(mean2, 50.0f);
            EXPECT_LE(mean2, 52.0f);
            EXPECT_TRUE(ProperFields(mean2, VarAt(back, i, 2)));
        } else {
            EXPECT_LT(std::abs(mean2), 10.0f);
            EXPECT_TRUE(ProperFields(MeanAt(back, i, 1), VarAt(back, i, 1)));
        }
    }
    // More than one codeword serves the forty.
    std::vector<float> seen;
    for (int32_t i = 100; i < 140; ++i) seen.push_back(MeanAt(back, i, 2));
    std::sort(seen.begin(), seen.end());
    EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 1);
    const Divergences lost = CompareSets(set, back);
    EXPECT_EQ(lost.improperPrototypes, 42);
    EXPECT_EQ(lost.improperChanged, 0);
}

// Two levels for four distinct pairs in subspace {1, 2}: the more frequent improper
// group keeps its codeword, the proper pairs have the other, and the pair improper in
// both dimensions can keep only its dead variance: its three other fields are counted.
TEST(QuantizeFields, ImproperGroupsBeyondTheLevelsAreCounted) {
    FullSet set;
    set.dims = 3;
    const std::vector<std::vector<Fields>> rows = {
        {{-0.5f, -1.0f}, {-1.5f, -kInf}, {-1.5f, -0.25f}},
        {{-0.5f, -1.0f}, {-1.5f, -kInf}, {-1.5f, -0.25f}},
        {{-0.5f, -1.0f}, {0.0f, -kInf}, {0.0f, -kInf}},
        {{-0.5f, -1.0f}, {1.0f, -1.0f}, {1.0f, -1.0f}},
        {{-0.5f, -1.0f}, {2.0f, -0.5f}, {2.0f, -0.5f}},
    };
    for (const std::vector<Fields>& row : rows) {
        for (const Fields& f : row) {
            set.means.push_back(f.mean);
            set.vars.push_back(f.var);
        }
        set.priors.push_back(1.0f);
    }
    const FullSet back = Expand(Quantized(set, 2));
    for (int32_t i = 0; i < 5; ++i) {
        for (int32_t d = 0; d < 3; ++d) {
            SCOPED_TRACE(testing::Message() << i << " " << d);
            if (i < 2) {
                EXPECT_TRUE(Near(MeanAt(back, i, d), MeanAt(set, i, d)));
                EXPECT_TRUE(Near(VarAt(back, i, d), VarAt(set, i, d)));
            }
            if (i >= 3) {
                EXPECT_TRUE(ProperFields(MeanAt(back, i, d), VarAt(back, i, d)));
            }
        }
    }
    EXPECT_EQ(VarAt(back, 2, 1), -kInf);
    const Divergences lost = CompareSets(set, back);
    EXPECT_EQ(lost.improperPrototypes, 3);
    EXPECT_EQ(lost.improperChanged, 3);
    EXPECT_EQ(lost.unreachable, 0);
    EXPECT_TRUE(std::isfinite(lost.max));
}

struct ExtremeCase {
    const char* name;
    Fields fields;
    Fields nearest;  // what comes back where no stored value reaches the field
    bool meanReached;
    bool varReached;
};

// The case's name where GoogleTest shows the parameter.
void PrintTo(const ExtremeCase& c, std::ostream* os) {
    *os << c.name;
}

class ExtremeFields : public testing::TestWithParam<ExtremeCase> {};

// One distinct pair per dimension (kept, not clustered): a field some stored float32
// expands to comes back within one rounding; one that none reaches comes back as the
// nearest reached (a proper Gaussian's staying proper) and is counted with its place.
TEST_P(ExtremeFields, ComeBackWithinOneRoundingOrAreReported) {
    const ExtremeCase& c = GetParam();
    FullSet set;
    set.dims = 3;
    for (int32_t i = 0; i < 2; ++i) {
        for (int32_t d = 0; d < 3; ++d) {
            set.means.push_back(float(d + i));
            set.vars.push_back(-1.0f);
        }
        set.priors.push_back(1.0f);
    }
    Apply(&set, {1, 2, c.fields});
    const FullSet back = Expand(Quantized(set, 256));
    const float mean = MeanAt(back, 1, 2), var = VarAt(back, 1, 2);
    EXPECT_TRUE(Near(mean, c.meanReached ? c.fields.mean : c.nearest.mean)) << mean;
    EXPECT_TRUE(Near(var, c.varReached ? c.fields.var : c.nearest.var)) << var;
    if (!c.meanReached) {
        EXPECT_EQ(mean, c.nearest.mean);
    }
    if (!c.varReached) {
        EXPECT_EQ(var, c.nearest.var);
    }
    EXPECT_EQ(ProperFields(mean, var), ProperFields(c.fields.mean, c.fields.var));
    const Divergences lost = CompareSets(set, back);
    const int32_t unreached = !c.meanReached + !c.varReached;
    EXPECT_EQ(lost.unreachable, unreached);
    EXPECT_EQ(lost.firstUnreachable, unreached > 0 ? 1 : -1);
    EXPECT_EQ(lost.firstUnreachableDim, unreached > 0 ? 2 : -1);
    EXPECT_EQ(lost.improperChanged, 0);
    EXPECT_TRUE(std::isfinite(lost.max));
}

constexpr float kHalfMax = 0x1.fffffep126f;    // the largest means field: FLT_MAX x 0.5
constexpr float kLeastVarsField = -0x1p-128f;  // -(1 / FLT_MAX), of the largest variance

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtremeFields,
    testing::Values(
        ExtremeCase{"LargestMeansField", {kHalfMax, -1.0f}, {}, true, true},
        ExtremeCase{"MeansFieldPastHalfTheRange", {3e38f, -1.0f}, {kHalfMax, 0}, false, true},
        ExtremeCase{"LargestNegativeFloatMean", {-FLT_MAX, -1.0f}, {-kHalfMax, 0}, false, true},
        ExtremeCase{"SubnormalMeansFields", {-1e-45f, -1e-40f}, {0, kLeastVarsField}, true, false},
        ExtremeCase{"SmallestNormalFields", {FLT_MIN, -FLT_MIN}, {}, true, true},
        ExtremeCase{"SubnormalVarsFieldInReach", {1e-40f, -5e-39f}, {}, true, true},
        ExtremeCase{"ZeroFields", {-0.0f, 0.0f}, {}, true, true},
        ExtremeCase{"NegativeZeroVarsField", {0.0f, -0.0f}, {}, true, true},
        ExtremeCase{"InfiniteFields", {kInf, kInf}, {}, true, true},
        ExtremeCase{"DeadDensity", {-kInf, -kInf}, {}, true, true},
        // A variance beyond float32: the largest one's field is the nearest.
        ExtremeCase{
            "VarsFieldOfAVarianceBeyondFloat", {1.0f, -1e-40f}, {0, kLeastVarsField}, true, false},
        // The vars fields above 2^126 need subnormal stored variances, about four ulps
        // apart.
        // The largest must not become -inf (a dead density).
        ExtremeCase{"LargestVarsField", {1.0f, -FLT_MAX}, {0, -0x1.fffffp127f}, true, false},
        ExtremeCase{"VarsFieldBetweenSubnormalSteps",
                    {1.0f, -0x1.c363d4p127f},
                    {0, -0x1.c363cep127f},
                    true,
                    false},
        ExtremeCase{"LargestPositiveVarsField", {1.0f, FLT_MAX}, {0, 0x1.fffffp127f}, true, false}),
    [](const testing::TestParamInfo<ExtremeCase>& info) { return info.param.name; });

// Extreme fields among more pairs than levels, clustered: they stay proper Gaussians
// and the unreachable ones are counted.
TEST(QuantizeFields, ExtremeFieldsInClustersStayProperAndAreReported) {
    FullSet set = converttest::RandomGaussians(300, 1, 17);
    const std::vector<Patch> patches = {{10, 0, {3e38f, -1.0f}},
                                        {20, 0, {1.0f, -1e-40f}},
                                        {30, 0, {1.0f, -FLT_MAX}},
                                        {40, 0, {-1e-45f, -FLT_MIN}}};
    for (const Patch& patch : patches) Apply(&set, patch);
    const FullSet back = Expand(Quantized(set, 128));
    for (const Patch& patch : patches) {
        SCOPED_TRACE(patch.prototype);
        EXPECT_TRUE(
            ProperFields(MeanAt(back, patch.prototype, 0), VarAt(back, patch.prototype, 0)));
    }
    const Divergences lost = CompareSets(set, back);
    EXPECT_EQ(lost.unreachable, 3);
    EXPECT_EQ(lost.firstUnreachable, 10);
    EXPECT_EQ(lost.firstUnreachableDim, 0);
    EXPECT_EQ(lost.improperPrototypes, 0);
}

// Many improper groups (a model's unused densities: dead, each with a mean of its own)
// take no more than a sixty-fourth of the levels (one at least): the proper pairs keep the rest,
// and the improper fields that lose their codeword are counted.
TEST(QuantizeFields, ManyImproperGroupsLeaveTheProperPairsTheirLevels) {
    FullSet set = converttest::RandomGaussians(200, 1, 21);
    for (int32_t i = 0; i < 100; ++i) Apply(&set, {i, 0, {float(i), -kInf}});
    for (const int levels : {8, 64}) {
        SCOPED_TRACE(levels);
        const FullSet back = Expand(Quantized(set, levels));
        std::vector<float> proper;
        for (int32_t i = 100; i < 200; ++i) {
            ASSERT_TRUE(ProperFields(MeanAt(back, i, 0), VarAt(back, i, 0)));
            proper.push_back(MeanAt(back, i, 0));
        }
        std::sort(proper.begin(), proper.end());
        const int kept = std::max(1, levels / 64);
        EXPECT_EQ(std::unique(proper.begin(), proper.end()) - proper.begin(), levels - kept);
        for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(VarAt(back, i, 0), -kInf) << i;
        const Divergences lost = CompareSets(set, back);
        EXPECT_EQ(lost.improperPrototypes, 100);
        EXPECT_EQ(lost.improperChanged, 100 - kept);
    }
}

}  // namespace
