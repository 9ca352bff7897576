/*
 * Turns an in-memory decoder set into the files of one prefix, and predicts sizes and names for
 * callers. Two tables drive it: kFiles gives the option lines of the response file, kWritten the
 * order of writing. WriteDecoderSet checks the counts first, builds every file's bytes in memory,
 * and only then passes them one by one to the OutputSet. PrefixFits is a separate check that
 * WriteDecoderSet does not make itself, so a caller has to ask it beforehand.
 */
#include "decoder_files.h"

#include "model/file_load.h"
#include "model/map_file.h"
#include "model/prots_file.h"
#include "model/ranks_header.h"
#include "runtime/platform.h"

namespace {

// Options and the suffixes of the files they name, in the order of the response file.
struct Named {
    // A dash and one letter whose case matters: -m and -M, or -p and -P, name different files.
    const char* flag;
    const char* suffix;
};
constexpr Named kFiles[] = {
    {"-p", ".p3i"},        {"-i", ".i3i"},       {"-a", ".m3i"},       {"-b", ".m4i"},
    {"-q", ".qpr"},        {"-m", ".means.bnd"}, {"-v", ".vars.bnd"},  {"-c", ".lci"},
    {"-O", ".full.prots"}, {"-M", ".full.map"},  {"-P", ".full.mapp"},
};

// The files quantize writes, in the order it writes them.
constexpr const char* kWritten[] = {".lci", ".means.bnd", ".vars.bnd", ".i3i", ".p3i",
                                    ".m3i", ".qpr",       ".m4i",      ".args"};

// A response file is text: on Windows each of its lines ends with a carriage return
// before the line feed, which tamrill drops when it reads the file.
#if defined(_WIN32)
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// The part after the last separator, so "a/b/run1" gives "run1" and "a/b/" gives an empty string.
std::string RunName(const std::string& out) {
    const size_t slash = out.find_last_of(platform::kSeparators);
    return slash == std::string::npos ? out : out.substr(slash + 1);
}

}  // namespace

bool PrefixFits(const std::string& out) {
    if (RunName(out).empty()) return false;
    for (const Named& file : kFiles) {
        // Two characters of flag, the path and one line feed. The longest suffix, ".full.prots",
        // has 11, so a prefix of 240 characters just fits (2 + 240 + 11 + 1 = 254) and 241 does
        // not.
        if (2 + out.size() + std::string(file.suffix).size() + 1 > kResponseLineMax) return false;
    }
    return 2 + RunName(out).size() + 1 <= kResponseLineMax;
}

std::vector<std::string> DecoderSetPaths(const std::string& out) {
    std::vector<std::string> paths;
    for (const char* suffix : kWritten) paths.push_back(out + suffix);
    return paths;
}

std::vector<std::string> ToolOutputPaths(const std::string& out) {
    std::vector<std::string> paths;
    for (const Named& file : kFiles) {
        if (file.flag[1] == 'O' || file.flag[1] == 'M' || file.flag[1] == 'P')
            paths.push_back(out + file.suffix);
    }
    return paths;
}

Outcome WriteDecoderSet(const std::string& out, const DecoderSet& set,
                        const std::vector<int32_t>& alloarcs, const std::vector<int32_t>& level4,
                        OutputSet& outputs) {
    const Counts counts{set.count(), static_cast<int32_t>(level4.size()), set.indexBytes, set.dims,
                        set.levels};
    // The set must be one the tool expands: the same count rule as its own.
    if (ValidateCounts(counts).Any()) {
        return Failed(kExitMalformed, out,
                      "the set's counts fail the count rule (P=" + std::to_string(counts.P) +
                          " A=" + std::to_string(counts.A) + " B=" + std::to_string(counts.B) +
                          " D=" + std::to_string(counts.D) + " L=" + std::to_string(counts.L) +
                          ")");
    }
    std::string means, vars, priors;
    PutFloats(means, set.bandMeans.data(), set.bandMeans.size());
    PutFloats(vars, set.bandVars.data(), set.bandVars.size());
    PutFloats(priors, set.priors.data(), set.priors.size());
    const std::string level3 = CountedMapBytes(alloarcs);
    std::string args = "-n" + RunName(out) + kLineEnd;
    // Flag and path are joined without a space: prefix "d/x" gives "-pd/x.p3i".
    for (const Named& file : kFiles) args += file.flag + out + file.suffix + kLineEnd;

    // Matched to kWritten by position alone, so a change to either order must be made in both.
    const std::string contents[] = {RanksHeaderBytes(counts),
                                    means,
                                    vars,
                                    std::string(set.index.begin(), set.index.end()),
                                    priors,
                                    level3,
                                    level3,
                                    CountedMapBytes(level4),
                                    args};
    const std::vector<std::string> paths = DecoderSetPaths(out);
    for (size_t k = 0; k < paths.size(); ++k) {
        // The first failure ends the loop, so the response file, being last, is not written after
        // one.
        if (Outcome written = outputs.Write(paths[k], contents[k]); !written.ok()) return written;
    }
    return Succeeded();
}

uint64_t DecoderBytes(const DecoderSet& set) {
    // The 8 covers a 4-byte mean and a 4-byte variance per dimension and level. Widening each
    // factor first keeps the products from overflowing 32 bits.
    return kRanksBytes + 8 * uint64_t(set.dims) * uint64_t(set.levels) +
           uint64_t(set.count()) * uint64_t(set.indexBytes) + 4 * uint64_t(set.count());
}

uint64_t FullBytes(int32_t count, int32_t dims) {
    return kProtsHeaderBytes + uint64_t(count) * ProtsRecordBytes(dims);
}
