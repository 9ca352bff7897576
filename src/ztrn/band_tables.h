// The band tables as the expansion uses them. Loaded, each is D rows of L cells
// (dimension-major). The expansion reads what the dimension rule makes of them, means
// x (-0.5) and -(1 / var), each rounded to float32, from BandCells: per record byte k
// (a band) and level l, one 16-byte cell with everything that byte gives the prototype.
// Band 0 names dimension 0 alone, band k (1 <= k <= (D - 1) / 2) names dimensions
// 2k - 1 and 2k, and when D is even, band D / 2 names dimension D - 1 alone. A pair's
// cell is {mean 2k - 1, mean 2k, var 2k - 1, var 2k}; a lone dimension's is {mean,
// var}. A record byte names at most 256 levels, so only those have cells; a byte at or
// above L never reaches the expansion (its record fails the level check first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct BandCells {
    static constexpr int32_t kBands = 20;  // D is at most 39
    static constexpr int32_t kLevels = 256;

    const float* At(int32_t band, unsigned char level) const {
        return values + 4 * (size_t(band) * kLevels + level);
    }
    float* At(int32_t band, unsigned char level) {
        return values + 4 * (size_t(band) * kLevels + level);
    }

    alignas(16) float values[kBands * kLevels * 4];
};

// Fills cells by the dimension rule from the loaded tables (only where dims is at most
// 2 * BandCells::kBands - 1, as in every set with prototypes).
void PrepareBandCells(const float* means, const float* vars, int32_t dims, int32_t levels,
                      BandCells& cells);

// Writes the means of dimensions 0 ... dims - 1 of a record to out, and their vars
// right after them.
inline void ExpandRecord(unsigned char* out, const BandCells& cells, const unsigned char* record,
                         int32_t dims) {
    if (dims <= 0) return;
    unsigned char* outVars = out + 4 * size_t(dims);
    const float* lone = cells.At(0, record[0]);
    std::memcpy(out, lone, sizeof(float));
    std::memcpy(outVars, lone + 1, sizeof(float));
    const int32_t pairs = (dims - 1) / 2;
    int32_t k = 1;
#if defined(__SSE2__)
    // Two bands at a time: their four means in one store, their four vars in another.
    for (; k < pairs; k += 2) {
        const __m128 a = _mm_load_ps(cells.At(k, record[k]));
        const __m128 b = _mm_load_ps(cells.At(k + 1, record[k + 1]));
        const size_t at = 4 * (2 * size_t(k) - 1);
        _mm_storeu_ps(reinterpret_cast<float*>(out + at), _mm_movelh_ps(a, b));
        _mm_storeu_ps(reinterpret_cast<float*>(outVars + at), _mm_movehl_ps(b, a));
    }
#endif
    for (; k <= pairs; ++k) {
        const float* pair = cells.At(k, record[k]);
        const size_t at = 4 * (2 * size_t(k) - 1);
        std::memcpy(out + at, pair, 2 * sizeof(float));
        std::memcpy(outVars + at, pair + 2, 2 * sizeof(float));
    }
    if (dims % 2 == 0) {
        lone = cells.At(dims / 2, record[dims / 2]);
        const size_t at = 4 * (size_t(dims) - 1);
        std::memcpy(out + at, lone, sizeof(float));
        std::memcpy(outVars + at, lone + 1, sizeof(float));
    }
}
