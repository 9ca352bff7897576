// Storing inverts the dimension rule and the prior weight: whatever float32 the
// expansion can give, the stored value found for it expands back to its very bits.
// And the least variance a codeword keeps is the least that expands to a finite field.
#include "value_rule.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "field_gaussian.h"

namespace {

// Every stride-th bit pattern, signs, infinities, zeros and NaNs among them.
template <typename Check>
void Sweep(Check check) {
    constexpr uint64_t kStride = 4093;  // prime: every exponent, many mantissas
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += kStride) {
        check(std::bit_cast<float>(static_cast<uint32_t>(bits)));
    }
    for (uint32_t bits : {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x00000001u,
                          0x7F7FFFFFu, 0x3F800000u, 0xBF800000u, 0x7FC00000u, 0xFFA00001u}) {
        check(std::bit_cast<float>(bits));
    }
}

TEST(ValueRule, EveryExpandedMeanAndVarianceIsStoredExactly) {
    int misses = 0;
    Sweep([&](float stored) {
        const float mean = ExpandedMean(stored);
        const float var = ExpandedVar(stored);
        if (!SameBits(ExpandedMean(StoredMean(mean)), mean) && ++misses < 5) {
            ADD_FAILURE() << "mean bits " << std::hex << std::bit_cast<uint32_t>(mean);
        }
        if (!SameBits(ExpandedVar(StoredVar(var)), var) && ++misses < 5) {
            ADD_FAILURE() << "variance bits " << std::hex << std::bit_cast<uint32_t>(var);
        }
    });
    EXPECT_EQ(misses, 0);
}

TEST(ValueRule, EveryExpandedPriorWeightIsStoredExactly) {
    int misses = 0;
    Sweep([&](float stored) {
        const float weight = ExpandPrior(stored);
        if (!SameBits(ExpandPrior(StoredPrior(weight)), weight) && ++misses < 5) {
            ADD_FAILURE() << "weight bits " << std::hex << std::bit_cast<uint32_t>(weight);
        }
    });
    EXPECT_EQ(misses, 0);
}

TEST(ValueRule, AValueWithoutExactInverseGetsTheNearest) {
    // Not every float is a reciprocal's result: 1 / x skips values just below 1.
    int without = 0;
    for (uint32_t bits = 0x3F7FFFFFu; bits > 0x3F7F0000u; --bits) {
        const float var = std::bit_cast<float>(bits);
        const float back = ExpandedVar(StoredVar(var));
        if (!SameBits(back, var)) {
            ++without;
            EXPECT_LE(std::abs(back - var), 2 * (var - std::nextafter(var, 0.0f))) << var;
        }
    }
    EXPECT_GT(without, 0);
}

// A codeword's variance is kept at or above the least one whose expansion is finite.
TEST(ValueRule, TheLeastExpandableVarianceIsTheLeast) {
    EXPECT_TRUE(std::isfinite(ExpandedVar(kLeastExpandableVar)));
    EXPECT_EQ(ExpandedVar(std::nextafter(kLeastExpandableVar, 0.0f)), -INFINITY);
}

}  // namespace
