// A fuzz input that holds the eight input files of a run: for each in turn (ranks
// control, band means, band variances, level 3 index, level 3 map, level 3 priors, QPR
// map, level 4 map), a 32-bit little-endian length and that many bytes (as many as are
// left when fewer are). A file the input does not reach is left missing.
// fuzz/make_corpus.py packs the generator's sets the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "model/ranks_header.h"

namespace fuzzsupport {

inline constexpr std::array<const char*, 8> kModelFiles = {"ranks.lci",  "means.bnd",  "vars.bnd",
                                                           "level3.i3i", "level3.m3i", "level3.p3i",
                                                           "qpr.map",    "level4.m4i"};

using ModelFiles = std::array<std::optional<std::string>, 8>;

inline ModelFiles SplitModelInput(const uint8_t* data, size_t size) {
    ModelFiles files;
    size_t at = 0;
    for (auto& file : files) {
        if (size - at < 4) break;
        uint32_t length = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 |
                          uint32_t(data[at + 2]) << 16 | uint32_t(data[at + 3]) << 24;
        at += 4;
        if (length > size - at) length = uint32_t(size - at);
        file = std::string(reinterpret_cast<const char*>(data) + at, length);
        at += length;
    }
    return files;
}

// The tool's flag letter of each file, in the order of kModelFiles.
inline constexpr char kModelFlags[] = "cmviapqb";

// Writes the files of a split input to their scratch paths, removing those the input
// does not reach; gives the paths, in the order of kModelFiles.
inline std::array<std::string, 8> WriteModelFiles(const ModelFiles& files) {
    std::array<std::string, 8> paths;
    for (size_t k = 0; k < files.size(); ++k) {
        paths[k] = Scratch(kModelFiles[k]);
        if (files[k]) {
            WriteBytes(paths[k], *files[k]);
        } else {
            RemoveFile(paths[k]);
        }
    }
    return paths;
}

// The header count at word w of a ranks control file, or 0 when the file is shorter.
inline int32_t HeaderWord(const std::optional<std::string>& ranks, size_t w) {
    if (!ranks || ranks->size() < kRanksBytes) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(ranks->data()) + 4 * w;
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
}

// Whether the set's counts ask for tables too large for the fuzzer's memory limit (more
// than 2^20 alloarcs, index bytes or band table cells): such runs would only size
// tables, and are left out.
inline bool TablesTooLarge(const ModelFiles& files) {
    constexpr int64_t kLimit = int64_t{1} << 20;
    const int64_t A = HeaderWord(files[0], kWordAlloarcs);
    const int64_t B = HeaderWord(files[0], kWordIndexBytes);
    const int64_t D = HeaderWord(files[0], kWordDims);
    const int64_t L = HeaderWord(files[0], kWordLevels);
    return A > kLimit || B > kLimit || (D > 0 && L > 0 && D * L > kLimit);
}

}  // namespace fuzzsupport
