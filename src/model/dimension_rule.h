// The dimension rule: what a decoder-style band table cell becomes in a full prototype.
// A stored mean m becomes m x (-0.5), a stored variance v becomes -(1 / v), each in
// float32. A NaN goes through with the bits that IEEE arithmetic gives as written: the
// mean's keeps its sign, the variance's changes it, both quieted. That is stated on the
// bits, since an optimiser may move the sign change of a NaN (turning -(1 / v) into
// -1 / v, or x * -0.5 into -(x * 0.5)) and so make the bytes depend on the build.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace dimension_rule {

inline constexpr uint32_t kSignBit = 0x80000000u;
inline constexpr uint32_t kQuietBit = 0x00400000u;

// A NaN quieted, its sign changed when flip is set.
inline float RuleNaN(float x, bool flip) {
    return std::bit_cast<float>((std::bit_cast<uint32_t>(x) | kQuietBit) ^ (flip ? kSignBit : 0u));
}

}  // namespace dimension_rule

// The full prototype's mean from a stored mean: x * (-0.5).
inline float ExpandedMean(float stored) {
    return std::isnan(stored) ? dimension_rule::RuleNaN(stored, false) : stored * -0.5f;
}

// The full prototype's variance from a stored variance: -(1 / v).
inline float ExpandedVar(float stored) {
    return std::isnan(stored) ? dimension_rule::RuleNaN(stored, true) : -(1.0f / stored);
}
