#include "sphinx_model.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "exact_math.h"
#include "model/file_load.h"
#include "model/map_file.h"
#include "model/output_set.h"
#include "model/prots_file.h"
#include "model/ranks_header.h"
#include "model/weights_file.h"
#include "runtime/file_identity.h"
#include "runtime/platform.h"
#include "runtime/platform_file.h"
#include "sphinx_params.h"
#include "value_rule.h"

namespace {

constexpr const char* kMeans = "means";
constexpr const char* kVariances = "variances";
constexpr const char* kMixtureWeights = "mixture_weights";
constexpr const char* kSendump = "sendump";
constexpr const char* kMdef = "mdef";

// The model's means and variances, checked against each other and against what a
// prototype can hold.
Outcome ReadGaussians(const std::string& modelDir, SphinxParams* means, SphinxParams* vars) {
    const std::string meansPath = modelDir + platform::kSeparator + kMeans;
    const std::string varsPath = modelDir + platform::kSeparator + kVariances;
    if (Outcome read = ReadSphinxParams(meansPath, SphinxKind::kGaussians, means); !read.ok())
        return read;
    for (int32_t s = 0; s < means->streams(); ++s) {
        if (means->length(s) > kMaxDims) {
            return Failed(kExitMalformed, meansPath,
                          "stream " + std::to_string(s) + " has " +
                              std::to_string(means->length(s)) +
                              " dimensions; a prototype holds at most 39");
        }
    }
    if (int64_t(means->codebooks()) * means->densities() > INT32_MAX) {
        return Failed(kExitMalformed, meansPath, "too many densities for a prots file");
    }
    if (Outcome read = ReadSphinxParams(varsPath, SphinxKind::kGaussians, vars); !read.ok())
        return read;
    if (means->shape != vars->shape) {
        return Failed(kExitMalformed, varsPath, "the shape differs from that of " + meansPath);
    }
    return Succeeded();
}

// The means' shape: a weight per density of each codebook and stream, in the order of
// a mixture_weights file (codebook, stream, density).
size_t Densities(const SphinxParams& means) {
    return size_t(means.codebooks()) * size_t(means.streams()) * size_t(means.densities());
}

// What the import takes from a model's mixture weights: per density of the means' shape,
// the sum of its mixture weights over the mixtures (senones) of its codebook, and the
// files they came from.
struct Taken {
    std::vector<double> sums;
    std::string from;
};

// The prior weights of sums: each normalized over its codebook's densities, as the tool
// expands the stored prior 2 ln w.
std::vector<float> NormalizedPriors(const std::vector<double>& sums, size_t densities) {
    std::vector<float> weights(sums.size());
    for (size_t start = 0; start < sums.size(); start += densities) {
        double sum = 0;
        for (size_t k = 0; k < densities; ++k) sum += sums[start + k];
        for (size_t k = 0; k < densities; ++k) {
            const double w = sum > 0 ? sums[start + k] / sum : 0.0;
            weights[start + k] = ExpandPrior(static_cast<float>(2.0 * exact_math::Log(w)));
        }
    }
    return weights;
}

// "PATH: N NOUN of S streams of D densities, where the means have ...", the start of a
// warning that mixture weights do not fit the means.
std::string Unfit(const std::string& path, const char* noun, int32_t mixtures, int32_t streams,
                  int32_t densities, const SphinxParams& means) {
    return path + ": " + std::to_string(mixtures) + " " + noun + " of " + std::to_string(streams) +
           " streams of " + std::to_string(densities) + " densities, where the means have " +
           std::to_string(means.codebooks()) + " codebooks of " + std::to_string(means.streams()) +
           " streams of " + std::to_string(means.densities()) + " densities";
}

void Warn(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "tamrill-convert: %s\n", text.c_str());
}

bool Missing(const std::string& path) {
    platform::FileInfo info;
    return platform::InfoOfPath(path, info) != 0 && errno == ENOENT;
}

