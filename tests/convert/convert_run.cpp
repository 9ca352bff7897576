/*
 * Runs the command-line programs in one temporary folder and makes test sets in memory. Steps hand
 * files to each other by name within that folder: Prepare and Write put inputs there,
 * GenerateAndExpand adds an expanded set, Convert and TamrillArgs run on what is there, and Read
 * fetches a result. RandomGaussians stores its Gaussians as tamrill's output fields, and
 * Divergences turns such fields back into means and variances to measure how far two sets differ.
 */
#include "convert_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "model/dimension_rule.h"
#include "model/map_file.h"

namespace converttest {

testsupport::RunResult ConvertRun::Convert(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {CONVERT};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunResult r = testsupport::AsText(testsupport::Run(argv, dir()));
#if defined(_WIN32)
    // The paths the command builds join a folder and a name with "\\" there.
    std::replace(r.out.begin(), r.out.end(), '\\', '/');
    std::replace(r.err.begin(), r.err.end(), '\\', '/');
#endif
    return r;
}

// For out "q" the argument is -0q.args, a relative name that relies on dir() being the working
// directory.
testsupport::RunResult ConvertRun::TamrillArgs(const std::string& out) const {
    return testsupport::AsText(
        testsupport::Run({TAMRILL, "-0" + out + ".args"}, dir(), {"SPCH_TRN=" + dir()}));
}

// A failed ASSERT_EQ returns from this function only, so the caller goes on unless it checks for
// the failure. For name "m" the generator writes to m-set, while m.prots, m.map and m.mapp are
// bare names and land in dir() itself.
void ConvertRun::GenerateAndExpand(const std::vector<std::string>& modelgenArgs,
                                   const std::string& name) const {
    const std::string set = dir_ / (name + "-set");
    std::filesystem::create_directory(set);
    std::vector<std::string> argv = {MODELGEN, "-o", set};
    argv.insert(argv.end(), modelgenArgs.begin(), modelgenArgs.end());
    ASSERT_EQ(testsupport::Run(argv, dir()).status, 0);
    const testsupport::RunResult r = testsupport::Run(
        {TAMRILL, "-n" + name, "-p" + set + "/level3.p3i", "-i" + set + "/level3.i3i",
         "-a" + set + "/level3.m3i", "-b" + set + "/level4.m4i", "-q" + set + "/qpr.map",
         "-m" + set + "/means.bnd", "-v" + set + "/vars.bnd", "-c" + set + "/ranks.lci",
         "-O" + name + ".prots", "-M" + name + ".map", "-P" + name + ".mapp"},
        dir(), {"SPCH_TRN=" + dir()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

int ConvertRun::Prepare(const std::string& line) const {
#if defined(_WIN32)
    namespace fs = std::filesystem;
    // Starts with one empty command, and each && opens another: "mkdir a && cp x y" becomes
    // {mkdir, a} and {cp, x, y}.
    std::vector<std::vector<std::string>> commands(1);
    for (size_t at = 0; at < line.size();) {
        // At the last word find gives npos, which min cuts to the line's length; at then passes
        // the end and the loop stops. Two spaces in a row give an empty word, which is dropped.
        const size_t end = std::min(line.find(' ', at), line.size());
        const std::string word = line.substr(at, end - at);
        if (word == "&&") {
            commands.emplace_back();
        } else if (!word.empty()) {
            commands.back().push_back(word);
        }
        at = end + 1;
    }
    // The first command that fails returns 1 and the rest are not run, as with && in a shell. The
    // error_code overloads report a failure here instead of throwing.
    for (const std::vector<std::string>& c : commands) {
        std::error_code error;
        const auto at = [&](size_t i) { return fs::path(dir_ / c[i]); };
        if (c.size() == 2 && c[0] == "mkdir") {
            fs::create_directory(at(1), error);
        } else if (c.size() == 3 && c[0] == "mkdir" && c[1] == "-p") {
            fs::create_directories(at(2), error);
        } else if (c.size() == 3 && c[0] == "cp") {
            fs::copy_file(at(1), at(2), error);
        } else if (c.size() == 4 && c[0] == "cp" && c[1] == "-al") {
            // The files are linked, not copied, so writing into one in place changes its twin in
            // the source folder too.
            fs::copy(at(2), at(3),
                     fs::copy_options::recursive | fs::copy_options::create_hard_links, error);
        } else if (c.size() == 3 && c[0] == "ln") {
            fs::create_hard_link(at(1), at(2), error);
        } else if (c.size() == 4 && c[0] == "ln" && c[1] == "-s") {
            // Commands before this one on the line have already been carried out.
            return kNoSymbolicLinks;
        } else if (c.size() == 4 && c[0] == "echo" && c[2] == ">") {
            // TEXT has to be a single word, since the line was cut at spaces.
            if (!testsupport::WriteFile(dir_ / c[3], c[1] + "\n")) return 1;
        } else {
            ADD_FAILURE() << "not a line Prepare knows on Windows: " << line;
            return 1;
        }
        if (error) return 1;
    }
    return 0;
#else
    return testsupport::Run({"/bin/sh", "-c", line}, dir()).status;
#endif
}

void ConvertRun::Write(const std::string& name, const std::string& bytes) const {
    ASSERT_TRUE(testsupport::WriteFile(dir_ / name, bytes));
}

std::string ConvertRun::Read(const std::string& name) const {
    return testsupport::ReadFile(dir_ / name);
}

// Count 5 and alloarcs 2 give the entries 0, 1, 0, 1, 0. With a positive count alloarcs must not
// be 0, and count must not be negative.
std::string SpreadMap(int32_t count, int32_t alloarcs) {
    std::vector<int32_t> entries(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) entries[size_t(i)] = i % alloarcs;
    return CountedMapBytes(entries);
}

// The same seed gives the same set. Each Gaussian takes four draws per dimension and then one for
// its prior, so an added or moved draw changes the values after it.
FullSet RandomGaussians(int32_t count, int32_t dims, uint64_t seed) {
    uint64_t state = seed;
    auto next = [&] {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        // The top 53 bits, as many as a double holds exactly, scaled to 0 <= x < 1.
        return double((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    };
    FullSet set;
    set.dims = dims;
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t d = 0; d < dims; ++d) {
            // One of -12, -8, -4, 0, 4 and 8: a draw of 0.5 gives floor(3) * 4 - 12 = 0. The mean
            // then lies within 0.5 of it, so neighbouring centres stay apart.
            const double centre = std::floor(next() * 6) * 4 - 12;
            const float mean = float(centre + next() - 0.5);
            // From 0.2 to about 2.2, small values being likelier through the product; the floor
            // keeps 1 / s2 finite.
            const float var = float(0.2 + 2 * next() * next());
            set.means.push_back(ExpandedMean(mean));
            set.vars.push_back(ExpandedVar(var));
        }
        // A prior weight as tamrill expands it from a stored prior: exp(p / 2).
        set.priors.push_back(float(std::exp(0.5 * double(float(-40 * next())))));
    }
    return set;
}

// Both sets need the same dims and order of prototypes, and variance fields below zero. Mean
// fields 0 and -0.5 with variance fields -1 are N(0, 1) and N(1, 1): 0.5 * (log 1 + (1 + 1) / 1 -
// 1) = 0.5. Equal Gaussians give 0.
std::vector<double> Divergences(const FullSet& original, const FullSet& expanded) {
    std::vector<double> result;
    const size_t D = size_t(original.dims);
    for (size_t i = 0; i < original.priors.size(); ++i) {
        double kl = 0;
        for (size_t d = 0; d < D; ++d) {
            // The Gaussians of the fields: mean -2 f_m, variance -1 / f_v.
            const double m1 = -2.0 * original.means[i * D + d];
            const double v1 = -1.0 / original.vars[i * D + d];
            const double m2 = -2.0 * expanded.means[i * D + d];
            const double v2 = -1.0 / expanded.vars[i * D + d];
            kl += 0.5 * (std::log(v2 / v1) + (v1 + (m1 - m2) * (m1 - m2)) / v2 - 1);
        }
        result.push_back(kl);
    }
    return result;
}

}  // namespace converttest
