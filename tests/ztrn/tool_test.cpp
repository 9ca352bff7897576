// The tamrill command run as a training script runs it: in a fresh directory, with a
// clean environment, on a small model set made by the project's generator.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

#if defined(_WIN32)
#include "model_set.h"
#endif

namespace {

using testsupport::AsLinuxText;
using testsupport::FileExists;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string ReadFile(const std::string& path) {
    return AsLinuxText(testsupport::ReadFile(path));
}
// A path the tool builds from the default training directory, "./" on POSIX: on Windows
// ".\\" and its names separated by "\\".
std::string BuiltPath(std::string path) {
#if defined(_WIN32)
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
#endif
    return path;
}
RunResult RunText(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::vector<std::string>& env = {}) {
    return AsLinuxText(testsupport::Run(argv, cwd, env));
}

const std::string kDone = "\nStatus:\n\tTrain Pgm State = Done\n";
const std::string kFailed = "\nStatus:\n\tTrain Pgm State = Failed\n";

class ToolRun : public testing::Test {
  protected:
    // A small generated set in set/ and the run directory R/ of the run R.
    void SetUp() override {
        std::filesystem::create_directory(dir_ / "set");
        std::filesystem::create_directory(dir_ / "R");
#if defined(_WIN32)
        // Without the generator in the build, a set of the same counts (D = 5).
        if (std::string(MODELGEN).empty()) {
            ztrntest::ModelSet::Make(60, 7, 3, 5, 11).Write(dir_ / "set");
            return;
        }
#endif
        ASSERT_EQ(testsupport::Run({MODELGEN, "-o", dir_ / "set", "-P", "60", "-A", "7", "-B", "3",
                                    "-L", "5", "-s", "11"},
                                   dir_.path())
                      .status,
                  0);
    }
    // The eleven file options of a complete run, inputs from the generated set.
    static std::vector<std::string> FileArgs() {
        return {"-pset/level3.p3i", "-iset/level3.i3i", "-aset/level3.m3i", "-bset/level4.m4i",
                "-qset/qpr.map",    "-mset/means.bnd",  "-vset/vars.bnd",   "-cset/ranks.lci",
                "-Oout.prots",      "-Mout.map",        "-Pout.mapp"};
    }
    RunResult Tamrill(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), TAMRILL);
        return RunText(args, dir_.path(), env);
    }
    RunResult Normal(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"-nR"};
        for (const std::string& a : FileArgs()) args.push_back(a);
        for (const std::string& a : extra) args.push_back(a);
        return Tamrill(args);
    }
    std::string At(const std::string& name) const {
        return dir_ / name;
    }

    TempDir dir_;
};

TEST_F(ToolRun, NormalRunIsSilentLogsCompletionAndRecordsDone) {
    RunResult r = Normal();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string log = ReadFile(At("R/R.log"));
    EXPECT_EQ(log.rfind("Tamrill\nNormal Completion ", 0), 0u) << log;
    EXPECT_EQ(log.find("Input Parameters"), std::string::npos);
    EXPECT_EQ(ReadFile(At("R.sta")), kDone);
    EXPECT_EQ(ReadFile(At("out.prots")).size(), 8u + 60 * (8 * 5 + 4));
    EXPECT_EQ(ReadFile(At("out.map")).size(), 4u + 60 * 4);
    EXPECT_EQ(ReadFile(At("out.mapp")).size(), 4u + 7 * 4);
    EXPECT_FALSE(FileExists(At("error.log")));
}

