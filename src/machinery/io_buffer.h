// Buffers of the buffered reader and writer: kIoBufferSize bytes each, handed out two
// to a block that is aligned and advised for a huge page, so that filling a buffer
// costs one page fault instead of hundreds. Blocks live until the process ends.
#pragma once

#include <cstddef>

inline constexpr size_t kIoBufferSize = size_t{1} << 20;

// A buffer, or null when no memory can be had.
unsigned char* TakeIoBuffer();
// Sets buffer to a buffer of the pool, or to fallback when none can be had, and gives
// its capacity.
size_t TakeIoBufferOr(unsigned char*& buffer, unsigned char* fallback, size_t fallbackSize);
void GiveBackIoBuffer(unsigned char* buffer);
