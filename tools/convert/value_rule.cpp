#include "value_rule.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// How many float32 steps either side of the first guess are tried for an exact inverse.
constexpr int kSearchSteps = 8;

// Among the floats within kSearchSteps steps of guess, the one nearest guess that
// expand() turns into target's bits; guess itself when there is none.
template <typename Expand>
float Invert(float guess, float target, Expand expand) {
    // A guess past the float32 range starts from its end.
    if (std::isinf(guess) && std::isfinite(target)) {
        guess = std::copysign(std::numeric_limits<float>::max(), guess);
    }
    if (!std::isfinite(guess)) return guess;
    if (SameBits(expand(guess), target)) return guess;
    float below = guess, above = guess;
    for (int step = 0; step < kSearchSteps; ++step) {
        below = std::nextafter(below, -std::numeric_limits<float>::infinity());
        above = std::nextafter(above, std::numeric_limits<float>::infinity());
        if (SameBits(expand(below), target)) return below;
        if (SameBits(expand(above), target)) return above;
    }
    return guess;
}

}  // namespace

bool SameBits(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

float ExpandPrior(float stored) {
    unsigned char bytes[sizeof stored];
    std::memcpy(bytes, &stored, sizeof stored);
    return PriorWeight(bytes);
}

float StoredMean(float mean) {
    // Doubling is exact below the overflow; a NaN keeps its bits (the rule keeps the
    // mean's sign and quiets it).
    if (std::isnan(mean)) return mean;
    return Invert(mean * -2.0f, mean, ExpandedMean);
}

float StoredVar(float var) {
    // The rule flips a NaN's sign: flip it back.
    if (std::isnan(var)) return dimension_rule::RuleNaN(var, true);
    return Invert(-(1.0f / var), var, ExpandedVar);
}

float StoredPrior(float weight) {
    if (std::isnan(weight)) return weight;
    if (weight == 0.0f) return -std::numeric_limits<float>::infinity();
    if (weight < 0.0f) return std::numeric_limits<float>::quiet_NaN();
    const float guess = static_cast<float>(2.0 * std::log(static_cast<double>(weight)));
    return Invert(guess, weight, ExpandPrior);
}
