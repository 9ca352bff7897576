#include "quantize_command.h"

#include <algorithm>
#include <vector>

#include "decoder_files.h"
#include "model/map_file.h"
#include "model/output_set.h"
#include "model/prots_file.h"
#include "model/weights_file.h"
#include "quantize.h"
#include "runtime/file_identity.h"

namespace {

// The level 4 map: that of the file, which must be counted and name at least the
// alloarcs the prototypes use, or 1 ... A. A file is read no further than a counted
// map of INT32_MAX entries reaches, and so never more than it holds.
Outcome Level4(const std::string& path, int64_t alloarcs, std::vector<int32_t>& entries) {
    if (path.empty()) {
        entries.resize(size_t(alloarcs));
        // The entries are held from 0 here: three alloarcs give 0, 1, 2.
        for (int64_t a = 0; a < alloarcs; ++a) entries[size_t(a)] = int32_t(a);
        return Succeeded();
    }
    MapFile map;
    // The limit is one count word and INT32_MAX entries of 4 bytes each, computed in 64 bits
    // because it passes the range of int32.
    if (Outcome read = ReadSelfCountedMap(path, 4 + 4 * uint64_t(INT32_MAX), map); !read.ok())
        return read;
    // The map may be longer than the prototypes need, and all its entries are carried over, but a
    // shorter one would leave some alloarc without an entry.
    if (!map.counted || map.expected < uint64_t(alloarcs)) {
        return Failed(kExitMalformed, path,
                      "a counted level 4 map of at least " + std::to_string(alloarcs) +
                          " entries is needed (its first word, the count, then the entries)");
    }
    entries.resize(size_t(map.expected));
    for (uint64_t j = 0; j < map.expected; ++j) {
        entries[size_t(j)] = static_cast<int32_t>(map.Entry(j));
    }
    return Succeeded();
}

// The response file written names the tool's outputs: an input of this command among
// them would be written over by the run it sets up, and a '$' in the prefix would be
// read by the tool as a reference.
Outcome CheckResponseFile(const QuantizeArgs& args) {
    if (args.out.find('$') != std::string::npos) {
        return Failed(kExitUsage, args.out,
                      "holds a '$', which tamrill would read as a reference in " + args.out +
                          ".args; name OUT without one");
    }
    for (const std::string& input : {args.prots, args.map, args.level4, args.weights}) {
        if (input.empty()) continue;
        for (const std::string& output : ToolOutputPaths(args.out)) {
            if (SameFile(input, output)) {
                return Failed(kExitUsage, input,
                              "is an input of this command and the output " + output + " that " +
                                  args.out + ".args names; tamrill -0" + args.out +
                                  ".args would write over it");
            }
        }
    }
    return Succeeded();
}

// "F of the N WHAT", with the largest difference in ulp and the NaNs changed among them.
std::string Changed(int64_t changed, int64_t total, int64_t nans, uint64_t ulps, const char* what) {
    std::string text = std::to_string(changed) + " of the " + std::to_string(total) + " " + what;
    if (changed == 0) return text;
    std::string detail;
    if (changed > nans) detail = "largest difference " + std::to_string(ulps) + " ulp";
    if (nans > 0) {
        detail += (detail.empty() ? "" : ", ") + std::to_string(nans) +
                  (nans == 1 ? " NaN" : " NaNs") + " not kept bit for bit";
    }
    return text + " (" + detail + ")";
}

// Whether the expansion gives back every field and prior weight bit for bit, and what
// does not come back so.
std::string BitForBitLine(const Divergences& lost) {
    if (lost.fieldsChanged == 0 && lost.priorsChanged == 0) {
        return "bit for bit: all " + std::to_string(lost.fields) + " fields and " +
               std::to_string(lost.priors) + " prior weights come back";
    }
    return "not bit for bit: " +
           Changed(lost.fieldsChanged, lost.fields, lost.nanFieldsChanged, lost.maxFieldUlps,
                   "fields") +
           ", " +
           Changed(lost.priorsChanged, lost.priors, lost.nanPriorsChanged, lost.maxPriorUlps,
                   "prior weights");
}

}  // namespace

