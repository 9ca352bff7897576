/*
 * Turns the loaded mean and variance tables into one cell per band and level, so that ExpandRecord
 * only copies values and computes none.
 */
#include "ztrn/band_tables.h"

#include "model/dimension_rule.h"

void PrepareBandCells(const float* means, const float* vars, int32_t dims, int32_t levels,
                      BandCells& cells) {
    const size_t rowCells = size_t(levels);
    std::memset(cells.values, 0, sizeof cells.values);
    // No dimensions, or more than a record can name, are allowed only in a set without
    // prototypes: nothing is expanded.
    if (dims <= 0 || dims > 2 * BandCells::kBands - 1) return;
    const int32_t named = levels < BandCells::kLevels ? levels : BandCells::kLevels;
    const int32_t pairs = (dims - 1) / 2;
    for (int32_t l = 0; l < named; ++l) {
        const auto level = static_cast<unsigned char>(l);
        const auto lone = [&](int32_t band, int32_t d) {
            float* cell = cells.At(band, level);
            cell[0] = ExpandedMean(means[size_t(d) * rowCells + size_t(l)]);
            cell[1] = ExpandedVar(vars[size_t(d) * rowCells + size_t(l)]);
        };
        lone(0, 0);
        // With 5 dimensions the pairs (1, 2) and (3, 4) end the record; with 6, dimension 5 is
        // left alone in band 3.
        if (dims % 2 == 0) lone(dims / 2, dims - 1);
        for (int32_t k = 1; k <= pairs; ++k) {
            float* cell = cells.At(k, level);
            // Index of dimension 2k - 1; dimension 2k lies one row further. With k = 2, 4 levels
            // and l = 1 these are 13 and 17.
            const size_t odd = (2 * size_t(k) - 1) * rowCells + size_t(l);
            cell[0] = ExpandedMean(means[odd]);
            cell[1] = ExpandedMean(means[odd + rowCells]);
            cell[2] = ExpandedVar(vars[odd]);
            cell[3] = ExpandedVar(vars[odd + rowCells]);
        }
    }
}
