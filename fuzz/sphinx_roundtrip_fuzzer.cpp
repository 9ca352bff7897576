// from-sphinx, then to-sphinx (tools/convert/sphinx_model.h), in this process, over a
// small Sphinx model folder whose files the input holds: "means", "variances",
// "mixture_weights" and one more file, each a 32-bit little-endian length and its bytes
// (a file the input does not reach is missing). The first byte's bit 0 mends each
// parameter file's checksum after a mutation (sphinx_bytes.h), so that mutated files
// get past it; bit 1 leaves a stale file in the output folders, bit 2 passes --force.
//   - The model folder's files keep their bytes, whatever either command does, and so
//     do the prots files that to-sphinx reads.
//   - An output folder is complete or as it was: after a success it holds exactly the
//     command's files (stream<s>.prots and .map for each stream, and stream<s>.weights
//     where the mixture weights fit the means; the model folder's files), else exactly
//     what it held before. Each weights file is one that quantize --weights reads.
//   - from-sphinx's prots read strictly, with a prototype per density of each codebook,
//     the vectors' lengths as the dimensions, and its maps counted, density by
//     density. to-sphinx gives back files whose means and variances expand to the same
//     fields as the originals' (a NaN to a NaN), with the same header, byte order and
//     shape; every other file of the folder is copied byte for byte.
#include <dirent.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "model/dimension_rule.h"
#include "model/map_file.h"
#include "model/prots_file.h"
#include "model/weights_file.h"
#include "sphinx_bytes.h"
#include "sphinx_model.h"
#include "sphinx_params.h"

using fuzzsupport::Check;

namespace {

constexpr const char* kNames[] = {"means", "variances", "mixture_weights", "notes.txt"};

using Folder = std::map<std::string, std::string>;

// The folder's entries and their bytes; folder entries shown as "/".
Folder Snapshot(const std::string& dir) {
    Folder folder;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        folder[name] =
            entry.is_regular_file() ? fuzzsupport::ReadBytes(entry.path().string()) : "/";
    }
    return folder;
}

bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

void Fresh(const std::string& dir, bool stale) {
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    if (stale) {
        std::filesystem::create_directory(dir, error);
        fuzzsupport::WriteBytes(dir + "/stale", "old", 3);
    }
}

std::FILE* Quiet() {
    static std::FILE* const quiet = std::fopen("/dev/null", "w");
    return quiet;
}

