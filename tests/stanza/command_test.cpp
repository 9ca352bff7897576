// End-to-end tests of the stanza command: the real binary run in a temporary directory,
// with its exit status, standard output, standard error and the file's bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support.h"

extern char** environ;

namespace {

using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;

class StanzaCommand : public ::testing::Test {
  protected:
    // Runs the command with args in the temporary directory, with the tests' environment.
    RunResult Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {STANZA_COMMAND};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
        return testsupport::Run(argv, dir.path(), env);
    }

    std::string File() const { return dir / "f.sta"; }
    std::string Bytes() const { return ReadFile(File()); }

    testsupport::TempDir dir;
};

TEST_F(StanzaCommand, GetPrintsTheValue) {
    WriteFile(File(), "Speaker:\n  Train Dir = /data/train  \nempty =\n");
    RunResult r = Run({"get", "f.sta", "Speaker", "Train Dir"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "/data/train  \n");
    EXPECT_EQ(r.err, "");
    r = Run({"get", "f.sta", "Speaker", "empty"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");
}

TEST_F(StanzaCommand, GetOfNothingExitsOne) {
    WriteFile(File(), "Speaker:\nx = 1\n");
    for (auto args : std::vector<std::vector<std::string>>{{"get", "f.sta", "Speaker", "y"},
                                                           {"get", "f.sta", "Script", "x"}}) {
        RunResult r = Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    // A write-only open refuses the lookup with a log entry: still nothing found.
    RunResult r = Run({"-m", "1", "get", "f.sta", "Speaker", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "    ERROR: Stanza::Get trying to get a value from a writeonly file\n");
}

TEST_F(StanzaCommand, OpenFailures) {
    RunResult r = Run({"get", "missing.sta", "S", "t"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "stanza: open returned -1\n");

    WriteFile(File(), "S:\nt=1\n");
    r = Run({"-m", "512", "get", "f.sta", "S", "t"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "    ERROR: Stanza::open of f.sta with incompatible mode flags (512)\n"
              "stanza: open returned -12\n");

    WriteFile(File(), "S:\nt\n");
    r = Run({"cat", "f.sta"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "    ERROR: Stanza::buildmap failed, expecting tag name around character 4\n"
              "stanza: open returned -69\n");
}

TEST_F(StanzaCommand, SetCreatesTheFileAndAppends) {
    RunResult r = Run({"set", "f.sta", "Status", "Train Pgm State", "Done"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Bytes(), "\nStatus:\n\tTrain Pgm State = Done\n");
    r = Run({"set", "f.sta", "Other", "k", "v=w"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Bytes(), "\nStatus:\n\tTrain Pgm State = Done\n\nOther:\n\tk = v=w\n");
}

TEST_F(StanzaCommand, SetAndUnsetRewrite) {
    WriteFile(File(), "# run\r\nStatus:\r\nTrain Pgm State = Failed\r\nx = 1\r\n\r\n\r\nB:\r\ny=2");
    RunResult r = Run({"set", "f.sta", "Status", "Train Pgm State", "Done"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Bytes(), "# run\nStatus:\nTrain Pgm State = Done\nx = 1\n\nB:\ny=2\n");
    r = Run({"unset", "f.sta", "Status", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Bytes(), "# run\nStatus:\nTrain Pgm State = Done\n\nB:\ny=2\n");
}

TEST_F(StanzaCommand, FailedSetStillClosesAndReports) {
    const char* text = "S:\nt=1\n";
    WriteFile(File(), text);
    RunResult r = Run({"unset", "f.sta", "S", "u"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "    ERROR: Stanza::Set no value given, and tag line does not exist for s=S, t=u\n"
              "stanza: Set returned -5\n");
    EXPECT_EQ(Bytes(), text);

    r = Run({"-m", "0", "set", "f.sta", "S", "t", "2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "    ERROR: Stanza::Set trying to set a value in a readonly file\n"
              "stanza: Set returned -1\n");

    r = Run({"set", "f.sta", "S", "a=b", "2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "    ERROR: Stanza::Set tag contains a : or = for s=S, t=a=b\n"
              "stanza: Set returned -9\n");
    EXPECT_EQ(Bytes(), text);
}

TEST_F(StanzaCommand, FailedCloseIsTheLastLine) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    RunResult r = Run({"set", "/dev/full", "S", "t", "v"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "    ERROR: Unable to write blank line between stanzas\n"
              "stanza: close returned -3\n");
    r = Run({"-m", "0x202", "set", "/dev/full", "S", "t", "v"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "    ERROR: Stanza::save could not replace /dev/full (errno=28)\n"
              "stanza: close returned -1\n");
}

TEST_F(StanzaCommand, ModeWordInDecimalOrHex) {
    WriteFile(File(), "S:\nt=1\n");
    RunResult r = Run({"-m", "0x202", "set", "f.sta", "N", "t", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Bytes(), "N:\n\tt = 2\n");
    r = Run({"-m", "32768", "get", "f.sta", "N", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2\n");
    r = Run({"-m", "0X8000", "get", "f.sta", "N", "t"});
    EXPECT_EQ(r.status, 0);
}

TEST_F(StanzaCommand, CatWritesTheRewriteForm) {
    WriteFile(File(), "\n\n# h\n\nA:  remark\n x = 1 \n\n\n\nB:\ny=2\n\n# t\n");
    RunResult r = Run({"cat", "f.sta"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "# h\n\nA:  remark\n x = 1 \n\nB:\ny=2\n\n# t\n");
    EXPECT_EQ(r.err, "");

    const std::string text = "Script:\r\nname = s1\r\n";
    WriteFile(File(), stanza_test::Scramble(text));
    r = Run({"cat", "f.sta"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text);
    r = Run({"set", "f.sta", "Script", "name", "s2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "    ERROR: Stanza::open cannot write encrypted file f.sta\n"
              "stanza: open returned -44\n");
}

TEST_F(StanzaCommand, UsageErrors) {
    WriteFile(File(), "S:\nt=1\n");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"get", "f.sta", "S"},
        {"get", "f.sta", "S", "t", "extra"},
        {"set", "f.sta", "S", "t"},
        {"unset", "f.sta", "S", "t", "v"},
        {"cat"},
        {"show", "f.sta"},
        {"-m"},
        {"-m", "x1", "get", "f.sta", "S", "t"},
        {"-m", "0x", "get", "f.sta", "S", "t"},
        {"-m", "-1", "get", "f.sta", "S", "t"},
        {"-m", "99999999999", "get", "f.sta", "S", "t"},
        {"get", "-m", "0", "f.sta", "S"},
    };
    for (const auto& args : cases) {
        RunResult r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("usage: stanza [-m MODE] get FILE STANZA TAG\n", 0), 0u) << r.err;
    }
    EXPECT_EQ(Bytes(), "S:\nt=1\n");
}

}  // namespace
