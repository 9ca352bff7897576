// A map file of n expected entries read by the count header rule.
#pragma once

#include <cstdint>

struct MapFile {
    bool hasWord = false;  // false: the file holds no word, so no form
    bool counted = false;
    uint64_t firstEntry = 0;  // byte offset of entry 0
    uint64_t needed = 0;      // bytes the form needs for all n entries
    uint64_t present = 0;     // entries the file holds, at most n

    // The 0-based entry j (j < present).
    int64_t Entry(const unsigned char* data, uint64_t j) const;
};

// The form and extent of the map in data (size bytes) with n expected entries.
MapFile ReadMapFile(const unsigned char* data, uint64_t size, int32_t n);
