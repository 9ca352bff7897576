// The weights file: how much each prototype of a full set weighs when it is quantized,
// such as how much the decoder uses it. A little-endian float32 per prototype, in the
// set's order, each positive and finite, and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/outcome.h"

// Reads the weights of count prototypes; reads no more than their 4 x count bytes and
// one more. Fails when the file does not open or cannot be read (5), or holds another
// number of bytes or a weight that is not a positive finite number (7).
Outcome ReadWeights(const std::string& path, int32_t count, std::vector<double>& weights);
// The bytes of a weights file of these weights, each positive and finite.
std::string WeightsBytes(const std::vector<float>& weights);
