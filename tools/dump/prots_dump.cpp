// prots: an output prots file, a line (or a JSON object) per record.
#include <cstdio>
#include <string>

#include "dump.h"
#include "float_text.h"
#include "prots_file.h"

namespace {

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

void PrintJson(const ProtsFile& file, uint64_t first, uint64_t end) {
    std::printf("{\"P\": %d, \"D\": %d, \"prototypes\": [", file.P, file.D);
    std::string line;
    for (uint64_t j = first; j < end; ++j) {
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
    if (!ParseOptions(args, {"--json"}, {"--first", "--count"}, parsed)) return kUsage;
    if (parsed.positional.size() != 1) return UsageError("prots takes one file");
    unsigned long long first = 0, count = UINT64_MAX;
    for (const auto& [name, value] : parsed.values) {
        unsigned long long& into = name == "--first" ? first : count;
        if (!ParseCount(value, UINT64_MAX, into)) {
            return UsageError(name + " takes a count, not " + value);
        }
    }
    const std::string& path = parsed.positional[0];
    ProtsFile file;
    if (const int status = file.Load(path); status != kOk) return status;
    // The range asked for, and the part of it that the file holds.
    const uint64_t P = uint64_t(file.P);
    const uint64_t askFrom = first < P ? first : P;
    const uint64_t askEnd = count < P - askFrom ? askFrom + count : P;
    const uint64_t from = askFrom < file.present ? askFrom : file.present;
    const uint64_t end = askEnd < file.present ? askEnd : file.present;
    if (parsed.json) {
        PrintJson(file, from, end);
    } else {
        PrintText(file, from, end);
    }
    return end < askEnd ? ReportMissingRecords(file, path) : kOk;
}
