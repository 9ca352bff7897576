// tamrill-dump check over sound and broken model sets: each planted fault is named with
// its numbers, several faults are all listed, and a check leaves no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "dump_run.h"

namespace {

using dumptest::Dump;
using dumptest::InputOptions;
using dumptest::Snapshot;
using testsupport::RunResult;
using testsupport::WriteFile;
using ztrntest::ModelSet;

// A set of 10 prototypes over 4 alloarcs, B = 3 (D = 5), L = 4, plain maps, the QPR
// map sorted by alloarc.
ModelSet Sound() {
    return ModelSet::Make(10, 4, 3, 4, 21, ztrntest::QprOrder::Sorted);
}

class Check : public ::testing::Test {
  protected:
    RunResult CheckSet(const ModelSet& set, std::vector<std::string> extra = {}) {
        set.Write(dir_.path());
        return CheckHere(extra);
    }
    // The set's inputs and extra; the run's outputs too unless extra names one.
    RunResult CheckHere(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"check"};
        for (const std::string& option : InputOptions()) args.push_back(option);
        args.insert(args.end(), extra.begin(), extra.end());
        if (std::none_of(extra.begin(), extra.end(), [](const std::string& option) {
                return option.rfind("-O", 0) == 0 || option.rfind("-M", 0) == 0 ||
                       option.rfind("-P", 0) == 0;
            })) {
            args.insert(args.end(), {"-Oout.prots", "-Mout.map", "-Pout.mapp"});
        }
        return Dump(dir_.path(), args);
    }
    testsupport::TempDir dir_;
};

TEST_F(Check, SoundSetsPass) {
    RunResult r = CheckSet(Sound());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "0 inconsistencies found\n");

    ModelSet counted = ModelSet::Make(50, 7, 20, 256, 4);
    counted.level3 = ztrntest::Counted(counted.level3);
    counted.level4 = ztrntest::Counted(counted.level4);
    counted.index.push_back(0);  // extra bytes after the counted content are no fault
    r = CheckSet(counted, {"-nrun", "-Oout.prots", "-Mout.map", "-Pout.mapp"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "0 inconsistencies found\n");
}

struct Fault {
    const char* name;
    std::function<void(ModelSet&)> plant;
    const char* line;
};

void PrintTo(const Fault& fault, std::ostream* os) {
    *os << fault.name;
}

class PlantedFault : public Check, public ::testing::WithParamInterface<Fault> {};

TEST_P(PlantedFault, IsNamedWithItsNumbers) {
    ModelSet set = Sound();
    GetParam().plant(set);
    const RunResult r = CheckSet(set);
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string(GetParam().line) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" found\n"), std::string::npos);
}

