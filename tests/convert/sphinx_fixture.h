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

// A sendump file: each string as its length (the NUL after it counted) and its bytes, a
// 0 length, the numbers of densities and senones, then the bytes of data (stream,
// density, senone); the words in the other byte order when swapped.
struct SendumpFile {
    std::vector<std::string> strings = {"BEGIN FILE FORMAT DESCRIPTION",
                                        "cluster_count centroids",
                                        "END FILE FORMAT DESCRIPTION",
                                        "cluster_count 0",
                                        "codebook_count 1",
                                        "feature_count 2"};
    bool swapped = false;
    int32_t densities = 0, senones = 0;
    std::vector<uint8_t> data;

    std::string Bytes() const;
};

// The value Gaussians() gives.
float GaussianValue(float base, int32_t c, int32_t s, int32_t k, int32_t d);

}  // namespace converttest
