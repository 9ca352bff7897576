// Values that the tool expands all the same but that no trained model holds: stored
// variances that are not positive, means that are not finite, priors whose weight is not
// finite. check and info name them as warnings, which keep the exit status, and as
// inconsistencies with --strict; band tables that look swapped are an inconsistency
// always. Each set is checked, summed up and expanded by the tool, and check's verdict is
// the tool's, but for swapped tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

#include "dump_run.h"

namespace {

using dumptest::Dump;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;
using ztrntest::ModelSet;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

void PutWord(std::string& bytes, uint32_t word) {
    for (int k = 0; k < 4; ++k) bytes.push_back(char((word >> (8 * k)) & 0xff));
}

void PutFloat(std::string& bytes, float value) {
    uint32_t word = 0;
    std::memcpy(&word, &value, 4);
    PutWord(bytes, word);
}

// A full set of P prototypes of D = 3 for quantize, in the fields of the tool's output:
// means mu x (-0.5), vars -(1 / s2), weights exp(p / 2). The prototypes named in unused
// are the unused densities of a trained model: mean 0, variance 0 (a vars field of
// -inf). The counted map spreads the prototypes over 4 alloarcs.
void WriteFullSet(const std::string& dir, int32_t P, const std::vector<int32_t>& unused) {
    std::string prots, map;
    PutWord(prots, uint32_t(P));
    PutWord(prots, 3);
    PutWord(map, uint32_t(P));
    for (int32_t i = 0; i < P; ++i) {
        const bool dead = std::find(unused.begin(), unused.end(), i) != unused.end();
        for (int32_t d = 0; d < 3; ++d)
            PutFloat(prots, dead ? 0.0f : float((i * 7 + d * 3) % 11) - 5.5f);
        for (int32_t d = 0; d < 3; ++d)
            PutFloat(prots, dead ? -kInf : -1.0f / (0.25f + float((i + d) % 5)));
        PutFloat(prots, 1.0f);
        PutWord(map, uint32_t(i % 4 + 1));
    }
    ASSERT_TRUE(WriteFile(dir + "/a.prots", prots));
    ASSERT_TRUE(WriteFile(dir + "/a.map", map));
}

// A set in a folder of its own, named by its response file s.args (run "s", outputs
// s.full.*), and the folder of its run log.
class DoubtfulSet {
  public:
    // A set of 10 prototypes over 4 alloarcs, D = 5, L = 4, changed by change.
    void Write(const std::function<void(ModelSet&)>& change) {
        ModelSet set = ModelSet::Make(10, 4, 3, 4, 21, ztrntest::QprOrder::Sorted);
        change(set);
        set.Write(dir_.path());
        std::string args = "-ns\n";
        for (const std::string& option : dumptest::InputOptions()) args += option + "\n";
        args += "-Os.full.prots\n-Ms.full.map\n-Ps.full.mapp\n";
        ASSERT_TRUE(WriteFile(dir_ / "s.args", args));
        std::filesystem::create_directory(dir_ / "s");
    }
    // A set that tamrill-convert quantize writes (s.args, s.means.bnd, ...) from a full
    // set of P prototypes.
    void Quantize(int32_t P, const std::vector<int32_t>& unused) {
        WriteFullSet(dir_.path(), P, unused);
        const RunResult q = testsupport::Run(
            {CONVERT, "quantize", "--levels", "8", "a.prots", "a.map", "s"}, dir_.path());
        ASSERT_EQ(q.status, 0) << q.out << q.err;
        std::filesystem::create_directory(dir_ / "s");
    }
    void SwapFiles(const std::string& a, const std::string& b) {
        const std::string bytes = ReadFile(dir_ / a);
        ASSERT_TRUE(WriteFile(dir_ / a, ReadFile(dir_ / b)));
        ASSERT_TRUE(WriteFile(dir_ / b, bytes));
    }
    RunResult Dump(std::vector<std::string> args) const {
        args.push_back("-0s.args");
        return dumptest::Dump(dir_.path(), args);
    }
    RunResult Tool() const {
        return testsupport::AsText(
            testsupport::Run({ZTRN_TOOL, "-0s.args"}, dir_.path(), {"SPCH_TRN=" + dir_.path()}));
    }

