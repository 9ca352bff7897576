// The band tables as the expansion uses them. Loaded, each is D rows of L cells
// (dimension-major). Prepared once, each cell holds the value the dimension rule gives
// it, means x (-0.5) and -(1 / var), each rounded to float32, and the two rows of
// dimensions 2k - 1 and 2k, which take their level from the same record byte k, are
// interleaved in their own place: the pair for level l stands at offsets 2l and 2l + 1
// from the start of row 2k - 1. Row 0 and, when D is even, row D - 1 stay as they are.
// Only the first 256 levels of a row can be named by a record byte, so only those are
// interleaved.
#pragma once

#include <cstdint>
#include <cstring>

void PrepareBandTables(float* means, float* vars, int32_t dims, int32_t levels);

// Writes the means of dimensions 0 ... dims - 1 of a record from the prepared means
// table to out, and their vars from the prepared vars table right after them.
inline void ExpandRecord(unsigned char* out, const float* means, const float* vars,
                         const unsigned char* record, int32_t dims, int32_t levels) {
    if (dims <= 0) return;
    unsigned char* outVars = out + 4 * size_t(dims);
    std::memcpy(out, means + record[0], sizeof(float));
    std::memcpy(outVars, vars + record[0], sizeof(float));
    const int32_t pairs = (dims - 1) / 2;
    size_t row = size_t(levels);
#pragma GCC unroll 4
    for (int32_t k = 1; k <= pairs; ++k, row += 2 * size_t(levels)) {
        const size_t cell = row + 2 * size_t(record[k]);
        const size_t at = 4 * (2 * size_t(k) - 1);
        std::memcpy(out + at, means + cell, 2 * sizeof(float));
        std::memcpy(outVars + at, vars + cell, 2 * sizeof(float));
    }
    if (dims % 2 == 0) {
        const size_t cell = row + record[dims / 2];
        const size_t at = 4 * (size_t(dims) - 1);
        std::memcpy(out + at, means + cell, sizeof(float));
        std::memcpy(outVars + at, vars + cell, sizeof(float));
    }
}