TEST_F(ToolRun, FailingRunRecordsFailedAndExitsWithItsCode) {
    RunResult r = Normal({"-qset/missing.map"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "Sequence: SysMgr_Quit\n  Status: Unable to open qpr map file -- RC = 5\n");
    EXPECT_EQ(ReadFile(At("R.sta")), kFailed);  // not overwritten with Done at exit
    std::string errors = ReadFile(At("error.log"));
    EXPECT_NE(errors.find("    Error Condition          Unable to open qpr map file\n"),
              std::string::npos);
    EXPECT_NE(errors.find("    Return Code              5\n"), std::string::npos);
}

TEST_F(ToolRun, StatusFileKeepsItsOtherStanzas) {
    WriteFile(At("R.sta"),
              "# runs\nHistory:\n\tFirst = 1\n\nStatus:\n\tTrain Pgm State = Failed\n");
    EXPECT_EQ(Normal().status, 0);
    EXPECT_EQ(ReadFile(At("R.sta")),
              "# runs\nHistory:\n\tFirst = 1\n\nStatus:\n\tTrain Pgm State = Done\n");
}

TEST_F(ToolRun, StatusFileThatCannotBeUpdatedLeavesTheRunAlone) {
    std::filesystem::create_directory(At("R.sta"));  // a directory: the open for update fails
    RunResult r = Normal();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_directory(At("R.sta")));
    RunResult failing = Normal({"-cset/missing.lci"});
    EXPECT_EQ(failing.status, 5);
}

