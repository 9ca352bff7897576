// map: a map file of N entries (or of the count it says itself), its form and its
// 0-based entries; ranks: the 25 words of
// a ranks control header.
#include <cstdio>
#include <string>

#include "dump.h"
#include "model/map_file.h"
#include "model/ranks_header.h"

namespace {

struct NamedWord {
    size_t word;
    const char* letter;
    const char* meaning;
};

const NamedWord kNamedWords[] = {
    {kWordPrototypes, "P", "prototypes"},  {kWordAlloarcs, "A", "alloarcs"},
    {kWordIndexBytes, "B", "index bytes"}, {kWordDims, "D", "dimensions"},
    {kWordLevels, "L", "levels"},
};

}  // namespace

// A map read with a count n whose file is not the size the form of n entries makes:
// it was read by another count than its own. Empty when the sizes agree (or the size of
// a device is not known).
std::string SizeDisagreement(const MapFile& map, uint64_t n) {
    if (!map.file.sizeKnown || map.file.fileSize == map.needed || map.present < n) return "";
    std::string text = std::to_string(map.file.fileSize) + " bytes, where the " +
                       (map.counted ? "counted" : "plain") + " form of " + std::to_string(n) +
                       " entries makes " + std::to_string(map.needed);
    const uint64_t words = map.file.fileSize / 4;
    const int32_t first = map.file.size() >= 4 ? Int32At(map.file.data(), 0) : -1;
    if (map.file.fileSize % 4 == 0 && words > 0 && first >= 0 && uint64_t(first) == words - 1) {
        text += "; its first word counts the " + std::to_string(first) +
                " entries after it: leave out the count";
    }
    return text;
}

int DumpMap(const Args& args) {
    Parsed parsed;
    if (!ParseOptions(args, {"--json"}, {}, parsed)) return kExitUsage;
    if (parsed.positional.empty() || parsed.positional.size() > 2)
        return UsageError("map takes a file and, optionally, a count");
    const std::string& path = parsed.positional[0];
    MapFile map;
    uint64_t n = 0;
    if (parsed.positional.size() == 2) {
        unsigned long long count = 0;
        if (!ParseCount(parsed.positional[1], INT32_MAX, count)) {
            return UsageError("the count of entries is 0 ... 2147483647, not " +
                              parsed.positional[1]);
        }
        n = count;
        // At most the counted form of n entries is read, whatever the file holds.
        if (Outcome read = ReadMap(path, int32_t(n), map); !read.ok()) return ReportFailure(read);
    } else {
        // The form and the count from the file: no more than a map can count is read.
        if (Outcome read = ReadSelfCountedMap(path, 4 + 4 * uint64_t(INT32_MAX), map); !read.ok()) {
            return ReportFailure(read);
        }
        n = map.expected;
    }
    if (!map.hasWord) return ReportFailure(ShortMap(path, map));
    if (parsed.json) {
        std::printf("{\"counted\": %s, \"entries\": [", map.counted ? "true" : "false");
        for (uint64_t j = 0; j < map.present; ++j) {
            std::printf(j ? ", %lld" : "%lld", static_cast<long long>(map.Entry(j)));
        }
        std::fputs("]}\n", stdout);
    } else {
        std::printf("%s map of %llu entries\n", map.counted ? "counted" : "plain",
                    static_cast<unsigned long long>(n));
        for (uint64_t j = 0; j < map.present; ++j) {
            std::printf("%llu %lld\n", static_cast<unsigned long long>(j),
                        static_cast<long long>(map.Entry(j)));
        }
    }
    if (!map.Whole()) return ReportFailure(ShortMap(path, map));
    if (const std::string text = SizeDisagreement(map, n); !text.empty())
        return ReportFailure(Failed(kExitMalformed, path, text));
    return kExitOk;
}

int DumpRanks(const Args& args) {
    Parsed parsed;
    if (!ParseOptions(args, {"--json"}, {}, parsed)) return kExitUsage;
    if (parsed.positional.size() != 1) return UsageError("ranks takes one file");
    const std::string& path = parsed.positional[0];
    // The header's 100 bytes and no more: a ranks control file may be any file.
    RanksHeader header;
    if (Outcome read = ReadRanksHeader(path, header); !read.ok()) return ReportFailure(read);
    const int32_t* const words = header.words;
    if (parsed.json) {
        std::fputs("{\"words\": [", stdout);
        for (size_t w = 0; w < kRanksWords; ++w) std::printf(w ? ", %d" : "%d", words[w]);
        std::fputs("]", stdout);
        for (const NamedWord& named : kNamedWords) {
            std::printf(", \"%s\": %d", named.letter, words[named.word]);
        }
        std::fputs("}\n", stdout);
        return kExitOk;
    }
    for (size_t w = 0; w < kRanksWords; ++w) {
        std::printf("word %2zu %11d", w, words[w]);
        for (const NamedWord& named : kNamedWords) {
            if (named.word == w) std::printf("  %s, %s", named.letter, named.meaning);
        }
        std::fputs("\n", stdout);
    }
    return kExitOk;
}
