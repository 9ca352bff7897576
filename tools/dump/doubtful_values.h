// The one rule of check and info for values that are legal but doubtful: the tool expands
// them (exit 0), yet no trained model holds them, so each is reported as a warning, or
// as an inconsistency where asked (--strict):
//
//   - stored means (band means table) that are not finite: the expanded mean is not;
//   - stored variances (band variance table) that are not positive or are NaN: the
//     expanded var -(1 / variance) is then no negative number (a variance of 0 gives
//     -inf, as the unused densities of a quantized set do);
//   - stored priors whose prior weight exp(p / 2) is not finite: NaN, +inf, or above
//     about 177.45 (a stored -inf is the weight 0, which the converter writes for an
//     unused prototype).
//
// Band tables that look swapped are an inconsistency whatever is asked: the means table
// holds nothing that a variance table could not (no negative value, no NaN; 0 allowed)
// while at least a quarter of the variance table's cells are negative, as a table of
// means most often has. A few zero codewords, a table of zeros (a set without
// prototypes) or one cell gone bad fit neither half.
#pragma once

#include <string>
#include <vector>

#include "input_set.h"

// The cells of one table that fail the rule: how many, among how many looked at (the
// table as far as it was read, at most what the counts give), and the first of them.
struct DoubtfulCells {
    uint64_t count = 0;
    uint64_t cells = 0;
    uint64_t first =
        0;  // a band table's cell (dimension first / L, level first % L), a prior's prototype
    float value = 0;  // its stored value
};

struct DoubtfulValues {
    DoubtfulCells means;
    DoubtfulCells variances;
    DoubtfulCells priors;
    bool swapped = false;
};

// The doubtful values of a set with a whole ranks control header. A table that cannot be
// read, or that the counts give no cells (D, L or P of 0 or less), has none.
DoubtfulValues FindDoubtfulValues(InputSet& inputs);

// One line of check or info for each table with doubtful values, in the order means,
// variances, priors, e.g. "3 of the 24 stored variances are not positive (first:
// dimension 0 level 7, 0)". With the band tables swapped, the variances' line ends in
// "; the band means and band variance files may be swapped" and is an inconsistency.
struct DoubtfulFinding {
    char letter = 0;  // the input: 'm', 'v' or 'p'
    std::string text;
    bool inconsistency = false;
};
std::vector<DoubtfulFinding> DoubtfulFindings(const DoubtfulValues& found, const Counts& counts);
