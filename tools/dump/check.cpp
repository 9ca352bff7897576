// check: every inconsistency of a model set, a line each with its numbers, before a run.
//
// Inputs given nowhere and inputs that do not open or cannot be read come first (an
// input given nowhere once); with any of the latter nothing else is checked (exit 5).
// Then outputs that are another output or an input, as tamrill refuses them (outputs given nowhere
// all name "NA"). Then the ranks control header, its counts, each file's size against them, band
// tables that look swapped, the levels of the index records, the alloarcs of the two maps and how
// often each map names each alloarc. A check that a fault makes meaningless is left out: with a
// negative count no size can be told, with no level an index byte has nothing to be checked
// against, a map that is short is not compared with the other.
//
// Values that the tool expands but no trained model holds (doubtful_values.h) are warnings, lines
// "warning: ..." in the place of the band tables' check, not counted; with --strict they are
// inconsistencies like the others.
#include <cstdio>
#include <string>
#include <vector>

#include "alloarc_runs.h"
#include "doubtful_values.h"
#include "dump.h"
#include "input_set.h"
#include "model/map_file.h"
#include "model/ranks_header.h"

namespace {

class Findings {
  public:
    void Add(const std::string& line) {
        std::printf("%s\n", line.c_str());
        ++count_;
    }
    void Warn(const std::string& line) { std::printf("warning: %s\n", line.c_str()); }
    uint64_t count() const { return count_; }

  private:
    uint64_t count_ = 0;
};

std::string N(int64_t value) {
    return std::to_string(value);
}

std::string Times(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " time" : " times");
}

// Names an input that holds fewer bytes than its counts ask.
void CheckSize(const InputFile& file, const Counts& counts, Findings& found) {
    const std::string text = ShortText(file, counts);
    if (!text.empty()) found.Add(std::string(file.kind) + ": " + text);
}

void CheckLevels(const InputFile& index, const Counts& c, Findings& found) {
    if (c.L < 1 || c.L > 255 || c.B == 0) return;
    const uint64_t B = uint64_t(c.B);
    // The index is read no further than its P records.
    const uint64_t records = index.size() / B;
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
void CheckAlloarcs(const InputFile& file, int32_t A, Findings& found) {
    const MapFile& map = file.map;
    for (uint64_t j = 0; j < map.present; ++j) {
        const int64_t a = map.Entry(j);
        if (a >= 0 && a < A) continue;
        found.Add(std::string(file.kind) + ": entry " + std::to_string(j) + " (word " +
                  std::to_string(j + (map.counted ? 1 : 0)) + "): alloarc " + N(a) + ", allowed " +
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

int Check(const Args& given, const char* program) {
    // --strict is check's own; every other argument is the tool's.
    Args args;
    bool strict = false;
    for (const std::string& arg : given) {
        if (arg == "--strict") {
            strict = true;
        } else {
            args.push_back(arg);
        }
    }
    if (args.empty()) return UsageError("check takes the options of tamrill");
    InputSet inputs;
    inputs.Resolve(args, program);
    inputs.Read();

    Findings found;
    for (const InputFile& file : inputs.files()) {
        if (file.GivenNowhere()) found.Add(GivenNowhereLine(file));
    }
    // An input given nowhere that does not open ("NA") is named once, above.
    int unreadable = 0;
    for (const InputFile& file : inputs.files()) {
        if (file.Read()) continue;
        if (!file.GivenNowhere()) std::printf("%s\n", UnreadableLine(file).c_str());
        ++unreadable;
    }
    if (unreadable > 0) {
        std::printf("%d of the 8 inputs cannot be read; nothing else checked\n", unreadable);
        return kExitUnreadable;
    }

    for (const std::string& text : OutputClashTexts(inputs)) {
        found.Add(text + "; tamrill refuses to write an output over another or over an input");
    }
    if (!inputs.HasCounts()) {
        CheckSize(inputs['c'], Counts{}, found);
    } else {
        const Counts& c = inputs.counts();
        for (const std::string& text : CountFaultTexts(c)) found.Add("ranks control file: " + text);
        if (!ValidateCounts(c).anyNegative()) {
            for (const char letter : {'m', 'v', 'i', 'a', 'p', 'q', 'b'}) {
                CheckSize(inputs[letter], c, found);
            }
            for (const DoubtfulFinding& finding : DoubtfulFindings(FindDoubtfulValues(inputs), c)) {
                const std::string line =
                    std::string(inputs[finding.letter].kind) + ": " + finding.text;
                if (finding.inconsistency || strict) {
                    found.Add(line);
                } else {
                    found.Warn(line);
                }
            }
            CheckLevels(inputs['i'], c, found);
            CheckAlloarcs(inputs['a'], c.A, found);
            CheckAlloarcs(inputs['q'], c.A, found);
            if (inputs['a'].map.Whole() && inputs['q'].map.Whole()) {
                CheckBalance(SortedAlloarcs(inputs['a'].map, c.A),
                             SortedAlloarcs(inputs['q'].map, c.A), found);
            }
        }
    }
    std::printf("%llu %s found\n", static_cast<unsigned long long>(found.count()),
                found.count() == 1 ? "inconsistency" : "inconsistencies");
    return found.count() == 0 ? kExitOk : kExitMalformed;
}
