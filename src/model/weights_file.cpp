/*
 * Converts weights between a file's float32 values and memory; reading settles the size first,
 * then tests each value as it widens it to double.
 */
#include "model/weights_file.h"

#include <cmath>

#include "model/file_load.h"

Outcome ReadWeights(const std::string& path, int32_t count, std::vector<double>& weights) {
    const uint64_t expected = 4 * uint64_t(count < 0 ? 0 : count);
    LoadedFile file;
    if (Outcome read = LoadFile(path, expected, file); !read.ok()) return read;
    // A longer file shows in beyond, a shorter one in the size; for a count of 3 only 12 bytes
    // pass.
    if (file.beyond || file.size() != expected) {
        return Failed(kExitMalformed, path,
                      (file.beyond ? std::string("longer than")
                                   : std::to_string(file.size()) + " bytes where") +
                          " the " + std::to_string(expected) + " bytes that " +
                          std::to_string(count) + " prototypes make (a float32 weight each)");
    }
    weights.clear();
    SizeTo(weights, expected / 4);
    for (uint64_t i = 0; i < expected / 4; ++i) {
        const float w = FloatAt(file.data(), 4 * i);
        // Refuses zero of either sign as well as negatives, NaN and infinities.
        if (!std::isfinite(w) || !(w > 0.0f)) {
            // The weights read so far are dropped, while a size failure above leaves the caller's
            // vector as it was.
            weights.clear();
            return Failed(kExitMalformed, path,
                          "weight " + std::to_string(i + 1) + " is not a positive finite number");
        }
        weights[size_t(i)] = w;
    }
    return Succeeded();
}

std::string WeightsBytes(const std::vector<float>& weights) {
    std::string bytes;
    ReserveFor(bytes, 4 * uint64_t(weights.size()));
    PutFloats(bytes, weights.data(), weights.size());
    return bytes;
}
