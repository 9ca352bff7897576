// Full prototypes into decoder style: per subspace of the index layout (dimension 0
// alone, then the pairs 2k - 1, 2k), the (means field, vars field) pairs become at most
// L codewords of the band tables and each prototype's index byte names its codeword.
// The band tables hold means and variances themselves, which tamrill expands into the
// fields by the dimension rule (field_gaussian.h). A subspace with no more distinct
// pairs than L keeps every pair exactly: its cells are the values that expand back to
// the fields' bits (or, for a field no stored value reaches, the nearest that is
// reached: value_rule.h). One with more is clustered as the Gaussians the fields stand
// for (gaussian_kmeans.h), each codeword's mean and variance in the cells; pairs improper
// in a dimension (field_gaussian.h) have codewords of their own, which keep those fields
// and cluster the proper dimension beside them, so that no proper dimension is given an
// improper field, nor an improper one lost unless the levels run out. Subspaces, and
// the starts of each clustering, are worked side by side by as many threads as the
// process may use (work_crew.h), each result in its own place and the starts' compared
// in order, so the output does not depend on their number or timing.
#pragma once

#include <cstdint>
#include <vector>

#include "gaussian_kmeans.h"
#include "model/prots_file.h"
#include "model/ranks_header.h"

struct DecoderSet {
    int32_t dims = 0;
    int32_t indexBytes = 1;        // B = ceil((D + 1) / 2)
    int32_t levels = 1;            // L: the most codewords any subspace uses
    std::vector<float> bandMeans;  // D x L stored means, dimension-major
    std::vector<float> bandVars;   // D x L stored variances
    std::vector<uint8_t> index;    // P x B
    std::vector<float> priors;     // P stored priors

    int32_t count() const { return static_cast<int32_t>(priors.size()); }
};

// How the clustering goes: the weight of each prototype (one positive number per
// prototype, such as how much the decoder uses it; each the same when empty), the
// k-means++ starts besides the splitting one, the divergence that assigns the points
// and fits the codewords (gaussian_kmeans.h), and the threads (0: QuantizeThreads()).
struct QuantizeOptions {
    std::vector<double> weights;
    int32_t seededStarts = kDefaultSeededStarts;
    Fit fit = Fit::kMoments;
    int32_t threads = 0;
};

// Quantizes set with at most maxLevels (1 ... 256) codewords per subspace.
void Quantize(const FullSet& set, int32_t maxLevels, DecoderSet* out,
              const QuantizeOptions& options = {});

// What tamrill expands the set into, prototype by prototype.
FullSet Expand(const DecoderSet& set);

// What quantizing lost, original against expansion. The KL divergence from the
// Gaussian of each original prototype's fields to that of its expansion's, over the
// dimensions whose original fields are a proper Gaussian (field_gaussian.h); 0 for a
// dimension whose fields came back with the same bits. The other dimensions are counted
// instead: their fields should come back as they were. And the fields that no stored
// float32 value expands back to within one rounding (value_rule.h), which came back as
// the nearest value the dimension rule reaches.
struct Divergences {
    double mean = 0;  // over all prototypes
    double max = 0;
    int32_t improperPrototypes = 0;    // prototypes with a dimension of improper fields
    int32_t improperChanged = 0;       // fields of such dimensions not given back (one rounding,
                                       // a NaN for a NaN), not counting unreachable ones
    int32_t unreachable = 0;           // fields no stored value reaches
    int32_t firstUnreachable = -1;     // the first of those: its prototype and dimension,
    int32_t firstUnreachableDim = -1;  // from 0; -1 without any
    // Bit for bit: the fields (means and vars) and prior weights whose expansion differs
    // from the original in any bit, NaNs among them (a signalling NaN comes back quiet),
    // with the largest difference in ulp among those that are numbers both ways (+0 and
    // -0 one ulp apart).
    int64_t fields = 0;
    int64_t fieldsChanged = 0;
    int64_t nanFieldsChanged = 0;
    uint64_t maxFieldUlps = 0;
    int64_t priors = 0;
    int64_t priorsChanged = 0;
    int64_t nanPriorsChanged = 0;
    uint64_t maxPriorUlps = 0;
};
Divergences CompareSets(const FullSet& original, const FullSet& expanded);
