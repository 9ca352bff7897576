// Full prototypes in tamrill's output forms: the prots file (int32 P, int32 D, then per
// prototype D means, D vars and the prior weight, float32) and the counted map files
// (int32 N, then N 1-based entries).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fault.h"

// The largest number of dimensions a prototype holds.
inline constexpr int32_t kMaxDims = 39;

struct FullSet {
    int32_t dims = 0;
    std::vector<float> means;   // P x D, prototype-major
    std::vector<float> vars;    // P x D
    std::vector<float> priors;  // P prior weights

    int32_t count() const { return static_cast<int32_t>(priors.size()); }
};

// Reads a prots file; its size must be exactly what its two counts give, D at most 39.
bool ReadProts(const std::string& path, FullSet* set, Fault* fault);
std::string ProtsBytes(const FullSet& set);

// Reads a map of n entries by the count header rule and gives them 0-based.
bool ReadMap(const std::string& path, int32_t n, std::vector<int32_t>* entries, Fault* fault);
// The counted form of 0-based entries.
std::string CountedMapBytes(const std::vector<int32_t>& entries);

// Appends little-endian words.
void PutInt32(std::string& out, int32_t value);
void PutFloats(std::string& out, const float* values, size_t n);
