// The outputs of real runs read back through tamrill-dump: every value exactly, in its
// text and in its JSON (read by Python's json module), non-finite ones included.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "dump_run.h"

namespace {

using dumptest::Dump;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;
using ztrntest::ModelSet;
using ztrntest::ToolRun;

constexpr float kInf = std::numeric_limits<float>::infinity();

#if defined(_WIN32)
constexpr const char* kNoPython =
    "the JSON is read back by the host's Python, which a Windows program cannot run";
#endif

float Bits(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

struct SetCase {
    const char* name;
    int32_t P, A, B, L;
    bool counted;
    bool special;  // plant non-finite, zero and extreme values
};

void PrintTo(const SetCase& c, std::ostream* os) {
    *os << c.name;
}

// A set whose outputs hold NaNs of both signs, both infinities, both zeros, the
// weight 0 and the smallest and largest magnitudes.
void PlantSpecialValues(ModelSet& set) {
    set.priors[0] = -kInf;              // weight 0
    set.priors[1] = Bits(0xFFA00001u);  // a negative NaN with a payload
    set.priors[2] = 400.0f;             // weight +inf
    set.priors[3] = -250.0f;            // weight rounds to 0
    set.priors[4] = -200.0f;            // a subnormal weight
    set.means[0] = Bits(0x7F800003u);   // a signalling NaN: quieted
    set.means[1] = 0.0f;                // mean -0
    set.means[2] = -Bits(0x00000001u);  // the smallest subnormal
    set.vars[1] = 0.0f;                 // var -inf
    set.vars[2] = -0.0f;                // var +inf
    set.vars[3] = 3.0e38f;              // a subnormal var
    set.means[3] = std::numeric_limits<float>::max();
}

class RoundTrip : public ::testing::TestWithParam<SetCase> {
  protected:
    void SetUp() override {
        const SetCase& c = GetParam();
        set_ = ModelSet::Make(c.P, c.A, c.B, c.L, 11);
        if (c.special) PlantSpecialValues(set_);
        if (c.counted) {
            set_.level3 = ztrntest::Counted(set_.level3);
            set_.qpr = ztrntest::Counted(set_.qpr);
        }
        dumptest::RunTool(run_, set_);
        prots_ = ReadFile(run_ / "out.prots");
    }

    // Python reads the JSON that args print and compares it with file.
    void ExpectJsonMatches(const std::vector<std::string>& args, const std::string& kind,
                           const std::string& file, const std::string& count = "") {
#if defined(_WIN32)
        GTEST_SKIP() << kNoPython;
#endif
        const RunResult r = Dump(run_.dir(), args);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(WriteFile(run_ / "dump.json", r.out));
        std::vector<std::string> argv = {ZTRN_PYTHON, JSON_MATCHES, kind, "dump.json", file};
        if (!count.empty()) argv.push_back(count);
        const RunResult check = testsupport::Run(argv, run_.dir());
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(check.out, "ok\n");
    }

    ToolRun run_;
    ModelSet set_;
    std::string prots_;
};

TEST_P(RoundTrip, JsonGivesBackEveryValueOfThePrototsFile) {
    ExpectJsonMatches({"prots", "--json", "out.prots"}, "prots", "out.prots");
}

// The text of a prots file reads back with strtof to the bits of prots, a line per
// record; a NaN as "nan" or "-nan" with its sign.
void ExpectTextMatches(const std::string& text, const std::string& prots) {
    int32_t P, D;
    std::memcpy(&P, prots.data(), 4);
    std::memcpy(&D, prots.data() + 4, 4);
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "P " + std::to_string(P) + " D " + std::to_string(D));
    const uint64_t R = 8 * uint64_t(D) + 4;
    int32_t j = 0;
    for (; std::getline(lines, line); ++j) {
        ASSERT_LT(j, P);
        std::istringstream words(line);
        std::string position, label, value;
        words >> position;
        EXPECT_EQ(position, std::to_string(j));
        // Prior first, then the means, then the vars.
        std::vector<std::pair<std::string, uint64_t>> order = {{"prior", 8 * uint64_t(D)}};
        for (int32_t d = 0; d < D; ++d) order.push_back({d ? "" : "means", 4 * uint64_t(d)});
        for (int32_t d = 0; d < D; ++d) order.push_back({d ? "" : "vars", 4 * uint64_t(D + d)});
        for (const auto& [name, offset] : order) {
            if (!name.empty()) {
                words >> label;
                ASSERT_EQ(label, name) << line;
            }
            words >> value;
            float stored;
            std::memcpy(&stored, prots.data() + 8 + j * R + offset, 4);
            const float read = std::strtof(value.c_str(), nullptr);
            if (std::isnan(stored)) {
                EXPECT_EQ(value, std::signbit(stored) ? "-nan" : "nan");
            } else {
                EXPECT_EQ(std::bit_cast<uint32_t>(read), std::bit_cast<uint32_t>(stored))
                    << value << " in record " << j;
            }
        }
        EXPECT_FALSE(words >> value) << "more than 2D + 1 values in record " << j;
    }
    EXPECT_EQ(j, P);
}

TEST_P(RoundTrip, TextGivesBackEveryValueOfThePrototsFile) {
    const RunResult r = Dump(run_.dir(), {"prots", "out.prots"});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectTextMatches(r.out, prots_);
    if (GetParam().special) {
        // The planted values reached the output.
        for (const char* value : {" -nan ", " nan ", " inf ", " -inf ", " -0 ", "prior 0 "}) {
            EXPECT_NE(r.out.find(value), std::string::npos) << value;
        }
    }
}

// Beyond what runs give: both signs of every exponent with the smallest, largest and
// other mantissas, NaNs with payloads included, through the text and the JSON.
TEST(FloatSweep, EveryExponentReadsBack) {
    std::vector<uint32_t> bits;
    for (uint32_t sign : {0u, 0x80000000u}) {
        for (uint32_t exponent = 0; exponent < 256; ++exponent) {
            for (uint32_t mantissa : {0u, 1u, 0x2AAAABu, 0x7FFFFFu}) {
                bits.push_back(sign | exponent << 23 | mantissa);
            }
        }
    }
    const int32_t D = int32_t(bits.size() / 2) - 1;  // 2D + 1 values in one record
    bits.resize(size_t(2 * D + 1));
    std::string prots(8, '\0');
    const int32_t header[2] = {1, D};
    std::memcpy(prots.data(), header, 8);
    prots += std::string(reinterpret_cast<const char*>(bits.data()), bits.size() * 4);
    testsupport::TempDir dir;
    ASSERT_TRUE(WriteFile(dir / "sweep.prots", prots));

    RunResult r = Dump(dir.path(), {"prots", "sweep.prots"});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectTextMatches(r.out, prots);
#if defined(_WIN32)
    GTEST_SKIP() << kNoPython;
#endif
    r = Dump(dir.path(), {"prots", "--json", "sweep.prots"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(WriteFile(dir / "sweep.json", r.out));
    const RunResult check = testsupport::Run(
        {ZTRN_PYTHON, JSON_MATCHES, "prots", "sweep.json", "sweep.prots"}, dir.path());
    EXPECT_EQ(check.out, "ok\n") << check.err;
}

TEST_P(RoundTrip, MapsAndRanksGiveBackTheirEntriesAndWords) {
    const std::string P = std::to_string(set_.P()), A = std::to_string(set_.A());
    ExpectJsonMatches({"map", "--json", "out.map", P}, "map", "out.map", P);
    ExpectJsonMatches({"map", "--json", "out.mapp", A}, "map", "out.mapp", A);
    ExpectJsonMatches({"map", "--json", ztrntest::kLevel3, P}, "map", ztrntest::kLevel3, P);
    ExpectJsonMatches({"map", "--json", ztrntest::kQpr, P}, "map", ztrntest::kQpr, P);
    ExpectJsonMatches({"ranks", "--json", ztrntest::kRanks}, "ranks", ztrntest::kRanks);
}

INSTANTIATE_TEST_SUITE_P(Sets, RoundTrip,
                         ::testing::Values(SetCase{"Small", 40, 6, 3, 8, false, false},
                                           SetCase{"Special", 60, 7, 4, 16, true, true},
                                           SetCase{"Wide", 300, 25, 20, 256, false, true},
                                           SetCase{"OneDimension", 9, 2, 1, 3, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class Dumps : public ::testing::Test {
  protected:
    void SetUp() override {
        set_ = ModelSet::Make(12, 3, 2, 4, 5);
        dumptest::RunTool(run_, set_);
    }
    ToolRun run_;
    ModelSet set_;
};

// --first and --count pick records by position; a range past the end is cut at P.
TEST_F(Dumps, RangeOfRecords) {
    RunResult r = Dump(run_.dir(), {"prots", "--first", "4", "--count", "3", "out.prots"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> firsts;
    while (std::getline(lines, line)) firsts.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(firsts, (std::vector<std::string>{"P", "4", "5", "6"}));

    r = Dump(run_.dir(), {"prots", "--first", "10", "--count", "5", "--json", "out.prots"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"P\": 12, \"D\": 3, \"prototypes\": [\n{\"means\": [", 0), 0u);
    size_t records = 0;
    for (size_t at = 0; (at = r.out.find("\"prior\"", at)) != std::string::npos; ++at) ++records;
    EXPECT_EQ(records, 2u);
}

// A prots file cut short (as a run that quit in Write_Prots leaves it) shows the
// records it holds and says how many are missing, with exit 7.
TEST_F(Dumps, CutPrototsFileShowsWhatItHolds) {
    const std::string whole = ReadFile(run_ / "out.prots");
    ASSERT_TRUE(WriteFile(run_ / "cut.prots", whole.substr(0, 8 + 5 * 28 + 10)));
    const RunResult r = Dump(run_.dir(), {"prots", "cut.prots"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;
    EXPECT_NE(r.err.find("cut.prots: holds 5 of its 12 records"), std::string::npos) << r.err;
}

// The forms of a map: plain entries as they stand, counted ones less one; a map short
// of entries shows those it has, with exit 7; one without a word is refused.
TEST_F(Dumps, MapFormsAndShortMaps) {
    ASSERT_TRUE(WriteFile(run_ / "plain.map", ztrntest::Bytes(std::vector<int32_t>{0, 1, 1})));
    RunResult r = Dump(run_.dir(), {"map", "plain.map", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "plain map of 3 entries\n0 0\n1 1\n2 1\n");
    ASSERT_TRUE(WriteFile(run_ / "counted.map", ztrntest::Bytes(std::vector<int32_t>{3, 1, 2, 2})));
    r = Dump(run_.dir(), {"map", "counted.map", "3", "--json"});
    EXPECT_EQ(r.out, "{\"counted\": true, \"entries\": [0, 1, 1]}\n");
    r = Dump(run_.dir(), {"map", "counted.map", "4"});  // its first word is not 4: plain
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "plain map of 4 entries\n0 3\n1 1\n2 2\n3 2\n");
    r = Dump(run_.dir(), {"map", "counted.map", "5"});
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.err.find("counted.map: holds 4 of its 5 entries"), std::string::npos) << r.err;
    ASSERT_TRUE(WriteFile(run_ / "empty.map", ""));
    r = Dump(run_.dir(), {"map", "empty.map", "0"});
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.err.find("no word"), std::string::npos) << r.err;
}

// Without N a map's form and count come from the file itself; with an N that the file's
// size disagrees with, what was read is shown and the disagreement reported (exit 7).
TEST_F(Dumps, MapCountFromTheFileOrAWrongOne) {
    std::vector<int32_t> entries(1000);
    for (int32_t j = 0; j < 1000; ++j) entries[size_t(j)] = 1 + j % 7;
    ASSERT_TRUE(WriteFile(run_ / "big.map", ztrntest::Bytes(ztrntest::Counted(entries))));
    ASSERT_TRUE(WriteFile(run_ / "plain.map", ztrntest::Bytes(std::vector<int32_t>{0, 1, 1})));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // the first line
        const char* err;
    };
    const std::vector<Case> cases = {
        {{"map", "big.map"}, 0, "counted map of 1000 entries\n", ""},
        {{"map", "plain.map"}, 0, "plain map of 3 entries\n", ""},
        {{"map", "big.map", "1000"}, 0, "counted map of 1000 entries\n", ""},
        {{"map", "big.map", "500"},
         7,
         "plain map of 500 entries\n",
         "tamrill-dump: big.map: 4004 bytes, where the plain form of 500 entries makes 2000; "
         "its first word counts the 1000 entries after it: leave out the count\n"},
        {{"map", "plain.map", "2"},
         7,
         "plain map of 2 entries\n",
         "tamrill-dump: plain.map: 12 bytes, where the plain form of 2 entries makes 8\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = Dump(run_.dir(), c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.out);
        EXPECT_EQ(r.err, c.err);
    }
    const RunResult r = Dump(run_.dir(), {"map", "big.map"});
    EXPECT_NE(r.out.find("\n999 6\n"), std::string::npos) << r.out.substr(r.out.size() - 20);
}

TEST_F(Dumps, RanksNamesTheFiveCounts) {
    const RunResult r = Dump(run_.dir(), {"ranks", ztrntest::kRanks});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("word  4          12  P, prototypes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("word 13           3  A, alloarcs\n"), std::string::npos);
    EXPECT_NE(r.out.find("word 20           4  L, levels\n"), std::string::npos);
    ASSERT_TRUE(WriteFile(run_ / "short.lci", std::string(99, '\0')));
    EXPECT_EQ(Dump(run_.dir(), {"ranks", "short.lci"}).status, 7);
}

// info sums up the set and the run's output.
TEST_F(Dumps, InfoOfASetAndOfItsOutput) {
    std::vector<std::string> args = {"info"};
    for (const std::string& option : dumptest::InputOptions()) args.push_back(option);
    RunResult r = Dump(run_.dir(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("counts P 12 A 3 B 2 D 3 L 4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("level 3 index file            24 bytes, needs 24"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("prototypes per alloarc: min "), std::string::npos);

    // With --json standard output holds the JSON alone, also with a stanza file.
    ASSERT_TRUE(WriteFile(run_ / "speaker.stz", "Speaker:\n\tBand Means File = means.bnd\n"));
    args = {"info", "--json", "-1speaker.stz"};
    for (const std::string& option : dumptest::InputOptions()) {
        if (option.rfind("-m", 0) != 0) args.push_back(option);
    }
    r = Dump(run_.dir(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"counts\": {\"P\": 12, \"A\": 3, \"B\": 2, \"D\": 3, \"L\": 4}", 0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("{\"flag\": \"-m\", \"path\": \"means.bnd\", \"bytes\": 48"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "Using speaker.stz as Speaker Stanza\n");

    r = Dump(run_.dir(), {"info", "out.prots", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"P\": 12, \"D\": 3, \"records\": 12, \"bytes\": 344,", 0), 0u)
        << r.out;
}

}  // namespace
