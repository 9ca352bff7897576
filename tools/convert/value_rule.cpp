#include "value_rule.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr uint32_t kSign = 0x80000000u;
constexpr uint32_t kQuiet = 0x00400000u;
// How many float32 steps either side of the first guess are tried for an exact inverse.
constexpr int kSearchSteps = 8;

float Quiet(float x, bool flip) {
    return std::bit_cast<float>((std::bit_cast<uint32_t>(x) | kQuiet) ^ (flip ? kSign : 0u));
}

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

float ExpandMean(float stored) {
    return std::isnan(stored) ? Quiet(stored, false) : stored * -0.5f;
}

float ExpandVar(float stored) {
    return std::isnan(stored) ? Quiet(stored, true) : -(1.0f / stored);
}

float ExpandPrior(float stored) {
    if (stored == -std::numeric_limits<float>::infinity()) return 0.0f;
    if (std::isnan(stored)) return Quiet(stored, false);
    return static_cast<float>(std::exp(0.5 * static_cast<double>(stored)));
}

float StoredMean(float mean) {
    // Doubling is exact below the overflow; a NaN keeps its bits (the rule keeps the
    // mean's sign and quiets it).
    if (std::isnan(mean)) return mean;
    return Invert(mean * -2.0f, mean, ExpandMean);
}

float StoredVar(float var) {
    // The rule flips a NaN's sign: flip it back.
    if (std::isnan(var)) return Quiet(var, true);
    return Invert(-(1.0f / var), var, ExpandVar);
}

float StoredPrior(float weight) {
    if (std::isnan(weight)) return weight;
    if (weight == 0.0f) return -std::numeric_limits<float>::infinity();
    if (weight < 0.0f) return std::numeric_limits<float>::quiet_NaN();
    const float guess = static_cast<float>(2.0 * std::log(static_cast<double>(weight)));
    return Invert(guess, weight, ExpandPrior);
}
