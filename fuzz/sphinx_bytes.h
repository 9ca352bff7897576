// Helpers for the targets that read Sphinx parameter files: the checksum of a file
// mended after a mutation, so that a mutated file gets past its checksum and on to the
// checks behind it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "sphinx_params.h"

namespace fuzzsupport {

// Where the words of a parameter file begin (the byte-order word), or npos when the
// file has no "endhdr" line.
inline size_t SphinxWordsAt(const std::string& bytes) {
    size_t at = bytes.find("endhdr");
    if (at == std::string::npos) return std::string::npos;
    at = bytes.find('\n', at);
    return at == std::string::npos ? std::string::npos : at + 1;
}

// Rewrites the last word of bytes as the checksum of the words between the byte-order
// word and it, in the order that word gives. Leaves a file without a byte-order word
// or whose words do not end on a word boundary as it is.
inline void MendSphinxChecksum(std::string& bytes) {
    const size_t at = SphinxWordsAt(bytes);
    if (at == std::string::npos || bytes.size() < at + 8 || (bytes.size() - at) % 4 != 0) return;
    uint32_t order;
    std::memcpy(&order, bytes.data() + at, 4);
    const bool swapped = order == 0x44332211u;
    if (!swapped && order != 0x11223344u) return;
    const auto swap = [](uint32_t w) {
        return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
    };
    uint32_t sum = 0;
    const size_t last = bytes.size() - 4;
    for (size_t p = at + 4; p < last; p += 4) {
        uint32_t word;
        std::memcpy(&word, bytes.data() + p, 4);
        const uint32_t native = swapped ? swap(word) : word;
        sum = SphinxChecksum(&native, 1, sum);
    }
    const uint32_t put = swapped ? swap(sum) : sum;
    std::memcpy(bytes.data() + last, &put, 4);
}

}  // namespace fuzzsupport
