// The quantize command: full prototypes (a prots file and the map of each prototype's
// alloarc) into a decoder-style set that tamrill expands back, with a report of what
// the quantization lost.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "gaussian_kmeans.h"
#include "model/outcome.h"

struct QuantizeArgs {
    int32_t levels = 0;
    std::string level4;        // a counted level 4 map to carry over; empty for 1 ... A
    std::string weights;       // a float32 weight per prototype for the clustering; empty for 1
    int32_t seededStarts = 2;  // k-means++ starts besides the splitting one
    Fit fit = Fit::kMoments;   // the divergence of the clustering
    std::string prots, map, out;
};

// Writes the set and prints its report to report. Refuses (2) an output that is an
// input or a folder before reading anything else; the nine files appear together.
Outcome RunQuantize(const QuantizeArgs& args, std::FILE* report);
