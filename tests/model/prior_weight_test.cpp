// The prior weight rule's float is the library exp's, rounded, for every stored prior,
// though most are reckoned without calling it.
#include "model/prior_weight.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The rule as first written: the library's exp of p / 2, rounded to float32.
uint32_t LibraryWeightBits(uint32_t storedBits) {
    const float prior = std::bit_cast<float>(storedBits);
    if (prior == -INFINITY) return 0;
    if (std::isnan(prior)) return storedBits | 0x00400000u;
    return std::bit_cast<uint32_t>(static_cast<float>(std::exp(0.5 * double(prior))));
}

uint32_t WeightBits(uint32_t storedBits) {
    unsigned char stored[4];
    std::memcpy(stored, &storedBits, sizeof stored);
    return std::bit_cast<uint32_t>(PriorWeight(stored));
}

// Priors over a stride of all floats, or all of them.
void ExpectLibraryWeights(uint64_t stride) {
    int misses = 0;
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += stride) {
        const uint32_t b = uint32_t(bits);
        if (WeightBits(b) != LibraryWeightBits(b) && ++misses < 5) {
            ADD_FAILURE() << "prior bits " << std::hex << b;
        }
    }
    EXPECT_EQ(misses, 0);
}

TEST(PriorWeight, IsTheLibraryExpRounded) {
    ExpectLibraryWeights(251);
    const struct {
        uint32_t bits;
        const char* what;
    } cases[] = {
        {0x00000000u, "0: weight 1"},
        {0x80000000u, "-0"},
        {0x7F800000u, "+inf: weight +inf"},
        {0xFF800000u, "-inf: weight 0"},
        {0x7FA00001u, "signalling NaN, quieted"},
        {0xFFC00123u, "negative quiet NaN with a payload"},
        {0x432F0000u, "175: exp(87.5), near the largest float"},
        {0x43300000u, "176: the edge of the short reckoning"},
        {0x43320000u, "178: exp(89) overflows the float"},
        {0xC32E0000u, "-174: the lower edge"},
        {0xC3300000u, "-176: a subnormal weight"},
        {0xC3500000u, "-208: weight 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WeightBits(c.bits), LibraryWeightBits(c.bits)) << c.what;
    }
}

TEST(PriorWeight, LeavesTheRoundingNearHalfWayToTheLibrary) {
    // The priors whose exp lies nearest a point halfway between two floats (within 3
    // units of the double's last place, of every float prior): the short reckoning,
    // which may be off by as much, declines them.
    for (uint32_t bits : {0xBC70EDF1u, 0xC1E912CDu, 0x37FEFF81u}) {
        float weight = 0.0f;
        EXPECT_FALSE(prior_weight::ExpToFloat(0.5 * double(std::bit_cast<float>(bits)), weight))
            << std::hex << bits;
        EXPECT_EQ(WeightBits(bits), LibraryWeightBits(bits)) << std::hex << bits;
    }
}

// Every float, about a minute: run with --gtest_also_run_disabled_tests.
TEST(PriorWeight, DISABLED_IsTheLibraryExpRoundedForEveryFloat) {
    ExpectLibraryWeights(1);
}

}  // namespace