Outcome RunQuantize(const QuantizeArgs& args, std::FILE* report) {
    if (Outcome checked = CheckResponseFile(args); !checked.ok()) return checked;
    OutputSet outputs;
    for (const std::string& input : {args.prots, args.map, args.level4, args.weights}) {
        if (!input.empty()) outputs.AddInput(input);
    }
    if (Outcome locked = outputs.Lock(FolderOf(args.out)); !locked.ok()) return locked;
    for (const std::string& path : DecoderSetPaths(args.out)) {
        if (Outcome checked = outputs.Check(path); !checked.ok()) return checked;
    }

    FullSet set;
    if (Outcome read = ReadFullSet(args.prots, set); !read.ok()) return read;
    MapFile map;
    if (Outcome read = ReadMap(args.map, set.count(), map); !read.ok()) return read;
    if (!map.Whole()) return ShortMap(args.map, map);
    // Each prototype names an alloarc; without a level 4 map, the alloarcs of P
    // prototypes are numbered below P, so no entry can ask for more alloarcs than there
    // are prototypes.
    const int64_t P = set.count();
    std::vector<int32_t> alloarcs(static_cast<size_t>(P));
    int64_t top = -1;
    for (int64_t i = 0; i < P; ++i) {
        const int64_t a = map.Entry(uint64_t(i));
        if (a < 0 || (args.level4.empty() && a >= P) || a > INT32_MAX - 1) {
            return Failed(kExitMalformed, args.map,
                          "entry " + std::to_string(i + 1) + " names alloarc " + std::to_string(a) +
                              (a < 0 ? "; alloarcs are 0 or more"
                                     : "; without --level4 the alloarcs of " + std::to_string(P) +
                                           " prototypes are 0 ... " + std::to_string(P - 1)));
        }
        alloarcs[size_t(i)] = int32_t(a);
        top = std::max(top, a);
    }
    std::vector<int32_t> level4;
    if (Outcome read = Level4(args.level4, top + 1, level4); !read.ok()) return read;

    QuantizeOptions options;
    options.seededStarts = args.seededStarts;
    options.fit = args.fit;
    if (!args.weights.empty()) {
        if (Outcome read = ReadWeights(args.weights, P, options.weights); !read.ok()) return read;
    }

    DecoderSet quantized;
    Quantize(set, args.levels, &quantized, options);
    const Divergences lost = CompareSets(set, Expand(quantized));
    if (Outcome written = WriteDecoderSet(args.out, quantized, alloarcs, level4, outputs);
        !written.ok()) {
        return written;
    }
    if (Outcome placed = outputs.Commit(); !placed.ok()) return placed;

    std::fprintf(report,
                 "%s: %d prototypes of %d dimensions, %d index bytes, %d levels (at most %d)\n",
                 args.out.c_str(), set.count(), set.dims, quantized.indexBytes, quantized.levels,
                 args.levels);
    std::fprintf(report, "KL divergence to the expansion: mean %.6g max %.6g\n", lost.mean,
                 lost.max);
    std::fprintf(report, "%s\n", BitForBitLine(lost).c_str());
    if (lost.improperPrototypes > 0) {
        std::fprintf(report,
                     "improper Gaussians: %d prototypes with a mean that is not finite or a "
                     "variance that is not positive in some dimension; %d of those fields not "
                     "kept\n",
                     lost.improperPrototypes, lost.improperChanged);
    }
    if (lost.unreachable > 0) {
        std::fprintf(report,
                     "out of reach: %d fields no stored value gives back within one rounding, "
                     "the nearest kept (first: prototype %d dimension %d, from 0)\n",
                     lost.unreachable, lost.firstUnreachable, lost.firstUnreachableDim);
    }
    std::fprintf(report, "size: decoder style %llu bytes, full %llu bytes\n",
                 static_cast<unsigned long long>(DecoderBytes(quantized)),
                 static_cast<unsigned long long>(FullBytes(set.count(), set.dims)));
    return Succeeded();
}