// Why the mdef does not give each of the senones of sendump a codebook (a codebook per
// base phone), or empty when it does.
std::string MdefUnfit(const std::string& path, const Mdef& mdef, const Sendump& dump,
                      const SphinxParams& means) {
    if (mdef.text) return path + " is a text mdef, a form not read here";
    if (mdef.mixedLengths)
        return path + " has phones of several numbers of states, a form not read here";
    if (mdef.senones != dump.senones)
        return path + " has " + std::to_string(mdef.senones) + " senones";
    if (mdef.basePhones != means.codebooks()) {
        return path + " has " + std::to_string(mdef.basePhones) +
               " base phones, not one for each codebook";
    }
    for (int32_t n = 0; n < mdef.senones; ++n) {
        const int32_t base = mdef.senoneBase[size_t(n)];
        if (base == Mdef::kNoPhone)
            return "senone " + std::to_string(n) + " of " + path + " is in no phone's sequence";
        if (base == Mdef::kSeveralPhones) {
            return "senone " + std::to_string(n) + " of " + path +
                   " is in phones of more than one base phone";
        }
    }
    return "";
}

// The sums of the weights of sendump over the senones of each codebook, the codebook of
// a senone its base phone in the mdef at path: in senone order, in double. Reads the
// mdef only when sendump's senones are not the codebooks and its streams and densities
// are those of the means; a senone that the mdef does not give a codebook leaves the
// weights untaken, with a warning.
Outcome TakeSendump(const std::string& dumpPath, const std::string& mdefPath, const Sendump& dump,
                    const SphinxParams& means, Taken* taken) {
    const std::string unfit =
        Unfit(dumpPath, "senones", dump.senones, dump.streams, dump.densities, means);
    if (dump.streams != means.streams() || dump.densities != means.densities()) {
        Warn(unfit + ": stored priors 0");
        return Succeeded();
    }
    const size_t streams = size_t(dump.streams), densities = size_t(dump.densities),
                 senones = size_t(dump.senones);
    float weight[256];
    for (int b = 0; b < 256; ++b) weight[b] = Sendump::Weight(uint8_t(b));
    std::vector<int32_t> codebook(senones);
    std::string from = dumpPath;
    if (dump.senones == means.codebooks()) {
        for (size_t n = 0; n < senones; ++n) codebook[n] = int32_t(n);
    } else {
        if (Missing(mdefPath)) {
            Warn(unfit + ", and there is no " + mdefPath +
                 " to give each senone a codebook: stored priors 0");
            return Succeeded();
        }
        Mdef mdef;
        if (Outcome read = ReadMdef(mdefPath, &mdef); !read.ok()) return read;
        if (const std::string why = MdefUnfit(mdefPath, mdef, dump, means); !why.empty()) {
            Warn(unfit + ", and " + why + ": stored priors 0");
            return Succeeded();
        }
        codebook = std::move(mdef.senoneBase);
        from += " and " + mdefPath;
    }
    taken->sums.assign(Densities(means), 0.0);
    for (size_t s = 0; s < streams; ++s) {
        for (size_t k = 0; k < densities; ++k) {
            const uint8_t* row = dump.data.data() + (s * densities + k) * senones;
            for (size_t n = 0; n < senones; ++n) {
                taken->sums[(size_t(codebook[n]) * streams + s) * densities + k] += weight[row[n]];
            }
        }
    }
    taken->from = std::move(from);
    return Succeeded();
}

