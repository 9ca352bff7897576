// check: every inconsistency of a model set, a line each with its numbers, before a run.
//
// Inputs given nowhere and inputs that do not open or cannot be read come first; with
// any of the latter nothing else is checked (exit 5). Then the ranks control header,
// its counts, each file's size against them, the levels of the index records, the
// alloarcs of the two maps and how often each map names each alloarc. A check that a
// fault makes meaningless is left out: with a negative count no size can be told, with
// no level an index byte has nothing to be checked against, a map that is short is not
// compared with the other.
#include <cstdio>
#include <string>
#include <vector>

#include "dump.h"
#include "input_set.h"
#include "map_file.h"
#include "model/ranks_header.h"

namespace {

class Findings {
  public:
    void Add(const std::string& line) {
        std::printf("%s\n", line.c_str());
        ++count_;
    }
    uint64_t count() const { return count_; }

  private:
    uint64_t count_ = 0;
};

std::string N(int64_t value) {
    return std::to_string(value);
}

std::string Times(uint64_t n) {
    return N(int64_t(n)) + (n == 1 ? " time" : " times");
}

struct Counts {
    int32_t P, A, B, D, L;
};

void CheckCounts(const Counts& c, Findings& found) {
    const std::pair<const char*, int32_t> all[] = {
        {"P", c.P}, {"A", c.A}, {"B", c.B}, {"D", c.D}, {"L", c.L}};
    for (const auto& [letter, value] : all) {
        if (value < 0)
            found.Add("ranks control file: " + std::string(letter) + " = " + N(value) +
                      ", allowed 0 or more");
    }
    if (c.P <= 0) return;  // without prototypes any other counts serve
    if (c.B > 20) found.Add("ranks control file: B = " + N(c.B) + ", allowed 0 ... 20");
    if (c.D > 2 * int64_t{c.B} - 1) {
        found.Add("ranks control file: D = " + N(c.D) + " with B = " + N(c.B) + ", allowed 0 ... " +
                  N(2 * int64_t{c.B} - 1) + " (2 x B - 1)");
    }
    if (c.L < 1)
        found.Add("ranks control file: L = " + N(c.L) + " with P = " + N(c.P) +
                  ", allowed 1 or more");
}

void CheckSize(const InputFile& file, uint64_t needed, const std::string& what, Findings& found) {
    if (file.size() >= needed) return;
    found.Add(std::string(file.kind) + ": " + N(int64_t(file.size())) + " bytes, " + what +
              " need " + N(int64_t(needed)));
}

void CheckMapSize(const InputFile& file, const MapFile& map, const char* letter, int32_t n,
                  Findings& found) {
    if (!map.hasWord) {
        found.Add(std::string(file.kind) + ": " + N(int64_t(file.size())) +
                  " bytes, a map needs at least one word (4 bytes)");
        return;
    }
    CheckSize(file, map.needed,
              std::string(map.counted ? "the count and " : "") + letter + " = " + N(n) +
                  " entries of the " + (map.counted ? "counted" : "plain") + " form",
              found);
}

void CheckLevels(const InputFile& index, const Counts& c, Findings& found) {
    if (c.L < 1 || c.L > 255 || c.B == 0) return;
    const uint64_t B = uint64_t(c.B);
    const uint64_t records = index.size() / B < uint64_t(c.P) ? index.size() / B : uint64_t(c.P);
    const unsigned char* bytes = index.data();
    for (uint64_t r = 0; r < records; ++r) {
        for (uint64_t k = 0; k < B; ++k) {
            const unsigned level = bytes[r * B + k];
            if (level < unsigned(c.L)) continue;
            found.Add("level 3 index file: record " + N(int64_t(r)) + " byte " + N(int64_t(k)) +
                      " (offset " + N(int64_t(r * B + k)) + "): level " + N(level) +
                      ", allowed 0 ... " + N(c.L - 1));
        }
    }
}

// Names each entry of a map whose alloarc is outside 0 ... A - 1.
void CheckAlloarcs(const InputFile& file, const MapFile& map, int32_t A, Findings& found) {
    for (uint64_t j = 0; j < map.present; ++j) {
        const int64_t a = map.Entry(file.data(), j);
        if (a >= 0 && a < A) continue;
        found.Add(std::string(file.kind) + ": entry " + N(int64_t(j)) + " (word " +
                  N(int64_t(j + (map.counted ? 1 : 0))) + "): alloarc " + N(a) + ", allowed " +
                  (A > 0 ? "0 ... " + N(A - 1) : "none (A = 0)"));
    }
}

// Names each alloarc that the QPR map names a different number of times than the
// level 3 map, in increasing order.
void CheckBalance(const std::vector<uint32_t>& level3, const std::vector<uint32_t>& qpr,
                  Findings& found) {
    std::vector<std::pair<uint32_t, uint64_t>> runs3, runsQ;
    ForEachRun(level3, [&](uint32_t a, uint64_t n) { runs3.emplace_back(a, n); });
    ForEachRun(qpr, [&](uint32_t a, uint64_t n) { runsQ.emplace_back(a, n); });
    size_t i = 0, k = 0;
    while (i < runs3.size() || k < runsQ.size()) {
        const uint32_t a =
            k == runsQ.size() || (i < runs3.size() && runs3[i].first < runsQ[k].first)
                ? runs3[i].first
                : runsQ[k].first;
        const uint64_t n3 = i < runs3.size() && runs3[i].first == a ? runs3[i++].second : 0;
        const uint64_t nQ = k < runsQ.size() && runsQ[k].first == a ? runsQ[k++].second : 0;
        if (n3 == nQ) continue;
        found.Add("alloarc " + N(a) + ": the level 3 map names it " + Times(n3) + ", the QPR map " +
                  Times(nQ));
    }
}

}  // namespace