const Fault kFaults[] = {
    {"NegativeCount", [](ModelSet& s) { s.A() = -2; },
     "ranks control file: A = -2, allowed 0 or more"},
    {"TooManyIndexBytes",
     [](ModelSet& s) {
         s.B() = 21;
         s.index.resize(10 * 21);
     },
     "ranks control file: B = 21, allowed 0 ... 20"},
    {"MoreDimensionsThanARecordSets", [](ModelSet& s) { s.D() = 6; },
     "ranks control file: D = 6 with B = 3, allowed 0 ... 5 (2 x B - 1)"},
    {"NoLevels", [](ModelSet& s) { s.L() = 0; },
     "ranks control file: L = 0 with P = 10, allowed 1 or more"},
    {"ShortBandMeans", [](ModelSet& s) { s.means.pop_back(); },
     "band means file: 76 bytes, D x L = 5 x 4 float32 need 80"},
    {"ShortBandVars", [](ModelSet& s) { s.vars.resize(3); },
     "band variance file: 12 bytes, D x L = 5 x 4 float32 need 80"},
    {"ShortIndex", [](ModelSet& s) { s.index.resize(29); },
     "level 3 index file: 29 bytes, P x B = 10 x 3 bytes need 30"},
    {"ShortPriors", [](ModelSet& s) { s.priors.resize(9); },
     "level 3 priors file: 36 bytes, P = 10 float32 need 40"},
    {"ShortPlainLevel3Map", [](ModelSet& s) { s.level3.resize(9); },
     "level 3 map: 36 bytes, P = 10 entries of the plain form need 40"},
    {"ShortCountedQprMap",
     [](ModelSet& s) {
         s.qpr = ztrntest::Counted(s.qpr);
         s.qpr.pop_back();
     },
     "QPR map: 40 bytes, the count and P = 10 entries of the counted form need 44"},
    {"EmptyLevel4Map", [](ModelSet& s) { s.level4.clear(); },
     "level 4 map: 0 bytes, a map needs at least one word (4 bytes)"},
    {"LevelOfLOrMore", [](ModelSet& s) { s.index[3 * 7 + 2] = 4; },
     "level 3 index file: record 7 byte 2 (offset 23): level 4, allowed 0 ... 3"},
    {"Level3AlloarcTooLarge",
     [](ModelSet& s) {
         s.level3[8] = 4;
         s.qpr[8] = 4;
     },
     "level 3 map: entry 8 (word 8): alloarc 4, allowed 0 ... 3"},
    {"Level3AlloarcNegative",
     [](ModelSet& s) {
         s.level3 = ztrntest::Counted(s.level3);
         s.level3[5] = 0;
     },
     "level 3 map: entry 4 (word 5): alloarc -1, allowed 0 ... 3"},
    {"QprAlloarcOutOfRange", [](ModelSet& s) { s.qpr[9] = 1000; },
     "QPR map: entry 9 (word 9): alloarc 1000, allowed 0 ... 3"},
    {"HugeAlloarcCount", [](ModelSet& s) { s.A() = INT32_MAX; },
     "level 4 map: 16 bytes, A = 2147483647 entries of the plain form need 8589934588"},
    {"QprNamesAnAlloarcTooOften", [](ModelSet& s) { s.qpr[0] = s.qpr[9]; },
     "alloarc 3: the level 3 map names it 1 time, the QPR map 2 times"},
};

INSTANTIATE_TEST_SUITE_P(Faults, PlantedFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A count far beyond the files costs no memory of its size: info still sums the set up,
// and exits 7 for the map that holds fewer entries than the count.
TEST_F(Check, HugeCountsAreSummedUp) {
    ModelSet set = Sound();
    set.A() = INT32_MAX;
    set.Write(dir_.path());
    std::vector<std::string> args = {"info"};
    for (const std::string& option : InputOptions()) args.push_back(option);
    const RunResult r = Dump(dir_.path(), args);
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.err,
              "tamrill-dump: level4.m4i: 16 bytes, A = 2147483647 entries of the plain form "
              "need 8589934588\n");
    EXPECT_NE(r.out.find("prototypes per alloarc: min 0 median 0 max "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(", without any 2147483643\n"), std::string::npos) << r.out;
}

// The ranks control file cut to 60 bytes: nothing else can be sized.
TEST_F(Check, ShortRanksHeaderEndsTheCheck) {
    Sound().Write(dir_.path());
    ASSERT_TRUE(WriteFile(dir_ / ztrntest::kRanks, std::string(60, '\0')));
    const RunResult r = CheckHere();
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "ranks control file: 60 bytes, the header needs 100\n1 inconsistency found\n");
}

// Several faults in one set are all listed, in the order of the checks, and counted.
TEST_F(Check, EveryFaultOfASetIsListed) {
    ModelSet set = Sound();
    const int32_t moved = set.qpr[9];
    set.qpr[9] = set.qpr[0];  // alloarc set.qpr[0] once more, alloarc moved once less
    set.index[0] = 9;
    set.index[29] = 200;
    set.vars.pop_back();
    set.level3[2] = 7;
    const RunResult r = CheckSet(set);
    EXPECT_EQ(r.status, 7);
    const std::string expected =
        "band variance file: 76 bytes, D x L = 5 x 4 float32 need 80\n"
        "level 3 index file: record 0 byte 0 (offset 0): level 9, allowed 0 ... 3\n"
        "level 3 index file: record 9 byte 2 (offset 29): level 200, allowed 0 ... 3\n"
        "level 3 map: entry 2 (word 2): alloarc 7, allowed 0 ... 3\n";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    // The level 3 map's entry 2 no longer names its alloarc; the QPR map still does.
    const std::string tail = r.out.substr(expected.size());
    EXPECT_NE(tail.find("alloarc " + std::to_string(moved) + ": "), std::string::npos) << tail;
    const size_t lines = size_t(std::count(r.out.begin(), r.out.end(), '\n'));
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
              std::to_string(lines - 1) + " inconsistencies found\n");
}