// The mixture weights of the model: from "mixture_weights" when they hold one mixture
// per codebook, or where there is no such file from "sendump" (TakeSendump). taken stays
// empty, with a warning, when there are none that fit the means.
Outcome TakeWeights(const std::string& modelDir, const SphinxParams& means, Taken* taken) {
    *taken = Taken();
    const std::string path = modelDir + platform::kSeparator + kMixtureWeights;
    if (!Missing(path)) {
        SphinxParams mixw;
        if (Outcome read = ReadSphinxParams(path, SphinxKind::kMixtureWeights, &mixw); !read.ok())
            return read;
        for (size_t i = 0; i < mixw.values.size(); ++i) {
            if (!std::isfinite(mixw.values[i]) || mixw.values[i] < 0.0f) {
                return Failed(kExitMalformed, path,
                              "value " + std::to_string(i) + " is not a weight");
            }
        }
        if (mixw.codebooks() != means.codebooks() || mixw.streams() != means.streams() ||
            mixw.densities() != means.densities()) {
            Warn(
                Unfit(path, "mixtures", mixw.codebooks(), mixw.streams(), mixw.densities(), means) +
                ": stored priors 0");
            return Succeeded();
        }
        taken->sums.assign(mixw.values.begin(), mixw.values.end());
        taken->from = path;
        return Succeeded();
    }
    const std::string dumpPath = modelDir + platform::kSeparator + kSendump;
    if (Missing(dumpPath)) {
        Warn(modelDir + ": no mixture_weights or sendump; every prior weight is 1");
        return Succeeded();
    }
    Sendump dump;
    if (Outcome read = ReadSendump(dumpPath, &dump); !read.ok()) return read;
    if (dump.packed) {
        Warn(dumpPath + ": packed indices (cluster_count " + std::to_string(dump.clusterCount) +
             "), a form not read here: stored priors 0");
        return Succeeded();
    }
    return TakeSendump(dumpPath, modelDir + platform::kSeparator + kMdef, dump, means, taken);
}

// The weights file of stream s for quantize --weights: each density's sum, in prototype
// order, scaled to a mean of 1 over the stream; one below the least normal float32 (a
// density of weight 0) is that least, as a weights file holds only positive weights, and
// a stream whose sums are all 0 weighs each density 1.
std::string StreamWeights(const std::vector<double>& sums, const SphinxParams& means, int32_t s) {
    const size_t streams = size_t(means.streams()), densities = size_t(means.densities());
    std::vector<double> usage;
    for (size_t c = 0; c < size_t(means.codebooks()); ++c)
        for (size_t k = 0; k < densities; ++k)
            usage.push_back(sums[(c * streams + size_t(s)) * densities + k]);
    double total = 0;
    for (double u : usage) total += u;
    const double mean = total / double(usage.size());
    std::vector<float> values(usage.size(), 1.0f);
    if (mean > 0) {
        for (size_t i = 0; i < usage.size(); ++i) {
            values[i] = static_cast<float>(usage[i] / mean);
            if (!(values[i] >= FLT_MIN)) values[i] = FLT_MIN;
        }
    }
    return WeightsBytes(values);
}

// The names of the regular files of dir, sorted; others are reported and passed over.
Outcome RegularFiles(const std::string& dir, std::vector<std::string>& names, std::FILE* report) {
    std::vector<std::string> all;
    if (platform::ListFolder(dir, all) != 0) {
        return Failed(kExitUnreadable, dir, SystemReason("cannot list", errno));
    }
    std::sort(all.begin(), all.end());
    for (const std::string& name : all) {
        const std::string path = dir + platform::kSeparator + name;
        platform::FileInfo info;
        if (platform::InfoOfPath(path, info) != 0 || info.kind != platform::Kind::kRegular) {
            std::fprintf(report, "%s: not a regular file, not copied\n", path.c_str());
            continue;
        }
        names.push_back(name);
    }
    return Succeeded();
}

// The output folder for the files names: the model folder itself refused, then made or
// checked for other files (refused, or with force listed in stale); each output then
// checked against the inputs, and a stale file that is an input refused.
Outcome PrepareOutputs(const std::string& modelDir, const std::string& outDir,
                       const std::vector<std::string>& names, bool force, OutputSet& outputs,
                       std::vector<std::string>& stale) {
    if (SameFile(modelDir, outDir)) {
        return Failed(kExitUsage, outDir, "is the model folder itself; name another folder");
    }
    if (Outcome prepared = outputs.PrepareFolder(outDir, names, force, stale); !prepared.ok())
        return prepared;
    for (const std::string& name : stale) {
        if (outputs.IsInput(outDir + platform::kSeparator + name)) {
            return Failed(kExitUsage, outDir + platform::kSeparator + name,
                          "is an input of this command; --force does not remove it");
        }
    }
    for (const std::string& name : names) {
        if (Outcome checked = outputs.Check(outDir + platform::kSeparator + name); !checked.ok())
            return checked;
    }
    return Succeeded();
}

