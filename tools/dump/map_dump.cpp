// map: a map file of N entries, its form and its 0-based entries; ranks: the 25 words of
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

int DumpMap(const Args& args) {
    Parsed parsed;
    if (!ParseOptions(args, {"--json"}, {}, parsed)) return kExitUsage;
    if (parsed.positional.size() != 2) return UsageError("map takes a file and a count");
    unsigned long long n = 0;
    if (!ParseCount(parsed.positional[1], INT32_MAX, n)) {
        return UsageError("the count of entries is 0 ... 2147483647, not " + parsed.positional[1]);
    }
    const std::string& path = parsed.positional[0];
    // At most the counted form of n entries is read, whatever the file holds.
    MapFile map;
    if (Outcome read = ReadMap(path, int32_t(n), map); !read.ok()) return ReportFailure(read);
    if (!map.hasWord) return ReportFailure(ShortMap(path, map));
    if (parsed.json) {
        std::printf("{\"counted\": %s, \"entries\": [", map.counted ? "true" : "false");
        for (uint64_t j = 0; j < map.present; ++j) {
            std::printf(j ? ", %lld" : "%lld", static_cast<long long>(map.Entry(j)));
        }
        std::fputs("]}\n", stdout);
    } else {
        std::printf("%s map of %llu entries\n", map.counted ? "counted" : "plain", n);
        for (uint64_t j = 0; j < map.present; ++j) {
            std::printf("%llu %lld\n", static_cast<unsigned long long>(j),
                        static_cast<long long>(map.Entry(j)));
        }
    }
    if (!map.Whole()) return ReportFailure(ShortMap(path, map));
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
