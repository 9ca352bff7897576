/*
 * Runs the converter, tamrill and the generator inside one temporary directory, and builds and
 * compares prototype sets in memory. GenerateAndExpand chains two programs: the generator fills a
 * set directory, and tamrill reads it to write the expanded files. RandomGaussians makes sets in
 * the same field form that Divergences turns back into means and variances.
 */
#include "convert_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "model/dimension_rule.h"
#include "model/map_file.h"

namespace converttest {

testsupport::RunResult ConvertRun::Convert(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {CONVERT};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::Run(argv, dir());
}

testsupport::RunResult ConvertRun::TamrillArgs(const std::string& out) const {
    return testsupport::Run({TAMRILL, "-0" + out + ".args"}, dir(), {"SPCH_TRN=" + dir()});
}

void ConvertRun::GenerateAndExpand(const std::vector<std::string>& modelgenArgs,
                                   const std::string& name) const {
    const std::string set = dir_ / (name + "-set");
    std::filesystem::create_directory(set);
    std::vector<std::string> argv = {MODELGEN, "-o", set};
    argv.insert(argv.end(), modelgenArgs.begin(), modelgenArgs.end());
    // A fatal assertion returns from this helper only: tamrill is not run on an incomplete set,
    // but the caller carries on.
    ASSERT_EQ(testsupport::Run(argv, dir()).status, 0);
    const testsupport::RunResult r = testsupport::Run(
        {TAMRILL, "-n" + name, "-p" + set + "/level3.p3i", "-i" + set + "/level3.i3i",
         "-a" + set + "/level3.m3i", "-b" + set + "/level4.m4i", "-q" + set + "/qpr.map",
         "-m" + set + "/means.bnd", "-v" + set + "/vars.bnd", "-c" + set + "/ranks.lci",
         "-O" + name + ".prots", "-M" + name + ".map", "-P" + name + ".mapp"},
        dir(), {"SPCH_TRN=" + dir()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

void ConvertRun::Write(const std::string& name, const std::string& bytes) const {
    ASSERT_TRUE(testsupport::WriteFile(dir_ / name, bytes));
}

std::string ConvertRun::Read(const std::string& name) const {
    return testsupport::ReadFile(dir_ / name);
}

std::string SpreadMap(int32_t count, int32_t alloarcs) {
    std::vector<int32_t> entries(static_cast<size_t>(count));
    // Takes the remainder, so 5 prototypes over 2 give 0, 1, 0, 1, 0; alloarcs must not be zero.
    for (int32_t i = 0; i < count; ++i) entries[size_t(i)] = i % alloarcs;
    return CountedMapBytes(entries);
}

FullSet RandomGaussians(int32_t count, int32_t dims, uint64_t seed) {
    uint64_t state = seed;
    auto next = [&] {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        // The top 53 bits scaled by 2^-53 give a double from 0 up to but not including 1, without
        // rounding.
        return double((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    };
    FullSet set;
    set.dims = dims;
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t d = 0; d < dims; ++d) {
            // One of six centres, -12, -8, -4, 0, 4 or 8. Each draw advances the shared state, so
            // reordering these statements changes the set a seed gives.
            const double centre = std::floor(next() * 6) * 4 - 12;
            const float mean = float(centre + next() - 0.5);
            const float var = float(0.2 + 2 * next() * next());
            set.means.push_back(ExpandedMean(mean));
            set.vars.push_back(ExpandedVar(var));
        }
        // A prior weight as tamrill expands it from a stored prior: exp(p / 2).
        set.priors.push_back(float(std::exp(0.5 * double(float(-40 * next())))));
    }
    return set;
}

std::vector<double> Divergences(const FullSet& original, const FullSet& expanded) {
    std::vector<double> result;
    const size_t D = size_t(original.dims);
    // The original's sizes drive both loops, so expanded needs at least as many prototypes and the
    // same dims.
    for (size_t i = 0; i < original.priors.size(); ++i) {
        double kl = 0;
        for (size_t d = 0; d < D; ++d) {
            // The Gaussians of the fields: mean -2 f_m, variance -1 / f_v.
            const double m1 = -2.0 * original.means[i * D + d];
            const double v1 = -1.0 / original.vars[i * D + d];
            const double m2 = -2.0 * expanded.means[i * D + d];
            const double v2 = -1.0 / expanded.vars[i * D + d];
            // For N(0, 1) against N(2, 4), fields (0, -1) and (-1, -0.25), this adds 0.5 x (ln 4 +
            // 5/4 - 1), about 0.818; equal Gaussians add 0.
            kl += 0.5 * (std::log(v2 / v1) + (v1 + (m1 - m2) * (m1 - m2)) / v2 - 1);
        }
        result.push_back(kl);
    }
    return result;
}

}  // namespace converttest
