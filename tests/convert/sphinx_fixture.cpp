/*
 * Builds byte images of acoustic model files in memory for tests. Gaussians and MixtureWeights
 * fill a SphinxFile with 32-bit words, floats stored as their bit patterns, and Bytes() then
 * serializes them. SendumpFile has its own layout of length-prefixed strings, counts and raw data.
 */
#include "sphinx_fixture.h"

#include <bit>

namespace converttest {

namespace {

uint32_t Swap(uint32_t w) {
    return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}

}  // namespace

std::string SphinxFile::Bytes() const {
    // This leading word goes through the same swap as the rest, so a reader can tell the byte
    // order from it.
    std::vector<uint32_t> all = {0x11223344u};
    all.insert(all.end(), words.begin(), words.end());
    if (checksum) {
        uint32_t sum = 0;
        // Rotates left by 20 bits, then adds. The sum covers unswapped values and leaves out the
        // leading word, so it is the same in either byte order.
        for (uint32_t w : words) sum = ((sum << 20) | (sum >> 12)) + w;
        all.push_back(sum);
    }
    std::string out = header;
    for (uint32_t w : all) {
        const uint32_t put = swapped ? Swap(w) : w;
        out.append(reinterpret_cast<const char*>(&put), 4);
    }
    return out;
}

std::string SendumpFile::Bytes() const {
    std::string out;
    const auto put = [&](uint32_t w) {
        w = swapped ? Swap(w) : w;
        out.append(reinterpret_cast<const char*>(&w), 4);
    };
    for (const std::string& text : strings) {
        // The length counts the terminating NUL, so an empty string writes 1 and can't be mistaken
        // for the zero that ends the list.
        put(uint32_t(text.size() + 1));
        out += text;
        out += '\0';
    }
    put(0);
    put(uint32_t(densities));
    put(uint32_t(senones));
    out.append(data.begin(), data.end());
    return out;
}

float GaussianValue(float base, int32_t c, int32_t s, int32_t k, int32_t d) {
    // Encodes the indices in decimal digits: base 0 with c=1, s=2, k=3, d=4 gives 1230.4.
    return base + float(c * 1000 + s * 100 + k * 10) + float(d) / 10;
}

SphinxFile Gaussians(int32_t codebooks, const std::vector<int32_t>& lengths, int32_t densities,
                     float base) {
    SphinxFile file;
    file.words = {uint32_t(codebooks), uint32_t(lengths.size()), uint32_t(densities)};
    uint32_t total = 0;
    for (int32_t length : lengths) {
        file.words.push_back(uint32_t(length));
        total += uint32_t(length);
    }
    // Total float count: 2 codebooks, 5 densities and lengths {3, 4} give 2 * 5 * 7 = 70.
    file.words.push_back(uint32_t(codebooks) * uint32_t(densities) * total);
    for (int32_t c = 0; c < codebooks; ++c) {
        for (int32_t s = 0; s < int32_t(lengths.size()); ++s) {
            for (int32_t k = 0; k < densities; ++k) {
                for (int32_t d = 0; d < lengths[size_t(s)]; ++d) {
                    file.words.push_back(std::bit_cast<uint32_t>(GaussianValue(base, c, s, k, d)));
                }
            }
        }
    }
    return file;
}

SphinxFile MixtureWeights(int32_t mixtures, int32_t streams, int32_t densities,
                          const std::vector<float>& values) {
    SphinxFile file;
    file.words = {uint32_t(mixtures), uint32_t(streams), uint32_t(densities),
                  uint32_t(values.size())};
    for (float v : values) file.words.push_back(std::bit_cast<uint32_t>(v));
    return file;
}

}  // namespace converttest
