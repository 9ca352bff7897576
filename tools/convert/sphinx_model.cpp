#include "sphinx_model.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "file_bytes.h"
#include "prots_file.h"
#include "sphinx_params.h"
#include "value_rule.h"

namespace {

constexpr const char* kMeans = "means";
constexpr const char* kVariances = "variances";
constexpr const char* kMixtureWeights = "mixture_weights";

// The model's means and variances, checked against each other and against what a
// prototype can hold.
bool ReadGaussians(const std::string& modelDir, SphinxParams* means, SphinxParams* vars,
                   Fault* fault) {
    const std::string meansPath = modelDir + "/" + kMeans;
    const std::string varsPath = modelDir + "/" + kVariances;
    if (!ReadSphinxParams(meansPath, SphinxKind::kGaussians, means, fault)) return false;
    for (int32_t s = 0; s < means->streams(); ++s) {
        if (means->length(s) > kMaxDims) {
            return Fail(fault, kExitData,
                        meansPath + ": stream " + std::to_string(s) + " has " +
                            std::to_string(means->length(s)) +
                            " dimensions; a prototype holds at most 39");
        }
    }
    if (int64_t(means->codebooks()) * means->densities() > INT32_MAX) {
        return Fail(fault, kExitData, meansPath + ": too many densities for a prots file");
    }
    if (!ReadSphinxParams(varsPath, SphinxKind::kGaussians, vars, fault)) return false;
    if (means->shape != vars->shape) {
        return Fail(fault, kExitData, varsPath + ": the shape differs from that of " + meansPath);
    }
    return true;
}

bool MakeFolder(const std::string& dir, Fault* fault) {
    if (::mkdir(dir.c_str(), 0777) == 0) return true;
    struct stat info;
    if (errno == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    return Fail(fault, kExitWrite, "cannot make the folder " + dir + ": " + std::strerror(errno));
}

// Per density of the means' shape, its prior weight: from the mixture weights when
// they hold one weight per density of each codebook, else 1.
bool PriorWeights(const std::string& modelDir, const SphinxParams& means,
                  std::vector<float>* weights, std::FILE* report, Fault* fault) {
    const size_t densities = size_t(means.densities());
    weights->assign(size_t(means.codebooks()) * size_t(means.streams()) * densities,
                    ExpandPrior(0.0f));
    const std::string path = modelDir + "/" + kMixtureWeights;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return true;
    SphinxParams mixw;
    if (!ReadSphinxParams(path, SphinxKind::kMixtureWeights, &mixw, fault)) return false;
    for (size_t i = 0; i < mixw.values.size(); ++i) {
        if (!std::isfinite(mixw.values[i]) || mixw.values[i] < 0.0f) {
            return Fail(fault, kExitData,
                        path + ": value " + std::to_string(i) + " is not a weight");
        }
    }
    if (mixw.codebooks() != means.codebooks() || mixw.streams() != means.streams() ||
        mixw.densities() != means.densities()) {
        std::fprintf(report,
                     "%s: %d mixtures of %d densities, not one weight per density of each "
                     "codebook: stored priors 0\n",
                     path.c_str(), mixw.codebooks(), mixw.densities());
        return true;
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
    return true;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Copies the regular files of from into to, but for the names in skip.
bool CopyFiles(const std::string& from, const std::string& to, const std::vector<std::string>& skip,
               std::FILE* report, Fault* fault) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(from.c_str()));
    if (!dir) return Fail(fault, kExitRead, "cannot list " + from + ": " + std::strerror(errno));
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." ||
            std::find(skip.begin(), skip.end(), name) != skip.end()) {
            continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat info;
        if (::stat((from + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            std::fprintf(report, "%s/%s: not a regular file, not copied\n", from.c_str(),
                         name.c_str());
            continue;
        }
        std::string bytes;
        if (!ReadFileBytes(from + "/" + name, &bytes, fault) ||
            !WriteFileBytes(to + "/" + name, bytes, fault)) {
            return false;
        }
    }
    return true;
}

bool SameFolder(const std::string& a, const std::string& b) {
    struct stat one, two;
    return ::stat(a.c_str(), &one) == 0 && ::stat(b.c_str(), &two) == 0 &&
           one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

}  // namespace

bool FromSphinx(const std::string& modelDir, const std::string& outDir, std::FILE* report,
                Fault* fault) {
    SphinxParams means, vars;
    if (!ReadGaussians(modelDir, &means, &vars, fault)) return false;
    std::vector<float> weights;
    if (!PriorWeights(modelDir, means, &weights, report, fault)) return false;
    if (!MakeFolder(outDir, fault)) return false;

    const int32_t codebooks = means.codebooks(), densities = means.densities();
    std::vector<int32_t> alloarcs;
    for (int32_t c = 0; c < codebooks; ++c) alloarcs.insert(alloarcs.end(), size_t(densities), c);
    const std::string map = CountedMapBytes(alloarcs);
    for (int32_t s = 0; s < means.streams(); ++s) {
        FullSet set;
        set.dims = means.length(s);
        for (int32_t c = 0; c < codebooks; ++c) {
            for (int32_t k = 0; k < densities; ++k) {
                const size_t at = means.Offset(c, s, k);
                for (int32_t d = 0; d < set.dims; ++d) {
                    set.means.push_back(ExpandedMean(means.values[at + size_t(d)]));
                    set.vars.push_back(ExpandedVar(vars.values[at + size_t(d)]));
                }
                set.priors.push_back(
                    weights[(size_t(c) * means.streams() + size_t(s)) * densities + size_t(k)]);
            }
        }
        const std::string stem = outDir + "/stream" + std::to_string(s);
        if (!WriteFileBytes(stem + ".prots", ProtsBytes(set), fault) ||
            !WriteFileBytes(stem + ".map", map, fault)) {
            return false;
        }
        std::fprintf(report, "stream %d: %d prototypes of %d dimensions, %d alloarcs: %s.prots\n",
                     s, set.count(), set.dims, codebooks, stem.c_str());
    }
    return true;
}

bool ToSphinx(const std::string& modelDir, const std::string& outDir,
              const std::vector<std::string>& prots, std::FILE* report, Fault* fault) {
    SphinxParams means, vars;
    if (!ReadGaussians(modelDir, &means, &vars, fault)) return false;
    if (int32_t(prots.size()) != means.streams()) {
        return Fail(fault, kExitData,
                    modelDir + " has " + std::to_string(means.streams()) + " feature streams and " +
                        std::to_string(prots.size()) + " prots files are given");
    }
    const int32_t codebooks = means.codebooks(), densities = means.densities();
    for (int32_t s = 0; s < means.streams(); ++s) {
        FullSet set;
        if (!ReadProts(prots[size_t(s)], &set, fault)) return false;
        if (set.count() != codebooks * densities || set.dims != means.length(s)) {
            return Fail(fault, kExitData,
                        prots[size_t(s)] + ": " + std::to_string(set.count()) + " prototypes of " +
                            std::to_string(set.dims) + " dimensions where stream " +
                            std::to_string(s) + " has " + std::to_string(codebooks * densities) +
                            " of " + std::to_string(means.length(s)));
        }
        for (int32_t c = 0; c < codebooks; ++c) {
            for (int32_t k = 0; k < densities; ++k) {
                const size_t from = (size_t(c) * densities + size_t(k)) * size_t(set.dims);
                const size_t at = means.Offset(c, s, k);
                for (int32_t d = 0; d < set.dims; ++d) {
                    means.values[at + size_t(d)] = StoredMean(set.means[from + size_t(d)]);
                    vars.values[at + size_t(d)] = StoredVar(set.vars[from + size_t(d)]);
                }
            }
        }
    }
    if (!MakeFolder(outDir, fault)) return false;
    if (SameFolder(modelDir, outDir)) {
        return Fail(fault, kExitData, outDir + " is the model folder itself");
    }
    if (!CopyFiles(modelDir, outDir, {kMeans, kVariances}, report, fault) ||
        !WriteFileBytes(outDir + "/" + kMeans, SphinxParamsBytes(means), fault) ||
        !WriteFileBytes(outDir + "/" + kVariances, SphinxParamsBytes(vars), fault)) {
        return false;
    }
    std::fprintf(report, "%s: %d feature streams of %d codebooks x %d densities\n", outDir.c_str(),
                 means.streams(), codebooks, densities);
    return true;
}