// Puts the written files in place, then removes the stale ones.
Outcome Finish(const std::string& outDir, const std::vector<std::string>& stale,
               OutputSet& outputs) {
    // The order matters: a failed commit returns before any stale file is removed.
    if (Outcome placed = outputs.Commit(); !placed.ok()) return placed;
    return RemoveStale(outDir, stale);
}

}  // namespace

Outcome FromSphinx(const std::string& modelDir, const std::string& outDir, bool force,
                   std::FILE* report) {
    SphinxParams means, vars;
    if (Outcome read = ReadGaussians(modelDir, &means, &vars); !read.ok()) return read;
    Taken taken;
    if (Outcome read = TakeWeights(modelDir, means, &taken); !read.ok()) return read;
    const bool weighed = !taken.from.empty();
    const std::vector<float> weights =
        weighed ? NormalizedPriors(taken.sums, size_t(means.densities()))
                : std::vector<float>(Densities(means), ExpandPrior(0.0f));

    OutputSet outputs;
    for (const char* name : {kMeans, kVariances, kMixtureWeights, kSendump, kMdef})
        outputs.AddInput(modelDir + platform::kSeparator + name);
    std::vector<std::string> names;
    for (int32_t s = 0; s < means.streams(); ++s) {
        names.push_back("stream" + std::to_string(s) + ".prots");
        names.push_back("stream" + std::to_string(s) + ".map");
        if (weighed) names.push_back("stream" + std::to_string(s) + ".weights");
    }
    std::vector<std::string> stale;
    if (Outcome prepared = PrepareOutputs(modelDir, outDir, names, force, outputs, stale);
        !prepared.ok()) {
        return prepared;
    }

    const int32_t codebooks = means.codebooks(), densities = means.densities();
    std::vector<int32_t> alloarcs;
    for (int32_t c = 0; c < codebooks; ++c) alloarcs.insert(alloarcs.end(), size_t(densities), c);
    const std::string map = CountedMapBytes(alloarcs);
    std::string lines;
    const std::vector<size_t> starts = means.StreamStarts();
    for (int32_t s = 0; s < means.streams(); ++s) {
        FullSet set;
        set.dims = means.length(s);
        for (int32_t c = 0; c < codebooks; ++c) {
            for (int32_t k = 0; k < densities; ++k) {
                const size_t at = means.Offset(starts, c, s, k);
                for (int32_t d = 0; d < set.dims; ++d) {
                    set.means.push_back(ExpandedMean(means.values[at + size_t(d)]));
                    set.vars.push_back(ExpandedVar(vars.values[at + size_t(d)]));
                }
                set.priors.push_back(
                    weights[(size_t(c) * means.streams() + size_t(s)) * densities + size_t(k)]);
            }
        }
        const std::string stem = outDir + platform::kSeparator + "stream" + std::to_string(s);
        if (Outcome written = outputs.Write(stem + ".prots", ProtsBytes(set)); !written.ok())
            return written;
        if (Outcome written = outputs.Write(stem + ".map", map); !written.ok()) return written;
        lines += "stream " + std::to_string(s) + ": " + std::to_string(set.count()) +
                 " prototypes of " + std::to_string(set.dims) + " dimensions, " +
                 std::to_string(codebooks) + " alloarcs: " + stem + ".prots";
        if (weighed) {
            const std::string path = stem + ".weights";
            if (Outcome written = outputs.Write(path, StreamWeights(taken.sums, means, s));
                !written.ok()) {
                return written;
            }
            lines += "; weights: " + path;
        }
        lines += "\n";
    }
    lines +=
        weighed ? "prior weights: from " + taken.from + "\n" : std::string("prior weights: 1\n");
    if (Outcome finished = Finish(outDir, stale, outputs); !finished.ok()) return finished;
    std::fputs(lines.c_str(), report);
    return Succeeded();
}