// Inputs given nowhere ("NA") and inputs that do not open come first, with their
// flags and stanza tags, an input given nowhere once; then nothing else is checked and
// the exit status is 5.
TEST_F(Check, InputsGivenNowhereOrMissingComeFirst) {
    Sound().Write(dir_.path());
    const RunResult r = Dump(
        dir_.path(), {"check", "-pnone.p3i", std::string("-i") + ztrntest::kIndex,
                      std::string("-a") + ztrntest::kLevel3, std::string("-b") + ztrntest::kLevel4,
                      std::string("-q") + ztrntest::kQpr, std::string("-m") + ztrntest::kMeans,
                      "-v.", "-Oout.prots"});
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    EXPECT_EQ(r.out,
              "-c Configuration File: given nowhere (flag -c, stanza tag \"Ranks Control "
              "File\"); its value is NA\n"
              "-p L3 Priors File: none.p3i: cannot open: No such file or directory\n"
              "-v Band Variance File: .: cannot read: Is a directory\n"
              "3 of the 8 inputs cannot be read; nothing else checked\n");
}

// What a user's slip leaves in a set: band tables swapped (stored variances that are
// not positive), an output named as an input or as another output (tamrill refuses to
// write over them), each named with its options and paths and counted.
TEST_F(Check, SlipsOfTheCallAreNamed) {
    struct Case {
        const char* name;
        bool swapBands;
        std::vector<std::string> extra;
        std::vector<std::string> lines;  // each found whole in the output
    };
    const std::vector<Case> cases = {
        {"SwappedBandTables",
         true,
         {},
         {"band variance file: ", " stored variances are not positive (first: dimension 0 level ",
          "); the band means and band variance files may be swapped\n", "1 inconsistency found\n"}},
        {"OutputIsTheIndex",
         false,
         {"-Olevel3.i3i", "-Mout.map", "-Pout.mapp"},
         {"-O Output Prots File: level3.i3i is also -i L3 Index File (level3.i3i); tamrill "
          "refuses to write an output over another or over an input\n",
          "1 inconsistency found\n"}},
        {"TwoOutputsAlike",
         false,
         {"-Oout", "-Mout"},
         {"-O Output Prots File: out is also -M Output Map File; tamrill refuses",
          "1 inconsistency found\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelSet set = Sound();
        if (c.swapBands) std::swap(set.means, set.vars);
        const RunResult r = CheckSet(set, c.extra);
        EXPECT_EQ(r.status, 7) << r.out << r.err;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
}

// Outputs given nowhere all name "NA": the tool refuses two or three of them as an output
// over another (exit 5), and check names each such pair; one output given nowhere is
// written to "NA".
TEST(CheckOutputs, OutputsGivenNowhereClashAsTheToolFindsThem) {
    const std::string refuses =
        "; tamrill refuses to write an output over another or over an input\n";
    const struct {
        const char* name;
        ztrntest::Options left;  // the outputs left off
        std::string out;
        int tool;
    } cases[] = {
        {"NoneGiven",
         {{'O', ""}, {'M', ""}, {'P', ""}},
         "-O Output Prots File: NA is also -M Output Map File" + refuses +
             "-O Output Prots File: NA is also -P Output Map P File" + refuses +
             "-M Output Map File: NA is also -P Output Map P File" + refuses +
             "3 inconsistencies found\n",
         5},
        {"TwoGivenNowhere",
         {{'O', ""}, {'P', ""}},
         "-O Output Prots File: NA is also -P Output Map P File" + refuses +
             "1 inconsistency found\n",
         5},
        {"OneGivenNowhere", {{'M', ""}}, "0 inconsistencies found\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ztrntest::ToolRun run;
        Sound().Write(run.dir());
        std::vector<std::string> args = {"check"};
        for (const std::string& option : InputOptions()) args.push_back(option);
        for (const char flag : {'O', 'M', 'P'}) {
            if (c.left.count(flag) == 0) args.push_back(std::string("-") + flag + "out." + flag);
        }
        const RunResult r = Dump(run.dir(), args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.tool == 0 ? 0 : 7) << r.err;
        EXPECT_EQ(run.Tool(c.left).status, c.tool);
    }
}

// An output that is another file of the tool's run (a file the options came from, the
// run's log, its run status file, "error.log") is an inconsistency, as the tool refuses
// it (exit 5); the files are found as the tool finds them, under SPCH_TRN.
TEST(CheckOutputs, AnOutputOverAFileOfTheRunIsFoundAsTheToolFindsIt) {
    const struct {
        const char* name;
        ztrntest::Options options;
        const char* stanza;  // a stanza file to write first, or null
        const char* line;
    } cases[] = {
        {"SpeakerStanzaFile",
         {{'1', "speaker.stz"}, {'P', "speaker.stz"}},
         "speaker.stz",
         "-P Output Map P File: speaker.stz is also a file the options were read from "
         "(speaker.stz)"},
        {"RunLog",
         {{'O', "run/run.log"}},
         nullptr,
         "-O Output Prots File: run/run.log is also "
         "the run's log"},
        {"RunStatusFile",
         {{'M', "./run.sta"}},
         nullptr,
         "-M Output Map File: ./run.sta is also the run status file"},
        {"ErrorLog",
         {{'P', "error.log"}},
         nullptr,
         "-P Output Map P File: error.log is also the shared error log (error.log)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ztrntest::ToolRun run;
        Sound().Write(run.dir());
        if (c.stanza != nullptr) {
            ASSERT_TRUE(WriteFile(run / c.stanza, "Speaker:\n\tNoTag = x\n"));
        }
        std::vector<std::string> args = {"check", "-nrun"};
        for (const std::string& option : InputOptions()) args.push_back(option);
        ztrntest::Options outputs = {{'O', "out.prots"}, {'M', "out.map"}, {'P', "out.mapp"}};
        for (const auto& [flag, value] : c.options) outputs[flag] = value;
        for (const auto& [flag, value] : outputs) args.push_back(std::string("-") + flag + value);
        const RunResult r = Dump(run.dir(), args, {"SPCH_TRN=" + run.dir()});
        EXPECT_EQ(r.status, 7) << r.out << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_EQ(run.Tool(c.options).status, 5);
    }
}

// The options resolve as the tool resolves them: a response file, a speaker stanza
// file's defaults and "$" references. A check writes nothing: no output, no run log, no
// run status file, no "error.log", also when it fails or shows help.
TEST_F(Check, ResolvesTheToolsOptionsAndLeavesNoFile) {
    ModelSet set = Sound();
    set.qpr[0] = 3;
    set.Write(dir_.path());
    ASSERT_TRUE(WriteFile(dir_ / "speaker.stz",
                          "Speaker:\n\tLevel 3 Index File = level3.i3i\n"
                          "\tQuant Map File = qpr.map\n\tBand Means File = means.bnd\n"));
    ASSERT_TRUE(WriteFile(dir_ / "check.rsp",
                          "-nrun\n-1speaker.stz\n-plevel3.p3i\n-alevel3.m3i\n"
                          "-b$SPCH_SET/level4.m4i\n-vvars.bnd\n-c$n.lci\n-Oout.prots\n"
                          "-Mout.map\n-Pout.mapp\n"));
    ASSERT_TRUE(WriteFile(dir_ / "run.lci", testsupport::ReadFile(dir_ / ztrntest::kRanks)));
    const std::string before = Snapshot(dir_.path());
    const std::vector<std::string> env = {"SPCH_SET=" + dir_.path()};
    RunResult r = Dump(dir_.path(), {"check", "-0check.rsp"}, env);
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_NE(r.out.find("Using speaker.stz as Speaker Stanza\n"), std::string::npos);
    EXPECT_NE(r.out.find("alloarc 3: the level 3 map names it"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 24), "2 inconsistencies found\n");
    EXPECT_EQ(Snapshot(dir_.path()), before);

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"check", "-h"}, {"check", "-1missing.stz", "-nrun"}, {"check", "-nrun"}, {"check"}}) {
        r = Dump(dir_.path(), args, env);
        EXPECT_EQ(Snapshot(dir_.path()), before) << args.back();
    }
    r = Dump(dir_.path(), {"check", "-1missing.stz"});
    EXPECT_EQ(r.status, 100);
    EXPECT_NE(r.out.find("ERROR: Unable to open speaker stanza file missing.stz\n"),
              std::string::npos);
}

}  // namespace