bool SameField(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

// The output folder after a command: its files when it succeeded, as before otherwise.
void CheckOutcome(const Outcome& outcome, const std::string& dir, const Folder& before,
                  const std::vector<std::string>& names, bool force, const char* command) {
    const Folder after = Exists(dir) ? Snapshot(dir) : Folder{};
    if (!outcome.ok()) {
        Check(after == before, "a failed command changed its output folder", command);
        Check(Exists(dir) == !before.empty(), "a failed command left its output folder", command);
        return;
    }
    Folder expected;
    for (const std::string& name : names) expected[name] = "";
    if (!force) Check(!before.count("stale"), "a folder with another file is taken", command);
    for (const auto& [name, bytes] : after) {
        Check(expected.count(name) == 1, "an output folder holds a file of no output",
              std::string(command) + ": " + name);
    }
    Check(after.size() == expected.size(), "an output folder lacks outputs", command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const bool mend = flags & 1, stale = flags & 2, force = flags & 4;
    const std::string model = fuzzsupport::Scratch("model");
    const std::string full = fuzzsupport::Scratch("full");
    const std::string back = fuzzsupport::Scratch("back");
    std::error_code error;
    std::filesystem::remove_all(model, error);
    std::filesystem::create_directory(model, error);
    size_t at = 1;
    for (const char* name : kNames) {
        if (size - at < 4) break;
        uint32_t length = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 |
                          uint32_t(data[at + 2]) << 16 | uint32_t(data[at + 3]) << 24;
        at += 4;
        if (length > size - at) length = uint32_t(size - at);
        std::string bytes(reinterpret_cast<const char*>(data) + at, length);
        at += length;
        if (mend) fuzzsupport::MendSphinxChecksum(bytes);
        fuzzsupport::WriteBytes(model + "/" + name, bytes);
    }
    const Folder source = Snapshot(model);

    // from-sphinx.
    Fresh(full, stale);
    const Folder fullBefore = Exists(full) ? Snapshot(full) : Folder{};
    const Outcome from = FromSphinx(model, full, force, Quiet());
    Check(Snapshot(model) == source, "from-sphinx changed the model folder");
    Check(from.status == 0 || from.status == 2 || from.status == 5 || from.status == 7 ||
              from.status == 12,
          "from-sphinx ends with an illegal status", std::to_string(from.status));
    SphinxParams means, vars;
    std::string why;
    const bool readable =
        source.count("means") && source.count("variances") &&
        ParseSphinxParams(source.at("means"), SphinxKind::kGaussians, &means, &why) &&
        ParseSphinxParams(source.at("variances"), SphinxKind::kGaussians, &vars, &why);
    // Mixture weights that fit the means give each stream a weights file too.
    SphinxParams mixw;
    const bool weighed =
        readable && source.count("mixture_weights") &&
        ParseSphinxParams(source.at("mixture_weights"), SphinxKind::kMixtureWeights, &mixw, &why) &&
        mixw.codebooks() == means.codebooks() && mixw.streams() == means.streams() &&
        mixw.densities() == means.densities();
    std::vector<std::string> names, prots;
    if (readable) {
        for (int32_t s = 0; s < means.streams(); ++s) {
            names.push_back("stream" + std::to_string(s) + ".prots");
            names.push_back("stream" + std::to_string(s) + ".map");
            if (weighed) names.push_back("stream" + std::to_string(s) + ".weights");
            prots.push_back(full + "/stream" + std::to_string(s) + ".prots");
        }
    }
    CheckOutcome(from, full, fullBefore, names, force, "from-sphinx");
    if (!from.ok()) return 0;
    Check(readable, "from-sphinx takes a model whose means or variances do not parse");

    const int32_t codebooks = means.codebooks(), densities = means.densities();
    for (int32_t s = 0; s < means.streams(); ++s) {
        FullSet set;
        const Outcome read = ReadFullSet(prots[size_t(s)], set);
        Check(read.ok(), "a from-sphinx prots file is not read strictly", read.reason);
        Check(set.count() == codebooks * densities && set.dims == means.length(s),
              "a from-sphinx prots file has another shape");
        for (int32_t c = 0; c < codebooks; ++c) {
            for (int32_t k = 0; k < densities; ++k) {
                const size_t in = means.Offset(c, s, k);
                const size_t out = (size_t(c) * size_t(densities) + size_t(k)) * size_t(set.dims);
                for (int32_t d = 0; d < set.dims; ++d) {
                    Check(SameField(set.means[out + size_t(d)],
                                    ExpandedMean(means.values[in + size_t(d)])) &&
                              SameField(set.vars[out + size_t(d)],
                                        ExpandedVar(vars.values[in + size_t(d)])),
                          "a from-sphinx field is not the dimension rule's");
                }
            }
        }
        MapFile map;
        const std::string mapPath = full + "/stream" + std::to_string(s) + ".map";
        Check(ReadMap(mapPath, set.count(), map).ok() && map.Whole() && map.counted,
              "a from-sphinx map is not counted and whole");
        for (int32_t j = 0; j < set.count(); ++j)
            Check(map.Entry(uint64_t(j)) == j / densities, "a from-sphinx map entry is wrong");
        if (weighed) {
            std::vector<double> weights;
            const Outcome taken = ReadWeights(full + "/stream" + std::to_string(s) + ".weights",
                                              set.count(), weights);
            Check(taken.ok(), "a from-sphinx weights file is not one quantize takes", taken.reason);
        }
    }

    // to-sphinx over the same model folder and from-sphinx's prots.
    const Folder fullAfter = Snapshot(full);
    Fresh(back, stale);
    const Folder backBefore = Exists(back) ? Snapshot(back) : Folder{};
    const Outcome to = ToSphinx(model, back, prots, force, Quiet());
    Check(Snapshot(model) == source, "to-sphinx changed the model folder");
    Check(Snapshot(full) == fullAfter, "to-sphinx changed its prots files");
    std::vector<std::string> copied;
    for (const auto& [name, bytes] : source) copied.push_back(name);
    CheckOutcome(to, back, backBefore, copied, force, "to-sphinx");
    Check(to.ok() || to.status == 2, "to-sphinx refuses what from-sphinx wrote",
          to.path + ": " + to.reason);
    if (!to.ok()) return 0;
    const Folder result = Snapshot(back);
    for (const auto& [name, bytes] : source) {
        if (name == "means" || name == "variances") continue;
        Check(result.at(name) == bytes, "to-sphinx changed a copied file", name);
    }
    SphinxParams newMeans, newVars;
    Check(ParseSphinxParams(result.at("means"), SphinxKind::kGaussians, &newMeans, &why) &&
              ParseSphinxParams(result.at("variances"), SphinxKind::kGaussians, &newVars, &why),
          "to-sphinx writes a file that does not parse", why);
    Check(newMeans.header == means.header && newMeans.swapped == means.swapped &&
              newMeans.shape == means.shape && newVars.header == vars.header &&
              newVars.swapped == vars.swapped && newVars.shape == vars.shape,
          "to-sphinx changes a header, byte order or shape");
    for (size_t i = 0; i < means.values.size(); ++i) {
        Check(SameField(ExpandedMean(newMeans.values[i]), ExpandedMean(means.values[i])) &&
                  SameField(ExpandedVar(newVars.values[i]), ExpandedVar(vars.values[i])),
              "a value round trip changes its field", std::to_string(i));
    }
    return 0;
}
