#include "decoder_files.h"

#include <array>

#include "file_bytes.h"
#include "model/prots_file.h"
#include "prots_file.h"

namespace {

constexpr size_t kRanksWords = 25;
constexpr size_t kWordP = 4, kWordA = 13, kWordB = 18, kWordD = 19, kWordL = 20;

// Options and the suffixes of the files they name, in the order of the response file.
struct Named {
    const char* flag;
    const char* suffix;
};
constexpr Named kFiles[] = {
    {"-p", ".p3i"},        {"-i", ".i3i"},       {"-a", ".m3i"},       {"-b", ".m4i"},
    {"-q", ".qpr"},        {"-m", ".means.bnd"}, {"-v", ".vars.bnd"},  {"-c", ".lci"},
    {"-O", ".full.prots"}, {"-M", ".full.map"},  {"-P", ".full.mapp"},
};

std::string RunName(const std::string& out) {
    const size_t slash = out.find_last_of('/');
    return slash == std::string::npos ? out : out.substr(slash + 1);
}

}  // namespace

bool PrefixFits(const std::string& out) {
    if (RunName(out).empty()) return false;
    for (const Named& file : kFiles) {
        if (2 + out.size() + std::string(file.suffix).size() + 1 > kResponseLineMax) return false;
    }
    return 2 + RunName(out).size() + 1 <= kResponseLineMax;
}

bool WriteDecoderSet(const std::string& out, const DecoderSet& set,
                     const std::vector<int32_t>& alloarcs, const std::vector<int32_t>& level4,
                     Fault* fault) {
    std::array<int32_t, kRanksWords> ranks{};
    ranks[kWordP] = set.count();
    ranks[kWordA] = static_cast<int32_t>(level4.size());
    ranks[kWordB] = set.indexBytes;
    ranks[kWordD] = set.dims;
    ranks[kWordL] = set.levels;
    std::string header;
    for (int32_t word : ranks) PutInt32(header, word);

    std::string means, vars, priors;
    PutFloats(means, set.bandMeans.data(), set.bandMeans.size());
    PutFloats(vars, set.bandVars.data(), set.bandVars.size());
    PutFloats(priors, set.priors.data(), set.priors.size());
    const std::string index(set.index.begin(), set.index.end());
    const std::string level3 = CountedMapBytes(alloarcs);

    std::string args = "-n" + RunName(out) + "\n";
    for (const Named& file : kFiles) args += file.flag + out + file.suffix + "\n";

    return WriteFileBytes(out + ".lci", header, fault) &&
           WriteFileBytes(out + ".means.bnd", means, fault) &&
           WriteFileBytes(out + ".vars.bnd", vars, fault) &&
           WriteFileBytes(out + ".i3i", index, fault) &&
           WriteFileBytes(out + ".p3i", priors, fault) &&
           WriteFileBytes(out + ".m3i", level3, fault) &&
           WriteFileBytes(out + ".qpr", level3, fault) &&
           WriteFileBytes(out + ".m4i", CountedMapBytes(level4), fault) &&
           WriteFileBytes(out + ".args", args, fault);
}

uint64_t DecoderBytes(const DecoderSet& set) {
    return 4 * kRanksWords + 8 * uint64_t(set.dims) * uint64_t(set.levels) +
           uint64_t(set.count()) * uint64_t(set.indexBytes) + 4 * uint64_t(set.count());
}

uint64_t FullBytes(int32_t count, int32_t dims) {
    return kProtsHeaderBytes + uint64_t(count) * ProtsRecordBytes(dims);
}
