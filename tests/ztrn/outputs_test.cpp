// Byte-exact outputs of successful runs, against the expected-output script.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "model_set.h"
#include "tool_run.h"

namespace ztrntest {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Runs the tool on whole model sets and checks its three outputs, byte for byte where the
// expected-output script can be run. For a table case, the test body builds the set, writes it,
// lets the case alter the files on disk, then runs the script and the tool in the same directory.
// The output sizes are worked out from the set in memory, so its P, A and D must still describe
// the run after such changes. Separate tests feed output maps back as inputs, check one record
// against hand-worked values and run sets made by the generator.
struct OutputCase {
    const char* name;
    // Held as a function so that a set is built only when its test runs, not when the table is
    // initialised.
    std::function<ModelSet()> make;
    // Changes to the written files, if any.
    std::function<void(const ToolRun&)> after = nullptr;
};

// GoogleTest finds this by argument type and prints the case's name in its messages; without it
// the struct would be shown as raw bytes.
void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

ModelSet Basic(QprOrder order = QprOrder::Shuffled) {
    return ModelSet::Make(300, 17, 20, 256, 1, order);
}

// Names become test names through the suite's name generator, so they must be unique and made of
// letters, digits or underscores.
const OutputCase kCases[] = {
    {"PlainMapsShuffledQpr", [] { return Basic(); }},
    {"QprInLevel3Order", [] { return Basic(QprOrder::Level3); }},
    {"QprSortedByAlloarc", [] { return Basic(QprOrder::Sorted); }},
    {"CountedMaps",
     [] {
         ModelSet s = Basic();
         s.level3 = Counted(s.level3);
         s.qpr = Counted(s.qpr);
         s.level4 = Counted(s.level4);
         return s;
     }},
    {"CountedLevel3PlainQprCountedLevel4",
     [] {
         // The QPR map stays plain between two counted maps, so the form has to be told for each
         // map separately.
         ModelSet s = Basic();
         s.level3 = Counted(s.level3);
         s.level4 = Counted(s.level4);
         return s;
     }},
    // A plain level 3 map whose first entry is P reads as counted: words 1..P are its
    // 1-based entries, the spare last word included.
    {"PlainLevel3MapBeginningWithP",
     [] {
         ModelSet s = ModelSet::Make(3, 5, 2, 4, 2);
         // P is 3, so the words after the first give alloarcs 0, 1 and 3. The QPR map names the
         // same three; its first word is 1, so it is plain. Read as plain, the level 3 map would
         // give 3, 1, 2 and the two would disagree.
         s.level3 = {3, 1, 2, 4};
         s.qpr = {1, 0, 3};
         return s;
     }},
    {"PlainLevel4MapBeginningWithA",
     [] {
         ModelSet s = ModelSet::Make(40, 5, 3, 8, 3);
         // A is 5, so 10 to 14 are the five 1-based entries. A plain reading would take 5, 10, 11,
         // 12, 13 and give an out.mapp of the same size, so only the byte comparison tells the two
         // apart.
         s.level4 = {5, 10, 11, 12, 13, 14};
         return s;
     }},
    {"NoPrototypes",
     [] {
         ModelSet s = ModelSet::Make(0, 3, 2, 4, 4);
         // With P = 0 there are no entries to use: 7 would be out of range for A = 3, yet the run
         // must succeed. The QPR map's 0 equals P, which makes it a counted map of nothing.
         s.level3 = {7};
         s.qpr = {0};
         return s;
     }},
    {"NoPrototypesCountsNotChecked",
     [] {
         ModelSet s = ModelSet::Make(0, 2, 2, 2, 5);
         s.B() = 25;
         // 100 is more than the 2B - 1 = 49 dimensions that 25 index bytes set. The tables still
         // need D x L = 100 x 2 = 200 values each to agree with the header.
         s.D() = 100;
         s.means.assign(200, 1.5f);
         s.vars.assign(200, 2.0f);
         s.level3 = {0};
         s.qpr = {5};
         return s;
     }},
    {"OneIndexByte", [] { return ModelSet::Make(200, 9, 1, 16, 6); }},
    {"OneLevel", [] { return ModelSet::Make(50, 4, 6, 1, 7); }},
    // The tables hold D rows: only D dimensions are expanded and written.
    {"FewerDimensionsThanARecordSets",
     [] {
         ModelSet s = ModelSet::Make(120, 6, 5, 10, 8);
         s.D() = 4;
         // Row d starts at d x L, so cutting the tables to 4 x 10 values keeps the first four of
         // the nine rows whole.
         s.means.resize(40);
         s.vars.resize(40);
         return s;
     }},
    {"OddDimensionsFewerThanARecordSets",
     [] {
         ModelSet s = ModelSet::Make(90, 7, 6, 12, 17);
         s.D() = 7;
         s.means.resize(7 * 12);
         s.vars.resize(7 * 12);
         return s;
     }},
    // Levels beyond 255 cannot be named by an index byte.
    {"MoreLevelsThanAByteNames", [] { return ModelSet::Make(80, 5, 4, 300, 18); }},
    {"ExtremePriors",
     [] {
         ModelSet s = ModelSet::Make(12, 3, 4, 8, 9);
         const float inf = std::numeric_limits<float>::infinity();
         // One value for each of the 12 prototypes; a change to this list must keep its length
         // equal to P.
         s.priors = {-inf,
                     std::nanf(""),
                     178.0f,
                     -208.0f,
                     inf,
                     177.4f,
                     -207.9f,
                     0.0f,
                     -0.0f,
                     std::numeric_limits<float>::max(),
                     std::numeric_limits<float>::denorm_min(),
                     -1.0f};
         return s;
     }},
    {"ZeroAndOddVariances",
     [] {
         ModelSet s = ModelSet::Make(60, 5, 3, 4, 10);
         // L is 4, so each row holds one value at every level, and every prototype meets all five
         // rows whichever levels its index bytes name.
         for (int l = 0; l < 4; ++l) {
             s.vars[0 * 4 + l] = 0.0f;
             s.vars[1 * 4 + l] = -0.0f;
             s.vars[2 * 4 + l] = std::numeric_limits<float>::denorm_min();
             s.means[3 * 4 + l] = std::numeric_limits<float>::denorm_min();
             s.vars[3 * 4 + l] = std::numeric_limits<float>::infinity();
             s.vars[4 * 4 + l] = std::nanf("");
         }
         return s;
     }},
    // NaNs of both signs, quiet and signalling, with payloads; infinities, denormals,
    // signed zeros and extremes, in every table cell and prior, in runs long enough for
    // vectorised loops and their tails: the bytes must not depend on the build.
    {"NaNsInfinitiesDenormalsAndSignedZeros",
     [] {
         ModelSet s = ModelSet::Make(97, 7, 4, 23, 17);
         // Kept as bit patterns because the sign and payload of a NaN must reach the file exactly.
         const uint32_t special[] = {0x7fc00000, 0xffc00000, 0x7f800001, 0xff800001, 0x7fa5a5a5,
                                     0xffb00001, 0x7f800000, 0xff800000, 0x00000001, 0x80000001,
                                     0x00000000, 0x80000000, 0x7f7fffff, 0xff7fffff, 0x00800000,
                                     0x3f800000, 0xc0600000, 0x42fe0000, 0xc2fe0000};
         const size_t n = std::size(special);
         // The steps 1, 7 and 5 share no factor with the 19 patterns, so means, vars and priors
         // each go through the whole list before repeating, paired differently: cell 0 takes
         // patterns 0 and 3, prior 0 takes pattern 1.
         for (size_t t = 0; t < s.means.size(); ++t) {
             s.means[t] = std::bit_cast<float>(special[t % n]);
             s.vars[t] = std::bit_cast<float>(special[(t * 7 + 3) % n]);
         }
         for (size_t j = 0; j < s.priors.size(); ++j) {
             s.priors[j] = std::bit_cast<float>(special[(j * 5 + 1) % n]);
         }
         return s;
     }},
    {"ExtraBytesAfterEveryInput", [] { return Basic(); },
     [](const ToolRun& run) {
         // 57 is not a multiple of 4, so the word files no longer end on a whole word; how much is
         // read must follow from the header's counts, not from the file's length.
         for (const char* name : {kRanks, kMeans, kVars, kIndex, kLevel3, kPriors, kQpr, kLevel4}) {
             WriteFile(run / name, ReadFile(run / name) + std::string(57, '\x07'));
         }
     }},
    {"UnusedAlloarcsAndTheLast",
     [] {
         ModelSet s = ModelSet::Make(20, 40, 2, 4, 11);
         // 39 is the last alloarc of 40, and 20 prototypes leave at least 20 alloarcs without any.
         // Copying the map to the QPR map keeps both naming each alloarc equally often.
         s.level3[7] = 39;
         s.qpr = s.level3;
         return s;
     }},
    {"LargestLevel4Entries",
     [] {
         ModelSet s = ModelSet::Make(10, 3, 2, 4, 12);
         s.level4 = {std::numeric_limits<int32_t>::max(), -1, std::numeric_limits<int32_t>::min()};
         return s;
     }},
    // More output than one write buffer holds.
    {"SeveralBuffersOfOutput", [] { return ModelSet::Make(5000, 50, 20, 256, 13); }},
    // More prototypes in one alloarc than a 16-bit counter holds.
    {"AlloarcBeyondSixteenBits", [] { return ModelSet::Make(40000, 1, 1, 2, 14); }},
};

class OutputsTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputsTest, MatchExpectedBytes) {
    const OutputCase& c = GetParam();
    ToolRun run;
    ModelSet set = c.make();
    set.Write(run.dir());
    // Done before either run, so that the script and the tool read the same altered files.
    if (c.after) c.after(run);

