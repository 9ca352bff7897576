// The prior weight rule: the weight of a prototype from its stored prior.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "model/dimension_rule.h"

namespace prior_weight {

// 2^(j / 64), j = 0 ... 63, each the nearest double.
inline constexpr double kPowers[64] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
    0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0,
    0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0, 0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
    0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
    0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0, 0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0,
    0x1.9c49182a3f090p+0, 0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0, 0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
    0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
    0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
};

// How close, in units of the double's last place, a value may come to a point halfway
// between two floats before its rounding is left to the library: well beyond what the
// table, the polynomial and the library's own exp can be off by together.
inline constexpr int64_t kMargin = 1 << 10;

// The float nearest exp(x), for x in the range where it is a normal float, reckoned
// as 2^(k / 64) x exp(r) with |r| <= ln 2 / 128, exp(r) to the fourth power of r (off
// by at most r^5 / 120, below 350 units of the double's last place); false where that
// float is not certain (the value lies within kMargin of a rounding boundary) or x is
// out of range.
inline bool ExpToFloat(double x, float& out) {
    if (!(x > -87.0 && x < 88.0)) return false;
    // k = x x 64 / ln 2 to the nearest integer (|k| < 2^13), by the shift of 1.5 x 2^52.
    constexpr double kShift = 0x1.8p52;
    const double shifted = x * 0x1.71547652b82fep+6 + kShift;
    const double kd = shifted - kShift;
    const auto k = static_cast<int64_t>(kd);
    // r = x - k x ln 2 / 64, the high part of ln 2 / 64 short enough that k times it
    // is exact.
    const double r = (x - kd * 0x1.62e42fefa2000p-7) - kd * 0x1.9ef35793c7673p-47;
    const double r2 = r * r;
    const double poly = (1.0 + r) + r2 * ((0.5 + r * (1.0 / 6)) + r2 * (1.0 / 24));
    const int64_t j = k & 63;
    const int64_t e = (k - j) / 64;
    const double scale = std::bit_cast<double>(uint64_t(1023 + e) << 52);
    const double y = kPowers[j] * poly * scale;
    // The 29 bits below a float's precision, against the half-way point 2^28.
    const int64_t below = int64_t(std::bit_cast<uint64_t>(y) & ((uint64_t{1} << 29) - 1));
    const int64_t fromHalf = below - (int64_t{1} << 28);
    if (fromHalf > -kMargin && fromHalf < kMargin) return false;
    out = static_cast<float>(y);
    return true;
}

}  // namespace prior_weight

// The prior weight of a stored prior: exp(p / 2) in double precision, rounded to
// float32; a stored negative infinity is the weight 0. A NaN is its own weight,
// quieted with its sign and payload (as the widening, the product, exp and the
// rounding each keep them); stated on the bits so that no build can change it. The
// float is the library exp's rounded; it is taken from a shorter reckoning wherever
// that gives it for certain (every float prior, checked), from the library elsewhere.
inline float PriorWeight(const unsigned char* stored) {
    float prior = 0.0f;
    std::memcpy(&prior, stored, sizeof prior);
    if (prior == -std::numeric_limits<float>::infinity()) return 0.0f;
    if (std::isnan(prior))
        return std::bit_cast<float>(std::bit_cast<uint32_t>(prior) | dimension_rule::kQuietBit);
    const double half = 0.5 * static_cast<double>(prior);
    float weight = 0.0f;
    if (prior_weight::ExpToFloat(half, weight)) return weight;
    return static_cast<float>(std::exp(half));
}
