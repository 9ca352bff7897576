// quantize writes a decoder-style set that tamrill expands back: without loss when a
// subspace has no more distinct pairs than levels, with a loss that shrinks as the
// levels grow otherwise, and always as its report says.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "convert_run.h"
#include "model/dimension_rule.h"
#include "model/output_set.h"
#include "model/prots_file.h"

namespace {

using converttest::ConvertRun;
using testsupport::RunResult;

struct LosslessCase {
    const char* name;
    std::vector<std::string> modelgen;  // P, A, B, L, seed, forms
    int levels;                         // at least the set's L
};

// The case's name where GoogleTest shows the parameter.
void PrintTo(const LosslessCase& c, std::ostream* os) {
    *os << c.name;
}

class Lossless : public testing::TestWithParam<LosslessCase> {};

// A decoder-style set expanded by tamrill, quantized, expanded again: the same three
// outputs, byte for byte.
TEST_P(Lossless, TamrillGivesBackTheSameOutputs) {
    ConvertRun run;
    run.GenerateAndExpand(GetParam().modelgen, "a");
    const RunResult q = run.Convert({"quantize", "--levels", std::to_string(GetParam().levels),
                                     "--level4", "a.mapp", "a.prots", "a.map", "q"});
    ASSERT_EQ(q.status, 0) << q.err;
    EXPECT_NE(q.out.find("KL divergence to the expansion: mean 0 max 0\n"), std::string::npos)
        << q.out;
    EXPECT_NE(q.out.find("\nbit for bit: all "), std::string::npos) << q.out;
    const RunResult t = run.TamrillArgs("q");
    ASSERT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_TRUE(run.Read("a.prots") == run.Read("q.full.prots"));
    EXPECT_EQ(run.Read("a.map"), run.Read("q.full.map"));
    EXPECT_EQ(run.Read("a.mapp"), run.Read("q.full.mapp"));
}

// The case names give D = 2B - 1: B = 1 makes one dimension and B = 20 makes 39, the most a
// prototype may hold. In each case the levels are no fewer than the set's L, which is what makes
// exact equality a fair demand. A new case must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Sets, Lossless,
    testing::Values(
        LosslessCase{"OneDimension", {"-P", "300", "-A", "5", "-B", "1", "-L", "7", "-s", "1"}, 7},
        LosslessCase{"ThirtyNineDimensions",
                     {"-P", "2000", "-A", "40", "-B", "20", "-L", "256", "-s", "2"},
                     256},
        LosslessCase{"OneLevel", {"-P", "50", "-A", "3", "-B", "4", "-L", "1", "-s", "3"}, 1},
        LosslessCase{"MoreLevelsThanPairs",
                     {"-P", "500", "-A", "9", "-B", "6", "-L", "12", "-s", "4", "-q", "shuffled"},
                     256},
        LosslessCase{"CountedMaps",
                     {"-P", "400", "-A", "17", "-B", "3", "-L", "30", "-s", "5", "-f", "counted"},
                     30},
        LosslessCase{"NoPrototypes",
                     {"-P", "0", "-A", "0", "-B", "5", "-L", "4", "-s", "6", "-f", "counted"},
                     4}),
    [](const testing::TestParamInfo<LosslessCase>& info) { return info.param.name; });

// An even D: the last index byte serves one dimension. Without --level4 the level 4
// map is 1 ... A.
TEST(Quantize, EvenDimensionsComeBackExactly) {
    ConvertRun run;
    // 40 prototypes can form no more than 40 distinct pairs in a subspace, so the 40 levels asked
    // for below leave room for each one and nothing has to be merged. With fewer levels the
    // comparison of bytes could fail.
    const FullSet set = converttest::RandomGaussians(40, 12, 9);
    run.Write("a.prots", ProtsBytes(set));
    run.Write("a.map", converttest::SpreadMap(40, 6));
    const RunResult q = run.Convert({"quantize", "--levels", "40", "a.prots", "a.map", "q"});
    ASSERT_EQ(q.status, 0) << q.err;
    // 12 dimensions take 12 / 2 + 1 = 7 index bytes, as many as 13 would.
    EXPECT_NE(q.out.find("q: 40 prototypes of 12 dimensions, 7 index bytes, 40 levels"),
              std::string::npos)
        << q.out;
    ASSERT_EQ(run.TamrillArgs("q").status, 0);
    EXPECT_TRUE(run.Read("a.prots") == run.Read("q.full.prots"));
    EXPECT_EQ(run.Read("a.map"), run.Read("q.full.map"));
    // The expected level 4 map is counted: the word 6 comes first, then the entries 1 to 6, seven
    // words or 28 bytes. The 6 is the number of alloarcs given to SpreadMap above.
    std::string level4;
    PutInt32(level4, 6);
    for (int32_t a = 1; a <= 6; ++a) PutInt32(level4, a);
    EXPECT_EQ(run.Read("q.full.mapp"), level4);
}

