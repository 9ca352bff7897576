// How often the entries of a map name each alloarc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/map_file.h"

// The alloarcs in 0 ... A - 1 that the map's entries name, sorted: memory for the
// entries the file holds, whatever A says.
std::vector<uint32_t> SortedAlloarcs(const MapFile& map, int32_t A);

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
