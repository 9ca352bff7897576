/*
 * Loads map files into a MapFile, working out where entry 0 lies and how many entries are there,
 * and builds the bytes of the counted form. Where the caller knows the entry count, ReadMap loads
 * and SetForm derives the fields; a short file still succeeds there, and ShortMap words the
 * failure for a caller that wants one. ReadSelfCountedMap takes the count from the file itself, so
 * present equals expected whenever it succeeds.
 */
#include "model/map_file.h"

#include <cstdint>

#include "model/count_header.h"

namespace {

void SetForm(MapFile& map, int32_t n) {
    map.expected = n > 0 ? uint64_t(n) : 0;
    MemoryWordReader reader(map.file.data(), map.file.size());
    const int form = ReadCountHeader(reader, n);
    map.hasWord = form >= 0;
    map.counted = form == 1;
    map.firstEntry = map.counted ? 4 : 0;
    map.needed = map.firstEntry + 4 * map.expected;
    if (map.needed < 4) map.needed = 4;  // a map holds at least one word
    const uint64_t size = map.file.size();
    // The division drops a partial last word: a counted file of 15 bytes has room for (15 - 4) / 4
    // = 2 entries.
    const uint64_t room = size > map.firstEntry ? (size - map.firstEntry) / 4 : 0;
    map.present = room < map.expected ? room : map.expected;
}

}  // namespace

Outcome ReadMap(const std::string& path, int32_t n, MapFile& map) {
    const uint64_t entries = n > 0 ? uint64_t(n) : 0;
    // The limit leaves room for a count word, so n = 3 reads at most 16 bytes; a longer file is
    // not refused.
    if (Outcome loaded = LoadFile(path, 4 + 4 * entries, map.file); !loaded.ok()) return loaded;
    SetForm(map, n);
    return Succeeded();
}

Outcome ReadSelfCountedMap(const std::string& path, uint64_t limit, MapFile& map) {
    if (Outcome loaded = LoadFile(path, limit, map.file, kMapStreamLimit); !loaded.ok())
        return loaded;
    // The form is judged by the file's full length, so a read cut at the limit cannot tell it.
    if (map.file.beyond) {
        return Failed(kExitMalformed, path,
                      "more than " + std::to_string(map.file.size()) +
                          " bytes, more than a map of its kind is read" +
                          (map.file.sizeKnown ? "" : " from a file that is no regular one"));
    }
    const uint64_t words = map.file.size() / 4;
    if (words == 0) {
        return Failed(
            kExitMalformed, path,
            std::to_string(map.file.size()) + " bytes, no word; a map holds at least one");
    }
    if (words - 1 > uint64_t(INT32_MAX)) {
        return Failed(kExitMalformed, path, "more entries than a map can count");
    }
    // Counted when the first word is the number of words after it; plain otherwise.
    const int32_t first = Int32At(map.file.data(), 0);
    map.hasWord = true;
    // Words 3, 7, 8, 9 are counted (3 follow); 0, 1, 2 are plain with three entries. A lone 0 is a
    // counted map of none.
    map.counted = first >= 0 && uint64_t(first) == words - 1;
    map.firstEntry = map.counted ? 4 : 0;
    map.expected = map.counted ? words - 1 : words;
    map.present = map.expected;
    map.needed = map.firstEntry + 4 * map.expected;
    return Succeeded();
}

Outcome ShortMap(const std::string& path, const MapFile& map) {
    if (!map.hasWord) {
        return Failed(
            kExitMalformed, path,
            std::to_string(map.file.size()) + " bytes, no word; a map holds at least one");
    }
    return Failed(kExitMalformed, path,
                  "holds " + std::to_string(map.present) + " of its " +
                      std::to_string(map.expected) + " entries (" +
                      std::to_string(map.file.size()) + " bytes, " +
                      (map.counted ? "counted" : "plain") + " form)");
}

std::string CountedMapBytes(const std::vector<int32_t>& entries) {
    std::string out;
    // Widened before the arithmetic, so a 32-bit size_t cannot wrap ahead of ReserveFor's check.
    ReserveFor(out, 4 * (uint64_t(entries.size()) + 1));
    PutInt32(out, static_cast<int32_t>(entries.size()));
    for (const int32_t entry : entries) PutInt32(out, CountedWord(entry));
    return out;
}
