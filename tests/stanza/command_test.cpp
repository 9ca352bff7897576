// End-to-end tests of the stanza command: the real binary run in a temporary directory,
// with its exit status, standard output, standard error and the file's bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/platform_file.h"
#include "support.h"

#if !defined(_WIN32)
// POSIX leaves the declaration of environ to the program; on Windows the C library's headers
// supply the name.
extern char** environ;
#endif

namespace {

using stanza_test::OnDisk;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;

// Runs the real program in a temporary directory of its own for each test, so that "f.sta" on the
// command line and File() here mean the same file.
class StanzaCommand : public ::testing::Test {
  protected:
    // Runs the command with args in the temporary directory, with the tests' environment.
    // With command false, args is the whole argv.
    RunResult Run(const std::vector<std::string>& args, bool command = true) {
        std::vector<std::string> argv;
        // The command's path comes first unless the caller gives a whole argv, as the tests that
        // go through a shell do.
        if (command) argv.push_back(STANZA_COMMAND);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        // The list of variables ends at a null pointer. It is copied at each run, so the command
        // sees the environment as it is at that moment.
        for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
        return testsupport::Run(argv, dir.path(), env);
    }

    std::string File() const { return dir / "f.sta"; }
    std::string Bytes() const { return ReadFile(File()); }

