// Parse and Resolve: matching arguments to options, the response file and help.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "argmgr/argmgr.h"
#include "argmgr/banner.h"
#include "argmgr_support.h"

namespace {

using ::testing::ExitedWithCode;

// Parses command lines against one fixed set of four options. The working directory is the test's
// own, so a file made with WriteFile("resp", ...) is found by the relative name in "-0resp".
class ParseTest : public TempDirTest {
  protected:
    // A manager with -p, -P, -q and -h declared, parsed over args.
    void ParseWith(ArgMgr& mgr, Args& args) {
        mgr.Declare("-p L3 Priors File", nullptr);
        mgr.Declare("-P Upper-case P", nullptr);
        mgr.Declare("-q QPR map", nullptr);
        mgr.Declare("-h Host, not help", nullptr);
        mgr.Parse(args.argc(), args.argv());
    }
    // Copies the texts of the vector the manager holds after Parse, which is the response file's
    // when one was read and the caller's otherwise.
    std::vector<std::string> ArgsInUse(const ArgMgr& mgr) {
        std::vector<std::string> texts;
        for (int i = 0; i < mgr.ArgCount(); ++i) texts.push_back(mgr.ArgVector()[i]);
        return texts;
    }
};

TEST_F(ParseTest, CommandLineMatching) {
    // Last match wins; "-p" and "-P" differ; a blank after the flag belongs to the value;
    // a separate argument after a flag and unknown arguments are ignored.
    Args args{"-pprogram", "-pone", "-Pupper", "-ztrash", "plain", "-q", "qvalue", "-ptwo"};
    ArgMgr mgr;
    ParseWith(mgr, args);
    // Index 0, "-pprogram", is skipped as the program name; of "-pone" and "-ptwo" the later one
    // counts.
    EXPECT_EQ(mgr.GetValue("-p"), "two");
    EXPECT_EQ(mgr.GetValue("-P"), "upper");
    // "-q" stands alone, so its value is empty; the "qvalue" after it is not taken as its value.
    EXPECT_EQ(mgr.GetValue("-q"), "");
    EXPECT_EQ(mgr.GetValue("-h"), "NA");

    Args blank{"tamrill", "-p value "};
    ArgMgr second;
    ParseWith(second, blank);
    EXPECT_EQ(second.GetValue("-p"), " value ");
}

TEST_F(ParseTest, ProgramNameIsNeverAnOption) {
    // "-qx" keeps the line from being the program name alone, which is a request for help and
    // would end the process.
    Args args{"-pprogram", "-qx"};
    ArgMgr mgr;
    ParseWith(mgr, args);
    EXPECT_EQ(mgr.GetValue("-p"), "NA");
}

TEST_F(ParseTest, UnreadableResponseFileLeavesTheCommandLineSilently) {
    // A readable file, so that the last line below fails to use it because of the position of "-0"
    // and not because it is missing.
    WriteFile("resp", "-pfromfile\n");
    const std::vector<std::vector<std::string>> lines = {
        {"tamrill", "-0", "-pa"},
        {"tamrill", "-0missing.rsp", "-pa"},
        {"tamrill", "-0" + Dir(), "-pa"},  // a directory cannot be read
        {"tamrill", "-pa", "-0resp"},      // "-0" after argument 1 reads nothing
    };
    for (const auto& line : lines) {
        Args args{line[0], line[1], line[2]};
        ArgMgr mgr;
        StdoutToFile out(Path("out.txt"));
        ParseWith(mgr, args);
        // Restored before the checks, so that out.txt is complete and failure messages go to the
        // real standard output.
        out.Restore();
        EXPECT_EQ(mgr.GetValue("-p"), "a") << line[1];
        EXPECT_EQ(mgr.ArgCount(), 3) << line[1];
        // Compares pointers: the manager goes on using the caller's own vector, not a copy with
        // equal texts.
        EXPECT_EQ(mgr.ArgVector(), args.argv()) << line[1];
        EXPECT_EQ(ReadFile("out.txt"), "") << line[1];
    }
}

TEST_F(ParseTest, ResponseFileReplacesTheCommandLine) {
    // The last line has no line feed and still counts as an argument.
    WriteFile("resp", "-pfromfile\n-qq \n-hhost");
    Args args{"tamrill", "-0resp", "-Pignored"};
    ArgMgr mgr;
    ParseWith(mgr, args);
    EXPECT_EQ(ArgsInUse(mgr),
              (std::vector<std::string>{"tamrill", "-pfromfile", "-qq ", "-hhost"}));
    EXPECT_EQ(mgr.GetValue("-p"), "fromfile");
    EXPECT_EQ(mgr.GetValue("-q"), "q ");    // trailing blank kept
    EXPECT_EQ(mgr.GetValue("-h"), "host");  // "-h" in the file is no help
    EXPECT_EQ(mgr.GetValue("-P"), "NA");    // later command-line arguments unused
}

// One response file: a label for failure messages, the exact bytes of the file and the arguments
// they must give.
struct ResponseCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> arguments;  // after the program name
};