// The report counts every field and prior weight that does not come back bit for bit,
// at any L: prior weights that no stored prior gives, a NaN that comes back another NaN.
TEST(Quantize, TheReportSaysWhatDoesNotComeBackBitForBit) {
    const struct {
        const char* name;
        void (*change)(FullSet&);
        const char* line;
    } cases[] = {
        {"Unchanged", [](FullSet&) {}, "bit for bit: all 60 fields and 10 prior weights come back"},
        {"AWeightNoStoredPriorGives", [](FullSet& s) { s.priors[3] = 0.001f; },
         "not bit for bit: 0 of the 60 fields, 1 of the 10 prior weights (largest difference 1 "
         "ulp)"},
        {"NegativeZeroWeight", [](FullSet& s) { s.priors[0] = -0.0f; },
         "not bit for bit: 0 of the 60 fields, 1 of the 10 prior weights (largest difference 1 "
         "ulp)"},
        {"NegativeWeight", [](FullSet& s) { s.priors[9] = -1.0f; },
         "not bit for bit: 0 of the 60 fields, 1 of the 10 prior weights (1 NaN not kept bit "
         "for bit)"},
        {"HugeWeight", [](FullSet& s) { s.priors[2] = 3e38f; },
         "not bit for bit: 0 of the 60 fields, 1 of the 10 prior weights (largest difference "},
        {"SignallingNaNField", [](FullSet& s) { s.means[7] = std::bit_cast<float>(0x7fa00001u); },
         "not bit for bit: 1 of the 60 fields (1 NaN not kept bit for bit), 0 of the 10 prior "
         "weights"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertRun run;
        FullSet set = converttest::RandomGaussians(10, 3, 1);
        c.change(set);
        run.Write("a.prots", ProtsBytes(set));
        run.Write("a.map", converttest::SpreadMap(10, 2));
        const RunResult q = run.Convert({"quantize", "--levels", "256", "a.prots", "a.map", "q"});
        ASSERT_EQ(q.status, 0) << q.err;
        EXPECT_NE(q.out.find(std::string("\n") + c.line), std::string::npos) << q.out;
    }
}

// A word that is no command is named, then the usage: exit 2.
TEST(ConvertCommandLine, AnUnknownCommandIsNamed) {
    ConvertRun run;
    const RunResult r = run.Convert({"from-spinx", "model", "out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("tamrill-convert: unknown command: from-spinx\nusage: ", 0), 0u) << r.err;
}

// The report, parsed: mean and max KL, levels.
struct Report {
    // A KL divergence is never below 0, so -1 stands for a line that was not found. It also fails
    // the comparison with a measured mean: the tolerance 1e-5 * (1 + mean) is then 0.
    double mean = -1, max = -1;
    int levels = -1;
};

// Finds each phrase and lets sscanf match it again from there, so text before it does not matter.
// From "7 index bytes, 40 levels" it reads 40. A phrase that is missing leaves its fields at -1;
// the wording here must follow the command's report.
Report Parse(const std::string& out) {
    Report r;
    const size_t levels = out.find("index bytes, ");
    if (levels != std::string::npos)
        std::sscanf(out.c_str() + levels, "index bytes, %d", &r.levels);
    const size_t kl = out.find("KL divergence to the expansion: ");
    if (kl != std::string::npos) {
        std::sscanf(out.c_str() + kl, "KL divergence to the expansion: mean %lf max %lf", &r.mean,
                    &r.max);
    }
    return r;
}

// Lossy: tamrill's expansion is what the report measures; the loss shrinks as the
// levels grow; the same input gives the same bytes.
TEST(Quantize, LossShrinksWithLevelsAndIsReportedTruly) {
    ConvertRun run;
    const FullSet set = converttest::RandomGaussians(3000, 9, 21);
    run.Write("a.prots", ProtsBytes(set));
    run.Write("a.map", converttest::SpreadMap(3000, 25));
    // The start value 1e300 lets the first round pass with whatever finite mean it reports; from
    // then on each round is held against the one before.
    double previous = 1e300, first = 0;
    for (int levels : {1, 2, 4, 8, 16, 32, 64}) {
        SCOPED_TRACE(levels);
        // Each round writes under its own name, q1 to q64, so that q64 is still there for the
        // comparison after the loop.
        const std::string out = "q" + std::to_string(levels);
        const RunResult q =
            run.Convert({"quantize", "--levels", std::to_string(levels), "a.prots", "a.map", out});
        ASSERT_EQ(q.status, 0) << q.err;
        const Report report = Parse(q.out);
        // The report may name fewer levels than were asked for, so this is an upper bound and not
        // an equality.
        EXPECT_LE(report.levels, levels);
        ASSERT_EQ(run.TamrillArgs(out).status, 0);
        FullSet expanded;
        const Outcome read = ReadFullSet(run / (out + ".full.prots"), expanded);
        ASSERT_TRUE(read.ok()) << read.reason;
        // Measures the loss again from the files alone: the original set against what tamrill
        // expanded, not against anything quantize says of itself.
        const std::vector<double> kl = converttest::Divergences(set, expanded);
        double sum = 0, max = 0;
        for (double x : kl) {
            sum += x;
            max = std::max(max, x);
        }
        // The tolerance is absolute for small values and relative for large ones: near 0 it is
        // 1e-5, at a mean of 9 it is 1e-4.
        EXPECT_NEAR(report.mean, sum / kl.size(), 1e-5 * (1 + report.mean));
        EXPECT_NEAR(report.max, max, 1e-5 * (1 + report.max));
        EXPECT_LT(report.mean, previous);
        previous = report.mean;
        if (levels == 1) first = report.mean;
        // Means and variances change; the priors are kept exactly.
        EXPECT_EQ(expanded.priors, set.priors);
    }
    // After the loop previous holds the mean at 64 levels and first the mean at 1 level. The steps
    // alone could each shrink by a hair; this asks for a tenfold gain over the whole range.
    EXPECT_LT(previous, first / 10);
    // The same input and levels as the last round, under another name. A clustering that drew on
    // an unseeded random source, or on the order in which threads finish, could differ here.
    const RunResult again = run.Convert({"quantize", "--levels", "64", "a.prots", "a.map", "r"});
    ASSERT_EQ(again.status, 0);
    for (const char* suffix : {".means.bnd", ".vars.bnd", ".i3i", ".p3i", ".lci"}) {
        EXPECT_TRUE(run.Read(std::string("q64") + suffix) == run.Read(std::string("r") + suffix))
            << suffix;
    }
}

// The bytes depend on the input alone: one thread, a few, or all that the process may
// use; the portable kernel, SSE2's or the widest the processor has; each fit. The set
// has seven subspaces, each with more pairs than levels, so that subspaces and the
// starts of each clustering run side by side.
TEST(Quantize, TheBytesAreTheSameForEveryThreadCountAndKernel) {
    ConvertRun run;
    const FullSet set = converttest::RandomGaussians(4000, 13, 5);
    run.Write("a.prots", ProtsBytes(set));
    run.Write("a.map", converttest::SpreadMap(4000, 25));
    const std::vector<std::vector<std::string>> ways = {
        {},
        {"TAMRILL_THREADS=1"},
        {"TAMRILL_THREADS=3"},
        {"TAMRILL_KERNEL=portable"},
        {"TAMRILL_KERNEL=sse2"},
        {"TAMRILL_KERNEL=portable", "TAMRILL_THREADS=1"}};
    for (const char* fit : {"moments", "symmetric", "precision", "bhattacharyya"}) {
        std::vector<std::string> first;
        for (size_t w = 0; w < ways.size(); ++w) {
            SCOPED_TRACE(testing::Message() << fit << " " << testing::PrintToString(ways[w]));
            const std::string out = std::string(fit) + std::to_string(w);
            const RunResult q = testsupport::Run(
                {CONVERT, "quantize", "--levels", "32", "--fit", fit, "a.prots", "a.map", out},
                run.dir(), ways[w]);
            ASSERT_EQ(q.status, 0) << q.err;
            std::vector<std::string> got = {q.out.substr(q.out.find(':'))};
            for (const char* suffix : {".means.bnd", ".vars.bnd", ".i3i", ".p3i", ".lci"}) {
                got.push_back(run.Read(out + suffix));
            }
            if (w == 0) {
                first = got;
                continue;
            }
            for (size_t f = 0; f < got.size(); ++f) EXPECT_TRUE(got[f] == first[f]) << f;
        }
    }
}

// Unused densities of trained models have variance 0, which the dimension rule makes a
// vars field of -inf: they keep a codeword of their own, stay degenerate, and are
// reported as improper.
TEST(Quantize, DegeneratePairsShareTheirOwnCodeword) {
    ConvertRun run;
    FullSet set = converttest::RandomGaussians(500, 3, 33);
    // The last prototype, 499, is among the four, as are two neighbours, 100 and 101. Fields are
    // stored prototype by prototype, so dimension d of prototype i is at i * 3 + d.
    for (int32_t i : {7, 100, 101, 499}) {
        for (int32_t d = 0; d < 3; ++d) set.vars[size_t(i) * 3 + d] = -INFINITY;
    }
    set.means[size_t(7) * 3] = 0.0f;
    run.Write("a.prots", ProtsBytes(set));
    run.Write("a.map", converttest::SpreadMap(500, 4));
    const RunResult q = run.Convert({"quantize", "--levels", "8", "a.prots", "a.map", "q"});
    ASSERT_EQ(q.status, 0) << q.err;
    // The count is of prototypes, not of dimensions: four prototypes with three degenerate
    // dimensions each are reported as 4, not 12. The text stops at the semicolon and leaves what
    // follows it open.
    EXPECT_NE(q.out.find("improper Gaussians: 4 prototypes with a mean that is not finite or a "
                         "variance that is not positive in some dimension; "),
              std::string::npos)
        << q.out;
    const Report report = Parse(q.out);
    // 500 random prototypes do not fit into 8 levels without loss, hence a mean above 0. The bound
    // on max shows that the infinite fields did not get into the figures: infinity would fail it,
    // and so would NaN, which compares false with everything.
    EXPECT_GT(report.mean, 0);
    EXPECT_LT(report.max, 1e3);
    ASSERT_EQ(run.TamrillArgs("q").status, 0);
    FullSet expanded;
    ASSERT_TRUE(ReadFullSet(run / "q.full.prots", expanded).ok());
    for (int32_t i = 0; i < 500; ++i) {
        for (int32_t d = 0; d < 3; ++d) {
            const bool dead = set.vars[size_t(i) * 3 + d] == -INFINITY;
            // Checks both directions: a dead dimension must stay at -inf, and a live one must not
            // become so. The second would happen if a live pair were given a degenerate codeword.
            EXPECT_EQ(expanded.vars[size_t(i) * 3 + d] == -INFINITY, dead) << i << " " << d;
        }
    }
}

struct CellsCase {
    const char* name;
    int levels;
    std::vector<std::pair<float, float>> cells;  // (mean, variance), in order
};

// The case's name where GoogleTest shows the parameter.
void PrintTo(const CellsCase& c, std::ostream* os) {
    *os << c.name;
}

class BandCells : public testing::TestWithParam<CellsCase> {};

// The band tables hold means and variances themselves, which tamrill expands into the
// fields: kept Gaussians as they were, clustered ones as the moments of their members.
// Four Gaussians of one dimension: (1, 0.5), (3, 2), (101, 4), (103, 8).
TEST_P(BandCells, HoldTheCodewordsMeansAndVariances) {
    ConvertRun run;
    FullSet set;
    set.dims = 1;
    // The list holds plain means and variances, while a prots file holds fields made from them.
    // ExpandedMean and ExpandedVar do that step, so the band tables can be compared with the plain
    // numbers.
    for (const auto& [mean, var] : std::vector<std::pair<float, float>>{
             {1.0f, 0.5f}, {3.0f, 2.0f}, {101.0f, 4.0f}, {103.0f, 8.0f}}) {
        set.means.push_back(ExpandedMean(mean));
        set.vars.push_back(ExpandedVar(var));
        set.priors.push_back(1.0f);
    }
    run.Write("a.prots", ProtsBytes(set));
    run.Write("a.map", converttest::SpreadMap(4, 1));
    const RunResult q = run.Convert(
        {"quantize", "--levels", std::to_string(GetParam().levels), "a.prots", "a.map", "q"});
    ASSERT_EQ(q.status, 0) << q.err;
    const std::string means = run.Read("q.means.bnd"), vars = run.Read("q.vars.bnd");
    // One dimension means one subspace, so each table is just its codewords, four bytes apiece:
    // two codewords make 8 bytes. The sizes are asserted, not merely expected, because the copies
    // below read that far into both strings.
    ASSERT_EQ(means.size(), 4 * GetParam().cells.size());
    ASSERT_EQ(vars.size(), means.size());
    std::vector<std::pair<float, float>> cells(GetParam().cells.size());
    for (size_t l = 0; l < cells.size(); ++l) {
        std::memcpy(&cells[l].first, means.data() + 4 * l, 4);
        std::memcpy(&cells[l].second, vars.data() + 4 * l, 4);
    }
    // The test does not depend on which codeword gets which level number. Pairs sort by mean and
    // then by variance, so a case must list its cells in that order.
    std::sort(cells.begin(), cells.end());
    // Compared without a tolerance. That works because the expected values, such as 2.25 and
    // 2504.625, are exact in a float; a new case should be chosen the same way.
    EXPECT_EQ(cells, GetParam().cells);
}

// A shared codeword's variance is the average of each member's own variance plus its squared
// distance from the common mean. For one codeword that mean is (1 + 3 + 101 + 103) / 4 = 52, so
// the outer two lie 51 away and the inner two 49.
INSTANTIATE_TEST_SUITE_P(
    Levels, BandCells,
    testing::Values(
        CellsCase{"Kept", 4, {{1.0f, 0.5f}, {3.0f, 2.0f}, {101.0f, 4.0f}, {103.0f, 8.0f}}},
        // Mean 2, variance ((0.5 + 1) + (2 + 1)) / 2; mean 102, ((4 + 1) + (8 + 1)) / 2.
        CellsCase{"TwoCodewords", 2, {{2.0f, 2.25f}, {102.0f, 7.0f}}},
        // Mean 52, variance (0.5 + 2 + 4 + 8 + 2 x 51^2 + 2 x 49^2) / 4.
        CellsCase{"OneCodeword", 1, {{52.0f, 2504.625f}}}),
    [](const testing::TestParamInfo<CellsCase>& info) { return info.param.name; });

struct WeightsCase {
    const char* name;
    std::vector<float> weights;                  // none: no --weights
    std::vector<std::pair<float, float>> cells;  // (mean, variance), in order
};

// The case's name where GoogleTest shows the parameter.
void PrintTo(const WeightsCase& c, std::ostream* os) {
    *os << c.name;
}

class WeightedCells : public testing::TestWithParam<WeightsCase> {};

// --weights weighs each prototype in the clustering. Three Gaussians of one dimension,
// (0, 1), (2, 1) and (5, 1), into two codewords: each the same, the two nearest share
// one; with the first weighing a thousand times the others, it keeps its own and the
// other two share theirs, though they lie further apart.
TEST_P(WeightedCells, DecideWhichGaussiansShareACodeword) {
    ConvertRun run;
    FullSet set;
    set.dims = 1;
    for (const float mean : {0.0f, 2.0f, 5.0f}) {
        set.means.push_back(ExpandedMean(mean));
        set.vars.push_back(ExpandedVar(1.0f));
        set.priors.push_back(1.0f);
    }
    run.Write("a.prots", ProtsBytes(set));
    run.Write("a.map", converttest::SpreadMap(3, 1));
    // The arguments are put together in steps so that --weights, when there is one, comes before
    // the three file names.
    std::vector<std::string> args = {"quantize", "--levels", "2"};
    if (!GetParam().weights.empty()) {
        std::string bytes;
        // A weights file is bare floats, one for each prototype in order and with no count in
        // front: three prototypes make 12 bytes.
        PutFloats(bytes, GetParam().weights.data(), GetParam().weights.size());
        run.Write("a.weights", bytes);
        args.insert(args.end(), {"--weights", "a.weights"});
    }
    args.insert(args.end(), {"a.prots", "a.map", "q"});
    const RunResult q = run.Convert(args);
    ASSERT_EQ(q.status, 0) << q.err;
    const std::string means = run.Read("q.means.bnd"), vars = run.Read("q.vars.bnd");
    ASSERT_EQ(means.size(), 4 * GetParam().cells.size());
    ASSERT_EQ(vars.size(), means.size());
    std::vector<std::pair<float, float>> cells(GetParam().cells.size());
    for (size_t l = 0; l < cells.size(); ++l) {
        std::memcpy(&cells[l].first, means.data() + 4 * l, 4);
        std::memcpy(&cells[l].second, vars.data() + 4 * l, 4);
    }
    std::sort(cells.begin(), cells.end());
    EXPECT_EQ(cells, GetParam().cells);
}

// Weighted KL divergence to the pooled Gaussian accounts for these cells. With equal weights of 1,
// joining 0 and 2 costs ln 2 = 0.69 and joining 2 and 5 costs ln 3.25 = 1.18. With 1000 on the
// first, joining 0 and 2 costs about 1.99, so 2 and 5 join instead. Squared distance between means
// would not show the difference: it still favours 0 and 2, by 4.0 to 4.5. The Equal case shows
// that a common scale changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Weights, WeightedCells,
    testing::Values(
        // Mean 1, variance ((1 + 1) + (1 + 1)) / 2.
        WeightsCase{"None", {}, {{1.0f, 2.0f}, {5.0f, 1.0f}}},
        WeightsCase{"Equal", {0.25f, 0.25f, 0.25f}, {{1.0f, 2.0f}, {5.0f, 1.0f}}},
        // Mean 3.5, variance ((1 + 1.5^2) + (1 + 1.5^2)) / 2.
        WeightsCase{"FirstHeavy", {1000.0f, 1.0f, 1.0f}, {{0.0f, 1.0f}, {3.5f, 3.25f}}}),
    [](const testing::TestParamInfo<WeightsCase>& info) { return info.param.name; });

struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    // In the cases below 2 is for arguments that are refused, 5 for a file that cannot be opened
    // and 7 for a file whose contents do not fit.
    int status;
    const char* message;
};

// The case's name where GoogleTest shows the parameter.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class QuantizeFailure : public testing::TestWithParam<FailureCase> {};

// Each refusal names its reason, exits with its status and writes nothing.
TEST_P(QuantizeFailure, NamesTheReason) {
    // The same folder is filled for each case, with good inputs and bad ones side by side; the
    // case's arguments choose among them. A new case that needs another bad file adds it here.
    ConvertRun run;
    const FullSet set = converttest::RandomGaussians(10, 3, 1);
    run.Write("a.prots", ProtsBytes(set));
    run.Write("a.map", converttest::SpreadMap(10, 2));
    // The size is 8 bytes in front plus 10 prototypes of 3 means, 3 variances and a prior, 4 bytes
    // each: 8 + 10 * 7 * 4 = 288. One byte more or less gives the 289 and 287 of the next two
    // files.
    std::string bytes = ProtsBytes(set);
    run.Write("long.prots", bytes + "x");
    run.Write("short.prots", bytes.substr(0, bytes.size() - 1));
    FullSet wide;
    // The set has no prototypes, so its 40 dimensions are the only thing to object to.
    wide.dims = 40;
    run.Write("wide.prots", ProtsBytes(wide));
    // A counted map of 10 entries is 11 words or 44 bytes. Cut to 40 it keeps the count and 9
    // entries, as the message says.
    run.Write("short.map", converttest::SpreadMap(10, 2).substr(0, 40));
    std::string negative;
    // The first word is the count. Entries of a counted map start at 1, so the 0 in the tenth
    // place names alloarc -1.
    for (int32_t entry : {10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}) PutInt32(negative, entry);
    run.Write("negative.map", negative);
    // One entry is too few for the two alloarcs of a.map, which is what the Level4TooSmall case
    // needs.
    run.Write("one.map", converttest::SpreadMap(1, 1));
    const std::vector<float> ones(10, 1.0f);
    std::string weights;
    PutFloats(weights, ones.data(), 9);
    run.Write("nine.weights", weights);
    // NaN needs its own case because it is neither below nor equal to 0: a check for weight <= 0
    // alone would let it pass, as it would infinity.
    for (const auto& [name, bad] : std::vector<std::pair<std::string, float>>{
             {"zero", 0.0f}, {"negative", -1.0f}, {"nan", NAN}, {"infinite", INFINITY}}) {
        std::vector<float> some = ones;
        // Index 2 is the third weight, and messages count from 1, hence "weight 3" in the cases.
        some[2] = bad;
        std::string bytes;
        PutFloats(bytes, some.data(), some.size());
        run.Write(name + ".weights", bytes);
    }

    std::vector<std::string> args = {"quantize"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult r = run.Convert(args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_FALSE(testsupport::FileExists(run / "q.args"));
    EXPECT_FALSE(testsupport::FileExists(run / "q.lci"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuantizeFailure,
    testing::Values(
        FailureCase{"NoLevels", {"a.prots", "a.map", "q"}, 2, "quantize needs --levels"},
        FailureCase{"ZeroLevels", {"--levels", "0", "a.prots", "a.map", "q"}, 2, "1 to 256"},
        FailureCase{"TooManyLevels", {"--levels", "257", "a.prots", "a.map", "q"}, 2, "1 to 256"},
        FailureCase{"LevelsNotANumber", {"--levels", "8x", "a.prots", "a.map", "q"}, 2, "1 to 256"},
        FailureCase{"LevelsWithABlank", {"--levels", " 4", "a.prots", "a.map", "q"}, 2, "1 to 256"},
        FailureCase{"LevelsWithASign", {"--levels", "+4", "a.prots", "a.map", "q"}, 2, "1 to 256"},
        FailureCase{"TwoFiles", {"--levels", "8", "a.prots", "a.map"}, 2, "PROTS, MAP and OUT"},
        FailureCase{"OutIsAFolder", {"--levels", "8", "a.prots", "a.map", "q/"}, 2, "OUT must"},
        FailureCase{"MissingProts",
                    {"--levels", "8", "none.prots", "a.map", "q"},
                    5,
                    "none.prots: cannot open: No such file or directory"},
        FailureCase{"ProtsTooLong",
                    {"--levels", "8", "long.prots", "a.map", "q"},
                    7,
                    "long.prots: longer than the 288 bytes that P = 10 and D = 3 make"},
        FailureCase{"ProtsTooShort",
                    {"--levels", "8", "short.prots", "a.map", "q"},
                    7,
                    "short.prots: 287 bytes where P = 10 and D = 3 make 288"},
        FailureCase{"FortyDimensions",
                    {"--levels", "8", "wide.prots", "a.map", "q"},
                    7,
                    "D = 40; a prototype holds at most 39"},
        FailureCase{"MapTooShort",
                    {"--levels", "8", "a.prots", "short.map", "q"},
                    7,
                    "short.map: holds 9 of its 10 entries"},
        FailureCase{"NegativeAlloarc",
                    {"--levels", "8", "a.prots", "negative.map", "q"},
                    7,
                    "negative.map: entry 10 names alloarc -1; alloarcs are 0 or more"},
        FailureCase{"TooManyRestarts",
                    {"--levels", "8", "--restarts", "65", "a.prots", "a.map", "q"},
                    2,
                    "--restarts takes a number from 0 to 64"},
        FailureCase{"NegativeRestarts",
                    {"--levels", "8", "--restarts", "-1", "a.prots", "a.map", "q"},
                    2,
                    "--restarts takes a number from 0 to 64"},
        FailureCase{"UnknownFit",
                    {"--levels", "8", "--fit", "hellinger", "a.prots", "a.map", "q"},
                    2,
                    "--fit takes moments, precision, symmetric or bhattacharyya"},
        FailureCase{"MissingWeights",
                    {"--levels", "8", "--weights", "none.weights", "a.prots", "a.map", "q"},
                    5,
                    "none.weights: cannot open"},
        FailureCase{"WeightsTooShort",
                    {"--levels", "8", "--weights", "nine.weights", "a.prots", "a.map", "q"},
                    7,
                    "nine.weights: 36 bytes where the 40 bytes that 10 prototypes make"},
        FailureCase{"WeightsTooLong",
                    {"--levels", "8", "--weights", "a.prots", "a.prots", "a.map", "q"},
                    7,
                    "a.prots: longer than the 40 bytes that 10 prototypes make"},
        FailureCase{"ZeroWeight",
                    {"--levels", "8", "--weights", "zero.weights", "a.prots", "a.map", "q"},
                    7,
                    "zero.weights: weight 3 is not a positive finite number"},
        FailureCase{"NegativeWeight",
                    {"--levels", "8", "--weights", "negative.weights", "a.prots", "a.map", "q"},
                    7,
                    "weight 3 is not a positive finite number"},
        FailureCase{"NaNWeight",
                    {"--levels", "8", "--weights", "nan.weights", "a.prots", "a.map", "q"},
                    7,
                    "weight 3 is not a positive finite number"},
        FailureCase{"InfiniteWeight",
                    {"--levels", "8", "--weights", "infinite.weights", "a.prots", "a.map", "q"},
                    7,
                    "weight 3 is not a positive finite number"},
        FailureCase{"Level4TooSmall",
                    {"--levels", "8", "--level4", "one.map", "a.prots", "a.map", "q"},
                    7,
                    "a counted level 4 map of at least"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// An output that is an input under any name, or a folder, an input that the response
// file names as one of the tool's outputs, and a prefix the tool would read as a
// reference are refused before anything is written: no file of the set appears, and the
// inputs keep their bytes.
TEST(QuantizeOutputs, RefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        const char* prepare;  // a shell line run in the test folder first
        const char* prots;
        const char* map;
        const char* out;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"SymbolicLinkToAnInput", "ln -s a.prots q.lci", "a.prots", "a.map", "q",
         "q.lci: is an input of this command (or a link to one), a.prots"},
        {"HardLinkToAnInput", "ln a.map q.qpr", "a.prots", "a.map", "q",
         "q.qpr: is an input of this command (or a link to one), a.map"},
        {"InputNamedAsAnOutput", "cp a.map q.m3i", "a.prots", "q.m3i", "q", "q.m3i: is an input"},
        {"AFolderWhereAFileGoes", "mkdir q.m4i", "a.prots", "a.map", "q", "q.m4i: is a folder"},
        {"InputsTheResponseFileNamesAsOutputs",
         "mkdir q && cp a.prots q/q.full.prots && cp a.map q/q.full.map", "q/q.full.prots",
         "q/q.full.map", "q/q",
         "q/q.full.prots: is an input of this command and the output q/q.full.prots that "
         "q/q.args names; tamrill -0q/q.args would write over it"},
        {"InputLinkedFromAToolOutput", "ln -s a.map q.full.map", "a.prots", "a.map", "q",
         "a.map: is an input of this command and the output q.full.map that q.args names"},
        {"InputThatIsAToolOutputByAnotherName", "mkdir q && cp a.prots q/q.full.prots",
         "q/../q/q.full.prots", "a.map", "./q/q", "q/../q/q.full.prots: is an input"},
        {"APrefixWithAReference", "", "a.prots", "a.map", "q$n",
         "q$n: holds a '$', which tamrill would read as a reference"},
    };
    std::string passedOver;  // cases that need a symbolic link, which Windows lacks here
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertRun run;
        const std::string prots = ProtsBytes(converttest::RandomGaussians(10, 3, 1));
        const std::string map = converttest::SpreadMap(10, 2);
        run.Write("a.prots", prots);
        run.Write("a.map", map);
        if (*c.prepare != '\0') {
            const int prepared = run.Prepare(c.prepare);
            if (prepared == converttest::kNoSymbolicLinks) {
                passedOver += std::string(" ") + c.name;
                continue;
            }
            ASSERT_EQ(prepared, 0);
        }
        const RunResult r = run.Convert({"quantize", "--levels", "4", c.prots, c.map, c.out});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(run.Read(c.prots), prots);
        EXPECT_EQ(run.Read(c.map), map);
        for (const char* suffix : {".args", ".i3i", ".p3i", ".means.bnd"})
            EXPECT_FALSE(testsupport::FileExists(run / (std::string(c.out) + suffix))) << suffix;
    }
    if (!passedOver.empty()) GTEST_SKIP() << "no symbolic link can be made for" << passedOver;
}

// The response file is a text file: a line per option, each ended by a line feed, and on
// Windows by a carriage return and a line feed; tamrill runs it either way.
TEST(QuantizeOutputs, TheResponseFileIsText) {
    ConvertRun run;
    run.Write("a.prots", ProtsBytes(converttest::RandomGaussians(10, 3, 1)));
    run.Write("a.map", converttest::SpreadMap(10, 2));
    ASSERT_EQ(run.Convert({"quantize", "--levels", "4", "a.prots", "a.map", "q"}).status, 0);
#if defined(_WIN32)
    const std::string end = "\r\n";
#else
    const std::string end = "\n";
#endif
    std::string expected = "-nq" + end;
    for (const char* option :
         {"-pq.p3i", "-iq.i3i", "-aq.m3i", "-bq.m4i", "-qq.qpr", "-mq.means.bnd", "-vq.vars.bnd",
          "-cq.lci", "-Oq.full.prots", "-Mq.full.map", "-Pq.full.mapp"}) {
        expected += option + end;
    }
    EXPECT_EQ(run.Read("q.args"), expected);
    EXPECT_EQ(run.TamrillArgs("q").status, 0);
    EXPECT_TRUE(testsupport::FileExists(run / "q.full.prots"));
}

// The longest prefix whose files the response file can name is written: a temporary
// name is as short for it as for any other.
TEST(QuantizeOutputs, TheLongestPrefixIsWritten) {
    ConvertRun run;
    run.Write("a.prots", ProtsBytes(converttest::RandomGaussians(10, 3, 1)));
    run.Write("a.map", converttest::SpreadMap(10, 2));
    const std::string out(239, 'q');
    const RunResult r = run.Convert({"quantize", "--levels", "4", "a.prots", "a.map", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run.TamrillArgs(out).status, 0);
}

// An ending signal while the command reads its inputs ends it with 128 + N and leaves
// nothing behind.
TEST(QuantizeOutputs, ASignalLeavesNoFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "a FIFO holds the command in its read; Windows ends it at once (SIGTERM)";
#else
    ConvertRun run;
    run.Write("a.prots", ProtsBytes(converttest::RandomGaussians(10, 3, 1)));
    run.Write("a.map", converttest::SpreadMap(10, 2));
    ASSERT_EQ(::mkdir((run / "q").c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo((run / "weights").c_str(), 0666), 0);
    testsupport::Running convert(
        {CONVERT, "quantize", "--levels", "4", "--weights", "weights", "a.prots", "a.map", "q/q"},
        run.dir());
    // The write end opens once the command has the pipe open to read it.
    int end = -1;
    for (int tries = 0; end < 0 && tries < 4000; ++tries) {
        end = ::open((run / "weights").c_str(), O_WRONLY | O_NONBLOCK);
        if (end < 0) ::usleep(5000);
    }
    ASSERT_GE(end, 0);
    ::usleep(50000);
    convert.Signal(SIGTERM);
    const RunResult r = convert.Wait();
    ::close(end);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.err, "tamrill-convert: interrupted by signal 15\n");
    EXPECT_TRUE(std::filesystem::is_empty(run / "q"));
#endif
}

// A set written over an older one replaces all of it, and leaves no temporary file.
TEST(QuantizeOutputs, ASetReplacesAnOlderOneWhole) {
    ConvertRun run;
    run.Write("a.prots", ProtsBytes(converttest::RandomGaussians(10, 3, 1)));
    run.Write("a.map", converttest::SpreadMap(10, 2));
    for (const char* suffix :
         {".args", ".lci", ".i3i", ".p3i", ".m3i", ".qpr", ".m4i", ".means.bnd", ".vars.bnd"}) {
        run.Write(std::string("q") + suffix, "old");
    }
    ASSERT_EQ(run.Convert({"quantize", "--levels", "4", "a.prots", "a.map", "q"}).status, 0);
    EXPECT_EQ(run.TamrillArgs("q").status, 0);
    for (const auto& entry : std::filesystem::directory_iterator(run.dir())) {
        if (entry.path().filename() == kFolderLockName) continue;  // Windows's lock of the folder
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

// Map words and counts that would ask for gigabytes are refused as malformed (7) within
// an address space of 2 GB: a reader takes no more than the file holds, and no entry
// makes alloarcs out of nothing.
TEST(QuantizeOutputs, HugeMapWordsAreRefusedWithoutAllocating) {
    if (testsupport::kAddressSanitizer) GTEST_SKIP() << "an address-space cap stops the sanitizer";
    auto words = [](std::vector<uint32_t> values) {
        std::string bytes;
        for (uint32_t v : values) PutInt32(bytes, int32_t(v));
        return bytes;
    };
    struct Case {
        const char* name;
        std::string map;
        std::string level4;  // empty: none given
        const char* message;
    };
    const std::vector<Case> cases = {
        {"EntryInt32Max", words({1, 0x7fffffff}), "", "entry 1 names alloarc 2147483646"},
        {"EntryTwoBillion", words({1, 2000000001}), "", "entry 1 names alloarc 2000000000"},
        {"EntryInt32Min", words({1, 0x80000000}), "", "entry 1 names alloarc -2147483649"},
        {"PlainEntryInt32Max", words({0x7fffffff}), "", "entry 1 names alloarc 2147483647"},
        {"Level4CountInt32Max", words({1, 1}), words({0x7fffffff, 1}),
         "a counted level 4 map of at least 1 entries is needed"},
        {"Level4CountBeyondTheFile", words({1, 1}), words({1000, 1, 2}),
         "a counted level 4 map of at least 1 entries is needed"},
        {"Level4Empty", words({1, 1}), std::string(), "no word"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertRun run;
        run.Write("one.prots", ProtsBytes(converttest::RandomGaussians(1, 3, 1)));
        run.Write("one.map", c.map);
        const bool level4 = !c.level4.empty() || std::string(c.name) == "Level4Empty";
        if (level4) run.Write("l4.map", c.level4);
#if defined(_WIN32)
        // A 32-bit process's address space is the cap here.
        std::vector<std::string> args = {"quantize", "--levels", "4"};
        if (level4) args.insert(args.end(), {"--level4", "l4.map"});
        args.insert(args.end(), {"one.prots", "one.map", "q"});
        const RunResult r = run.Convert(args);
#else
        std::string command =
            "ulimit -v 2000000; exec " + std::string(CONVERT) + " quantize --levels 4";
        if (level4) command += " --level4 l4.map";
        const RunResult r =
            testsupport::Run({"/bin/sh", "-c", command + " one.prots one.map q"}, run.dir());
#endif
        EXPECT_EQ(r.status, 7) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(testsupport::FileExists(run / "q.m4i"));
    }
}

// A failed allocation ends the command with its message and status 1, never an abort:
// a prots file that holds more than the memory allowed.
TEST(QuantizeOutputs, AFailedAllocationSaysOutOfMemory) {
    if (testsupport::kAddressSanitizer) GTEST_SKIP() << "an address-space cap stops the sanitizer";
#if defined(_WIN32)
    GTEST_SKIP() << "the address space is capped by ulimit, POSIX's";
#endif
    ConvertRun run;
    FullSet set;
    set.dims = 1;
    set.means.assign(4000000, -0.5f);
    set.vars.assign(4000000, -1.0f);
    set.priors.assign(4000000, 1.0f);
    run.Write("big.prots", ProtsBytes(set));
    run.Write("big.map", converttest::SpreadMap(4000000, 1));
    const RunResult r = testsupport::Run({"/bin/sh", "-c",
                                          "ulimit -v 100000; exec " + std::string(CONVERT) +
                                              " quantize --levels 4 big.prots big.map q"},
                                         run.dir());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "tamrill-convert: out of memory\n");
    EXPECT_FALSE(testsupport::FileExists(run / "q.args"));
}

}  // namespace
