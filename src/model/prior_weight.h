// The prior weight rule: the weight of a prototype from its stored prior.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "model/dimension_rule.h"

// The prior weight of a stored prior: exp(p / 2) in double precision, rounded to
// float32; a stored negative infinity is the weight 0. A NaN is its own weight,
// quieted with its sign and payload (as the widening, the product, exp and the
// rounding each keep them); stated on the bits so that no build can change it.
inline float PriorWeight(const unsigned char* stored) {
    float prior = 0.0f;
    std::memcpy(&prior, stored, sizeof prior);
    if (prior == -std::numeric_limits<float>::infinity()) return 0.0f;
    if (std::isnan(prior))
        return std::bit_cast<float>(std::bit_cast<uint32_t>(prior) | dimension_rule::kQuietBit);
    return static_cast<float>(std::exp(0.5 * static_cast<double>(prior)));
}
