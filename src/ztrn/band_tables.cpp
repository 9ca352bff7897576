#include "ztrn/band_tables.h"

#include <bit>
#include <cmath>
#include <cstddef>

namespace {

constexpr uint32_t kSign = 0x80000000u;
constexpr uint32_t kQuiet = 0x00400000u;

// A NaN through the dimension rule: quieted, then its sign changed when flip is set.
// Stated on the bits, since an optimiser may move the sign change of a NaN (turning
// -(1 / v) into -1 / v, or x * -0.5 into -(x * 0.5)).
inline float RuleNaN(float x, bool flip) {
    return std::bit_cast<float>((std::bit_cast<uint32_t>(x) | kQuiet) ^ (flip ? kSign : 0u));
}

// The mean's cell: x * (-0.5); a NaN keeps its sign.
inline float MeanCell(float x) {
    return std::isnan(x) ? RuleNaN(x, false) : x * -0.5f;
}

// The variance's cell: -(1 / v); a NaN changes its sign.
inline float VarCell(float v) {
    return std::isnan(v) ? RuleNaN(v, true) : -(1.0f / v);
}

constexpr int32_t kNamedLevels = 256;

void InterleavePairs(float* table, int32_t dims, int32_t levels) {
    const int32_t named = levels < kNamedLevels ? levels : kNamedLevels;
    float odd[kNamedLevels], even[kNamedLevels];
    const int32_t pairs = (dims - 1) / 2;
    for (int32_t k = 1; k <= pairs; ++k) {
        float* row = table + (2 * size_t(k) - 1) * size_t(levels);
        std::memcpy(odd, row, size_t(named) * sizeof(float));
        std::memcpy(even, row + levels, size_t(named) * sizeof(float));
        for (int32_t l = 0; l < named; ++l) {
            row[2 * l] = odd[l];
            row[2 * l + 1] = even[l];
        }
    }
}

}  // namespace

void PrepareBandTables(float* means, float* vars, int32_t dims, int32_t levels) {
    const size_t cells = size_t(dims) * size_t(levels);
    for (size_t t = 0; t < cells; ++t) {
        means[t] = MeanCell(means[t]);
        vars[t] = VarCell(vars[t]);
    }
    if (dims > 0 && levels > 0) {
        InterleavePairs(means, dims, levels);
        InterleavePairs(vars, dims, levels);
    }
}