Outcome ToSphinx(const std::string& modelDir, const std::string& outDir,
                 const std::vector<std::string>& prots, bool force, std::FILE* report) {
    SphinxParams means, vars;
    if (Outcome read = ReadGaussians(modelDir, &means, &vars); !read.ok()) return read;
    if (int32_t(prots.size()) != means.streams()) {
        return Failed(kExitMalformed, modelDir,
                      "has " + std::to_string(means.streams()) + " feature streams and " +
                          std::to_string(prots.size()) + " prots files are given");
    }
    const int32_t codebooks = means.codebooks(), densities = means.densities();
    const std::vector<size_t> starts = means.StreamStarts();
    for (int32_t s = 0; s < means.streams(); ++s) {
        FullSet set;
        const std::string& path = prots[size_t(s)];
        if (Outcome read = ReadFullSet(path, set); !read.ok()) return read;
        if (set.count() != codebooks * densities || set.dims != means.length(s)) {
            return Failed(kExitMalformed, path,
                          std::to_string(set.count()) + " prototypes of " +
                              std::to_string(set.dims) + " dimensions where stream " +
                              std::to_string(s) + " has " + std::to_string(codebooks * densities) +
                              " of " + std::to_string(means.length(s)));
        }
        for (int32_t c = 0; c < codebooks; ++c) {
            for (int32_t k = 0; k < densities; ++k) {
                const size_t from = (size_t(c) * densities + size_t(k)) * size_t(set.dims);
                const size_t at = means.Offset(starts, c, s, k);
                for (int32_t d = 0; d < set.dims; ++d) {
                    means.values[at + size_t(d)] = StoredMean(set.means[from + size_t(d)]);
                    vars.values[at + size_t(d)] = StoredVar(set.vars[from + size_t(d)]);
                }
            }
        }
    }

    // Every regular file of the model folder is copied, means and variances rewritten.
    std::vector<std::string> names;
    if (Outcome listed = RegularFiles(modelDir, names, report); !listed.ok()) return listed;
    for (const char* name : {kMeans, kVariances}) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    OutputSet outputs;
    for (const std::string& name : names) outputs.AddInput(modelDir + platform::kSeparator + name);
    for (const std::string& path : prots) outputs.AddInput(path);
    std::vector<std::string> stale;
    if (Outcome prepared = PrepareOutputs(modelDir, outDir, names, force, outputs, stale);
        !prepared.ok()) {
        return prepared;
    }
    for (const std::string& name : names) {
        std::string bytes;
        if (name == kMeans) {
            bytes = SphinxParamsBytes(means);
        } else if (name == kVariances) {
            bytes = SphinxParamsBytes(vars);
        } else {
            LoadedFile file;
            const std::string from = modelDir + platform::kSeparator + name;
            if (Outcome read = LoadFile(from, kSphinxFileLimit, file); !read.ok()) return read;
            if (file.beyond) {
                return Failed(kExitMalformed, from,
                              "larger than " + std::to_string(kSphinxFileLimit) +
                                  " bytes, more than a model file is copied");
            }
            bytes.assign(file.bytes.begin(), file.bytes.end());
        }
        if (Outcome written = outputs.Write(outDir + platform::kSeparator + name, bytes);
            !written.ok())
            return written;
    }
    if (Outcome finished = Finish(outDir, stale, outputs); !finished.ok()) return finished;
    std::fprintf(report, "%s: %d feature streams of %d codebooks x %d densities\n", outDir.c_str(),
                 means.streams(), codebooks, densities);
    return Succeeded();
}
