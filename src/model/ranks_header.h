// The ranks control header: the first 100 bytes of the ranks control file, 25 int32
// words, of which five are the counts that size every other file of a set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/outcome.h"

inline constexpr size_t kRanksWords = 25;
inline constexpr size_t kRanksBytes = 4 * kRanksWords;

// The words that hold the five counts.
inline constexpr size_t kWordPrototypes = 4;   // P
inline constexpr size_t kWordAlloarcs = 13;    // A
inline constexpr size_t kWordIndexBytes = 18;  // B
inline constexpr size_t kWordDims = 19;        // D
inline constexpr size_t kWordLevels = 20;      // L

// The most index bytes a record of a set with prototypes holds, and so the most
// dimensions (2 x B - 1: the first byte indexes dimension 0, every other one a pair).
inline constexpr int32_t kMaxIndexBytes = 20;
inline constexpr int32_t kMaxDims = 2 * kMaxIndexBytes - 1;

struct Counts {
    int32_t P = 0, A = 0, B = 0, D = 0, L = 0;
};

struct RanksHeader {
    int32_t words[kRanksWords] = {};

    Counts counts() const {
        return Counts{words[kWordPrototypes], words[kWordAlloarcs], words[kWordIndexBytes],
                      words[kWordDims], words[kWordLevels]};
    }
};

// The count rule, each way the counts can fail it. With prototypes, B is at most 20 and
// D at most 2 x B - 1 (fewer dimensions are valid: only the first D are expanded), and
// a set needs a level; with P = 0 any counts that are not negative serve.
struct CountFaults {
    bool negative[5] = {};  // P, A, B, D, L in that order
    bool tooManyIndexBytes = false;
    bool tooManyDims = false;
    bool noLevels = false;  // P > 0 and L < 1

    bool anyNegative() const {
        return negative[0] || negative[1] || negative[2] || negative[3] || negative[4];
    }
    // What the tool refuses right after the header: the rest is left to its later checks.
    bool Inconsistent() const { return anyNegative() || tooManyIndexBytes || tooManyDims; }
    bool Any() const { return Inconsistent() || noLevels; }
};
CountFaults ValidateCounts(const Counts& counts);

// The index bytes a record of dims dimensions needs: ceil((D + 1) / 2).
inline constexpr int32_t IndexBytesFor(int32_t dims) {
    return (dims + 2) / 2;
}

// The header held in the first 100 bytes at bytes.
RanksHeader RanksHeaderOf(const unsigned char* bytes);
// Reads the header: 5 when the file does not open or cannot be read, 7 when it holds
// fewer than 100 bytes. Reads no byte beyond them.
Outcome ReadRanksHeader(const std::string& path, RanksHeader& header);
// The header of a set with these counts, every other word 0.
std::string RanksHeaderBytes(const Counts& counts);
