// The system manager seen from outside: a probe program runs in a child process in a
// fresh directory, and the tests read its exit status, console lines and files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::OnDisk;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kStars(72, '*');
const std::string kDone = OnDisk("\nStatus:\n\tTrain Pgm State = Done\n");

// The text with every asctime text replaced by "ASCTIME" and every 20-character date
// text by "DATE", so that it can be compared exactly.
std::string MaskTimes(const std::string& text) {
    static const std::regex asctime(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})");
    static const std::regex date(R"([A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})");
    return std::regex_replace(std::regex_replace(text, asctime, "ASCTIME"), date, "DATE");
}

class SysMgrRun : public testing::Test {
  protected:
    // Runs the probe in the temporary directory with the default training directory,
    // where the run R logs to R/R.log.
    RunResult Probe(std::vector<std::string> args, bool makeRunDir = true) {
        std::error_code ignored;
        if (makeRunDir) std::filesystem::create_directory(dir_ / "R", ignored);
        args.insert(args.begin(), SYSMGR_PROBE);
        return testsupport::Run(args, dir_.path());
    }
    std::string RunLog() const { return ReadFile(dir_ / "R/R.log"); }
    std::string RunStatus(const char* run = "R") const {
        return ReadFile(dir_ / (std::string(run) + ".sta"));
    }

    TempDir dir_;
};

TEST_F(SysMgrRun, QuitShowsLogsAndExitsWithTheMagnitudeOfTheCode) {
    RunResult r = Probe({"quit", "-5", "Unable to read map file"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out,
              OnDisk("Sequence: SysMgr_Quit\n  Status: Unable to read map file -- RC = -5\n"));
    const std::string severe = "\nSEVERE ERROR " + std::string(44, '-') + " [DATE]\n";
    const std::string expected =
        "Probe\n"
        "Quitting - Error Detected " +
        std::string(31, '-') +
        " [DATE]\n"
        "    Started                  ASCTIME\n"
        "    Finished                 ASCTIME\n"
        "\n" +
        kStars + "\n" + severe + "    Error Condition          Unable to read map file\n" + severe +
        "    Return Code              5\n" + kStars + "\n";
    EXPECT_EQ(MaskTimes(RunLog()), OnDisk(expected));
    // Both severe entries reach "error.log"; the default directory's log path begins
    // with a dot, so the log name is empty.
    const std::string entry = "\n  " + std::string(35, '=') + "  [DATE]\n";
    EXPECT_EQ(MaskTimes(ReadFile(dir_ / "error.log")),
              OnDisk(entry + "    Error Condition          Unable to read map file\n" + entry +
                     "    Return Code              5\n"));
}

TEST_F(SysMgrRun, QuitCodeIsTakenAsSixteenBits) {
    RunResult r = Probe({"quit", "65548", "wrapped"});  // 65548 = 0x1000C
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.out, OnDisk("Sequence: SysMgr_Quit\n  Status: wrapped -- RC = 12\n"));
}

