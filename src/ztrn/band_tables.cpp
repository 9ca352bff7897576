#include "ztrn/band_tables.h"

#include <cstddef>

#include "model/dimension_rule.h"

namespace {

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
        means[t] = ExpandedMean(means[t]);
        vars[t] = ExpandedVar(vars[t]);
    }
    if (dims > 0 && levels > 0) {
        InterleavePairs(means, dims, levels);
        InterleavePairs(vars, dims, levels);
    }
}