TEST_F(ParseTest, ResponseFilePieces) {
    // A piece holds at most 254 characters, the line feed included. 253 and a line feed fit in one
    // piece. After 254 the line feed is still unread and makes an empty argument of its own,
    // unless the file ends there. 600 characters split into 254, 254 and 92.
    const std::string line253(253, 'a');
    const std::string line254(254, 'b');
    const std::string line600(600, 'c');
    const ResponseCase cases[] = {
        {"three lines", "one\ntwo\nthree\n", {"one", "two", "three"}},
        {"empty file", "", {}},
        {"no final line feed", "one\n two", {"one", " two"}},
        {"empty lines", "\n\nx\n", {"", "", "x"}},
        {"blanks kept", "  a b  \n\t\n", {"  a b  ", "\t"}},
        {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
        {"lone CRs stay", "a\rb\r\r\nc\r", {"a\rb\r", "c\r"}},
        {"253 characters", line253 + "\n", {line253}},
        {"254 characters", line254 + "\nz\n", {line254, "", "z"}},
        {"254 with CR LF", line254 + "\r\n", {line254, ""}},
        {"254 at the end", line254, {line254}},
        {"600 characters",
         line600 + "\n",
         {line600.substr(0, 254), line600.substr(254, 254), line600.substr(508)}},
    };
    for (const ResponseCase& c : cases) {
        WriteFile("resp", c.bytes);
        Args args{"prog/name", "-0resp"};
        int argc = args.argc();
        char** argv = args.argv();
        ArgMgr mgr;
        // Success is 0, and argc and argv are changed in place to the new vector. The path is a
        // plain one here; the "-0" argument itself is not looked at by these checks.
        ASSERT_EQ(mgr.ReadResponseFile(argc, argv, Path("resp").c_str()), 0) << c.name;
        ASSERT_EQ(argc, static_cast<int>(c.arguments.size()) + 1) << c.name;
        EXPECT_STREQ(argv[0], "prog/name") << c.name;
        EXPECT_NE(argv[0], args.argv()[0]) << c.name;  // a copy
        for (int i = 1; i < argc; ++i) EXPECT_EQ(argv[i], c.arguments[i - 1]) << c.name << " " << i;
        // The new vector ends with a null entry that argc does not count, as the one given to main
        // does.
        EXPECT_EQ(argv[argc], nullptr) << c.name;
    }
}

TEST_F(ParseTest, ResponseFileFailuresLeaveTheVectorAlone) {
    Args args{"tamrill", "-0x"};
    int argc = args.argc();
    char** argv = args.argv();
    ArgMgr mgr;
    // Both a missing file and a directory give 5, and neither may touch argc or argv.
    EXPECT_EQ(mgr.ReadResponseFile(argc, argv, Path("missing").c_str()), 5);
    EXPECT_EQ(mgr.ReadResponseFile(argc, argv, Dir().c_str()), 5);
    EXPECT_EQ(argc, 2);
    EXPECT_EQ(argv, args.argv());

    // A second read replaces the first vector; a failed one after it keeps it usable.
    WriteFile("first", "-pone\n");
    WriteFile("second", "-ptwo\n-qthree\n");
    ASSERT_EQ(mgr.ReadResponseFile(argc, argv, Path("first").c_str()), 0);
    // This call is handed the vector the first read made, so the program name has to survive the
    // replacement of that vector.
    ASSERT_EQ(mgr.ReadResponseFile(argc, argv, Path("second").c_str()), 0);
    EXPECT_EQ(argc, 3);
    EXPECT_STREQ(argv[0], "tamrill");
    EXPECT_STREQ(argv[2], "-qthree");
    EXPECT_EQ(mgr.ReadResponseFile(argc, argv, Path("missing").c_str()), 5);
    // argv still points into the vector from "second", so the failed read must not have released
    // it.
    EXPECT_STREQ(argv[1], "-ptwo");
}

TEST_F(ParseTest, EmptyResponseFileGivesNoValues) {
    WriteFile("resp", "");
    Args args{"tamrill", "-0resp", "-pa"};
    ArgMgr mgr;
    ParseWith(mgr, args);
    // Only the program name is left, yet Parse returns: a vector emptied by the response file is
    // not taken as a request for help, unlike a command line with no arguments. The "-pa" after
    // "-0resp" is dropped too.
    EXPECT_EQ(mgr.ArgCount(), 1);
    EXPECT_EQ(mgr.GetValue("-p"), "NA");
}

// Help: "\n" and the banner on standard output, exit status 1 through the ordinary exit
// (so exit routines run), whatever else the command line holds.
class HelpTest : public ParseTest {
  protected:
    // Runs Parse in a child process and checks the files it leaves. line is taken by value because
    // argv needs writable characters that stay in place during the call.
    void ExpectHelp(std::vector<std::string> line) {
        std::vector<char*> argv;
        for (std::string& text : line) argv.push_back(text.data());
        argv.push_back(nullptr);
        const std::string out = Path("out.txt");
        // Files from an earlier call in the same test are removed, so that old output cannot
        // satisfy the checks below.
        std::remove(out.c_str());
        std::remove(Path("atexit.txt").c_str());
        // The exit does not unwind the stack, so redirect is not destroyed; descriptor 1 is still
        // the file when the exit flushes standard output. The exit routine's relative file name
        // lands in the test's directory.
        EXPECT_EXIT(
            {
                std::atexit([] { std::ofstream("atexit.txt") << "ran"; });
                StdoutToFile redirect(out);
                ArgMgr mgr;
                mgr.Declare("-p Priors", nullptr);
                mgr.Parse(static_cast<int>(line.size()), argv.data());
            },
            ExitedWithCode(1), "")
            << ::testing::PrintToString(line);
        EXPECT_EQ(ReadFile("out.txt"), std::string("\n") + HelpBanner())
            << ::testing::PrintToString(line);
        EXPECT_EQ(ReadFile("atexit.txt"), "ran");
    }
};

TEST_F(HelpTest, HelpRequests) {
    // A response file that can be read, so that "-0resp" with "-h" shows help winning over it;
    // "-0missing" covers the unreadable one.
    WriteFile("resp", "-pa\n");
    // No arguments at all: argc is 0 and argv[0] is the null entry.
    ExpectHelp({});
    ExpectHelp({"tamrill"});
    ExpectHelp({"tamrill", "-h"});
    ExpectHelp({"tamrill", "-pa", "-help"});
    ExpectHelp({"tamrill", "-?x"});
    ExpectHelp({"tamrill", "?"});
    ExpectHelp({"tamrill", "-pa", "?what", "-qb"});
    ExpectHelp({"tamrill", "-0resp", "-h"});
    ExpectHelp({"tamrill", "-0missing", "-?"});
}

TEST_F(HelpTest, NearMissesAreNoHelp) {
    // Help needs a lower-case "-h", a "-?" or a leading "?", so none of these match. Parse runs in
    // the test's own process, where a mistaken match would end the whole run; "-pa" comes last to
    // show that matching went on past them.
    Args args{"tamrill", "-H", "x?", "-x?", "h", "-pa"};
    ArgMgr mgr;
    StdoutToFile out(Path("out.txt"));
    ParseWith(mgr, args);
    out.Restore();
    EXPECT_EQ(mgr.GetValue("-p"), "a");
    EXPECT_EQ(ReadFile("out.txt"), "");
}

// "--version" names the program by the last name it was started under (on Windows
// without ".exe", "\\" separating names too), and ends at once with status 0.
TEST_F(ParseTest, VersionNamesTheProgramAsStarted) {
    struct Case {
        const char* arg0;
        const char* name;
    };
    // A path ending in a separator has no last name and is printed whole; an empty one falls back
    // to "tamrill".
    std::vector<Case> cases = {
        {"tamrill", "tamrill"},
        {"/usr/bin/tamrill", "tamrill"},
        {"bin/", "bin/"},
        {"", "tamrill"},
    };
#if defined(_WIN32)
    cases.push_back({"C:\\bin\\tamrill.exe", "tamrill"});
    cases.push_back({"bin/tamrill.EXE", "tamrill"});
    // Taking the ending off would leave nothing, so the name stays as it is.
    cases.push_back({".exe", ".exe"});
#endif
    // No option is declared in these runs, so "--version" has to be answered by Parse itself.
    for (const Case& c : cases) {
        const std::string out = Path("out.txt");
        EXPECT_EXIT(
            {
                StdoutToFile redirect(out);
                Args args({c.arg0, "--version"});
                ArgMgr mgr;
                mgr.Parse(args.argc(), args.argv());
            },
            ::testing::ExitedWithCode(0), "")
            << c.arg0;
        EXPECT_EQ(ReadFile("out.txt"), std::string(c.name) + " " TAMRILL_VERSION "\n") << c.arg0;
    }
}

TEST(HelpBannerTest, Layout) {
    std::vector<std::string> lines;
    std::string text = HelpBanner();
    ASSERT_FALSE(text.empty());
    // The loop below relies on this: without a final line feed, find would give npos, end + 1
    // would wrap to 0 and the loop would start over without end.
    ASSERT_EQ(text.back(), '\n');
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 9u) << text;
    EXPECT_NE(lines[0].find("Kelvarine Tamrill"), std::string::npos);
    EXPECT_NE(lines[0].find(TAMRILL_VERSION), std::string::npos);
    EXPECT_NE((lines[1] + lines[2] + lines[3]).find("Qel"), std::string::npos);
    EXPECT_NE((lines[1] + lines[2] + lines[3]).find("1996-2026"), std::string::npos);
    EXPECT_EQ(lines[4], "");
    EXPECT_NE((lines[5] + lines[6] + lines[7]).find("Qel"), std::string::npos);
    // The first letter is left out so that either case of it matches.
    EXPECT_NE((lines[5] + lines[6] + lines[7]).find("overnment"), std::string::npos);
    EXPECT_EQ(lines[8], "");
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