    testsupport::TempDir dir;
};

TEST_F(StanzaCommand, GetPrintsTheValue) {
    // The blanks before the tag and around the equals sign are not part of the value, but the two
    // after it are, and the expected output keeps them.
    WriteFile(File(), "Speaker:\n  Train Dir = /data/train  \nempty =\n");
    RunResult r = Run({"get", "f.sta", "Speaker", "Train Dir"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, OnDisk("/data/train  \n"));
    EXPECT_EQ(r.err, "");
    // An empty value counts as found: a lone line feed and exit 0, where a missing tag gives no
    // output and exit 1.
    r = Run({"get", "f.sta", "Speaker", "empty"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, OnDisk("\n"));
}

TEST_F(StanzaCommand, GetOfNothingExitsOne) {
    WriteFile(File(), "Speaker:\nx = 1\n");
    // First a tag that the stanza lacks, then a stanza that the file lacks; both end alike and
    // without a message.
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
    EXPECT_EQ(r.err,
              OnDisk("    ERROR: Stanza::Get trying to get a value from a writeonly file\n"));
}

TEST_F(StanzaCommand, OpenFailures) {
    // Opened with get's default mode 0, a missing file brings no log entry, just the command's own
    // two lines. With mode 2 below, the same return code comes with an entry in front.
    RunResult r = Run({"get", "missing.sta", "S", "t"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, OnDisk("stanza: cannot open missing.sta: No such file or directory\n"
                            "stanza: open returned -1\n"));

    // The write probe refuses a file that cannot be made: the system's reason too.
    r = Run({"set", "nodir/f.sta", "S", "t", "1"});
    // set opens with 258, which may create the file but not the directory it should be in.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, OnDisk("    ERROR: Stanza::open cannot write file nodir/f.sta (rc=-2)\n"
                            "stanza: cannot open nodir/f.sta: No such file or directory\n"
                            "stanza: open returned -3\n"));
    r = Run({"-m", "2", "get", "missing.sta", "S", "t"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, OnDisk("    ERROR: Stanza::open failed for missing.sta  (mode=2 errno=2)\n"
                            "stanza: cannot open missing.sta: No such file or directory\n"
                            "stanza: open returned -1\n"));

    WriteFile(File(), "S:\nt=1\n");
    // 512 asks to truncate, but without 1 or 2 the mode is read-only, and the two do not go
    // together.
    r = Run({"-m", "512", "get", "f.sta", "S", "t"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, OnDisk("    ERROR: Stanza::open of f.sta with incompatible mode flags (512)\n"
                            "stanza: open returned -12\n"));

    WriteFile(File(), "S:\nt\n");
    r = Run({"cat", "f.sta"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              OnDisk("    ERROR: Stanza::buildmap failed, expecting tag name around character 4\n"
                     "stanza: f.sta: format error on line 2\n"
                     "stanza: open returned -69\n"));

    // The line counts the line feeds of the text as read (a CR LF pair is one line feed).
    WriteFile(File(), "# c\r\n\r\nA:\r\nx=1\r\n\r\n: \r\n");
    r = Run({"get", "f.sta", "A", "x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        r.err,
        OnDisk("    ERROR: Stanza::buildmap failed, expecting stanza name around character 13\n"
               "stanza: f.sta: format error on line 6\n"
               "stanza: open returned -68\n"));

    // A scrambled file: the line of its descrambled text.
    WriteFile(File(), stanza_test::Scramble("Script:\nname = s1\nbad\n"));
    r = Run({"cat", "f.sta"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              OnDisk("    ERROR: Stanza::buildmap failed, expecting tag name around character 21\n"
                     "stanza: f.sta: format error on line 3\n"
                     "stanza: open returned -69\n"));
}

TEST_F(StanzaCommand, NulByteIsAFormatError) {
    const std::string text =
        std::string("Sp") + '\0' + "eaker:\n x = 1\n\nStatus:\n Train Pgm State = Failed\n";
    WriteFile(File(), text);
    RunResult r = Run({"set", "f.sta", "Status", "Train Pgm State", "Done"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              OnDisk("    ERROR: Stanza::buildmap failed, unexpected NUL byte around character 2\n"
                     "stanza: f.sta: format error on line 1\n"
                     "stanza: open returned -70\n"));
    // The stanza to change lies well after the NUL, but the file is refused as a whole and its
    // bytes stay as they were.
    EXPECT_EQ(Bytes(), text);
    r = Run({"get", "f.sta", "Status", "Train Pgm State"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

TEST_F(StanzaCommand, GetChecksItsOutput) {
    // /dev/full is a Linux device that accepts an open and fails each write for lack of space.
    // Systems without it skip the test.
    if (!platform::Writable("/dev/full")) GTEST_SKIP() << "no /dev/full";
    WriteFile(File(), "S:\nT = a value\n");
    // The shell makes the redirection, and exec puts the command in the shell's place, so the
    // status is the command's own.
    RunResult r =
        Run({"/bin/sh", "-c", std::string("exec ") + STANZA_COMMAND + " get f.sta S T > /dev/full"},
            /*command=*/false);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, OnDisk("stanza: cannot write standard output\n"));
    // Nothing found: nothing written, nothing to fail.
    r = Run({"/bin/sh", "-c", std::string("exec ") + STANZA_COMMAND + " get f.sta S U > /dev/full"},
            false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // cat writes through the same full device and has to report the failure as get does.
    r = Run({"/bin/sh", "-c", std::string("exec ") + STANZA_COMMAND + " cat f.sta > /dev/full"},
            false);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, OnDisk("stanza: cannot write standard output\n"));
}

TEST_F(StanzaCommand, SetCreatesTheFileAndAppends) {
    RunResult r = Run({"set", "f.sta", "Status", "Train Pgm State", "Done"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // An added stanza starts with a blank line, even as the first thing in a new file.
    EXPECT_EQ(Bytes(), OnDisk("\nStatus:\n\tTrain Pgm State = Done\n"));
    r = Run({"set", "f.sta", "Other", "k", "v=w"});
    EXPECT_EQ(r.status, 0);
    // The equals sign in the value is written as it is; the refusal of that character concerns
    // tags.
    EXPECT_EQ(Bytes(), OnDisk("\nStatus:\n\tTrain Pgm State = Done\n\nOther:\n\tk = v=w\n"));
}

TEST_F(StanzaCommand, SetAndUnsetRewrite) {
    // The input mixes what a rewrite evens out: CR LF line ends, two blank lines in a row and a
    // last line without a line feed. The expected text has plain line ends, one blank line and a
    // closing line feed, while the comment and the untouched lines stay.
    WriteFile(File(), "# run\r\nStatus:\r\nTrain Pgm State = Failed\r\nx = 1\r\n\r\n\r\nB:\r\ny=2");
    RunResult r = Run({"set", "f.sta", "Status", "Train Pgm State", "Done"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Bytes(), OnDisk("# run\nStatus:\nTrain Pgm State = Done\nx = 1\n\nB:\ny=2\n"));
    // Takes away the one line of x; the stanza and its other tag stay.
    r = Run({"unset", "f.sta", "Status", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Bytes(), OnDisk("# run\nStatus:\nTrain Pgm State = Done\n\nB:\ny=2\n"));
}

TEST_F(StanzaCommand, FailedSetStillClosesAndReports) {
    const char* text = "S:\nt=1\n";
    WriteFile(File(), text);
    // unset of a tag that is not there is a failure, not a success with nothing to do, and the
    // file keeps its bytes.
    RunResult r = Run({"unset", "f.sta", "S", "u"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(
        r.err,
        OnDisk("    ERROR: Stanza::Set no value given, and tag line does not exist for s=S, t=u\n"
               "stanza: Set returned -5\n"));
    EXPECT_EQ(Bytes(), text);

    // Mode 0 replaces set's default of 258. The open succeeds, and the refusal comes from Set.
    r = Run({"-m", "0", "set", "f.sta", "S", "t", "2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, OnDisk("    ERROR: Stanza::Set trying to set a value in a readonly file\n"
                            "stanza: Set returned -1\n"));

    // Written out, the tag a=b would read back as tag a with a value that starts at b, so Set
    // refuses it.
    r = Run({"set", "f.sta", "S", "a=b", "2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, OnDisk("    ERROR: Stanza::Set tag contains a : or = for s=S, t=a=b\n"
                            "stanza: Set returned -9\n"));
    EXPECT_EQ(Bytes(), text);
}

TEST_F(StanzaCommand, FailedCloseIsTheLastLine) {
    if (!platform::Writable("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Set succeeds in memory and the write comes at close. A new stanza is appended straight to
    // the file, so the first thing to fail is the blank line before it.
    RunResult r = Run({"set", "/dev/full", "S", "t", "v"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, OnDisk("    ERROR: Unable to write blank line between stanzas\n"
                            "stanza: close returned -3\n"));
    // 0x202 truncates, which makes the close a whole-file save with another message and code.
    // Error 28 is ENOSPC, no space left.
    r = Run({"-m", "0x202", "set", "/dev/full", "S", "t", "v"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, OnDisk("    ERROR: Stanza::save could not replace /dev/full (errno=28)\n"
                            "stanza: close returned -1\n"));
}

TEST_F(StanzaCommand, ModeWordInDecimalOrHex) {
    WriteFile(File(), "S:\nt=1\n");
    // Stanza S is gone, since 0x202 is 512 (truncate) + 2 (read-write). The new stanza begins the
    // file without the blank line that an append puts before it.
    RunResult r = Run({"-m", "0x202", "set", "f.sta", "N", "t", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Bytes(), OnDisk("N:\n\tt = 2\n"));
    // 32768 is the binary flag alone, which is ignored, so this reads like mode 0. The call after
    // it gives the same number in hexadecimal, with a capital X.
    r = Run({"-m", "32768", "get", "f.sta", "N", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, OnDisk("2\n"));
    r = Run({"-m", "0X8000", "get", "f.sta", "N", "t"});
    EXPECT_EQ(r.status, 0);
}

TEST_F(StanzaCommand, CatWritesTheRewriteForm) {
    // Blank lines at the start go, and three in a row become one. The remark after the stanza's
    // colon, the blanks around a line and the comments are kept.
    WriteFile(File(), "\n\n# h\n\nA:  remark\n x = 1 \n\n\n\nB:\ny=2\n\n# t\n");
    RunResult r = Run({"cat", "f.sta"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, OnDisk("# h\n\nA:  remark\n x = 1 \n\nB:\ny=2\n\n# t\n"));
    EXPECT_EQ(r.err, "");

    const std::string text = "Script:\r\nname = s1\r\n";
    // A scrambled file can be read, and cat prints its plain text, but the set below is refused at
    // open, before anything could be written.
    WriteFile(File(), stanza_test::Scramble(text));
    r = Run({"cat", "f.sta"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, OnDisk(text));
    r = Run({"set", "f.sta", "Script", "name", "s2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, OnDisk("    ERROR: Stanza::open cannot write encrypted file f.sta\n"
                            "stanza: open returned -44\n"));
}

// The full help text, compared byte for byte with what --help prints and with what follows the
// message of each wrong call. A change to the command's text has to be made here too.
const char kUsage[] =
    "stanza: reads and changes stanza files, the text configuration files of the\n"
    "training chain.\n"
    "\n"
    "usage: stanza [-m MODE] get FILE STANZA TAG\n"
    "       stanza [-m MODE] set FILE STANZA TAG VALUE\n"
    "       stanza [-m MODE] unset FILE STANZA TAG\n"
    "       stanza [-m MODE] cat FILE\n"
    "       stanza --help | --version\n"
    "\n"
    "  get    prints the value of TAG in STANZA, with a line feed after it\n"
    "  set    gives TAG in STANZA the value VALUE (adding the tag line, and the\n"
    "         stanza, when missing) and saves the file\n"
    "  unset  deletes the line of TAG in STANZA and saves the file\n"
    "  cat    prints the file as a whole-file save would write it\n"
    "\n"
    "MODE is the open mode word, decimal or 0x-hexadecimal, the sum of:\n"
    "  0 read-only, 1 write-only, 2 read-write, 8 append, 256 create,\n"
    "  512 truncate, 1024 exclusive, 32768 binary (ignored).\n"
    "Default: 0 for get and cat, 258 (read-write, create) for set and unset.\n"
    "An update (any mode but read-only) waits while another one holds the file.\n"
    "\n"
    "Exit status: 0 done, 1 get found nothing, 2 a wrong call or a failure.\n"
    "\n"
    "e.g.: stanza set run1.sta Status \"Train Pgm State\" Done\n";

TEST_F(StanzaCommand, HelpAndVersion) {
    RunResult r = Run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, OnDisk(kUsage));
    EXPECT_EQ(r.err, "");
    r = Run({"--version"});
    EXPECT_EQ(r.status, 0);
    // STANZA_VERSION is a string literal from the build, joined to its neighbours by the compiler.
    EXPECT_EQ(r.out, OnDisk("stanza " STANZA_VERSION "\n"));
    EXPECT_EQ(r.err, "");
}

TEST_F(StanzaCommand, UsageErrors) {
    WriteFile(File(), "S:\nt=1\n");
    struct Case {
        std::vector<std::string> args;
        const char* what;
    };
    // Each message must match exactly. The modes cover no digits at all (x1, 0x), a sign (-1) and
    // a number above 2147483647, the largest 32-bit int. In the last case -m comes after the
    // command, where it is no option: get then has the four arguments -m, 0, f.sta and S instead
    // of three.
    const std::vector<Case> cases = {
        {{}, "no command given"},
        {{"get", "f.sta", "S"}, "get takes FILE STANZA TAG"},
        {{"get", "f.sta", "S", "t", "extra"}, "get takes FILE STANZA TAG"},
        {{"set", "f.sta", "S", "t"}, "set takes FILE STANZA TAG VALUE"},
        {{"unset", "f.sta", "S", "t", "v"}, "unset takes FILE STANZA TAG"},
        {{"cat"}, "cat takes FILE"},
        {{"show", "f.sta"}, "unknown command: show"},
        {{"--bogus"}, "unknown option: --bogus"},
        {{"--help", "get"}, "--help takes nothing more"},
        {{"--version", "x"}, "--version takes nothing more"},
        {{"-m"}, "-m needs a MODE"},
        {{"-m", "2"}, "no command given"},
        {{"-m", "x1", "get", "f.sta", "S", "t"},
         "bad MODE x1: a decimal or 0x-hexadecimal number up to 2147483647"},
        {{"-m", "0x", "get", "f.sta", "S", "t"},
         "bad MODE 0x: a decimal or 0x-hexadecimal number up to 2147483647"},
        {{"-m", "-1", "get", "f.sta", "S", "t"},
         "bad MODE -1: a decimal or 0x-hexadecimal number up to 2147483647"},
        {{"-m", "99999999999", "get", "f.sta", "S", "t"},
         "bad MODE 99999999999: a decimal or 0x-hexadecimal number up to 2147483647"},
        {{"get", "-m", "0", "f.sta", "S"}, "get takes FILE STANZA TAG"},
    };
    for (const Case& c : cases) {
        RunResult r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // Standard error holds one line with the reason and then the whole usage text, while
        // standard output stays empty.
        EXPECT_EQ(r.err, OnDisk(std::string("stanza: ") + c.what + "\n" + kUsage));
    }
    // The file was there for the calls that name it, and none of them may have changed it.
    EXPECT_EQ(Bytes(), "S:\nt=1\n");
}

// Many updates of one file at once: each process waits for the one before, so every
// update is kept; readers running meanwhile see a whole file each time.
TEST_F(StanzaCommand, ConcurrentUpdatesAreAllKept) {
    constexpr int kWriters = 40;
    constexpr int kReaders = 6;
    constexpr int kRounds = 3;
    // Counts over all rounds, so a single lost update in one of them shows in the total.
    int kept = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Round 0 starts without the file: the first update creates it.
        if (round == 0) {
            std::remove(File().c_str());
        } else {
            WriteFile(File(), "# status\nStatus:\n\tTrain Pgm State = Running\n");
        }
        std::vector<std::vector<std::string>> commands;
        for (int k = 0; k < kWriters; ++k) {
            // Each writer sets a tag of its own, so no update may replace another: a missing tag
            // means that two processes worked from the same old text.
            commands.push_back({STANZA_COMMAND, "set", "f.sta", "Status", "tag" + std::to_string(k),
                                "value " + std::to_string(k)});
            // Readers from round 1 on, when the file is there from the start (through
            // a POSIX shell).
            if (round > 0 && k < kReaders && !stanza_test::kWindows) {
                // Each reader goes ten times through cat and get. Its exit status tells what went
                // wrong: 9 when cat failed, 7 when the header or the first tag line was missing
                // from the text, 8 when get failed. A status of 1 from get is accepted, because
                // tag0 may not have been written yet.
                commands.push_back(
                    {"/bin/sh", "-c",
                     std::string("for i in 1 2 3 4 5 6 7 8 9 10; do ") +
                         // parseable, with the header and the first line of the stanza
                         "text=$(" + STANZA_COMMAND + " cat f.sta) || exit 9; " +
                         "case \"$text\" in '# status'*'Train Pgm State = Running'*) ;; " +
                         "*) exit 7;; esac; " + STANZA_COMMAND +
                         " get f.sta Status tag0 > /dev/null; [ $? -le 1 ] || exit 8; "
                         "done"});
            }
        }
        std::vector<RunResult> results = testsupport::RunAtOnce(commands, dir.path());
        for (std::size_t i = 0; i < results.size(); ++i) {
            // The results come in the order of the commands. The second word in the message tells
            // a writer ("set") from a reader ("-c").
            EXPECT_EQ(results[i].status, 0) << commands[i][1] << ": " << results[i].err;
        }
        // Once the processes are done, the file must still parse before its tags are looked up one
        // by one.
        RunResult all = Run({"cat", "f.sta"});
        ASSERT_EQ(all.status, 0) << all.err;
        for (int k = 0; k < kWriters; ++k) {
            RunResult r = Run({"get", "f.sta", "Status", "tag" + std::to_string(k)});
            EXPECT_EQ(r.out, OnDisk("value " + std::to_string(k) + "\n")) << "tag" << k;
            if (r.out == OnDisk("value " + std::to_string(k) + "\n")) ++kept;
        }
        if (round > 0) {
            RunResult r = Run({"get", "f.sta", "Status", "Train Pgm State"});
            // The line that was there before the writers started has survived all their rewrites.
            EXPECT_EQ(r.out, OnDisk("Running\n"));
        }
    }
    // 40 writers in 3 rounds make 120 updates.
    EXPECT_EQ(kept, kWriters * kRounds);
    std::printf("concurrent sets: %d processes x %d rounds, %d updates, %d kept\n", kWriters,
                kRounds, kWriters * kRounds, kept);
}

// New stanzas from many processes at once: each update appends to the file.
TEST_F(StanzaCommand, ConcurrentAppendsAreAllKept) {
    constexpr int kWriters = 40;
    WriteFile(File(), "Other:\n\tx = 1\n");
    std::vector<std::vector<std::string>> commands;
    for (int k = 0; k < kWriters; ++k) {
        // The stanza's name differs for each process, so each set adds a new stanza, where the
        // test above changes a shared one.
        commands.push_back({STANZA_COMMAND, "set", "f.sta", "Status" + std::to_string(k),
                            "Train Pgm State", "Done"});
    }
    std::vector<RunResult> results = testsupport::RunAtOnce(commands, dir.path());
    int kept = 0;
    for (int k = 0; k < kWriters; ++k) {
        EXPECT_EQ(results[k].status, 0) << results[k].err;
        RunResult r = Run({"get", "f.sta", "Status" + std::to_string(k), "Train Pgm State"});
        if (r.out == OnDisk("Done\n")) ++kept;
    }
    EXPECT_EQ(kept, kWriters);
    // The size shows that nothing was written twice or in part. With one-byte line feeds the first
    // stanza has 14 bytes and each added one 35 for a two-digit number; Status0 to Status9 are a
    // byte shorter each, so 14 + 40 x 35 - 10 = 1404. The first stanza is counted as the test
    // wrote it, because an append leaves the existing bytes alone.
    EXPECT_EQ(Bytes().size(),
              std::string("Other:\n\tx = 1\n").size() +
                  kWriters * OnDisk("\nStatus00:\n\tTrain Pgm State = Done\n").size() -
                  10);  // the ten one-digit numbers
}

}  // namespace
