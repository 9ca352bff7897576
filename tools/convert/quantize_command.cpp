#include "quantize_command.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "decoder_files.h"
#include "file_bytes.h"
#include "prots_file.h"
#include "quantize.h"

namespace {

// The level 4 map: that of the file, whose first word is its count, or 1 ... A.
bool Level4(const std::string& path, int32_t alloarcs, std::vector<int32_t>* entries,
            Fault* fault) {
    if (path.empty()) {
        entries->resize(size_t(alloarcs));
        for (int32_t a = 0; a < alloarcs; ++a) (*entries)[size_t(a)] = a;
        return true;
    }
    std::string bytes;
    if (!ReadFileBytes(path, &bytes, fault)) return false;
    int32_t count = -1;
    if (bytes.size() >= 4) std::memcpy(&count, bytes.data(), 4);
    if (count < alloarcs) {
        return Fail(fault, kExitData,
                    path + ": a counted level 4 map of at least " + std::to_string(alloarcs) +
                        " entries is needed");
    }
    return ReadMap(path, count, entries, fault);
}

}  // namespace

bool RunQuantize(const QuantizeArgs& args, std::FILE* report, Fault* fault) {
    FullSet set;
    if (!ReadProts(args.prots, &set, fault)) return false;
    std::vector<int32_t> alloarcs;
    if (!ReadMap(args.map, set.count(), &alloarcs, fault)) return false;
    int32_t top = -1;
    for (int32_t i = 0; i < set.count(); ++i) {
        if (alloarcs[size_t(i)] < 0) {
            return Fail(fault, kExitData,
                        args.map + ": entry " + std::to_string(i + 1) + " names no alloarc");
        }
        top = std::max(top, alloarcs[size_t(i)]);
    }
    std::vector<int32_t> level4;
    if (!Level4(args.level4, top + 1, &level4, fault)) return false;

    DecoderSet quantized;
    Quantize(set, args.levels, &quantized);
    const Divergences lost = CompareSets(set, Expand(quantized));
    if (!WriteDecoderSet(args.out, quantized, alloarcs, level4, fault)) return false;

    std::fprintf(report,
                 "%s: %d prototypes of %d dimensions, %d index bytes, %d levels (at most %d)\n",
                 args.out.c_str(), set.count(), set.dims, quantized.indexBytes, quantized.levels,
                 args.levels);
    std::fprintf(report, "KL divergence to the expansion: mean %.6g max %.6g\n", lost.mean,
                 lost.max);
    if (lost.leftOut > 0) {
        std::fprintf(report,
                     "left out of the divergence: %d prototypes with a mean that is not finite "
                     "or a variance that is not positive\n",
                     lost.leftOut);
    }
    std::fprintf(report, "size: decoder style %llu bytes, full %llu bytes\n",
                 static_cast<unsigned long long>(DecoderBytes(quantized)),
                 static_cast<unsigned long long>(FullBytes(set.count(), set.dims)));
    return true;
}
