// Small Sphinx parameter files built word by word for the tests, with a checksum
// computed here on its own: each word after the byte-order word, in turn,
// sum = rotate_left(sum, 20) + word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace converttest {

struct SphinxFile {
    std::string header = "s3\nversion 1.0\nchksum0 yes\nendhdr\n";
    bool swapped = false;
    bool checksum = true;
    std::vector<uint32_t> words;  // shape, number of values, values

    std::string Bytes() const;
};

// Means (or variances, from base on) of codebooks x streams x densities vectors, the
// value of codebook c, stream s, density k, dimension d being base + c * 1000 +
// s * 100 + k * 10 + d / 10.
SphinxFile Gaussians(int32_t codebooks, const std::vector<int32_t>& lengths, int32_t densities,
                     float base);
SphinxFile MixtureWeights(int32_t mixtures, int32_t streams, int32_t densities,
                          const std::vector<float>& values);

// The value Gaussians() gives.
float GaussianValue(float base, int32_t c, int32_t s, int32_t k, int32_t d);

}  // namespace converttest
