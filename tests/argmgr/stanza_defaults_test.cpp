// Option defaults from the speaker and script stanza files, and the run-ending misuses
// (an unusable stanza file, a reserved digit flag).

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "argmgr/argmgr.h"
#include "argmgr_support.h"

namespace {

using ::testing::ExitedWithCode;

// Whether text holds part; the text goes to the failure message.
::testing::AssertionResult Holds(const std::string& text, const std::string& part) {
    if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << part << "\" in \"" << text << "\"";
}

// Both and Given stand in the two files with different values, so a test can tell which file
// answered. WrongStanza stands in the speaker file only under Script, where a lookup by the file's
// own stanza must not find it. The tests' expected values repeat these strings, so an entry
// changed here has to be changed there too.
class StanzaDefaultsTest : public TempDirTest {
  protected:
    // This override replaces the base's SetUp, so the base's has to be called by name, and before
    // the first file is written.
    void SetUp() override {
        TempDirTest::SetUp();
        WriteFile("speaker.stz",
                  "Speaker:\n"
                  "\tPriors = /spk/priors\n"
                  "\tBoth = from speaker\n"
                  "\tGiven = from speaker\n"
                  "\n"
                  "Script:\n"
                  "\tWrongStanza = speaker file, Script stanza\n");
        WriteFile("script.stz",
                  "Script:\n"
                  "\tBoth = from script\n"
                  "\tScriptOnly = /scr/only\n"
                  "\tWrongStanza = from script\n"
                  "\tGiven = from script\n"
                  "\n"
                  "Speaker:\n"
                  "\tNoTag = script file, Speaker stanza\n");
        // Both is left out so that a test can see whether entries of an earlier speaker file
        // linger once this one is named.
        WriteFile("speaker2.stz", "Speaker:\n\tPriors = /second/priors\n");
    }

    // The second argument is the tag looked up in the stanza files. Missing stands in none of
    // them, so -m shows what an option gives when nothing sets it; -n has a null tag, so no stanza
    // entry can supply it.
    void Declare(ArgMgr& mgr) {
        mgr.Declare("-p Priors", "Priors");
        mgr.Declare("-b Both files", "Both");
        mgr.Declare("-s Script only", "ScriptOnly");
        mgr.Declare("-w Tag in the wrong stanza", "WrongStanza");
        mgr.Declare("-g Given on the command line", "Given");
        mgr.Declare("-m Missing everywhere", "Missing");
        mgr.Declare("-n No tag", nullptr);
    }

