/*
 * Gathers the map entries that lie in 0 ... A - 1 and sorts them, duplicates kept, so ForEachRun
 * can count equal neighbours.
 */
#include "alloarc_runs.h"

#include <algorithm>

std::vector<uint32_t> SortedAlloarcs(const MapFile& map, int32_t A) {
    std::vector<uint32_t> alloarcs;
    alloarcs.reserve(size_t(map.present));
    for (uint64_t j = 0; j < map.present; ++j) {
        const int64_t a = map.Entry(j);
        if (a >= 0 && a < A) alloarcs.push_back(uint32_t(a));
    }
    std::sort(alloarcs.begin(), alloarcs.end());
    return alloarcs;
}
