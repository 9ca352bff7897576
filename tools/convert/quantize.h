// Full prototypes into decoder style: per subspace of the index layout (dimension 0
// alone, then the pairs 2k - 1, 2k), the (means field, vars field) pairs become at most
// L codewords of the band tables and each prototype's index byte names its codeword.
// The band tables hold means and variances themselves, which tamrill expands into the
// fields by the dimension rule (field_gaussian.h). A subspace with no more distinct
// pairs than L keeps every pair exactly: its cells are the values that expand back to
// the fields' bits. One with more is clustered as the Gaussians the fields stand for
// (gaussian_kmeans.h), each codeword's mean and variance in the cells. Subspaces are
// worked by up to two threads, each result in its own place, so the output does not
// depend on their timing.
#pragma once

#include <cstdint>
#include <vector>

#include "prots_file.h"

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

inline int32_t IndexBytesFor(int32_t dims) {
    return (dims + 2) / 2;
}

// Quantizes set with at most maxLevels (1 ... 256) codewords per subspace.
void Quantize(const FullSet& set, int32_t maxLevels, DecoderSet* out);

// What tamrill expands the set into, prototype by prototype.
FullSet Expand(const DecoderSet& set);

// KL divergence from the Gaussian of each original prototype's fields to that of its
// expansion's, over all dimensions; 0 for a dimension whose fields came back with the
// same bits. A prototype changed in a dimension whose fields are no proper Gaussian
// (field_gaussian.h) has no divergence: it is counted as left out.
struct Divergences {
    double mean = 0;
    double max = 0;
    int32_t leftOut = 0;
};
Divergences CompareSets(const FullSet& original, const FullSet& expanded);