    // Parses args with the standard options, standard output kept in out.txt.
    void ParseCaptured(ArgMgr& mgr, Args& args) {
        Declare(mgr);
        // The capture lasts until this function returns, and the tests read out.txt only after
        // that. A second call in one test writes to the same file.
        StdoutToFile out(Path("out.txt"));
        mgr.Parse(args.argc(), args.argv());
    }
};

TEST_F(StanzaDefaultsTest, Precedence) {
    // -g is on the line and in both files, -b in both files, -p and -s in one each and -m nowhere,
    // so the steps of the order (command line, speaker file, script file, NA) can be told apart.
    Args args{"tamrill", "-1speaker.stz", "-2script.stz", "-gcommand", "-nnone"};
    ArgMgr mgr;
    ParseCaptured(mgr, args);
    EXPECT_EQ(ReadFile("out.txt"),
              "Using speaker.stz as Speaker Stanza\n"
              "Using script.stz as Script Stanza\n");
    EXPECT_EQ(mgr.GetValue("-g"), "command");       // command line over both files
    EXPECT_EQ(mgr.GetValue("-b"), "from speaker");  // speaker over script
    EXPECT_EQ(mgr.GetValue("-p"), "/spk/priors");
    EXPECT_EQ(mgr.GetValue("-s"), "/scr/only");    // not in Speaker: the script file
    EXPECT_EQ(mgr.GetValue("-w"), "from script");  // each file by its own stanza
    EXPECT_EQ(mgr.GetValue("-m"), "NA");
    EXPECT_EQ(mgr.GetValue("-n"), "none");
}

TEST_F(StanzaDefaultsTest, OptionWithoutTagNeverTakesADefault) {
    Args args{"tamrill", "-1speaker.stz", "-2script.stz"};
    ArgMgr mgr;
    ParseCaptured(mgr, args);
    EXPECT_EQ(mgr.GetValue("-n"), "NA");
}

TEST_F(StanzaDefaultsTest, OnlyTheNamedFilesAnswer) {
    // speaker.stz is on disk as well, but no -1 names it: -b falls through to the script file, and
    // -p, whose tag only the speaker files have, to NA.
    Args scriptOnly{"tamrill", "-2script.stz"};
    ArgMgr mgr;
    ParseCaptured(mgr, scriptOnly);
    EXPECT_EQ(ReadFile("out.txt"), "Using script.stz as Script Stanza\n");
    EXPECT_EQ(mgr.GetValue("-b"), "from script");
    EXPECT_EQ(mgr.GetValue("-p"), "NA");

    // The first parse left its announcement in out.txt, so the empty text expected below also
    // needs the capture to start the file afresh.
    Args none{"tamrill", "-gx"};
    ArgMgr plain;
    ParseCaptured(plain, none);
    EXPECT_EQ(ReadFile("out.txt"), "");
    EXPECT_EQ(plain.GetValue("-b"), "NA");
}

TEST_F(StanzaDefaultsTest, AnnouncementOrderAndTheLastFileCounts) {
    // The script file comes first and -1 is given twice: announcements follow the command line,
    // and both speaker files are announced although only the last one answers. Its missing Both
    // sends -b to the script file, not back to speaker.stz.
    Args args{"tamrill", "-2script.stz", "-1speaker.stz", "-1speaker2.stz"};
    ArgMgr mgr;
    ParseCaptured(mgr, args);
    EXPECT_EQ(ReadFile("out.txt"),
              "Using script.stz as Script Stanza\n"
              "Using speaker.stz as Speaker Stanza\n"
              "Using speaker2.stz as Speaker Stanza\n");
    EXPECT_EQ(mgr.GetValue("-p"), "/second/priors");
    EXPECT_EQ(mgr.GetValue("-b"), "from script");  // speaker2.stz has no Both
}

TEST_F(StanzaDefaultsTest, StanzaFilesNamedInAResponseFile) {
    // One argument to a line. The command line holds only -0resp, so both stanza files and -g are
    // known through the response file alone.
    WriteFile("resp", "-1speaker.stz\n-2script.stz\n-gfile\n");
    Args args{"tamrill", "-0resp"};
    ArgMgr mgr;
    ParseCaptured(mgr, args);
    EXPECT_EQ(ReadFile("out.txt"),
              "Using speaker.stz as Speaker Stanza\n"
              "Using script.stz as Script Stanza\n");
    EXPECT_EQ(mgr.GetValue("-g"), "file");
    EXPECT_EQ(mgr.GetValue("-s"), "/scr/only");
}

TEST_F(StanzaDefaultsTest, StanzaValuesAreScannedForDollars) {
    // $p gives way to the value of -p and the text after it is kept: /cmd/priors and .bak make
    // /cmd/priors.bak.
    WriteFile("ref.stz", "Speaker:\n\tBoth = $p.bak\n");
    Args args{"tamrill", "-p/cmd/priors", "-1ref.stz"};
    ArgMgr mgr;
    ParseCaptured(mgr, args);
    EXPECT_EQ(mgr.GetValue("-b"), "/cmd/priors.bak");
}

struct FailureCase {
    std::vector<std::string> line;
    const char* stdoutText;
    const char* entry;  // the severe entry's line in error.log
};

// The run ends with status 100 through the ordinary exit; the lines go to standard
// output and the severe entry to "error.log" in the working directory.
TEST_F(StanzaDefaultsTest, UnusableStanzaFilesEndTheRun) {
    // In the second case speaker2.stz is never announced, so the run ends at the first file that
    // cannot be opened. In the third a bare -1 gives an empty name, hence the two spaces after
    // "Using".
    const FailureCase cases[] = {
        {{"tamrill", "-1missing.stz"},
         "Using missing.stz as Speaker Stanza\n"
         "ERROR: Unable to open speaker stanza file missing.stz\n",
         "    ERROR: Unable to open speaker stanza file missing.stz\n"},
        {{"tamrill", "-1speaker.stz", "-2gone.stz", "-1speaker2.stz"},
         "Using speaker.stz as Speaker Stanza\n"
         "Using gone.stz as Script Stanza\n"
         "ERROR: Unable to open script stanza file gone.stz\n",
         "    ERROR: Unable to open script stanza file gone.stz\n"},
        {{"tamrill", "-1"},
         "Using  as Speaker Stanza\n"
         "ERROR: Unable to open speaker stanza file \n",
         "    ERROR: Unable to open speaker stanza file \n"},
    };
    for (const FailureCase& c : cases) {
        // Parse takes writable char pointers while c is const, hence the copy. The pointers hold
        // because line is not changed after they are taken. The closing null is left out of the
        // count passed, as in main's argv.
        std::vector<std::string> line = c.line;
        std::vector<char*> argv;
        for (std::string& text : line) argv.push_back(text.data());
        argv.push_back(nullptr);
        // Files outlive a case, so leftovers go first; otherwise the entry or the atexit mark of
        // the case before could satisfy the checks. A remove that finds no file is harmless and
        // its result is ignored.
        std::remove(Path("error.log").c_str());
        std::remove(Path("atexit.txt").c_str());
        // The statement runs in a child process, so its results come back only as the exit status
        // and the files. The handler writes atexit.txt only when the run ends through exit, not
        // through abort or _exit. Since exit does not destroy local objects, the text has to reach
        // out.txt without the destructor of out. The empty pattern accepts whatever is on standard
        // error.
        EXPECT_EXIT(
            {
                std::atexit([] { std::ofstream("atexit.txt") << "ran"; });
                ArgMgr mgr;
                Declare(mgr);
                StdoutToFile out(Path("out.txt"));
                mgr.Parse(static_cast<int>(line.size()), argv.data());
            },
            ExitedWithCode(100), "")
            << c.stdoutText;
        EXPECT_EQ(ReadFile("out.txt"), c.stdoutText);
        // Standard output is compared whole, but the log is searched for parts, its heading only
        // as far as the opening bracket.
        const std::string log = ReadFile("error.log");
        EXPECT_TRUE(Holds(log, "  ===================================  ["));
        EXPECT_TRUE(Holds(log, c.entry));
        EXPECT_EQ(ReadFile("atexit.txt"), "ran");
    }
}

TEST_F(StanzaDefaultsTest, ReservedDigitFlagEndsTheRun) {
    // -0 and -1 name files in the other tests and -7 does not, yet all three are refused alike.
    for (const char* flag : {"-0 Response", "-1 Speaker", "-7 Seven"}) {
        std::remove(Path("error.log").c_str());
        Args args{"tamrill", "-pa"};
        // The capture is opened after both declarations, so the error expected in out.txt comes
        // from Parse; Declare takes the digit flag without ending the run.
        EXPECT_EXIT(
            {
                ArgMgr mgr;
                mgr.Declare("-p Priors", "Priors");
                mgr.Declare(flag, nullptr);
                StdoutToFile out(Path("out.txt"));
                mgr.Parse(args.argc(), args.argv());
            },
            ExitedWithCode(100), "")
            << flag;
        EXPECT_EQ(ReadFile("out.txt"),
                  "ERROR: Cannot use a digit as parameter, reserved for stanzas\n");
        // The leading newline asks that the entry start a line of its own.
        EXPECT_TRUE(Holds(ReadFile("error.log"),
                          "\n    ERROR: Cannot use a digit as parameter, reserved for "
                          "stanzas\n"));
    }
}

}  // namespace
