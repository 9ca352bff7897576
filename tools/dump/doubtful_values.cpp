/*
 * Scans the stored means, variances and priors for doubtful values, then words what it found.
 * FindDoubtfulValues counts the doubtful cells of each input and keeps the first through Note;
 * DoubtfulFindings turns those counts into lines, using the same Counts to place a cell by
 * dimension and level. An input that was not read, or a count of zero or less, leaves zero cells
 * and so no finding.
 */
#include "doubtful_values.h"

#include <algorithm>
#include <cmath>

#include "float_text.h"
#include "model/prior_weight.h"
#include "model/set_files.h"

namespace {

void Note(DoubtfulCells& cells, uint64_t cell, float value) {
    if (cells.count++ == 0) {
        cells.first = cell;
        cells.value = value;
    }
}

// The cells of a band table that were read, at most D x L.
uint64_t TableCells(const InputFile& table, const Counts& counts) {
    if (!table.Read() || counts.D <= 0 || counts.L <= 0) return 0;
    // The division drops a partial value at the end: 10 bytes give 2 cells.
    return std::min(table.size(), BandTableBytes(counts)) / 4;
}

std::string CountText(const DoubtfulCells& cells, const char* what, const char* one,
                      const char* many) {
    return std::to_string(cells.count) + " of the " + std::to_string(cells.cells) + " stored " +
           what + (cells.count == 1 ? one : many);
}

// Cells run level by level within a dimension: with L = 5, cell 13 is dimension 2 level 3. L is
// not 0 here, as a cell is noted only when TableCells found some.
std::string BandCellText(const DoubtfulCells& cells, const Counts& counts) {
    const uint64_t L = uint64_t(counts.L);
    return " (first: dimension " + std::to_string(cells.first / L) + " level " +
           std::to_string(cells.first % L) + ", " + FloatText(cells.value) + ")";
}

}  // namespace

DoubtfulValues FindDoubtfulValues(InputSet& inputs) {
    DoubtfulValues found;
    const Counts& counts = inputs.counts();
    const InputFile& means = inputs['m'];
    const InputFile& vars = inputs['v'];
    const InputFile& priors = inputs['p'];

    // What a variance table could hold: no negative value, no NaN.
    bool meansAsVariances = true;
    found.means.cells = TableCells(means, counts);
    for (uint64_t cell = 0; cell < found.means.cells; ++cell) {
        const float m = FloatAt(means.data(), 4 * cell);
        if (!std::isfinite(m)) Note(found.means, cell, m);
        // Zero and positive infinity leave the flag set, though infinity is still noted above.
        if (std::isnan(m) || m < 0) meansAsVariances = false;
    }
    uint64_t negative = 0;
    found.variances.cells = TableCells(vars, counts);
    for (uint64_t cell = 0; cell < found.variances.cells; ++cell) {
        const float v = FloatAt(vars.data(), 4 * cell);
        // Positive infinity passes; zero is noted but does not count as negative.
        if (v > 0) continue;  // a NaN is not positive either
        Note(found.variances, cell, v);
        if (v < 0) ++negative;
    }
    // Both signs are needed: means with no negative or NaN, and at least a quarter of the
    // variances negative. Of 10 variances, 3 suffice (12 >= 10) and 2 do not (8).
    found.swapped = found.means.cells > 0 && meansAsVariances && found.variances.cells > 0 &&
                    4 * negative >= found.variances.cells;

    if (priors.Read() && counts.P > 0) {
        found.priors.cells = std::min(priors.size() / 4, uint64_t(counts.P));
        for (uint64_t i = 0; i < found.priors.cells; ++i) {
            // The expanded weight is tested, not the stored value: a stored negative infinity
            // gives weight 0 and passes, while a large finite prior can overflow and be noted.
            if (std::isfinite(PriorWeight(priors.data() + 4 * i))) continue;
            Note(found.priors, i, FloatAt(priors.data(), 4 * i));
        }
    }
    return found;
}

std::vector<DoubtfulFinding> DoubtfulFindings(const DoubtfulValues& found, const Counts& counts) {
    std::vector<DoubtfulFinding> findings;
    if (found.means.count > 0) {
        findings.push_back({'m',
                            CountText(found.means, "means", " is not finite", " are not finite") +
                                BandCellText(found.means, counts),
                            false});
    }
    if (found.variances.count > 0) {
        std::string text =
            CountText(found.variances, "variances", " is not positive", " are not positive") +
            BandCellText(found.variances, counts);
        if (found.swapped) text += "; the band means and band variance files may be swapped";
        // A suspected swap makes this an inconsistency, which Check counts even without --strict.
        findings.push_back({'v', text, found.swapped});
    }
    if (found.priors.count > 0) {
        findings.push_back({'p',
                            CountText(found.priors, "priors", " gives", " give") +
                                " a prior weight that is not finite (first: prototype " +
                                std::to_string(found.priors.first) + ", " +
                                FloatText(found.priors.value) + ")",
                            false});
    }
    return findings;
}
