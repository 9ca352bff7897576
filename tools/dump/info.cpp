// info: a summary of an output prots file (P, D, the range of each field), or of the
// model set that the tool's options name (its counts, each file's size against them,
// the prototypes per alloarc, the prior weights, and the doubtful values of check's rule,
// doubtful_values.h: warnings, or with --strict failures).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "alloarc_runs.h"
#include "doubtful_values.h"
#include "dump.h"
#include "float_text.h"
#include "input_set.h"
#include "model/map_file.h"
#include "model/prior_weight.h"
#include "model/prots_file.h"
#include "model/ranks_header.h"

namespace {

// The range of a run of floats (NaN left out) and how many are NaN, infinite or 0.
struct Range {
    // Stays false while nothing but NaN has been added; min and max hold no value until then, so
    // Text() shows "-" and Json() null in their place.
    bool any = false;
    float min = 0, max = 0;
    uint64_t nan = 0, inf = 0, zero = 0;

    // An infinite value counts in inf and still takes part in the range: adding -inf, 0, NaN and 3
    // leaves min -inf, max 3, inf 1, zero 1 and nan 1. Negative zero compares equal to 0 and is
    // counted in zero.
    void Add(float v) {
        // NaN has to leave before the comparisons. As the first value it would become min and max,
        // and since every comparison with NaN is false, no later value would replace it.
        if (std::isnan(v)) {
            ++nan;
            return;
        }
        if (std::isinf(v)) ++inf;
        if (v == 0) ++zero;
        // The first number goes into both bounds whatever their initial 0 is, which is why any is
        // set only after both tests. Otherwise a run of 2 and 5 would show min 0.
        if (!any || v < min) min = v;
        if (!any || v > max) max = v;
        any = true;
    }
    // Leaves the zero count out; the callers that want it append it to the line themselves.
    std::string Text() const {
        return "min " + (any ? FloatText(min) : "-") + " max " + (any ? FloatText(max) : "-") +
               ", NaN " + std::to_string(nan) + ", infinite " + std::to_string(inf);
    }
    // FloatJson turns an infinite bound into a quoted string, so the object stays valid JSON,
    // which has no literal for infinity.
    std::string Json() const {
        return "{\"min\": " + (any ? FloatJson(min) : "null") +
               ", \"max\": " + (any ? FloatJson(max) : "null") +
               ", \"nan\": " + std::to_string(nan) + ", \"infinite\": " + std::to_string(inf) +
               ", \"zero\": " + std::to_string(zero) + "}";
    }
};

// Sums up the records that a truncated file does hold, prints them, and only then fails for the
// rest. A file without a sound header prints no summary, as its failure has already been written.
int ProtsInfo(const std::string& path, bool json) {
    ProtsFile file;
    bool missing = false;
    // UINT64_MAX as the count asks for every record from 0 on, so P need not be known before the
    // header is read.
    if (const int status = ReadProtsRange(path, 0, UINT64_MAX, file, missing); status != kExitOk) {
        return status;
    }
    Range means, vars, priors;
    // The bound is the number of records held, not P: with P 10 and 7 whole records, j stops at 6
    // and no absent record is touched.
    for (uint64_t j = 0; j < file.present; ++j) {
        for (int32_t d = 0; d < file.D; ++d) {
            means.Add(file.Mean(j, d));
            vars.Add(file.Var(j, d));
        }
        priors.Add(file.Prior(j));
    }
    // The file is read no further than its records: bytes after them are sized by the
    // file system.
    uint64_t bytes = 0;
    // The result is not needed here: for a file of unknown size, bytes is what was read. The text
    // form says "more than" in that case through SizeText(), while the JSON number is then only a
    // lower bound.
    KnownSize(file.file, bytes);
    if (json) {
        std::printf(
            "{\"P\": %d, \"D\": %d, \"records\": %llu, \"bytes\": %llu, \"means\": %s, "
            "\"vars\": %s, \"priors\": %s}\n",
            file.P, file.D, static_cast<unsigned long long>(file.present),
            static_cast<unsigned long long>(bytes), means.Json().c_str(), vars.Json().c_str(),
            priors.Json().c_str());
    } else {
        std::printf("P %d D %d\n", file.P, file.D);
        std::printf("records %llu of %d, %s\n", static_cast<unsigned long long>(file.present),
                    file.P, SizeText(file.file).c_str());
        std::printf("means  %s\n", means.Text().c_str());
        std::printf("vars   %s\n", vars.Text().c_str());
        std::printf("priors %s, zero %llu\n", priors.Text().c_str(),
                    static_cast<unsigned long long>(priors.zero));
    }
    return missing ? ReportFailure(MissingRecords(path, file)) : kExitOk;
}

// How many prototypes each alloarc has: min, median (the lower middle), max, and how
// many have none.
struct PerAlloarc {
    bool any = false;
    uint64_t min = 0, median = 0, max = 0, without = 0;
};

// Works on the sorted counts of the named alloarcs and treats the others as zeros in front of
// them, without storing those. With A = 5 and counts 2, 3, 7, without is 2 and the full order is
// 0, 0, 2, 3, 7: middle is 2, so the median is counts[0] = 2, min is 0 and max 7.
PerAlloarc CountPerAlloarc(const InputFile& level3, int32_t A) {
    PerAlloarc per;
    // Returning with any false makes the JSON value null and drops the text line, so an unreadable
    // map is not shown as one full of zeros.
    if (A <= 0 || !level3.Read()) return per;
    std::vector<uint64_t> counts;  // of the alloarcs named at least once
    // Sorting brings equal alloarcs together, so each run is one alloarc and its length n the
    // number of its prototypes.
    ForEachRun(SortedAlloarcs(level3.map, A), [&](uint32_t, uint64_t n) { counts.push_back(n); });
    std::sort(counts.begin(), counts.end());
    // The subtraction is unsigned and relies on there being no more runs than A; a run for a value
    // outside the A alloarcs would distort it.
    per.without = uint64_t(A) - counts.size();
    // The alloarcs without any come first in the order of counts.
    const uint64_t middle = (uint64_t(A) - 1) / 2;
    // middle is at most A - 1, so the index is at most counts.size() - 1. For an even A it picks
    // the lower of the two middle values: A = 4 gives middle 1.
    per.median = middle < per.without ? 0 : counts[size_t(middle - per.without)];
    // front() is reached only when no alloarc is without prototypes; as A is above 0, counts then
    // has at least one element.
    per.min = per.without > 0 ? 0 : counts.front();
    per.max = counts.empty() ? 0 : counts.back();
    per.any = true;
    return per;
}

// A map's form, for its line; empty for another file.
std::string FormOf(const InputFile& file) {
    // hasWord is tested first because a map without a single word has no form to tell, whatever
    // counted holds.
    if (!file.isMap || !file.Read()) return "";
    return !file.map.hasWord ? "no word" : file.map.counted ? "counted" : "plain";
}

// Prints the whole summary first and works out the exit status afterwards, so a faulty set is
// still shown in full. Only a ranks control file that is unreadable or too short ends it before
// any summary, since every size and table below depends on the counts.
int SetInfo(const Args& args, const char* program, bool json, bool strict) {
    InputSet inputs;
    // json serves as the quiet argument: the argument manager's own lines would otherwise stand
    // before the object on standard output and break it.
    inputs.Resolve(args, program, json);
    inputs.Read();
    const InputFile& ranks = inputs['c'];
    if (!ranks.Read()) return ReportFailure(ranks.read);
    if (!inputs.HasCounts()) {
        return ReportFailure(Failed(kExitMalformed, ranks.path,
                                    std::to_string(ranks.size()) +
                                        " bytes, shorter than a ranks control header "
                                        "(100 bytes)"));
    }
    const Counts& c = inputs.counts();
    const int32_t P = c.P, A = c.A, B = c.B, D = c.D, L = c.L;
    // Turns a negative count into 0; a plain cast would make -1 the largest uint64_t and lift the
    // bound on the priors read below.
    auto positive = [](int32_t n) { return n > 0 ? uint64_t(n) : uint64_t{0}; };
    // Sets the order of the file lines as well as that of the failures. The JSON loop takes its
    // first element as the one without a leading comma.
    const char kOrder[] = {'c', 'm', 'v', 'i', 'a', 'p', 'q', 'b'};
    const PerAlloarc per = CountPerAlloarc(inputs['a'], A);
    const DoubtfulValues doubtful = FindDoubtfulValues(inputs);
    const DoubtfulCells& bad = doubtful.variances;
    const std::vector<DoubtfulFinding> findings = DoubtfulFindings(doubtful, c);
    std::vector<std::string> warnings;  // "KIND: text", as check writes them
    for (const DoubtfulFinding& finding : findings) {
        // A swapped pair of tables is no warning: the text form gives it a line of its own, and
        // standard error reports it even without --strict.
        if (!finding.inconsistency)
            warnings.push_back(std::string(inputs[finding.letter].kind) + ": " + finding.text);
    }
    Range weights;
    const InputFile& priors = inputs['p'];
    if (priors.Read()) {
        // Only whole float32 values within P are taken: 10 bytes with P = 4 give 2 weights, with P
        // = 1 just one. The range is of the weights exp(p / 2), so a stored -inf shows up as a
        // zero.
        const uint64_t have = std::min(priors.size() / 4, positive(P));
        for (uint64_t i = 0; i < have; ++i) weights.Add(PriorWeight(priors.data() + 4 * i));
    }

    if (json) {
        std::printf(
            "{\"counts\": {\"P\": %d, \"A\": %d, \"B\": %d, \"D\": %d, \"L\": %d}, \"files\": [", P,
            A, B, D, L);
        for (const char letter : kOrder) {
            const InputFile& file = inputs[letter];
            const std::string form = FormOf(file);
            // The flag text goes on with the option's description, so "%.2s" prints only the dash
            // and the letter.
            std::printf("%s{\"flag\": \"%.2s\", \"path\": %s, ", letter == kOrder[0] ? "" : ", ",
                        file.option->flag, JsonString(file.path).c_str());
            if (file.Read()) {
                std::printf("\"bytes\": %llu, ", static_cast<unsigned long long>(file.ShownSize()));
            } else {
                std::printf("\"error\": %s, ", JsonString(UnreadableLine(file)).c_str());
            }
            // The string built for the form is a temporary that lives until the end of this full
            // expression, so its c_str() holds through the printf call.
            std::printf("\"needed\": %llu%s}", static_cast<unsigned long long>(file.needed),
                        form.empty() ? "" : (", \"form\": \"" + form + "\"").c_str());
        }
        std::printf("], \"per_alloarc\": ");
        if (per.any) {
            std::printf("{\"min\": %llu, \"median\": %llu, \"max\": %llu, \"without\": %llu}",
                        static_cast<unsigned long long>(per.min),
                        static_cast<unsigned long long>(per.median),
                        static_cast<unsigned long long>(per.max),
                        static_cast<unsigned long long>(per.without));
        } else {
            std::printf("null");
        }
        std::printf(", \"prior_weights\": %s, \"bad_variances\": ", weights.Json().c_str());
        // A count above 0 means the table had cells, hence an L above 0 to divide by. A first cell
        // of 11 with L = 4 is dimension 2, level 3.
        if (bad.count > 0) {
            std::printf(
                "{\"count\": %llu, \"cells\": %llu, \"dimension\": %llu, \"level\": %llu, "
                "\"value\": %s}",
                static_cast<unsigned long long>(bad.count),
                static_cast<unsigned long long>(bad.cells),
                static_cast<unsigned long long>(bad.first / uint64_t(L)),
                static_cast<unsigned long long>(bad.first % uint64_t(L)),
                FloatJson(bad.value).c_str());
        } else {
            std::printf("null");
        }
        // Present only when there is one, so that a set without doubtful values keeps
        // its object as it was.
        if (!warnings.empty()) {
            std::printf(", \"warnings\": [");
            for (size_t k = 0; k < warnings.size(); ++k)
                std::printf("%s%s", k == 0 ? "" : ", ", JsonString(warnings[k]).c_str());
            std::printf("]");
        }
        std::printf("}\n");
    } else {
        std::printf("counts P %d A %d B %d D %d L %d\n", P, A, B, D, L);
        for (const char letter : kOrder) {
            const InputFile& file = inputs[letter];
            if (!file.Read()) {
                std::printf("%s\n", UnreadableLine(file).c_str());
                continue;
            }
            const std::string form = FormOf(file);
            const std::string size = file.SizeText();
            std::printf("%.2s %-19s %18s, needs %llu%s%s  %s\n", file.option->flag, file.kind,
                        size.c_str(), static_cast<unsigned long long>(file.needed),
                        form.empty() ? "" : ", ", form.c_str(), file.path.c_str());
        }
        if (per.any) {
            std::printf("prototypes per alloarc: min %llu median %llu max %llu, without any %llu\n",
                        static_cast<unsigned long long>(per.min),
                        static_cast<unsigned long long>(per.median),
                        static_cast<unsigned long long>(per.max),
                        static_cast<unsigned long long>(per.without));
        }
        std::printf("prior weights: %s, zero %llu\n", weights.Text().c_str(),
                    static_cast<unsigned long long>(weights.zero));
        for (const DoubtfulFinding& finding : findings) {
            if (finding.inconsistency) std::printf("band variances: %s\n", finding.text.c_str());
        }
        for (const std::string& warning : warnings) std::printf("warning: %s\n", warning.c_str());
    }

    // The status: 5 when an input cannot be read, 7 when the counts fail the count rule,
    // a file holds fewer bytes than they ask or the band tables look swapped, and with
    // --strict when a value is doubtful; each reason on standard error.
    int status = kExitOk;
    // Every unreadable input is reported before the return below, which also keeps status 5 from
    // being replaced by the 7 of a later check.
    for (const char letter : kOrder) {
        if (!inputs[letter].Read()) status = ReportFailure(inputs[letter].read);
    }
    if (status != kExitOk) return status;
    for (const std::string& text : CountFaultTexts(c)) {
        status = ReportFailure(Failed(kExitMalformed, ranks.path, text));
    }
    for (const DoubtfulFinding& finding : findings) {
        // With --strict a doubtful value appears twice: as a warning in the summary and as a
        // failure here.
        if (finding.inconsistency || strict) {
            status =
                ReportFailure(Failed(kExitMalformed, inputs[finding.letter].path, finding.text));
        }
    }
    // A negative count makes the needed sizes meaningless, so they are not compared; the other
    // count faults do not stop the comparison.
    if (!ValidateCounts(c).anyNegative()) {
        for (const char letter : kOrder) {
            const std::string text = ShortText(inputs[letter], c);
            if (!text.empty())
                status = ReportFailure(Failed(kExitMalformed, inputs[letter].path, text));
        }
    }
    return status;
}

}  // namespace

int Info(const Args& args, const char* program) {
    Parsed parsed;
    if (!ParseOptions(args, {"--json", "--strict"}, {}, parsed)) return kExitUsage;
    if (parsed.positional.empty())
        return UsageError("info takes a prots file or tamrill's options");
    // rfind with position 0 tests only the start of the text. A lone argument that begins with "-"
    // is thus taken as one of the tool's options, not as a prots file.
    if (parsed.positional.size() == 1 && parsed.positional[0].rfind("-", 0) != 0) {
        // Strictness acts only on the doubtful values of a model set, so it is refused here
        // instead of being silently ignored.
        if (parsed.strict) return UsageError("--strict takes tamrill's options, not a prots file");
        return ProtsInfo(parsed.positional[0], parsed.json);
    }
    return SetInfo(parsed.positional, program, parsed.json, parsed.strict);
}
