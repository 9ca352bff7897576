// The map files: the level 3 map and the QPR map (P entries, each an alloarc), the level
// 4 map (A entries) and the outputs map and map P. A map is read by the count header
// rule (count_header.h): entries are 1-based after a count word equal to their number,
// 0-based from the first word otherwise, each entry in the arithmetic given there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/count_header.h"
#include "model/file_load.h"

inline constexpr uint64_t kMapStreamLimit = uint64_t{64} << 20;

struct MapFile {
    LoadedFile file;
    uint64_t expected = 0;  // entries the caller expects
    bool hasWord = false;   // false: the file holds no word, so no form
    bool counted = false;
    uint64_t firstEntry = 0;  // byte offset of entry 0
    uint64_t needed = 0;      // bytes the form needs for all expected entries
    uint64_t present = 0;     // entries the file holds, at most expected

    // The alloarc of entry j (j < present).
    int64_t Entry(uint64_t j) const {
        return MapAlloarc(Int32At(file.data(), firstEntry + 4 * j), counted ? 1 : 0);
    }
    bool Whole() const { return hasWord && present == expected; }
};

// Reads a map of n entries (the counts' P or A); reads no more than the counted form of
// n entries takes. Fails only when the file does not open or cannot be read (5); a map
// that holds fewer entries says so in present, for a lenient caller. A strict caller
// asks Whole() and reports the shortfall with ShortMap().
Outcome ReadMap(const std::string& path, int32_t n, MapFile& map);
// Reads a map that says its own count: counted when its first word is the number of
// entries that follow to its end; otherwise plain with every word an entry. At most
// limit bytes are read, and of a file that is no regular one (which has no size to
// tell its count by) at most kMapStreamLimit; a longer file fails (7).
Outcome ReadSelfCountedMap(const std::string& path, uint64_t limit, MapFile& map);
// The failure of a map that holds fewer entries than expected (7), with its numbers.
Outcome ShortMap(const std::string& path, const MapFile& map);
// The counted form of 0-based entries: the count, then each entry plus one.
std::string CountedMapBytes(const std::vector<int32_t>& entries);
