#include "value_rule.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "exact_math.h"

namespace {

// How many float32 steps either side of the first guess are tried for an exact inverse.
constexpr int kSearchSteps = 8;

// How far an expansion lies from the value wanted, for choosing the nearest: 0 for the
// same value, infinite for one not finite unless it is the very value.
double Gap(float got, float target) {
    if (!std::isfinite(got) || !std::isfinite(target)) {
        return got == target ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return std::abs(static_cast<double>(got) - static_cast<double>(target));
}

// Among the floats within kSearchSteps steps of guess, the one nearest guess that
// expand() turns into target's bits. Without one, the finite float among them whose
// expansion is nearest target (the first found among equals), so that a field past
// what the rule reaches gets the nearest one it does; guess itself when none is near.
template <typename Expand>
float Invert(float guess, float target, Expand expand) {
    // An infinite guess is right for a zero variance field (-(1 / inf) is -0); a guess
    // past the float32 range otherwise starts from its end.
    if (std::isinf(guess) && SameBits(expand(guess), target)) return guess;
    if (std::isinf(guess) && std::isfinite(target)) {
        guess = std::copysign(std::numeric_limits<float>::max(), guess);
    }
    if (!std::isfinite(guess)) return guess;
    if (SameBits(expand(guess), target)) return guess;
    float nearest = guess;
    double gap = Gap(expand(guess), target);
    auto consider = [&](float stored) {
        const double g = std::isfinite(stored) ? Gap(expand(stored), target)
                                               : std::numeric_limits<double>::infinity();
        if (g < gap) {
            gap = g;
            nearest = stored;
        }
    };
    float below = guess, above = guess;
    for (int step = 0; step < kSearchSteps; ++step) {
        below = std::nextafter(below, -std::numeric_limits<float>::infinity());
        above = std::nextafter(above, std::numeric_limits<float>::infinity());
        if (SameBits(expand(below), target)) return below;
        if (SameBits(expand(above), target)) return above;
        consider(below);
        consider(above);
    }
    return nearest;
}

// The float's place in the order of all floats, -0 and +0 both at 0.
int64_t Ordinal(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const int64_t magnitude = static_cast<int64_t>(bits & 0x7FFFFFFFu);
    return (bits & 0x80000000u) ? -magnitude : magnitude;
}

}  // namespace

bool SameBits(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

bool WithinOneRounding(float back, float field) {
    if (std::isnan(field) || std::isnan(back)) return std::isnan(field) && std::isnan(back);
    if (SameBits(back, field)) return true;
    if (std::isinf(field) || std::isinf(back)) return false;
    const int64_t apart = Ordinal(back) - Ordinal(field);
    return apart >= -1 && apart <= 1;
}

bool MeanReachable(float field) {
    return WithinOneRounding(ExpandedMean(StoredMean(field)), field);
}

bool VarReachable(float field) {
    return WithinOneRounding(ExpandedVar(StoredVar(field)), field);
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
    const float guess = static_cast<float>(2.0 * exact_math::Log(static_cast<double>(weight)));
    return Invert(guess, weight, ExpandPrior);
}
