// The Gaussian that a prots record's fields stand for. The record holds the dimension
// rule's expansion of a Gaussian of mean mu and variance s2: the means field
// f_m = mu x (-0.5) and the vars field f_v = -(1 / s2). Back in double precision:
// mu = -2 f_m, s2 = -1 / f_v. A proper Gaussian has a finite f_m and a negative finite
// f_v (a positive finite s2); f_v = -inf is a density of variance 0.
#pragma once

#include <cmath>

// The least variance v whose expansion -(1 / v) is finite (the next float below gives
// -inf).
inline constexpr float kLeastExpandableVar = 0x1.000008p-128f;

inline double FieldMean(float field) {
    return -2.0 * static_cast<double>(field);
}

inline double FieldVar(float field) {
    return -1.0 / static_cast<double>(field);
}

inline bool ProperFields(float mean, float var) {
    return std::isfinite(mean) && std::isfinite(var) && var < 0.0f;
}
