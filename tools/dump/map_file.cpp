/*
 * Works out from a map's bytes which form it has and how many entries are there, then reads
 * entries by that form. ReadMapFile sets the offset and count that Entry and SortedAlloarcs rely
 * on, so they need the same data.
 */
#include "map_file.h"

#include <algorithm>

#include "file_bytes.h"
#include "model/count_header.h"

MapFile ReadMapFile(const unsigned char* data, uint64_t size, int32_t n) {
    MapFile map;
    const uint64_t entries = n > 0 ? uint64_t(n) : 0;
    MemoryWordReader reader(data, size);
    const int form = ReadCountHeader(reader, n);
    map.hasWord = form >= 0;
    map.counted = form == 1;
    map.firstEntry = map.counted ? 4 : 0;
    map.needed = map.firstEntry + 4 * entries;
    if (map.needed < 4) map.needed = 4;  // a map holds at least one word
    // A cut entry is dropped: 11 bytes, counted, leave (11 - 4) / 4 = 1.
    const uint64_t room = size > map.firstEntry ? (size - map.firstEntry) / 4 : 0;
    map.present = room < entries ? room : entries;
    return map;
}

int64_t MapFile::Entry(const unsigned char* data, uint64_t j) const {
    // Counted maps store entries from 1.
    return int64_t{Int32At(data, firstEntry + 4 * j)} - (counted ? 1 : 0);
}

std::vector<uint32_t> SortedAlloarcs(const unsigned char* data, const MapFile& map, int32_t A) {
    std::vector<uint32_t> alloarcs;
    alloarcs.reserve(size_t(map.present));
    for (uint64_t j = 0; j < map.present; ++j) {
        const int64_t a = map.Entry(data, j);
        if (a >= 0 && a < A) alloarcs.push_back(uint32_t(a));
    }
    std::sort(alloarcs.begin(), alloarcs.end());
    return alloarcs;
}