    if (ReferenceRuns()) {
        const testsupport::RunResult reference = run.Reference();
        // Stops here if the script itself does not accept the set, as there would be nothing valid
        // to compare with.
        ASSERT_EQ(reference.out, "DONE\n") << reference.err;
    }
    const testsupport::RunResult result = run.Tool();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    if (ReferenceRuns()) ExpectSameOutputs(run);
    const size_t P = size_t(set.P()), D = size_t(set.D());
    // An 8-byte header, then P records of D means, D vars and a prior, 4 bytes each: for Basic(),
    // 8 + 4 x 300 x 79 = 94808. These size checks hold even where the script is not run.
    EXPECT_EQ(ReadFile(run / "out.prots").size(), 8 + 4 * P * (2 * D + 1));
    EXPECT_EQ(ReadFile(run / "out.map").size(), 4 + 4 * P);
    EXPECT_EQ(ReadFile(run / "out.mapp").size(), 4 + 4 * size_t(set.A()));
}

INSTANTIATE_TEST_SUITE_P(Sets, OutputsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Feeding the written maps back as input maps gives the same outputs.
TEST(OutputMaps, ReadBackAsInputsGiveTheSameRun) {
    ToolRun run;
    ModelSet::Make(150, 12, 4, 16, 15).Write(run.dir());
    ASSERT_EQ(run.Tool().status, 0);
    // Read into memory now, because the second run writes to the same names.
    const std::string prots = ReadFile(run / "out.prots"), map = ReadFile(run / "out.map"),
                      mapp = ReadFile(run / "out.mapp");
    // The output map goes in as the QPR map; the level 3 map stays as it was.
    WriteFile(run / kQpr, map);
    WriteFile(run / kLevel4, mapp);
    ASSERT_EQ(run.Tool().status, 0);
    EXPECT_TRUE(ReadFile(run / "out.prots") == prots);
    EXPECT_TRUE(ReadFile(run / "out.map") == map);
    EXPECT_TRUE(ReadFile(run / "out.mapp") == mapp);
}

// The worked example: B = 3, L = 4, record 2, 0, 3 uses table positions 2, 4, 8, 15, 19.
TEST(Expansion, WorkedExampleTablePositions) {
    ToolRun run;
    ModelSet s = ModelSet::Make(1, 1, 3, 4, 16);
    for (size_t t = 0; t < s.means.size(); ++t) {
        // Each mean is its own table position, so an expanded value shows which cell it came from.
        // The vars are all alike and show only the conversion, 0.5 to -2.
        s.means[t] = float(t);
        s.vars[t] = 0.5f;
    }
    s.index = {2, 0, 3};
    s.priors = {-std::numeric_limits<float>::infinity()};
    s.Write(run.dir());
    ASSERT_EQ(run.Tool().status, 0);
    const std::string prots = ReadFile(run / "out.prots");
    // Must hold before the copy below, which would otherwise read past the end of a short file.
    ASSERT_EQ(prots.size(), 8u + 4 * 11);
    float record[11];
    std::memcpy(record, prots.data() + 8, sizeof record);
    // Positions 2, 4, 8, 15 and 19 times -0.5. Byte 0 picks the level of row 0, byte 1 of rows 1
    // and 2, byte 2 of rows 3 and 4: the last is 4 x 4 + 3 = 19.
    const float means[] = {-1.0f, -2.0f, -4.0f, -7.5f, -9.5f};
    for (int d = 0; d < 5; ++d) {
        EXPECT_EQ(record[d], means[d]) << d;
        EXPECT_EQ(record[5 + d], -2.0f) << d;
    }
    EXPECT_EQ(record[10], 0.0f);
    // -0.0f compares equal to 0.0f, so the sign needs its own check: a prior of minus infinity
    // must come out as positive zero.
    EXPECT_FALSE(std::signbit(record[10]));
}

}  // namespace
}  // namespace ztrntest

