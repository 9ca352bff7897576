// The outputs of a successful run, computed the plain way from the eight input files:
// per-alloarc lists in level 3 order, taken in QPR map order, each prototype expanded
// by the dimension rule; the two maps copied in the counted form. Only for inputs with
// which the run succeeded (every read and check passed).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "model_input.h"

namespace fuzzsupport {

struct ExpectedOutputs {
    std::string prots;
    std::string map;
    std::string mapP;
};

namespace expected_detail {

template <typename T>
T At(const std::string& bytes, uint64_t index) {
    T value;
    std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return value;
}

template <typename T>
void Put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The count header rule: 1 for the counted form.
inline int64_t Base(const std::string& map, int32_t n) {
    return At<int32_t>(map, 0) == n ? 1 : 0;
}

inline void CopyMap(const std::string& map, int32_t n, std::string& out) {
    Put(out, n);
    const int64_t base = Base(map, n);
    for (int64_t j = 0; j < n; ++j) {
        const uint32_t entry = At<uint32_t>(map, uint64_t(j + base));
        Put(out, uint32_t(entry + (base == 1 ? 0 : 1)));
    }
}

// A NaN keeps its payload, quieted, and its sign, which is changed when flip is set: the
// bits that IEEE arithmetic gives as written. Stated apart, since a compiler may move the
// sign change of a NaN (-(1 / v) into -1 / v).
inline float Quieted(float x, bool flip) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits = (bits | 0x00400000u) ^ (flip ? 0x80000000u : 0u);
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}

inline float HalfNegated(float x) {
    return std::isnan(x) ? Quieted(x, false) : x * -0.5f;
}

inline float NegatedReciprocal(float v) {
    return std::isnan(v) ? Quieted(v, true) : -(1.0f / v);
}

}  // namespace expected_detail

inline ExpectedOutputs ComputeExpected(const ModelFiles& files) {
    using expected_detail::At;
    using expected_detail::Put;
    const std::string& ranks = *files[0];
    const std::string &means = *files[1], &vars = *files[2], &index = *files[3];
    const std::string &level3 = *files[4], &priors = *files[5], &qpr = *files[6];
    const std::string& level4 = *files[7];
    const int32_t P = At<int32_t>(ranks, 4), A = At<int32_t>(ranks, 13);
    const int32_t B = At<int32_t>(ranks, 18), D = At<int32_t>(ranks, 19);
    const int32_t L = At<int32_t>(ranks, 20);

    std::vector<std::vector<int32_t>> lists(static_cast<size_t>(A));
    const int64_t base = expected_detail::Base(level3, P);
    for (int32_t i = 0; i < P; ++i)
        lists[size_t(At<int32_t>(level3, uint64_t(i + base)) - base)].push_back(i);

    ExpectedOutputs out;
    Put(out.prots, P);
    Put(out.prots, D);
    const int64_t qprBase = expected_detail::Base(qpr, P);
    std::vector<size_t> cursor(size_t(A), 0);
    for (int32_t j = 0; j < P; ++j) {
        const int64_t a = At<int32_t>(qpr, uint64_t(j + qprBase)) - qprBase;
        const int32_t i = lists[size_t(a)][cursor[size_t(a)]++];
        const auto* record = reinterpret_cast<const unsigned char*>(index.data()) + uint64_t(i) * B;
        std::vector<float> m(static_cast<size_t>(D)), v(static_cast<size_t>(D));
        for (int32_t d = 0; d < D; ++d) {
            const uint64_t t = record[(d + 1) / 2] + uint64_t(d) * uint64_t(L);
            m[size_t(d)] = expected_detail::HalfNegated(At<float>(means, t));
            v[size_t(d)] = expected_detail::NegatedReciprocal(At<float>(vars, t));
        }
        for (float x : m) Put(out.prots, x);
        for (float x : v) Put(out.prots, x);
        const float p = At<float>(priors, uint64_t(i));
        const float weight = p == -std::numeric_limits<float>::infinity() ? 0.0f
                             : std::isnan(p) ? expected_detail::Quieted(p, false)
                                             : static_cast<float>(std::exp(0.5 * double(p)));
        Put(out.prots, weight);
    }
    expected_detail::CopyMap(qpr, P, out.map);
    expected_detail::CopyMap(level4, A, out.mapP);
    return out;
}

}  // namespace fuzzsupport
