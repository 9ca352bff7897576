/*
 * Checks what LogMgr writes and returns while closed, while writing to a file and after moving to
 * standard error, and how severe entries also reach "error.log". The tests compare whole texts, or
 * match them against patterns built on kDate where a time stamp occurs. A log opened by a test is
 * read back after the logger's scope has ended, since text may sit in the stream's buffer until
 * then. "error.log" is also read with the logger still alive, so Severe must have delivered its
 * entry by the time it returns. Failures come from /dev/full, a missing folder and a directory
 * standing where "error.log" should be.
 */
#include "runtime/logmgr.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#endif

#include <filesystem>
#include <regex>
#include <string>

#include "test_support.h"

namespace {

using testsupport::TempDir;

// The name the test program was started under, as "error.log" shows it.
#if defined(_WIN32)
const std::string kProgram = "runtime_tests";
#else
// glibc's name for the running program: argv[0] after its last slash.
const std::string kProgram = program_invocation_short_name;
#endif

// A log's text. On Windows logs are written in text mode: every line feed has a carriage
// return before it, which is dropped here after it is checked.
std::string ReadFile(const std::string& path) {
    // Qualified because the bare name would call this function again, without end.
    std::string bytes = testsupport::ReadFile(path);
#if defined(_WIN32)
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The bounds test keeps a carriage return in the last byte from being read as half of a
        // pair; it falls through to the checks below and is reported.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            text += '\n';
            // Steps over the line feed too, or the next round would report it as standing alone.
            ++i;
            continue;
        }
        EXPECT_NE(bytes[i], '\n') << path << ": a line feed alone at " << i;
        EXPECT_NE(bytes[i], '\r') << path << ": a carriage return alone at " << i;
        text += bytes[i];
    }
    return text;
#else
    return bytes;
#endif
}

// Whether standard error is still open.
bool StandardErrorIsOpen() {
#if defined(_WIN32)
    return _get_osfhandle(2) != -1;
#else
    // F_GETFD reads the descriptor's flags and changes nothing; it fails when the descriptor is
    // closed.
    return fcntl(2, F_GETFD) != -1;
#endif
}

// Runs each test in a fresh working directory, where "error.log" lands.
class LogMgrTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(cwd_.ok()); }
    // Leaves the folder while dir_ still exists; members are destroyed after TearDown.
    void TearDown() override { ASSERT_TRUE(cwd_.Restore()); }

    std::string Path(const char* name) const { return dir_ / name; }

    // Must stay declared before cwd_, which is initialised from its path and destroyed first.
    TempDir dir_;
    testsupport::ScopedCwd cwd_{dir_.path()};
};

// Matches exactly 20 characters (3+1+2+1+8+1+4), a width the header's column sums rely on. A day
// below ten may be padded with a space, as in " 5".
const char kDate[] = R"([A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})";

TEST_F(LogMgrTest, ClosedLoggerWritesNothingButSevereStillReachesErrorLog) {
    LogMgr log;
    EXPECT_EQ(log.Log("%s", "x"), 0);
    EXPECT_EQ(log.Header("Title"), 0);
    EXPECT_EQ(log.Blank(2), 0);
    EXPECT_EQ(log.Flush(), 0);
    EXPECT_EQ(log.Severe("%-24s %s", "Error Condition", "bad"), 0);
    // Before any log was opened the entry names the program itself.
    std::string expected = "\n" + kProgram + "  ===================================  \\[" + kDate +
                           "\\]\n    Error Condition          bad\n";
    EXPECT_TRUE(std::regex_match(ReadFile("error.log"), std::regex(expected)))
        << ReadFile("error.log");
}

