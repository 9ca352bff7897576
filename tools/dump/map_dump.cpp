// map: a map file of N entries, its form and its 0-based entries; ranks: the 25 words of
// a ranks control header.
#include <cstdio>
#include <string>

#include "dump.h"
#include "file_bytes.h"
#include "map_file.h"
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
    if (!ParseOptions(args, {"--json"}, {}, parsed)) return kUsage;
    if (parsed.positional.size() != 2) return UsageError("map takes a file and a count");
    unsigned long long n = 0;
    if (!ParseCount(parsed.positional[1], INT32_MAX, n)) {
        return UsageError("the count of entries is 0 ... 2147483647, not " + parsed.positional[1]);
    }
    const std::string& path = parsed.positional[0];
    FileBytes bytes;
    if (const int status = LoadInput(path, bytes); status != kOk) return status;
    const MapFile map = ReadMapFile(bytes.data(), bytes.size(), int32_t(n));
    if (!map.hasWord) {
        Complain(path + ": " + std::to_string(bytes.size()) +
                 " bytes, no word; a map holds at least one");
        return kInconsistent;
    }
    if (parsed.json) {
        std::printf("{\"counted\": %s, \"entries\": [", map.counted ? "true" : "false");
        for (uint64_t j = 0; j < map.present; ++j) {
            std::printf(j ? ", %lld" : "%lld", static_cast<long long>(map.Entry(bytes.data(), j)));
        }
        std::fputs("]}\n", stdout);
    } else {
        std::printf("%s map of %llu entries\n", map.counted ? "counted" : "plain", n);
        for (uint64_t j = 0; j < map.present; ++j) {
            std::printf("%llu %lld\n", static_cast<unsigned long long>(j),
                        static_cast<long long>(map.Entry(bytes.data(), j)));
        }
    }
    if (map.present < n) {
        Complain(path + ": holds " + std::to_string(map.present) + " of its " + std::to_string(n) +
                 " entries (" + std::to_string(bytes.size()) + " bytes, " +
                 (map.counted ? "counted" : "plain") + " form)");
        return kInconsistent;
    }
    return kOk;
}

int DumpRanks(const Args& args) {
    Parsed parsed;
    if (!ParseOptions(args, {"--json"}, {}, parsed)) return kUsage;
    if (parsed.positional.size() != 1) return UsageError("ranks takes one file");
    const std::string& path = parsed.positional[0];
    FileBytes bytes;
    if (const int status = LoadInput(path, bytes); status != kOk) return status;
    if (bytes.size() < kRanksBytes) {
        Complain(path + ": " + std::to_string(bytes.size()) +
                 " bytes, shorter than a ranks control header (100 bytes)");
        return kInconsistent;
    }
    int32_t words[kRanksWords];
    for (size_t w = 0; w < kRanksWords; ++w) words[w] = Int32At(bytes.data(), 4 * w);
    if (parsed.json) {
        std::fputs("{\"words\": [", stdout);
        for (size_t w = 0; w < kRanksWords; ++w) std::printf(w ? ", %d" : "%d", words[w]);
        std::fputs("]", stdout);
        for (const NamedWord& named : kNamedWords) {
            std::printf(", \"%s\": %d", named.letter, words[named.word]);
        }
        std::fputs("}\n", stdout);
        return kOk;
    }
    for (size_t w = 0; w < kRanksWords; ++w) {
        std::printf("word %2zu %11d", w, words[w]);
        for (const NamedWord& named : kNamedWords) {
            if (named.word == w) std::printf("  %s, %s", named.letter, named.meaning);
        }
        std::fputs("\n", stdout);
    }
    return kOk;
}