namespace ztrntest {
namespace {

// Sets made by the generator, in each map form and QPR order it offers.
class GeneratedSetTest : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(GeneratedSetTest, MatchExpectedBytes) {
    const auto& [form, order] = GetParam();
    if (std::string(ZTRN_MODELGEN).empty()) GTEST_SKIP() << "no tamrill-modelgen in this build";
    ToolRun run;
    // The generator writes straight into the run's directory, where the tool and the script then
    // find the files.
    const testsupport::RunResult made =
        testsupport::Run({ZTRN_MODELGEN, "-o", run.dir(), "-P", "400", "-A", "30", "-B", "20", "-L",
                          "256", "-s", "5", "-f", form, "-q", order},
                         run.dir());
    ASSERT_EQ(made.status, 0) << made.err;
    if (ReferenceRuns()) {
        ASSERT_EQ(run.Reference().out, "DONE\n");
    }
    EXPECT_EQ(run.Tool().status, 0);
    if (ReferenceRuns()) ExpectSameOutputs(run);
}

// Two forms by three orders give six tests, with names such as plain_level3.
INSTANTIATE_TEST_SUITE_P(Generator, GeneratedSetTest,
                         ::testing::Combine(::testing::Values("plain", "counted"),
                                            ::testing::Values("level3", "sorted", "shuffled")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param);
                         });

}  // namespace
}  // namespace ztrntest