TEST_F(LogMgrTest, HeaderIsEightyColumnsForEveryTitleLength) {
    // The title field is 57 columns wide: 12 leaves room for dashes, 56 for the space alone, 57
    // fills the field and 60 is cut.
    for (size_t len : {12u, 56u, 57u, 60u}) {
        // A file for each length, since mode "a" would append the headers to one another.
        std::string path = Path(("h" + std::to_string(len) + ".log").c_str());
        {
            LogMgr log;
            ASSERT_EQ(log.Open(path.c_str(), "a"), 0);
            std::string title(len, 'T');
            // 80 columns and the line feed.
            EXPECT_EQ(log.Header(title.c_str()), 81);
        }
        std::string line = ReadFile(path);
        ASSERT_EQ(line.size(), 81u) << len;
        size_t shown = std::min<size_t>(len, 57);
        EXPECT_EQ(line.substr(0, shown), std::string(shown, 'T')) << len;
        if (len < 57) {
            EXPECT_EQ(line[len], ' ');
            // For 12 this is 44 dashes in columns 13 to 56; for 56 both sides are empty.
            EXPECT_EQ(line.substr(len + 1, 56 - len), std::string(56 - len, '-')) << len;
        }
        // The tail has a fixed width: " [" and 20 characters of date, then "]" and the line feed
        // make 24, and 57 + 24 = 81.
        EXPECT_TRUE(
            std::regex_match(line.substr(57), std::regex(std::string(" \\[") + kDate + "\\]\n")))
            << line;
    }
}

TEST_F(LogMgrTest, SevereErrorTitleHasFortyFourDashes) {
    {
        LogMgr log;
        ASSERT_EQ(log.Open(Path("s.log").c_str(), "a"), 0);
        log.Header("SEVERE ERROR");
    }
    // 12 letters, a space and 44 dashes fill the 57 columns; " [" brings the prefix to 59.
    EXPECT_EQ(ReadFile(Path("s.log")).substr(0, 59), "SEVERE ERROR " + std::string(44, '-') + " [");
}

TEST_F(LogMgrTest, EntriesAreIndentedAndBlankLinesCounted) {
    {
        LogMgr log;
        ASSERT_EQ(log.Open(Path("e.log").c_str(), "a"), 0);
        EXPECT_GT(log.Log("%-24s %s", "Warning", "disk low"), 0);
        // The entry's own line feed is kept and the logger still adds one, so an empty line
        // follows even before Blank(2) adds two more.
        log.Log("%s\n", "ends in a newline");
        log.Blank(2);
        EXPECT_EQ(log.Flush(), 0);
    }
    EXPECT_EQ(ReadFile(Path("e.log")),
              "    Warning                  disk low\n"
              "    ends in a newline\n\n"
              "\n\n");
}

TEST_F(LogMgrTest, LogNameIsTheFirstPathUpToItsFirstDot) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {{".//R/R.log", ""}, {"run.log", "run"}, {"nodot", "nodot"}};
    for (const Case& c : cases) {
        LogMgr log;
        // The result goes unchecked because the first path lies in a folder that does not exist
        // here. Its name is empty as the path begins with a dot, and the second open must keep
        // even that empty name.
        log.Open(c.path, "a");
        EXPECT_EQ(log.Name(), c.name) << c.path;
        log.Open("other.log", "a");
        EXPECT_EQ(log.Name(), c.name) << "a second open keeps the first name";
    }
}

TEST_F(LogMgrTest, FailedWriteMovesToConsoleAndWritesThePieceAgain) {
#if defined(_WIN32)
    GTEST_SKIP() << "no device on Windows fails every write as /dev/full does";
#endif
    LogMgr log;
    ASSERT_EQ(log.Open("/dev/full", "a"), 0);
    std::string big(100000, 'x');  // more than the stream buffer holds: the write fails
    testing::internal::CaptureStderr();
    // The result is negative although the piece does reach standard error: it reports the failed
    // write to the file.
    EXPECT_LT(log.Log("%s", big.c_str()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.State(), LogState::Console);
    EXPECT_EQ(err, "    Logfile: changed logging to console [/dev/full]\n\n    " + big + "\n");
    testing::internal::CaptureStderr();
    // Once on the console, entries go straight there and the notice is not repeated.
    log.Log("%s", "later");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "    later\n");
}

