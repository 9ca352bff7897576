// prots: an output prots file, a line (or a JSON object) per record.
#include <cstdio>
#include <string>

#include "dump.h"
#include "float_text.h"
#include "model/prots_file.h"

namespace {

// first and end are record numbers in the file, so a range that starts at 5 is labelled from 5.
void PrintText(const ProtsFile& file, uint64_t first, uint64_t end) {
    std::printf("P %d D %d\n", file.P, file.D);
    std::string line;
    for (uint64_t j = first; j < end; ++j) {
        line = std::to_string(j) + " prior " + FloatText(file.Prior(j)) + " means";
        for (int32_t d = 0; d < file.D; ++d) line += " " + FloatText(file.Mean(j, d));
        line += " vars";
        for (int32_t d = 0; d < file.D; ++d) line += " " + FloatText(file.Var(j, d));
        line += '\n';
        std::fputs(line.c_str(), stdout);
    }
}

// P is the header's count; the array may hold fewer objects when a range is asked for or records
// are missing.
void PrintJson(const ProtsFile& file, uint64_t first, uint64_t end) {
    std::printf("{\"P\": %d, \"D\": %d, \"prototypes\": [", file.P, file.D);
    std::string line;
    for (uint64_t j = first; j < end; ++j) {
        // The separator goes before a record, so the last one has no comma after it.
        line = j == first ? "\n" : ",\n";
        line += "{\"means\": [";
        for (int32_t d = 0; d < file.D; ++d) {
            line += (d ? ", " : "") + FloatJson(file.Mean(j, d));
        }
        line += "], \"vars\": [";
        for (int32_t d = 0; d < file.D; ++d) line += (d ? ", " : "") + FloatJson(file.Var(j, d));
        line += "], \"prior\": " + FloatJson(file.Prior(j)) + "}";
        std::fputs(line.c_str(), stdout);
    }
    std::fputs("]}\n", stdout);
}

}  // namespace

int DumpProts(const Args& args) {
    Parsed parsed;
    if (!ParseOptions(args, {"--json"}, {"--first", "--count"}, parsed)) return kExitUsage;
    if (parsed.positional.size() != 1) return UsageError("prots takes one file");
    // Without --count the count is the largest there is, which ReadProtsRange cuts to the records
    // that follow first.
    unsigned long long first = 0, count = UINT64_MAX;
    for (const auto& [name, value] : parsed.values) {
        unsigned long long& into = name == "--first" ? first : count;
        if (!ParseCount(value, UINT64_MAX, into)) {
            return UsageError(name + " takes a count, not " + value);
        }
    }
    const std::string& path = parsed.positional[0];
    ProtsFile file;
    bool missing = false;
    if (const int status = ReadProtsRange(path, first, count, file, missing); status != kExitOk) {
        return status;
    }
    // The records the file holds of the range asked for.
    const uint64_t from = file.first;
    const uint64_t end = file.first + file.present;
    if (parsed.json) {
        PrintJson(file, from, end);
    } else {
        PrintText(file, from, end);
    }
    // Missing records are reported only after those present have been printed.
    return missing ? ReportFailure(MissingRecords(path, file)) : kExitOk;
}

// Reads twice: first no records, just for P and D, then the range cut to them. Missing records
// still give kExitOk, with missing set; the caller must look at both.
int ReadProtsRange(const std::string& path, uint64_t first, uint64_t count, ProtsFile& prots,
                   bool& missing) {
    // The header first: a range whose bytes, with those before it, pass 2^64 - 1 is cut
    // where they would, so that no size wraps. No file holds that many bytes: the cut
    // range shows as records missing.
    if (Outcome read = ReadProts(path, Strictness::kLenient, prots, 0, 0); !read.ok()) {
        return ReportFailure(read);
    }
    const uint64_t P = uint64_t(prots.P);
    const uint64_t most = (UINT64_MAX - kProtsHeaderBytes) / ProtsRecordBytes(prots.D);
    uint64_t from = first < P ? first : P;
    // Comparing with P - from keeps from + count from wrapping. With P = 10, first 8 and count 5
    // give records 8 and 9; first 12 gives an empty range at 10.
    uint64_t end = count < P - from ? from + count : P;
    const bool cut = end > most;
    if (cut) {
        // from must not stay above end, or end - from would wrap to a huge count.
        from = from < most ? from : most;
        end = most;
    }
    if (Outcome read = ReadProts(path, Strictness::kLenient, prots, from, end - from); !read.ok()) {
        return ReportFailure(read);
    }
    missing = cut || !prots.whole;
    return kExitOk;
}
