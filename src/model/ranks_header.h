// The ranks control header: the first 100 bytes of the ranks control file, 25 int32
// words, of which five are the counts that size every other file of a set.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kRanksWords = 25;
inline constexpr size_t kRanksBytes = 4 * kRanksWords;

// The words that hold the five counts.
inline constexpr size_t kWordPrototypes = 4;   // P
inline constexpr size_t kWordAlloarcs = 13;    // A
inline constexpr size_t kWordIndexBytes = 18;  // B
inline constexpr size_t kWordDims = 19;        // D
inline constexpr size_t kWordLevels = 20;      // L