TEST_F(ToolRun, MissingRunDirectoryLogsToTheConsole) {
    std::vector<std::string> args = {"-nS"};
    for (const std::string& a : FileArgs()) args.push_back(a);
    RunResult r = Tamrill(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("    Logfile: changed logging to console []\n\n"
                          "    Logfile: Unable to open logging file [" +
                              BuiltPath(".//S/S.log") + "]\n\n",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("Normal Completion"), std::string::npos);
    EXPECT_EQ(ReadFile(At("S.sta")), kDone);
}

TEST_F(ToolRun, TrainingDirectoryComesFromTheEnvironmentOrTheSettingsStore) {
    std::filesystem::create_directories(At("trn/R"));
    std::vector<std::string> args = {TAMRILL, "-nR"};
    for (const std::string& a : FileArgs()) args.push_back(a);
    RunResult r = RunText(args, dir_.path(), {"SPCH_TRN=" + At("trn")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(At("trn/R.sta")), kDone);
    EXPECT_EQ(ReadFile(At("trn/R/R.log")).rfind("Tamrill\n", 0), 0u);
#if defined(_WIN32)
    // The status file and the log are text on disk: every line feed after a carriage
    // return.
    for (const std::string& name : {At("trn/R.sta"), At("trn/R/R.log")}) {
        const std::string raw = testsupport::ReadFile(name);
        EXPECT_EQ(testsupport::TextOf(raw).find("<LF without CR>"), std::string::npos) << name;
        EXPECT_NE(raw.find("\r\n"), std::string::npos) << name;
    }
    // The registry's value answers over the environment, and once it is gone the
    // environment does again.
    std::filesystem::create_directories(At("other/R"));
    {
        const testsupport::TrainInRegistry registry(At("other"));
        ASSERT_TRUE(registry.ok());
        r = RunText(args, dir_.path(), {"SPCH_TRN=" + At("trn")});
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(At("other/R.sta")), kDone);
    EXPECT_EQ(ReadFile(At("other/R/R.log")).rfind("Tamrill\n", 0), 0u);
    std::filesystem::remove(At("trn/R.sta"));
    r = RunText(args, dir_.path(), {"SPCH_TRN=" + At("trn")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(At("trn/R.sta")), kDone);
#else
    const std::string key = At("store/SOFTWARE/Qel/Kelvarine/Engine/Directories");
    std::filesystem::create_directories(key);
    std::filesystem::create_directories(At("other/R"));
    WriteFile(key + "/Train", At("other") + "\n");
    r = RunText(args, dir_.path(), {"SPCH_TRN=" + At("trn"), "SPCH_REGISTRY=" + At("store")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(At("other/R.sta")), kDone);
#endif
}

// Help: the banner on standard output and exit status 1, through the ordinary exit, so
// the completion hook records "Done" under the blank run name.
TEST_F(ToolRun, HelpPrintsTheBannerAndExitsWithOne) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-h"}, {"?"}, {"-nR", "-?x"}, {"-0resp.txt", "-h"}};
    WriteFile(At("resp.txt"), "-nR\n");
    for (const std::vector<std::string>& args : cases) {
        std::filesystem::remove(At(" .sta"));
        RunResult r = Tamrill(args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_EQ(r.out.rfind("\nKelvarine Tamrill, version ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("Qel"), std::string::npos);
        EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
        EXPECT_FALSE(FileExists(At("out.prots")));
        EXPECT_EQ(ReadFile(At(" .sta")), kDone);
    }
}

// --help and --version, the first of them on the command line: the usage or the version
// on standard output, exit 0, and nothing opened, created or recorded (no status file,
// no "error.log", no log), whatever else the command line holds.
TEST_F(ToolRun, HelpAndVersionAnswerAndRecordNothing) {
    struct Case {
        std::vector<std::string> args;
        bool help;
    };
    const std::vector<Case> cases = {
        {{"--help"}, true},
        {{"--version"}, false},
        {{"-nR", "-pnone", "--help", "-Oout.prots"}, true},
        {{"-nR", "--version", "--help"}, false},
        {{"-0resp.txt", "--help", "--version"}, true},
        {{"-h", "--version"}, false},
    };
    WriteFile(At("resp.txt"), "-nR\n");
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = Tamrill(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (c.help) {
            EXPECT_EQ(r.out.rfind("usage: tamrill [-0RESPONSE_FILE] [OPTION]...\n"
                                  "Expands decoder-style acoustic prototypes",
                                  0),
                      0u)
                << r.out;
            for (const char* line :
                 {"\n  -p  L3 Priors File           [Level 3 Priors File]\n",
                  "\n  -c  Configuration File       [Ranks Control File]\n",
                  "\n  -O  Output Prots File\n", "\n-0FILE as the first argument",
                  "\n-1FILE, -2FILE: a speaker and a script stanza file", "\n$ in a value: "}) {
                EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
            }
        } else {
            EXPECT_EQ(r.out.rfind("tamrill ", 0), 0u) << r.out;
            EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
        }
        EXPECT_EQ(listing(), before);
    }
}

// An answer that standard output cannot take (a full device): 12 and the reason on
// standard error, and still nothing recorded.
TEST_F(ToolRun, HelpAndVersionIntoAFullDeviceSayWhy) {
#if defined(_WIN32)
    GTEST_SKIP() << "standard output on a full device is set up by a POSIX shell";
#else
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    for (const char* flag : {"--help", "--version"}) {
        SCOPED_TRACE(flag);
        const RunResult r = testsupport::Run(
            {"/bin/sh", "-c", std::string("exec \"$0\" ") + flag + " > /dev/full", TAMRILL},
            dir_.path(), {"SPCH_TRN=" + dir_.path()});
        EXPECT_EQ(r.status, 12);
        EXPECT_EQ(r.err, "tamrill: standard output: cannot write: No space left on device\n");
        EXPECT_FALSE(testsupport::FileExists(At("error.log")));
    }
#endif
}

// A mistake on the command line is named on standard error, the run otherwise as ever:
// a response file that does not open, an argument that is no option (with the option
// likely meant after a flag alone). Standard output, the log and the status are those
// of the same run without the line.
TEST_F(ToolRun, MistakesOnTheCommandLineAreNamed) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {"MisspelledResponseFile",
         {"-0frist.rsp"},
         "tamrill: response file frist.rsp: No such file or directory; the command line is "
         "used\n"},
        {"ResponseFileIsAFolder",
         {"-0set"},
         "tamrill: response file set: Is a directory; the command line is used\n"},
        {"BlankBeforeAValue",
         {"-p", "set/level3.p3i"},
         "tamrill: set/level3.p3i: not an option, ignored; did you mean -pset/level3.p3i?\n"},
        {"NoSuchOption", {"-xfoo"}, "tamrill: -xfoo: not an option, ignored\n"},
        {"MisspelledHelp", {"--hlep"}, "tamrill: --hlep: not an option, ignored\n"},
        {"AWordAlone", {"out.prots"}, "tamrill: out.prots: not an option, ignored\n"},
        {"Options", {"-1", "-2", "-p"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        if (args[0].rfind("-0", 0) != 0) args.insert(args.begin(), "-nR");
        const RunResult r = Tamrill(args);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        // The same run without the mistake shows and exits the same (a response file that
        // does not open is its own run: the command line is used).
        if (args[0].rfind("-0", 0) == 0) continue;
        std::vector<std::string> clean;
        for (const std::string& a : args) {
            if (a[0] == '-' && a.size() >= 2 && a != "-xfoo" && a != "--hlep") clean.push_back(a);
        }
        const RunResult without = Tamrill(clean);
        EXPECT_EQ(r.status, without.status);
        EXPECT_EQ(r.out, without.out);
        // What follows the line is the run's own (a console log where the run has no
        // folder), as long as without it: only the times may differ.
        EXPECT_EQ(r.err.size() - std::strlen(c.err), without.err.size()) << r.err;
    }
}

TEST_F(ToolRun, ResponseFileReplacesTheCommandLine) {
    // Three lines, CR LF line ends, a trailing blank kept in a value, a last line
    // without a line feed; arguments after the response file are not used.
    std::string lines = "-nR\r\n-pset/level3.p3i\r\n-Oout.prots \r\n";
    for (const std::string& a : FileArgs()) {
        if (a.rfind("-p", 0) != 0 && a.rfind("-O", 0) != 0) lines += a + "\n";
    }
    lines.pop_back();
    WriteFile(At("resp.txt"), lines);
    RunResult r = Tamrill({"-0resp.txt", "-Oignored.prots"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(FileExists(At("out.prots ")));
#if !defined(_WIN32)  // Windows drops a blank that ends a file's name: the same file
    EXPECT_FALSE(FileExists(At("out.prots")));
#endif
    EXPECT_FALSE(FileExists(At("ignored.prots")));
    EXPECT_EQ(ReadFile(At("R.sta")), kDone);
}

TEST_F(ToolRun, LongResponseLineIsCutIntoPiecesOf254) {
    // A line of 254 characters gives a piece of 254 and an empty argument; a longer one
    // continues in a piece of its own, which here is an option of its own.
    std::string name(252, 'x');
    std::string lines = "-O" + name + "\n-P" + std::string(252, 'y') + "-Mcut.map\n";
    for (const std::string& a : FileArgs()) {
        if (a.rfind("-O", 0) != 0 && a.rfind("-M", 0) != 0 && a.rfind("-P", 0) != 0)
            lines += a + "\n";
    }
    WriteFile(At("resp.txt"), "-nR\n" + lines);
    RunResult r = Tamrill({"-0resp.txt"});
    EXPECT_EQ(r.status, 0) << r.out;
    // Named from the run's folder: a whole path of such a name can pass what the helpers
    // take on Windows (MAX_PATH).
    testsupport::ScopedCwd inRun(dir_.path());
    ASSERT_TRUE(inRun.ok());
    EXPECT_TRUE(FileExists(name));
    EXPECT_TRUE(FileExists(std::string(252, 'y')));
    EXPECT_TRUE(FileExists("cut.map"));
}

TEST_F(ToolRun, MissingResponseFileLeavesTheCommandLineInUse) {
    std::vector<std::string> args = {"-0nothere.txt", "-nR"};
    for (const std::string& a : FileArgs()) args.push_back(a);
    RunResult r = Tamrill(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(At("R.sta")), kDone);
}

TEST_F(ToolRun, DollarReferencesShapeThePathsOfTheOutputs) {
#if defined(_WIN32)
    GTEST_SKIP() << "$SPCH_RW comes from the settings store, which stands in for the registry "
                    "on POSIX";
#endif
    std::filesystem::create_directories(At("trn/R"));
    std::filesystem::create_directories(At("store/SOFTWARE/Qel/Kelvarine/Engine/Directories"));
    WriteFile(At("store/SOFTWARE/Qel/Kelvarine/Engine/Directories/Users"), At("users"));
    std::filesystem::create_directories(At("users"));
    // -b is given nowhere: its value is "NA", so the level 4 map is read from "NA".
    std::filesystem::copy_file(At("set/level4.m4i"), At("NA"));
    std::vector<std::string> args = {TAMRILL,
                                     "-nR",
                                     "-pset/level3.p3i",
                                     "-iset/level3.i3i",
                                     "-aset/level3.m3i",
                                     "-qset/qpr.map",
                                     "-mset/means.bnd",
                                     "-vset/vars.bnd",
                                     "-cset/ranks.lci",
                                     "-O$spch_trn/$n.prots",  // environment, then an option
                                     "-M$SPCH_RW/a$$b$",      // store; "$$" and a final "$"
                                     "-Px$P$b"};              // itself once, then "NA"
    RunResult r =
        RunText(args, dir_.path(), {"SPCH_TRN=" + At("trn"), "SPCH_REGISTRY=" + At("store")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(FileExists(At("trn/R.prots")));
    EXPECT_TRUE(FileExists(At("users/a$$b$")));
    EXPECT_TRUE(FileExists(At("xx$P$bNA")));
    EXPECT_EQ(ReadFile(At("trn/R.sta")), kDone);
}

TEST_F(ToolRun, StanzaDefaultsFillMissingOptionsInTheirOrder) {
    // The speaker file gives the priors and index paths (and a wrong qpr map that the
    // command line overrides); the script file gives the rest; a tag in the speaker
    // file's Script stanza is not looked at.
    WriteFile(
        At("spk.stz"),
        "Speaker:\n\tLevel 3 Priors File = set/level3.p3i\n\tLevel 3 Index File = set/level3.i3i\n"
        "\tQuant Map File = set/wrong.map\n\nScript:\n\tLevel 3 Map File = set/wrong.m3i\n");
    WriteFile(At("scr.stz"),
              "Script:\n\tVersion Name = R\n\tLevel 3 Priors File = set/wrong.p3i\n"
              "\tLevel 3 Map File = set/level3.m3i\n\tLevel 4 Map File = set/level4.m4i\n"
              "\tBand Means File = set/means.bnd\n\tBand Variance File = set/vars.bnd\n"
              "\tRanks Control File = set/ranks.lci\n");
    RunResult r = Tamrill(
        {"-2scr.stz", "-1spk.stz", "-qset/qpr.map", "-Oout.prots", "-Mout.map", "-Pout.mapp"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Using scr.stz as Script Stanza\nUsing spk.stz as Speaker Stanza\n");
    EXPECT_EQ(ReadFile(At("R.sta")), kDone);
    EXPECT_EQ(ReadFile(At("out.prots")).size(), 8u + 60 * 44);
}

TEST_F(ToolRun, UnusableStanzaFileEndsWithOneHundred) {
    WriteFile(At("bad.stz"), "no name line\n");
    struct Case {
        std::string arg;
        std::string out;
        std::string entry;
    };
    const Case cases[] = {
        {"-1missing.stz",
         "Using missing.stz as Speaker Stanza\nERROR: Unable to open speaker stanza file "
         "missing.stz\n",
         "    ERROR: Unable to open speaker stanza file missing.stz\n"},
        {"-2bad.stz",
         "Using bad.stz as Script Stanza\nERROR: Unable to open script stanza file bad.stz\n",
         "    ERROR: Unable to open script stanza file bad.stz\n"},
        {"-1", "Using  as Speaker Stanza\nERROR: Unable to open speaker stanza file \n",
         "    ERROR: Unable to open speaker stanza file \n"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(At("error.log"));
        std::filesystem::remove(At(" .sta"));
        RunResult r = Tamrill({"-nR", c.arg});
        EXPECT_EQ(r.status, 100) << c.arg;
        EXPECT_EQ(r.out, c.out);
        std::string errors = ReadFile(At("error.log"));
        EXPECT_EQ(errors.rfind("\ntamrill  ===================================  [", 0), 0u)
            << errors;
        EXPECT_EQ(errors.substr(errors.size() - c.entry.size()), c.entry);
        EXPECT_EQ(ReadFile(At(" .sta")), kDone);  // the hook, before the identity was set
        EXPECT_FALSE(FileExists(At("out.prots")));
    }
}

TEST_F(ToolRun, OptionsGivenNowhereAreNA) {
    // Without -n the run is named "NA"; outputs given nowhere are written to "NA" too,
    // and an input given nowhere fails to open with its stage's message.
    RunResult r = Tamrill({"-cset/ranks.lci"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "Sequence: SysMgr_Quit\n  Status: Unable to open band means file -- RC = 5\n");
    EXPECT_EQ(ReadFile(At("NA.sta")), kFailed);
    EXPECT_NE(
        r.err.find("Logfile: Unable to open logging file [" + BuiltPath(".//NA/NA.log") + "]"),
        std::string::npos);
}

}  // namespace
