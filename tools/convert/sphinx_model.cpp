#include "sphinx_model.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "model/file_load.h"
#include "model/map_file.h"
#include "model/output_set.h"
#include "model/prots_file.h"
#include "model/ranks_header.h"
#include "runtime/file_identity.h"
#include "sphinx_params.h"
#include "value_rule.h"

namespace {

constexpr const char* kMeans = "means";
constexpr const char* kVariances = "variances";
constexpr const char* kMixtureWeights = "mixture_weights";
constexpr const char* kSendump = "sendump";

// The model's means and variances, checked against each other and against what a
// prototype can hold.
Outcome ReadGaussians(const std::string& modelDir, SphinxParams* means, SphinxParams* vars) {
    const std::string meansPath = modelDir + "/" + kMeans;
    const std::string varsPath = modelDir + "/" + kVariances;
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

// Per density of the means' shape, its prior weight from mixture weights (read from
// path, one mixture of what noun names per row) when they hold one weight per density of
// each codebook and stream: the weight normalized over the codebook's densities, as the
// tool expands the stored prior 2 ln w. Else a warning, and weights stays as it is;
// taken tells which.
void TakeMixtures(const std::string& path, const char* noun, const SphinxParams& mixw,
                  const SphinxParams& means, std::vector<float>* weights, bool* taken) {
    const size_t densities = size_t(means.densities());
    *taken = false;
    if (mixw.codebooks() != means.codebooks() || mixw.streams() != means.streams() ||
        mixw.densities() != means.densities()) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "tamrill-convert: %s: %d %s of %d streams of %d densities, where the "
                     "means have %d codebooks of %d streams of %d densities: stored priors 0\n",
                     path.c_str(), mixw.codebooks(), noun, mixw.streams(), mixw.densities(),
                     means.codebooks(), means.streams(), means.densities());
        return;
    }
    for (size_t start = 0; start < weights->size(); start += densities) {
        double sum = 0;
        for (size_t k = 0; k < densities; ++k) sum += mixw.values[start + k];
        for (size_t k = 0; k < densities; ++k) {
            const double w = sum > 0 ? mixw.values[start + k] / sum : 0.0;
            const float stored = static_cast<float>(2.0 * std::log(w));
            (*weights)[start + k] = ExpandPrior(stored);
        }
    }
    *taken = true;
}

bool Missing(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// Per density of the means' shape, its prior weight: from "mixture_weights", or where
// there is none from "sendump", when they hold one weight per density of each codebook
// and stream, else 1. from is the file the weights were taken from, empty when none.
Outcome PriorWeights(const std::string& modelDir, const SphinxParams& means,
                     std::vector<float>* weights, std::string* from) {
    weights->assign(size_t(means.codebooks()) * size_t(means.streams()) * size_t(means.densities()),
                    ExpandPrior(0.0f));
    from->clear();
    bool taken = false;
    const std::string path = modelDir + "/" + kMixtureWeights;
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
        TakeMixtures(path, "mixtures", mixw, means, weights, &taken);
        if (taken) *from = path;
        return Succeeded();
    }
    const std::string dumpPath = modelDir + "/" + kSendump;
    if (Missing(dumpPath)) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "tamrill-convert: %s: no mixture_weights or sendump; every prior weight is "
                     "1\n",
                     modelDir.c_str());
        return Succeeded();
    }
    Sendump dump;
    if (Outcome read = ReadSendump(dumpPath, &dump); !read.ok()) return read;
    if (dump.packed) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "tamrill-convert: %s: packed indices (cluster_count %d), a form not read "
                     "here: stored priors 0\n",
                     dumpPath.c_str(), dump.clusterCount);
        return Succeeded();
    }
    TakeMixtures(dumpPath, "senones", dump.MixtureWeights(), means, weights, &taken);
    if (taken) *from = dumpPath;
    return Succeeded();
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names of the regular files of dir, sorted; others are reported and passed over.
Outcome RegularFiles(const std::string& dir, std::vector<std::string>& names, std::FILE* report) {
    std::unique_ptr<DIR, DirCloser> folder(::opendir(dir.c_str()));
    if (!folder) return Failed(kExitUnreadable, dir, SystemReason("cannot list", errno));
    std::vector<std::string> all;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") all.push_back(name);
    }
    std::sort(all.begin(), all.end());
    for (const std::string& name : all) {
        struct stat info;
        if (::stat((dir + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            std::fprintf(report, "%s/%s: not a regular file, not copied\n", dir.c_str(),
                         name.c_str());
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
        if (outputs.IsInput(outDir + "/" + name)) {
            return Failed(kExitUsage, outDir + "/" + name,
                          "is an input of this command; --force does not remove it");
        }
    }
    for (const std::string& name : names) {
        if (Outcome checked = outputs.Check(outDir + "/" + name); !checked.ok()) return checked;
    }
    return Succeeded();
}

// Puts the written files in place, then removes the stale ones.
Outcome Finish(const std::string& outDir, const std::vector<std::string>& stale,
               OutputSet& outputs) {
    if (Outcome placed = outputs.Commit(); !placed.ok()) return placed;
    return RemoveStale(outDir, stale);
}

}  // namespace

Outcome FromSphinx(const std::string& modelDir, const std::string& outDir, bool force,
                   std::FILE* report) {
    SphinxParams means, vars;
    if (Outcome read = ReadGaussians(modelDir, &means, &vars); !read.ok()) return read;
    std::vector<float> weights;
    std::string weightsFrom;
    if (Outcome read = PriorWeights(modelDir, means, &weights, &weightsFrom); !read.ok())
        return read;

    OutputSet outputs;
    for (const char* name : {kMeans, kVariances, kMixtureWeights, kSendump})
        outputs.AddInput(modelDir + "/" + name);
    std::vector<std::string> names;
    for (int32_t s = 0; s < means.streams(); ++s) {
        names.push_back("stream" + std::to_string(s) + ".prots");
        names.push_back("stream" + std::to_string(s) + ".map");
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
        const std::string stem = outDir + "/stream" + std::to_string(s);
        if (Outcome written = outputs.Write(stem + ".prots", ProtsBytes(set)); !written.ok())
            return written;
        if (Outcome written = outputs.Write(stem + ".map", map); !written.ok()) return written;
        lines += "stream " + std::to_string(s) + ": " + std::to_string(set.count()) +
                 " prototypes of " + std::to_string(set.dims) + " dimensions, " +
                 std::to_string(codebooks) + " alloarcs: " + stem + ".prots\n";
    }
    lines += weightsFrom.empty() ? std::string("prior weights: 1\n")
                                 : "prior weights: from " + weightsFrom + "\n";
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
    for (const std::string& name : names) outputs.AddInput(modelDir + "/" + name);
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
            const std::string from = modelDir + "/" + name;
            if (Outcome read = LoadFile(from, kSphinxFileLimit, file); !read.ok()) return read;
            if (file.beyond) {
                return Failed(kExitMalformed, from,
                              "larger than " + std::to_string(kSphinxFileLimit) +
                                  " bytes, more than a model file is copied");
            }
            bytes.assign(file.bytes.begin(), file.bytes.end());
        }
        if (Outcome written = outputs.Write(outDir + "/" + name, bytes); !written.ok())
            return written;
    }
    if (Outcome finished = Finish(outDir, stale, outputs); !finished.ok()) return finished;
    std::fprintf(report, "%s: %d feature streams of %d codebooks x %d densities\n", outDir.c_str(),
                 means.streams(), codebooks, densities);
    return Succeeded();
}