  private:
    testsupport::TempDir dir_;
};

struct Doubtful {
    const char* name;
    std::function<void(DoubtfulSet&)> make;
    // What check names, in order, each line whole but for its end when it ends in
    // "..."; a warning without its "warning: ".
    std::vector<std::string> warnings;
    bool swapped = false;  // the band tables look swapped: an inconsistency
};

void PrintTo(const Doubtful& doubtful, std::ostream* os) {
    *os << doubtful.name;
}

// Whether text holds line whole, or its beginning when line ends in "...".
bool Holds(const std::string& text, const std::string& line) {
    const bool head = line.size() >= 3 && line.compare(line.size() - 3, 3, "...") == 0;
    const std::string sought = head ? line.substr(0, line.size() - 3) : line + "\n";
    return (text.rfind(sought, 0) == 0) || text.find("\n" + sought) != std::string::npos;
}

class DoubtfulValues : public ::testing::TestWithParam<Doubtful> {};

TEST_P(DoubtfulValues, AreWarningsAndTheToolsVerdictIsChecks) {
    const Doubtful& c = GetParam();
    DoubtfulSet set;
    c.make(set);
    if (HasFatalFailure()) return;
    const bool swapped = c.swapped;
    const size_t inconsistencies = swapped ? 1 : 0;
    const auto count = [](size_t n) {
        return std::to_string(n) + (n == 1 ? " inconsistency found\n" : " inconsistencies found\n");
    };

    // The tool expands every one of them.
    const RunResult tool = set.Tool();
    EXPECT_EQ(tool.status, 0) << tool.out << tool.err;

    RunResult r = set.Dump({"check"});
    EXPECT_EQ(r.status, swapped ? 7 : 0) << r.out << r.err;
    // check's verdict is the tool's, but for tables swapped.
    if (!swapped) {
        EXPECT_EQ(r.status == 0, tool.status == 0);
    }
    for (const std::string& warning : c.warnings)
        EXPECT_TRUE(Holds(r.out, "warning: " + warning)) << warning << "\n" << r.out;
    if (swapped) {
        EXPECT_EQ(r.out.rfind("band variance file: ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("; the band means and band variance files may be swapped\n"),
                  std::string::npos)
            << r.out;
    }
    EXPECT_EQ(size_t(std::count(r.out.begin(), r.out.end(), '\n')),
              c.warnings.size() + inconsistencies + 1)
        << r.out;
    EXPECT_TRUE(r.out.size() >= count(inconsistencies).size() &&
                r.out.compare(r.out.size() - count(inconsistencies).size(), std::string::npos,
                              count(inconsistencies)) == 0)
        << r.out;

    // --strict: each warning is an inconsistency, the same line without "warning: ".
    r = set.Dump({"check", "--strict"});
    const size_t strict = c.warnings.size() + inconsistencies;
    EXPECT_EQ(r.status, strict > 0 ? 7 : 0) << r.out << r.err;
    for (const std::string& warning : c.warnings) EXPECT_TRUE(Holds(r.out, warning)) << r.out;
    EXPECT_EQ(r.out.find("warning: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(count(strict)), std::string::npos) << r.out;

    // info: the same warnings in its summary and in its JSON, and the status of check.
    r = set.Dump({"info"});
    EXPECT_EQ(r.status, swapped ? 7 : 0) << r.out << r.err;
    for (const std::string& warning : c.warnings)
        EXPECT_TRUE(Holds(r.out, "warning: " + warning)) << warning << "\n" << r.out;
    EXPECT_EQ(r.err.find("may be swapped") != std::string::npos, swapped) << r.err;
    r = set.Dump({"info", "--strict"});
    EXPECT_EQ(r.status, strict > 0 ? 7 : 0) << r.out << r.err;
    EXPECT_EQ(size_t(std::count(r.err.begin(), r.err.end(), '\n')), strict) << r.err;
    r = set.Dump({"info", "--json"});
    EXPECT_EQ(r.status, swapped ? 7 : 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("\"warnings\": ") != std::string::npos, !c.warnings.empty()) << r.out;
    for (const std::string& warning : c.warnings) {
        const std::string head =
            warning.size() >= 3 && warning.compare(warning.size() - 3, 3, "...") == 0
                ? warning.substr(0, warning.size() - 3)
                : warning + "\"";
        EXPECT_NE(r.out.find("\"" + head), std::string::npos) << head << "\n" << r.out;
    }
}

const Doubtful kDoubtfuls[] = {
    // quantize gives the unused densities (variance 0) of a full set their codeword.
    {"QuantizedWithUnusedDensities",
     [](DoubtfulSet& s) {
         s.Quantize(60, {3, 17, 41});
     },
     {"band variance file: 3 of the 24 stored variances are not positive (first: dimension 0 "
      "level ..."}},
    // A set without prototypes: its tables hold a level of zeros.
    {"NoPrototypes",
     [](DoubtfulSet& s) { s.Quantize(0, {}); },
     {"band variance file: 3 of the 3 stored variances are not positive (first: dimension 0 "
      "level 0, 0)"}},
    {"NegativeVariance",
     [](DoubtfulSet& s) { s.Write([](ModelSet& m) { m.vars[6] = -1; }); },
     {"band variance file: 1 of the 20 stored variances is not positive (first: dimension 1 "
      "level 2, -1)"}},
    {"NaNMean",
     [](DoubtfulSet& s) { s.Write([](ModelSet& m) { m.means[9] = kNaN; }); },
     {"band means file: 1 of the 20 stored means is not finite (first: dimension 2 level 1, "
      "nan)"}},
    {"InfiniteMeans",
     [](DoubtfulSet& s) {
         s.Write([](ModelSet& m) {
             m.means[16] = -kInf;
             m.means[19] = kInf;
         });
     },
     {"band means file: 2 of the 20 stored means are not finite (first: dimension 4 level 0, "
      "-inf)"}},
    {"InfinitePrior",
     [](DoubtfulSet& s) { s.Write([](ModelSet& m) { m.priors[4] = kInf; }); },
     {"level 3 priors file: 1 of the 10 stored priors gives a prior weight that is not finite "
      "(first: prototype 4, inf)"}},
    // exp(200 / 2) is beyond a float32.
    {"PriorWhoseWeightOverflows",
     [](DoubtfulSet& s) { s.Write([](ModelSet& m) { m.priors[7] = 200; }); },
     {"level 3 priors file: 1 of the 10 stored priors gives a prior weight that is not finite "
      "(first: prototype 7, 200)"}},
    // -inf is the stored prior of the weight 0.
    {"PriorOfWeightZero",
     [](DoubtfulSet& s) { s.Write([](ModelSet& m) { m.priors[1] = -kInf; }); },
     {}},
    {"EveryKind",
     [](DoubtfulSet& s) {
         s.Write([](ModelSet& m) {
             m.means[0] = kNaN;
             m.vars[19] = kNaN;
             m.vars[5] = 0;
             m.priors[9] = kNaN;
         });
     },
     {"band means file: 1 of the 20 stored means is not finite (first: dimension 0 level 0, nan)",
      "band variance file: 2 of the 20 stored variances are not positive (first: dimension 1 "
      "level 1, 0)",
      "level 3 priors file: 1 of the 10 stored priors gives a prior weight that is not finite "
      "(first: prototype 9, nan)"}},
    // Means that could be variances, but a variance table with one bad cell is no means
    // table.
    {"OneNegativeVarianceUnderPositiveMeans",
     [](DoubtfulSet& s) {
         s.Write([](ModelSet& m) {
             for (float& mean : m.means) mean = std::fabs(mean) + 1;
             m.vars[3] = -0.5f;
         });
     },
     {"band variance file: 1 of the 20 stored variances is not positive (first: dimension 0 "
      "level 3, -0.5)"}},
    {"SwappedTables",
     [](DoubtfulSet& s) { s.Write([](ModelSet& m) { std::swap(m.means, m.vars); }); },
     {},
     true},
    // Swapped also when the means table holds the zero codewords of a quantized set.
    {"QuantizedTablesSwapped",
     [](DoubtfulSet& s) {
         s.Quantize(60, {3, 17, 41});
         s.SwapFiles("s.means.bnd", "s.vars.bnd");
     },
     {},
     true},
};

INSTANTIATE_TEST_SUITE_P(Sets, DoubtfulValues, ::testing::ValuesIn(kDoubtfuls),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
