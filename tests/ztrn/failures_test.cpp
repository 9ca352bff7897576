// Every failure of a run over its inputs: exit status, console line, "error.log" entry,
// and which outputs exist with what bytes, against the expected-output script.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "model_set.h"
#include "runtime/platform.h"
#include "tool_run.h"

namespace ztrntest {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// One way for a run to fail. The test builds a good set, applies change, writes the files, applies
// after, and then expects the run to quit with rc and message.
struct FailureCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores only, as GoogleTest requires.
    const char* name;
    // In the table below, 5 goes with a file that cannot be opened, created or read in full, and 7
    // with contents that were read but are out of range. The cases with 7 expect nothing on
    // standard error.
    int rc;
    const char* message;
    // Standard error: for a file that does not open or read, the line that names it.
    const char* err;
    // Changes to the set before it is written, and to the options.
    std::function<void(ModelSet&, Options&)> change;
    // Changes to the written files.
    std::function<void(const ToolRun&)> after = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter. Without it
// a failing case would be printed as the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// P = 30, A = 6, B = 3, D = 5, L = 8.
ModelSet Small() {
    // The byte counts in the expected messages follow from these numbers. The level 3 map has 30
    // entries of 4 bytes = 120, the index 30 records of 3 bytes = 90, the band files 4 * 5 * 8 =
    // 160 bytes each and the level 4 map 6 * 4 = 24. A change here means changing those messages
    // too.
    return ModelSet::Make(30, 6, 3, 8, 21);
}

// Rewrites a file already written with only its first bytes. This reaches lengths that dropping
// whole elements of the ModelSet cannot, such as 159 of 160 bytes in a file of 4-byte values. A
// file that is already shorter stays as it is, since substr stops at the end.
void Truncate(const ToolRun& run, const char* name, size_t bytes) {
    WriteFile(run / name, ReadFile(run / name).substr(0, bytes));
}

// The cases follow the order in which a run reaches its checks. Where two checks could fail in the
// same round, the data is cut so that both would, and the expected message then shows which of
// them comes first.
const FailureCase kCases[] = {
    // Initialize
    {"RanksControlMissing", 5, "Unable to open *.lci(c) file",
     "tamrill: missing.lci: cannot open: No such file or directory\n",
     [](ModelSet&, Options& o) { o['c'] = "missing.lci"; }},
    {"RanksControlShort", 5, "Unable to open *.lci(c) file",
     "tamrill: ranks.lci: shorter than the counts give: 99 of 100 bytes\n",
     [](ModelSet&, Options&) {}, [](const ToolRun& run) { Truncate(run, kRanks, 99); }},
    {"NegativeCount", 7, "Inconsistent counts in *.lci(c) file (P=30 A=-1 B=3 D=5 L=8)", "",
     [](ModelSet& s, Options&) { s.A() = -1; }},
    {"MoreThanTwentyIndexBytes", 7, "Inconsistent counts in *.lci(c) file (P=30 A=6 B=21 D=5 L=8)",
     "", [](ModelSet& s, Options&) { s.B() = 21; }},
    {"MoreDimensionsThanARecordSets", 7,
     "Inconsistent counts in *.lci(c) file (P=30 A=6 B=3 D=6 L=8)", "",
     [](ModelSet& s, Options&) { s.D() = 6; }},
    {"BandMeansMissing", 5, "Unable to open band means file",
     "tamrill: missing.bnd: cannot open: No such file or directory\n",
     [](ModelSet&, Options& o) { o['m'] = "missing.bnd"; }},
    {"BandMeansShort", 5, "Unable to read band means file",
     "tamrill: means.bnd: shorter than the counts give: 156 of 160 bytes\n",
     [](ModelSet& s, Options&) { s.means.pop_back(); }},
    {"BandVarsMissing", 5, "Unable to open band variance file",
     "tamrill: missing.bnd: cannot open: No such file or directory\n",
     [](ModelSet&, Options& o) { o['v'] = "missing.bnd"; }},
    {"BandVarsShort", 5, "Unable to read band variance file",
     "tamrill: vars.bnd: shorter than the counts give: 159 of 160 bytes\n",
     [](ModelSet&, Options&) {}, [](const ToolRun& run) { Truncate(run, kVars, 4 * 5 * 8 - 1); }},
    {"Level3IndexMissing", 5, "Unable to open *.i3i(c) file",
     "tamrill: missing: cannot open: No such file or directory\n",
     [](ModelSet&, Options& o) { o['i'] = "missing"; }},
    {"Level3MapMissing", 5, "Unable to open *.m3i(c) file",
     "tamrill: missing: cannot open: No such file or directory\n",
     [](ModelSet&, Options& o) { o['a'] = "missing"; }},
    {"QprMapMissing", 5, "Unable to open qpr map file",
     "tamrill: missing: cannot open: No such file or directory\n",
     [](ModelSet&, Options& o) { o['q'] = "missing"; }},
    {"Level3PriorsMissing", 5, "Unable to open *.p3i(c) file",
     "tamrill: missing: cannot open: No such file or directory\n",
     [](ModelSet&, Options& o) { o['p'] = "missing"; }},
    {"OutputProtsNotCreated", 5, "Unable to open output prots file",
     "tamrill: no/such/dir: cannot create: No such file or directory\n",
     [](ModelSet&, Options& o) { o['O'] = "no/such/dir"; }},
    {"OutputMapNotCreated", 5, "Unable to open output map file",
     "tamrill: no/such/dir: cannot create: No such file or directory\n",
     [](ModelSet&, Options& o) { o['M'] = "no/such/dir"; }},
    // Expand_Prots
    {"Level3MapEmpty", 5, "Unable to read map file",
     "tamrill: level3.m3i: shorter than the counts give: 0 of 120 bytes\n",
     [](ModelSet& s, Options&) { s.level3.clear(); }},
    // The map ends at round 10, where the index and priors files end too: the map's
    // read comes first.
    {"Level3MapEndsEarly", 5, "Unable to read map file",
     "tamrill: level3.m3i: shorter than the counts give: 40 of 120 bytes\n",
     [](ModelSet& s, Options&) {
         // Ten entries of 4 bytes are the 40 bytes in the message. The other two files are cut to
         // ten rounds as well, so reading either of them before the map would give a different
         // message.
         s.level3.resize(10);
         s.index.resize(10 * 3);
         s.priors.resize(10);
     }},
    {"CountBeyondTheData", 5, "Unable to read map file",
     "tamrill: level3.m3i: shorter than the counts give: 120 of 8589934588 bytes\n",
     [](ModelSet& s, Options&) { s.P() = std::numeric_limits<int32_t>::max(); }},
    // The range is checked before that prototype's index record is read.
    {"AlloarcAboveRange", 7, "Alloarc from map is > allowed!", "",
     [](ModelSet& s, Options&) {
         // With A = 6 the numbers 0 to 5 are in range, so 6 is the first one too high.
         s.level3[5] = 6;
         // Leaves index records 0 to 4 only. If record 5 were read before the range check, the run
         // would quit with 5 and the index file message instead.
         s.index.resize(5 * 3);
     }},
    {"LastAlloarcThenAboveRange", 7, "Alloarc from map is > allowed!", "",
     [](ModelSet& s, Options&) {
         // 5 is the highest number allowed with A = 6, and the next entry is one above it, so the
         // two sit on either side of the limit.
         s.level3[4] = 5;
         s.level3[5] = 6;
     }},
    {"AlloarcNegative", 7, "Alloarc from map is negative!", "",
     [](ModelSet& s, Options&) {
         // The same cut as for the number above the range: entry 5 is refused while its index
         // record does not exist.
         s.level3[5] = -1;
         s.index.resize(5 * 3);
     }},
    {"CountedMapEntryZero", 7, "Alloarc from map is negative!", "",
     [](ModelSet& s, Options&) {
         // The zero is put in after Counted has rewritten the map, so it is an entry of the
         // counted form that must be refused as negative.
         s.level3 = Counted(s.level3);
         s.level3[8] = 0;
     }},
    {"NoAlloarcs", 7, "Alloarc from map is > allowed!", "",
     [](ModelSet& s, Options&) { s.A() = 0; }},
    {"Level3IndexEndsEarly", 5, "Unable to read index file",
     "tamrill: level3.i3i: shorter than the counts give: 23 of 90 bytes\n",
     [](ModelSet& s, Options&) {
         // Seven whole records and two of the three bytes of the eighth, 23 bytes in all, so the
         // file ends inside a record and not between two.
         s.index.resize(7 * 3 + 2);
         // The priors end at the same round, which shows that the index record is read before the
         // prior.
         s.priors.resize(7);
     }},
    {"LevelAboveRange", 7, "Level from index is > allowed!", "",
     [](ModelSet& s, Options&) {
         // The last of the three bytes of record 7. With L = 8 the levels run from 0 to 7, so 8 is
         // the first one refused.
         s.index[7 * 3 + 2] = 8;
         // No prior is left for record 7, so the level has to be checked before the prior is read
         // for this message to appear.
         s.priors.resize(7);
     }},
    {"NoLevels", 7, "Level from index is > allowed!", "", [](ModelSet& s, Options&) { s.L() = 0; }},
    {"Level3PriorsEndEarly", 5, "Unable to read priors file",
     "tamrill: level3.p3i: shorter than the counts give: 48 of 120 bytes\n",
     [](ModelSet& s, Options&) { s.priors.resize(12); }},
    // Write_Prots
    {"QprMapEmpty", 5, "Unable to read QPR map file",
     "tamrill: qpr.map: shorter than the counts give: 0 of 120 bytes\n",
     [](ModelSet& s, Options&) { s.qpr.clear(); }},
    {"QprMapEndsEarly", 5, "Unable to read QPR map file",
     "tamrill: qpr.map: shorter than the counts give: 80 of 120 bytes\n",
     [](ModelSet& s, Options&) { s.qpr.resize(20); }},
    {"QprAlloarcAboveRange", 7, "Alloarc from QPR map is out of range!", "",
     [](ModelSet& s, Options&) { s.qpr[9] = 6; }},
    {"QprAlloarcNegative", 7, "Alloarc from QPR map is out of range!", "",
     [](ModelSet& s, Options&) {
         // As with the level 3 map, the zero must go in after the conversion to the counted form.
         // Here zero and numbers above the range share one message.
         s.qpr = Counted(s.qpr);
         s.qpr[10] = 0;
     }},
    {"QprNamesAnAlloarcTooOften", 7, "No. of means to store  > no. of means read in!", "",
     [](ModelSet& s, Options&) { s.qpr[25] = s.qpr[0] == s.qpr[25] ? s.qpr[1] : s.qpr[0]; }},
    {"QprNamesAnAlloarcWithoutPrototypes", 7, "No. of means to store  > no. of means read in!", "",
     [](ModelSet& s, Options&) {
         // Replaces the whole set by one with more alloarcs than prototypes. With 20 prototypes
         // for 40 alloarcs, at least 20 alloarcs have none.
         s = ModelSet::Make(20, 40, 2, 4, 22);
         // 39 is the highest number in range with A = 40, so the range check lets it pass and the
         // run fails only when it looks for a mean to store.
         s.qpr[3] = 39;
     }},
    // Write_Maps: the output prots and output map files are complete by then.
    {"Level4MapMissing", 5, "Unable to open *.m4i(c) file",
     "tamrill: missing: cannot open: No such file or directory\n",
     [](ModelSet&, Options& o) { o['b'] = "missing"; }},
    {"OutputMapPNotCreated", 5, "Unable to open output cpmapp file",
     "tamrill: no/such/dir: cannot create: No such file or directory\n",
     [](ModelSet&, Options& o) { o['P'] = "no/such/dir"; }},
    {"Level4MapEmpty", 5, "Unable to read L4 map file",
     "tamrill: level4.m4i: shorter than the counts give: 0 of 24 bytes\n",
     [](ModelSet& s, Options&) { s.level4.clear(); }},
    {"Level4MapEndsEarly", 5, "Unable to read map file",
     "tamrill: level4.m4i: shorter than the counts give: 16 of 24 bytes\n",
     [](ModelSet& s, Options&) { s.level4.resize(4); }},
};

// Carries no state of its own: each case makes its own ToolRun and ModelSet in the test body.
class FailuresTest : public ::testing::TestWithParam<FailureCase> {};

// Runs one row of the table. With reference runs on, the expected-output script first has to
// confirm the row's code and message, and at the end the outputs of the tool are compared as well.
TEST_P(FailuresTest, QuitsLikeTheExpectedRun) {
    const FailureCase& c = GetParam();
    ToolRun run;
    ModelSet set = Small();
    Options options;
    // Must come before Write, since it edits the set in memory, while after works on the files
    // that Write has made.
    c.change(set, options);
    set.Write(run.dir());
    // Most rows leave this null, and calling an empty std::function throws.
    if (c.after) c.after(run);

    if (ReferenceRuns()) {
        const testsupport::RunResult reference = run.Reference(options);
        // Stops the case here if the script disagrees with the table, because the checks on the
        // tool below would then rest on a wrong row.
        ASSERT_EQ(reference.out, "QUIT " + std::to_string(c.rc) + " " + c.message + "\n")
            << reference.err;
    }
    const testsupport::RunResult result = run.Tool(options);
    ExpectQuitReported(run, result, c.rc, c.message);
    EXPECT_EQ(result.err, c.err);
    if (ReferenceRuns()) ExpectSameOutputs(run);
}

// Uses the name field as the suffix, so that one row can be picked with a filter, as in
// Inputs/FailuresTest.QuitsLikeTheExpectedRun/NoLevels.
INSTANTIATE_TEST_SUITE_P(Inputs, FailuresTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the outputs hold at a failure, spelled out for three stages.
TEST(FailureOutputs, HoldWhatWasWrittenBeforeTheQuit) {
    {
        // First stage: the priors end after three entries, while the prototypes are still being
        // read. Both outputs opened at the start exist by then but are empty, and the third has
        // not been created.
        ToolRun run;
        ModelSet s = Small();
        s.priors.resize(3);
        s.Write(run.dir());
        run.Tool();
        EXPECT_EQ(ReadFile(run / "out.prots"), "");
        EXPECT_EQ(ReadFile(run / "out.map"), "");
        EXPECT_FALSE(testsupport::FileExists(run / "out.mapp"));
    }
    {
        ToolRun run;
        ModelSet s = Small();
        // Second stage: entry 9 is the first bad one, since the numbers in range end at 5.
        s.qpr[9] = 6;
        s.Write(run.dir());
        run.Tool();
        // 8 bytes at the front, then one record of 8 * 5 + 4 = 44 bytes for each of the entries 0
        // to 8, which makes 404. The map entries are thus checked one at a time as the records are
        // written, not all beforehand.
        EXPECT_EQ(ReadFile(run / "out.prots").size(), 8u + 9 * (8 * 5 + 4));
        EXPECT_EQ(ReadFile(run / "out.map"), "");
    }
    {
        ToolRun run;
        Small().Write(run.dir());
        // Third stage: the level 4 map is missing, which is noticed only after the first two
        // outputs are complete: 8 + 30 * 44 = 1328 bytes and 4 + 30 * 4 = 124 bytes.
        run.Tool({{'b', "missing"}});
        EXPECT_EQ(ReadFile(run / "out.prots").size(), 8u + 30 * (8 * 5 + 4));
        EXPECT_EQ(ReadFile(run / "out.map").size(), 4u + 30 * 4);
        // The level 4 map is opened before this output is created, so its failure leaves no file
        // behind.
        EXPECT_FALSE(testsupport::FileExists(run / "out.mapp"));
    }
}

// An input that opens but cannot be read (a folder) is named with the system's reason
// on standard error, after the failure the design reports for it.
TEST(FailureLines, AnInputThatDoesNotReadGivesTheSystemsReason) {
    // Option letters with the message expected when that input is a folder. Most differ from the
    // message for a missing file, as the open succeeds and the first read fails. For the ranks
    // control file both failures give the same message, and only the line on standard error tells
    // them apart.
    const std::pair<char, const char*> inputs[] = {
        {'c', "Unable to open *.lci(c) file"},      {'m', "Unable to read band means file"},
        {'v', "Unable to read band variance file"}, {'a', "Unable to read map file"},
        {'i', "Unable to read index file"},         {'p', "Unable to read priors file"},
        {'q', "Unable to read QPR map file"},       {'b', "Unable to read L4 map file"},
    };
    for (const auto& [flag, message] : inputs) {
        SCOPED_TRACE(flag);
        ToolRun run;
        Small().Write(run.dir());
        ASSERT_TRUE(std::filesystem::create_directory(run / "sub"));
        const testsupport::RunResult result = run.Tool({{flag, "sub"}});
        ExpectQuitReported(run, result, 5, message);
        EXPECT_EQ(result.err, "tamrill: sub: cannot read: Is a directory\n");
    }
}

// Symbolic links are made (and links to nothing followed) on POSIX; on Windows making one
// takes a privilege, and a link to nothing is not followed.
#if defined(_WIN32)
constexpr bool kSymbolicLinks = false;
#else
constexpr bool kSymbolicLinks = true;
#endif

// Makes what a case of OutputsApart needs before the run (see its link field); false when
// a step fails.
bool Make(const ToolRun& run, const std::string& steps) {
    namespace fs = std::filesystem;
    // Start of the current step. The text is cut at each " && " and the steps are made from left
    // to right, so a later one may use what an earlier one made.
    size_t at = 0;
    while (at < steps.size()) {
        size_t end = steps.find(" && ", at);
        if (end == std::string::npos) end = steps.size();
        const std::string step = steps.substr(at, end - at);
        // Skips the four characters of " && ". After the last step it is set to the length of the
        // text, which ends the loop.
        at = end == steps.size() ? end : end + 4;
        std::error_code error;
        // Has to be tested before "ln ", which is also a prefix of this form and would make a hard
        // link from a file called "-s".
        if (step.rfind("ln -s ", 0) == 0) {
            // The first blank after the command divides the two names, so the names themselves
            // cannot contain one.
            const size_t blank = step.find(' ', 6);
            // The target is stored as written, not joined to the run's directory. The system
            // resolves it from the folder of the link, and it need not exist, which is how the
            // dangling links are made.
            fs::create_symlink(step.substr(6, blank - 6), run / step.substr(blank + 1), error);
        } else if (step.rfind("ln ", 0) == 0) {
            const size_t blank = step.find(' ', 3);
            // Both names are joined to the run's directory here, because a hard link needs an
            // existing file at once.
            fs::create_hard_link(run / step.substr(3, blank - 3), run / step.substr(blank + 1),
                                 error);
        } else if (step.rfind("mkdir ", 0) == 0) {
            fs::create_directory(run / step.substr(6), error);
        } else if (step.rfind("write ", 0) == 0) {
            const size_t blank = step.find(' ', 6);
            // Everything after the first blank is the text, further blanks included, as in "write
            // speaker.stz Speaker:\n\tNoTag = x\n".
            std::string bytes = step.substr(blank + 1);
            // Turns each backslash followed by n into a line feed. The loop ends because the
            // replacement contains no backslash that could match again.
            for (size_t n; (n = bytes.find("\\n")) != std::string::npos;) bytes.replace(n, 2, "\n");
            if (!WriteFile(run / step.substr(6, blank - 6), bytes)) return false;
        } else {
            // An unknown step counts as a failure, so a misspelt one stops the case rather than
            // letting it run without its files.
            return false;
        }
        // Covers the links and the folder, which report through error. A failed write has already
        // returned above.
        if (error) return false;
    }
    return true;
}

// An output that is another output, an input or another file of the run, by its text,
// through a link or before it exists, is refused right before the output prots file
// would be created: exit 5, the files as they were, no output created or truncated. One
// output given nowhere is still "NA".
TEST(OutputsApart, AnOutputThatIsAnotherOrAnInputIsRefused) {
    struct Case {
        const char* name;
        // Standard error of a refused run: the line that names both files, with TRN for
        // the training directory.
        const char* err;
        // Only the options that the case is about. An empty text stands for an option given
        // nowhere: one such output is named "NA", and several of them clash under that name.
        Options options;
        // Made first: "ln A B", "ln -s A B", "mkdir A" or "write A TEXT" (a file of TEXT,
        // "\n" its line feeds), separated by " && "; or null.
        const char* link;
        // When false, the run must succeed and err is null, as it is not read.
        bool refused;
    };
    // The line on standard error names the refused output first and then the file it clashes with.
    // Where several pairs clash, one line is expected: with all three outputs at "NA" it is the
    // output prots file against the output map file.
    const std::vector<Case> cases = {
        {"ProtsIsTheIndex",
         "level3.i3i: the same file as level3.i3i, the level 3 index file",
         {{'O', kIndex}},
         nullptr,
         true},
        {"MapIsTheRanksFile",
         "ranks.lci: the same file as ranks.lci, the ranks control file",
         {{'M', kRanks}},
         nullptr,
         true},
        {"MapPIsTheLevel4Map",
         "level4.m4i: the same file as level4.m4i, the level 4 map file",
         {{'P', kLevel4}},
         nullptr,
         true},
        {"ProtsIsTheMap",
         "same: the same file as same, the output map file",
         {{'O', "same"}, {'M', "same"}},
         nullptr,
         true},
        {"MapIsMapP",
         "same: the same file as same, the output cpmapp file",
         {{'M', "same"}, {'P', "same"}},
         nullptr,
         true},
        {"HardLinkToTheQprMap",
         "hard: the same file as qpr.map, the QPR map file",
         {{'P', "hard"}},
         "ln qpr.map hard",
         true},
        {"SymbolicLinkToTheMeans",
         "soft: the same file as means.bnd, the band means file",
         {{'M', "soft"}},
         "ln -s means.bnd soft",
         true},
        {"AnotherNameOfTheIndex",
         "./level3.i3i: the same file as level3.i3i, the level 3 index file",
         {{'O', std::string("./") + kIndex}},
         nullptr,
         true},
        {"ThreeGivenNowhere",
         "NA: the same file as NA, the output map file",
         {{'O', ""}, {'M', ""}, {'P', ""}},
         nullptr,
         true},
        {"OneGivenNowhere", nullptr, {{'P', ""}}, nullptr, false},
        // The run's other files.
        {"MapPIsTheResponseFile",
         "run.args: the same file as run.args, the response file",
         {{'0', "run.args"}},
         "write run.args -nrun\\n-plevel3.p3i\\n-ilevel3.i3i\\n-alevel3.m3i\\n-blevel4.m4i\\n"
         "-qqpr.map\\n-mmeans.bnd\\n-vvars.bnd\\n-cranks.lci\\n-Oout.prots\\n-Mout.map\\n"
         "-Prun.args\\n",
         true},
        {"MapPIsTheSpeakerStanzaFile",
         "speaker.stz: the same file as speaker.stz, the speaker stanza file",
         {{'1', "speaker.stz"}, {'P', "speaker.stz"}},
         "write speaker.stz Speaker:\\n\tNoTag = x\\n",
         true},
        {"MapIsTheScriptStanzaFile",
         "./script.stz: the same file as script.stz, the script stanza file",
         {{'2', "script.stz"}, {'M', "./script.stz"}},
         "write script.stz Script:\\n\tNoTag = x\\n",
         true},
        {"ProtsIsTheRunLog",
         "run/run.log: the same file as TRN/run/run.log, the run's log",
         {{'O', "run/run.log"}},
         nullptr,
         true},
        {"MapIsTheStatusFileNotYetMade",
         "run.sta: the same file as TRN/run.sta, the run status file",
         {{'M', "run.sta"}},
         nullptr,
         true},
        {"MapPIsTheStatusFile",
         "./run.sta: the same file as TRN/run.sta, the run status file",
         {{'P', "./run.sta"}},
         "write run.sta Status\\n",
         true},
        {"MapPIsErrorLog",
         "error.log: the same file as error.log, the error log",
         {{'P', "error.log"}},
         nullptr,
         true},
        // Two outputs that name one file not made yet.
        {"NewFileByTwoNames",
         "x.prots: the same file as ./x.prots, the output map file",
         {{'O', "x.prots"}, {'M', "./x.prots"}},
         nullptr,
         true},
        {"NewFileThroughDotDot",
         "sub/y: the same file as sub/../sub/y, the output cpmapp file",
         {{'O', "sub/y"}, {'P', "sub/../sub/y"}},
         "mkdir sub",
         true},
        {"TwoDanglingLinksToOneFile",
         "l1: the same file as l2, the output map file",
         {{'O', "l1"}, {'M', "l2"}},
         "ln -s target l1 && ln -s target l2",
         true},
        {"DanglingLinkToAnotherOutput",
         "x.prots: the same file as l, the output cpmapp file",
         {{'O', "x.prots"}, {'P', "l"}},
         "ln -s x.prots l",
         true},
        {"NewFilesApart", nullptr, {{'O', "x.prots"}, {'M', "sub/x.prots"}}, "mkdir sub", false},
    };
    const std::string message = "Output file is also another output or an input";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run;
        Small().Write(run.dir());
        if (c.link != nullptr) {
            // Skips only the cases with a symbolic link in one of their steps. Those with hard
            // links, folders or written files still run.
            if (!kSymbolicLinks && std::string(c.link).find("ln -s ") != std::string::npos) {
                continue;
            }
            ASSERT_TRUE(Make(run, c.link)) << c.link;
        }
        // The bytes of the files before the run, to show later that a refusal changed none of
        // them. The last three names exist only in the cases that write them, hence the check for
        // existence.
        std::map<std::string, std::string> before;
        for (const char* name :
             {kIndex, kRanks, kLevel4, kQpr, kMeans, "run.args", "speaker.stz", "script.stz"}) {
            if (testsupport::FileExists(run / name)) before[name] = ReadFile(run / name);
        }
        const testsupport::RunResult result = run.Tool(c.options);
        if (!c.refused) {
            EXPECT_EQ(result.status, 0) << result.out;
            // Of the cases that succeed, only the one that leaves P out has this key, and its
            // output must appear as "NA".
            if (c.options.count('P')) {
                EXPECT_TRUE(testsupport::FileExists(run / "NA"));
            }
            continue;
        }
        ExpectQuitReported(run, result, 5, message);
        std::string err = std::string("tamrill: ") + c.err + "\n";
        // TRN occurs only for the run's log and status file, whose paths the program puts together
        // itself.
        if (const size_t trn = err.find("TRN"); trn != std::string::npos) {
            // A path the run makes, in the training directory: its names are separated as
            // the system separates them.
            for (size_t at = trn + 3; err[at] != ','; ++at) {
                // Done before TRN is replaced, and only from TRN up to the comma. The name in
                // front, which is the option's text, keeps its slashes, and so does whatever
                // run.dir() holds.
                if (err[at] == '/') err[at] = platform::kSeparator;
            }
            err.replace(trn, 3, run.dir());
        }
        EXPECT_EQ(result.err, err);
        for (const auto& [name, bytes] : before) EXPECT_EQ(ReadFile(run / name), bytes) << name;
        // The default outputs and the new names the cases use, "target" being what the two
        // dangling links point to. The links themselves are left out, since they were made before
        // the run.
        for (const char* name :
             {"out.prots", "out.map", "out.mapp", "same", "NA", "x.prots", "target", "sub/y"}) {
            EXPECT_FALSE(testsupport::FileExists(run / name)) << name;
        }
        // Matters most for the case that names the log as the output prots file: creating that
        // output would have truncated the log and lost its first line.
        EXPECT_EQ(ReadText(run / "run/run.log").find("Tamrill\n"), 0u) << "the log begins as ever";
    }
}

}  // namespace
}  // namespace ztrntest
