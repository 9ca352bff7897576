// The prots output: a header of two int32 words, P and D, then P records of D float32
// means, D float32 vars and one float32 prior weight.
#pragma once

#include <cstdint>

inline constexpr uint64_t kProtsHeaderBytes = 8;

// Bytes of one record of dims dimensions.
inline constexpr uint64_t ProtsRecordBytes(int32_t dims) {
    return 8 * uint64_t(dims) + 4;
}
