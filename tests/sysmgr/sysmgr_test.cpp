// The system manager seen from outside: a probe program runs in a child process in a
// fresh directory, and the tests read its exit status, console lines and files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kStars(72, '*');
const std::string kDone = "\nStatus:\n\tTrain Pgm State = Done\n";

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
        if (makeRunDir) mkdir((dir_ / "R").c_str(), 0777);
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
    EXPECT_EQ(r.out, "Sequence: SysMgr_Quit\n  Status: Unable to read map file -- RC = -5\n");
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
    EXPECT_EQ(MaskTimes(RunLog()), expected);
    // Both severe entries reach "error.log"; the default directory's log path begins
    // with a dot, so the log name is empty.
    const std::string entry = "\n  " + std::string(35, '=') + "  [DATE]\n";
    EXPECT_EQ(MaskTimes(ReadFile(dir_ / "error.log")),
              entry + "    Error Condition          Unable to read map file\n" + entry +
                  "    Return Code              5\n");
}

TEST_F(SysMgrRun, QuitCodeIsTakenAsSixteenBits) {
    RunResult r = Probe({"quit", "65548", "wrapped"});  // 65548 = 0x1000C
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.out, "Sequence: SysMgr_Quit\n  Status: wrapped -- RC = 12\n");
}

TEST_F(SysMgrRun, CompleteTwiceLogsTheCompletionOnce) {
    RunResult r = Probe({"complete-twice"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(MaskTimes(RunLog()),
              "Probe\n"
              "Normal Completion " +
                  std::string(39, '-') +
                  " [DATE]\n"
                  "    Started                  ASCTIME\n"
                  "    Finished                 ASCTIME\n\n");
}

TEST_F(SysMgrRun, AtExitTheLogIsClosedBeforeTheCompletionHookRuns) {
    // Without a completion from the program the hook runs at exit; it finds the log
    // closed and writes nothing into it.
    RunResult r = Probe({"return"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(RunLog(), "Probe\n");
    EXPECT_EQ(r.err, "");
    // It still records the end of the run.
    EXPECT_EQ(RunStatus(), kDone);
}

TEST_F(SysMgrRun, QuitRecordsFailedAndTheHookDoesNotOverwriteIt) {
    EXPECT_EQ(Probe({"quit", "7", "bad"}).status, 7);
    EXPECT_EQ(RunStatus(), "\nStatus:\n\tTrain Pgm State = Failed\n");
}

TEST_F(SysMgrRun, ProcessEndingBeforeTheIdentityRecordsDoneUnderABlankName) {
    EXPECT_EQ(Probe({"exit-early"}).status, 0);
    EXPECT_EQ(RunStatus(" "), kDone);
}

TEST_F(SysMgrRun, StatusUpdateKeepsOtherStanzasAndReplacesTheState) {
    testsupport::WriteFile(dir_ / "R.sta",
                           "Other:\n\tx = 1\n\nStatus:\n\tTrain Pgm State = Failed\n");
    EXPECT_EQ(Probe({"complete-twice"}).status, 0);
    EXPECT_EQ(RunStatus(), "Other:\n\tx = 1\n\nStatus:\n\tTrain Pgm State = Done\n");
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
    EXPECT_EQ(r.out, "  Status: ***  ERROR: closing speaker stanza file!\n");
    EXPECT_EQ(RunLog(),
              "Probe\n" + kStars +
                  "\n    Warning                   ERROR: closing speaker stanza file!\n" + kStars +
                  "\n\n");
}

TEST_F(SysMgrRun, MissingRunDirectorySendsTheLogToTheConsole) {
    RunResult r = Probe({"quit", "7", "bad"}, /*makeRunDir=*/false);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err.rfind("    Logfile: changed logging to console []\n\n"
                          "    Logfile: Unable to open logging file [.//R/R.log]\n\n",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("    Error Condition          bad\n"), std::string::npos);
}

}  // namespace