int Check(const Args& args, const char* program) {
    if (args.empty()) return UsageError("check takes the options of tamrill");
    InputSet inputs;
    inputs.Resolve(args, program);

    Findings found;
    for (const InputFile& file : inputs.files()) {
        if (file.GivenNowhere()) found.Add(GivenNowhereLine(file));
    }
    int unreadable = 0;
    for (const InputFile& file : inputs.files()) {
        if (file.Read()) continue;
        std::printf("%s\n", UnreadableLine(file).c_str());
        ++unreadable;
    }
    if (unreadable > 0) {
        std::printf("%d of the 8 inputs cannot be read; nothing else checked\n", unreadable);
        return kUnreadable;
    }

    const InputFile& ranks = inputs['c'];
    if (ranks.size() < kRanksBytes) {
        found.Add("ranks control file: " + N(int64_t(ranks.size())) +
                  " bytes, the header needs 100");
    } else {
        const unsigned char* h = ranks.data();
        const Counts c{Int32At(h, 4 * kWordPrototypes), Int32At(h, 4 * kWordAlloarcs),
                       Int32At(h, 4 * kWordIndexBytes), Int32At(h, 4 * kWordDims),
                       Int32At(h, 4 * kWordLevels)};
        CheckCounts(c, found);
        if (c.P >= 0 && c.A >= 0 && c.B >= 0 && c.D >= 0 && c.L >= 0) {
            const uint64_t table = 4 * uint64_t(c.D) * uint64_t(c.L);
            const std::string cells = "D x L = " + N(c.D) + " x " + N(c.L) + " float32";
            CheckSize(inputs['m'], table, cells, found);
            CheckSize(inputs['v'], table, cells, found);
            CheckSize(inputs['i'], uint64_t(c.P) * uint64_t(c.B),
                      "P x B = " + N(c.P) + " x " + N(c.B) + " bytes", found);
            const MapFile level3 = ReadMapFile(inputs['a'].data(), inputs['a'].size(), c.P);
            CheckMapSize(inputs['a'], level3, "P", c.P, found);
            CheckSize(inputs['p'], 4 * uint64_t(c.P), "P = " + N(c.P) + " float32", found);
            const MapFile qpr = ReadMapFile(inputs['q'].data(), inputs['q'].size(), c.P);
            CheckMapSize(inputs['q'], qpr, "P", c.P, found);
            const MapFile level4 = ReadMapFile(inputs['b'].data(), inputs['b'].size(), c.A);
            CheckMapSize(inputs['b'], level4, "A", c.A, found);

            CheckLevels(inputs['i'], c, found);
            CheckAlloarcs(inputs['a'], level3, c.A, found);
            CheckAlloarcs(inputs['q'], qpr, c.A, found);
            if (level3.present == uint64_t(c.P) && qpr.present == uint64_t(c.P)) {
                CheckBalance(SortedAlloarcs(inputs['a'].data(), level3, c.A),
                             SortedAlloarcs(inputs['q'].data(), qpr, c.A), found);
            }
        }
    }
    std::printf("%llu inconsistencies found\n", static_cast<unsigned long long>(found.count()));
    return found.count() == 0 ? kOk : kInconsistent;
}