TEST_F(LogMgrTest, FailedFlushMovesToConsole) {
#if defined(_WIN32)
    GTEST_SKIP() << "no device on Windows fails every write as /dev/full does";
#endif
    LogMgr log;
    ASSERT_EQ(log.Open("/dev/full", "a"), 0);
    testing::internal::CaptureStderr();  // before the entry: capturing flushes every stream
    log.Log("%s", "buffered");
    // The short entry fits the buffer, so the failure first shows here. Unlike a failed Log, a
    // failed flush does not write the lost text again: the console gets the notice alone.
    EXPECT_NE(log.Flush(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "    Logfile: changed logging to console [/dev/full]\n\n");
    EXPECT_EQ(log.State(), LogState::Console);
}

TEST_F(LogMgrTest, OpenFailureAnnouncesTheConsoleTwice) {
    LogMgr log;
    testing::internal::CaptureStderr();
    // The first notice has empty brackets, as no file was open to move away from; the second gives
    // the path that failed. Despite the -1 the logger stays usable, on the console.
    EXPECT_EQ(log.Open(Path("missing/R.log").c_str(), "a"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "    Logfile: changed logging to console []\n\n"
              "    Logfile: Unable to open logging file [" +
                  Path("missing/R.log") + "]\n\n");
    EXPECT_EQ(log.State(), LogState::Console);
    // Closing a logger on the console leaves standard error open.
    log.Close();
    EXPECT_EQ(log.State(), LogState::Closed);
    // Writing an empty string tests the stream without output; the next line tests the descriptor
    // beneath it.
    EXPECT_GE(fputs("", stderr), 0);
    EXPECT_TRUE(StandardErrorIsOpen());
}

TEST_F(LogMgrTest, SevereWithAnOpenLogWritesBothHalves) {
    {
        LogMgr log;
        ASSERT_EQ(log.Open(Path("run.log").c_str(), "a"), 0);
        log.Severe("%-24s %d", "Return Code", 5);
    }
    std::string logText = ReadFile(Path("run.log"));
    EXPECT_TRUE(
        std::regex_match(logText, std::regex(std::string("\nSEVERE ERROR -{44} \\[") + kDate +
                                             "\\]\n    Return Code              5\n")))
        << logText;
    // The path up to its first dot, as a pattern: a Windows path holds "\".
    std::string name =
        std::regex_replace(Path("run"), std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)");
    // The same entry as in the log, but headed by the log's name and a run of "=" in place of
    // "SEVERE ERROR" and dashes.
    EXPECT_TRUE(std::regex_match(
        ReadFile("error.log"),
        std::regex("\n" + name + "  =+  \\[" + kDate + "\\]\n    Return Code              5\n")))
        << ReadFile("error.log");
}

TEST_F(LogMgrTest, SevereEntriesAccumulateInErrorLog) {
    LogMgr log;
    log.Severe("%s", "one");
    log.Severe("%s", "two");
    // Both entries must be there, so the second Severe may not truncate what the first wrote.
    std::string text = ReadFile("error.log");
    EXPECT_NE(text.find("    one\n"), std::string::npos);
    EXPECT_NE(text.find("    two\n"), std::string::npos);
}

TEST_F(LogMgrTest, SevereFallsBackToStandardErrorWhenErrorLogCannotOpen) {
    ASSERT_TRUE(std::filesystem::create_directory("error.log"));  // cannot be opened for append
    LogMgr log;
    testing::internal::CaptureStderr();
    log.Severe("%s", "lost?");
    std::string err = testing::internal::GetCapturedStderr();
    // The whole entry, heading included, follows the error message on standard error. The question
    // mark is escaped since it would otherwise make the "t" optional.
    EXPECT_TRUE(
        std::regex_match(err, std::regex(std::string("ERROR: failed to open error.log\n\n") +
                                         kProgram + "  =+  \\[" + kDate + "\\]\n    lost\\?\n")))
        << err;
}

}  // namespace