TEST_F(SysMgrRun, CompleteTwiceLogsTheCompletionOnce) {
    RunResult r = Probe({"complete-twice"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(MaskTimes(RunLog()), OnDisk("Probe\n"
                                          "Normal Completion " +
                                          std::string(39, '-') +
                                          " [DATE]\n"
                                          "    Started                  ASCTIME\n"
                                          "    Finished                 ASCTIME\n\n"));
}

TEST_F(SysMgrRun, AtExitTheLogIsClosedBeforeTheCompletionHookRuns) {
    // Without a completion from the program the hook runs at exit; it finds the log
    // closed and writes nothing into it.
    RunResult r = Probe({"return"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(RunLog(), OnDisk("Probe\n"));
    EXPECT_EQ(r.err, "");
    // It still records the end of the run.
    EXPECT_EQ(RunStatus(), kDone);
}

TEST_F(SysMgrRun, QuitRecordsFailedAndTheHookDoesNotOverwriteIt) {
    EXPECT_EQ(Probe({"quit", "7", "bad"}).status, 7);
    EXPECT_EQ(RunStatus(), OnDisk("\nStatus:\n\tTrain Pgm State = Failed\n"));
}

TEST_F(SysMgrRun, ProcessEndingBeforeTheIdentityRecordsDoneUnderABlankName) {
    EXPECT_EQ(Probe({"exit-early"}).status, 0);
    EXPECT_EQ(RunStatus(" "), kDone);
}

TEST_F(SysMgrRun, StatusUpdateKeepsOtherStanzasAndReplacesTheState) {
    testsupport::WriteFile(dir_ / "R.sta",
                           "Other:\n\tx = 1\n\nStatus:\n\tTrain Pgm State = Failed\n");
    EXPECT_EQ(Probe({"complete-twice"}).status, 0);
    EXPECT_EQ(RunStatus(), OnDisk("Other:\n\tx = 1\n\nStatus:\n\tTrain Pgm State = Done\n"));
}

TEST_F(SysMgrRun, StatusFileThatCannotBeUpdatedChangesNothing) {
    // Not a stanza file: the open for update fails, the run's end goes on unchanged.
    testsupport::WriteFile(dir_ / "R.sta", "no colon here\n");
    RunResult r = Probe({"complete-twice"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(RunStatus(), "no colon here\n");
    EXPECT_NE(
        RunLog().find("ERROR: Stanza::buildmap failed, expecting stanza name around character 0"),
        std::string::npos);
}

TEST_F(SysMgrRun, WarnShowsAStatusLineAndLogsABlock) {
    RunResult r = Probe({"warn", " ERROR: closing speaker stanza file!"});
    EXPECT_EQ(r.out, OnDisk("  Status: ***  ERROR: closing speaker stanza file!\n"));
    EXPECT_EQ(RunLog(),
              OnDisk("Probe\n" + kStars +
                     "\n    Warning                   ERROR: closing speaker stanza file!\n" +
                     kStars + "\n\n"));
}

TEST_F(SysMgrRun, MissingRunDirectorySendsTheLogToTheConsole) {
    RunResult r = Probe({"quit", "7", "bad"}, /*makeRunDir=*/false);
    EXPECT_EQ(r.status, 7);
#if defined(_WIN32)
    const std::string path = ".\\\\R\\R.log";  // the default directory, then R and R.log
#else
    const std::string path = ".//R/R.log";
#endif
    EXPECT_EQ(r.err.rfind(OnDisk("    Logfile: changed logging to console []\n\n"
                                 "    Logfile: Unable to open logging file [" +
                                 path + "]\n\n"),
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find(OnDisk("    Error Condition          bad\n")), std::string::npos);
}

// The settings store answers the training directory, with a text too long for a string's
// own small buffer. The completion hook at exit looks the directory up again for the run
// status update: the lookup's answer must still be alive then (under AddressSanitizer a
// destroyed one shows as a use after free or a double free).
// (On Windows the registry answers.)
TEST_F(SysMgrRun, SettingsLookupOutlivesTheExitRoutines) {
    const std::string train = dir_ / "a training directory with a long name";
    std::filesystem::create_directories(train + "/R");
#if defined(_WIN32)
    const testsupport::TrainInRegistry registry(train);
    ASSERT_TRUE(registry.ok());
    const std::vector<std::string> env;
#else
    const std::string key = dir_ / "store/SOFTWARE/Qel/Kelvarine/Engine/Directories";
    std::filesystem::create_directories(key);
    testsupport::WriteFile(key + "/Train", train + "\n");
    const std::vector<std::string> env = {"SPCH_REGISTRY=" + dir_ / "store"};
#endif
    for (const char* how : {"return", "exit-early"}) {
        SCOPED_TRACE(how);
        RunResult r = testsupport::Run({SYSMGR_PROBE, how}, dir_.path(), env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(ReadFile(train + "/R.sta"), kDone);
    EXPECT_EQ(ReadFile(train + "/ .sta"), kDone);
    EXPECT_EQ(ReadFile(train + "/R/R.log"), OnDisk("Probe\n"));
}

// Many runs of the same name end at once and record their state in the one run status
// file, while as many other processes add tags of their own to its stanza the same way
// (open 258, Set, close): no update is lost.
TEST_F(SysMgrRun, ConcurrentStatusUpdatesAreAllKept) {
#if !defined(STANZA_COMMAND)
    GTEST_SKIP() << "the stanza command is not built (the part tools)";
#else
    constexpr int kRuns = 30;
    constexpr int kRounds = 2;
    std::filesystem::create_directory(dir_ / "R");
    int kept = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        testsupport::WriteFile(dir_ / "R.sta", "Status:\n\tTrain Pgm State = Running\n");
        std::vector<std::vector<std::string> > commands;
        for (int k = 0; k < kRuns; ++k) {
            commands.push_back({SYSMGR_PROBE, k % 2 ? "return" : "complete-twice"});
            commands.push_back({STANZA_COMMAND, "set", "R.sta", "Status", "run" + std::to_string(k),
                                "tag " + std::to_string(k)});
        }
        const std::vector<testsupport::RunResult> results =
            testsupport::RunAtOnce(commands, dir_.path());
        ASSERT_EQ(results.size(), commands.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].status, 0) << commands[i][0] << " " << commands[i][1];
        }
        const std::string text = RunStatus();
        EXPECT_EQ(text.rfind(OnDisk("Status:\n\tTrain Pgm State = Done\n"), 0), 0u) << text;
        for (int k = 0; k < kRuns; ++k) {
            const std::string line =
                OnDisk("\trun" + std::to_string(k) + " = tag " + std::to_string(k) + "\n");
            if (text.find(line) != std::string::npos) {
                ++kept;
            } else {
                ADD_FAILURE() << "lost: " << line;
            }
        }
    }
    std::printf(
        "run status updates: %d processes x %d rounds (%d status updates, %d tags), "
        "%d tags kept\n",
        2 * kRuns, kRounds, kRuns * kRounds, kRuns * kRounds, kept);
#endif
}

}  // namespace
