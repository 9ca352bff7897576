// The count header rule of the map files: a map whose first word equals its number of
// entries n is in the counted form (1-based entries after that word); any other map is
// plain (0-based entries from its first word on).
#pragma once

#include <cstdint>

// Reads the first word of a map with n entries and leaves the reader at its first
// entry: 1 for the counted form, 0 for the plain one, -1 when the word cannot be read.
template <typename Reader>
int ReadCountHeader(Reader& in, int32_t n) {
    int32_t first = 0;
    if (!in.ReadInt32(first)) return -1;
    if (first == n) return 1;
    in.Rewind();
    return 0;
}
