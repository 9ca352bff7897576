// A map file of n expected entries read by the count header rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// The alloarcs in 0 ... A - 1 that the map's entries name, sorted: memory for the
// entries the file holds, whatever A says.
std::vector<uint32_t> SortedAlloarcs(const unsigned char* data, const MapFile& map, int32_t A);

// How often each alloarc is named, from sorted alloarcs: calls each(alloarc, times) for
// every alloarc named at least once, in increasing order.
template <typename Each>
void ForEachRun(const std::vector<uint32_t>& sorted, Each each) {
    for (size_t at = 0; at < sorted.size();) {
        size_t end = at;
        while (end < sorted.size() && sorted[end] == sorted[at]) ++end;
        each(sorted[at], uint64_t(end - at));
        at = end;
    }
}
