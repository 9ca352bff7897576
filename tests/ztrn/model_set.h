// Model sets for the tests: the eight input files of a run, built in memory, changed
// at will and written into a directory under the names the generator uses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ztrntest {

enum class QprOrder { Level3, Sorted, Shuffled };

struct ModelSet {
    std::array<int32_t, 25> header{};
    std::vector<float> means;
    std::vector<float> vars;
    std::vector<uint8_t> index;
    std::vector<float> priors;
    // The map files' words as written: plain (0-based) unless made counted.
    std::vector<int32_t> level3;
    std::vector<int32_t> qpr;
    std::vector<int32_t> level4;

    int32_t& P() { return header[4]; }
    int32_t& A() { return header[13]; }
    int32_t& B() { return header[18]; }
    int32_t& D() { return header[19]; }
    int32_t& L() { return header[20]; }

    // A consistent set: D = 2B - 1, every alloarc used when P >= A, plain maps, the QPR
    // map naming each alloarc as often as the level 3 map, in the given order.
    static ModelSet Make(int32_t P, int32_t A, int32_t B, int32_t L, uint32_t seed,
                         QprOrder order = QprOrder::Shuffled);

    void Write(const std::string& dir) const;
};

// The counted form of a plain map: the count, then the entries plus one.
std::vector<int32_t> Counted(const std::vector<int32_t>& plain);

// File names of a written set.
inline constexpr const char* kRanks = "ranks.lci";
inline constexpr const char* kMeans = "means.bnd";
inline constexpr const char* kVars = "vars.bnd";
inline constexpr const char* kIndex = "level3.i3i";
inline constexpr const char* kLevel3 = "level3.m3i";
inline constexpr const char* kPriors = "level3.p3i";
inline constexpr const char* kQpr = "qpr.map";
inline constexpr const char* kLevel4 = "level4.m4i";

template <typename T>
std::string Bytes(const std::vector<T>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

}  // namespace ztrntest
