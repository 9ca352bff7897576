// Run, Running and RunAtOnce, through a child that reports what it was given
// (support_child.cpp): the arguments and the environment reach it intact, its status and
// both its streams come back, a large output on both streams does not stall it, and
// Running::Signal ends it as the system can.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::RunResult;

std::string Hex(const std::string& text) {
    std::string hex;
    char two[3];
    for (const unsigned char c : text) {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(c));
        hex += two;
    }
    return hex + ";";
}

std::string HexList(const std::vector<std::string>& items) {
    std::string hex;
    for (const std::string& item : items) hex += Hex(item);
    return hex;
}

TEST(Run, ArgumentsReachTheChildIntact) {
    testsupport::TempDir dir;
    // What a command line's quoting can garble: blanks, quotes, backslashes before a
    // quote and at the end, empty arguments, and characters of the shells.
    const std::vector<std::string> arguments = {
        "plain",    "two words", "",      "tab\there", "say \"hi\"", "\"",
        "\\",       "a\\",       "a\\\\", "a b\\",     "\\\"",       "c:\\x y\\",
        "x\\\\\"y", "new\nline", "$HOME", "%PATH%",    "*?<>|&^",    "'single'",
    };
    std::vector<std::string> argv = {SUPPORT_CHILD, "args"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const RunResult r = testsupport::Run(argv, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, HexList(arguments));
}

// The entries that the child wrote as hex, sorted.
std::vector<std::string> Entries(const std::string& hex) {
    std::vector<std::string> entries;
    std::string entry;
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (hex[i] == ';') {
            entries.push_back(entry);
            entry.clear();
            --i;
            continue;
        }
        entry += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

TEST(Run, TheEnvironmentIsExactlyTheOneGiven) {
    testsupport::TempDir dir;
    // What the system gives every process whatever its environment: nothing on POSIX;
    // under Wine its own WINE... entries, SystemDrive and SystemRoot.
    const RunResult none = testsupport::Run({SUPPORT_CHILD, "environment"}, dir.path(), {});
    ASSERT_EQ(none.status, 0) << none.err;
    const std::vector<std::string> added = Entries(none.out);
    for (const std::string& entry : added) {
#if defined(_WIN32)
        const std::string name = NameOf(entry);
        EXPECT_TRUE(name.rfind("WINE", 0) == 0 || name == "SystemDrive" || name == "SystemRoot")
            << entry;
#else
        ADD_FAILURE() << entry;
#endif
    }
    const std::vector<std::vector<std::string>> cases = {
        {"ONE=1"},
        {"A_NAME=a value with blanks", "EMPTY=", "QUOTED=\"q\" \\", "PATH=/nowhere", "b=lower"},
    };
    for (const std::vector<std::string>& env : cases) {
        SCOPED_TRACE(HexList(env));
        const RunResult r = testsupport::Run({SUPPORT_CHILD, "environment"}, dir.path(), env);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected = env;
        for (const std::string& entry : added) {
            const auto given = [&](const std::string& e) { return NameOf(e) == NameOf(entry); };
            if (std::none_of(env.begin(), env.end(), given)) expected.push_back(entry);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Entries(r.out), expected);
    }
}

TEST(Run, StatusStreamsInputAndFolder) {
    testsupport::TempDir dir;
    for (const int status : {0, 1, 7, 100, 255}) {
        EXPECT_EQ(
            testsupport::Run({SUPPORT_CHILD, "exit", std::to_string(status)}, dir.path()).status,
            status);
    }
    const RunResult streams = testsupport::Run({SUPPORT_CHILD, "streams"}, dir.path());
    EXPECT_EQ(streams.status, 3);
    EXPECT_EQ(streams.out, "to out");
    EXPECT_EQ(streams.err, "to err");
    // Standard input is empty, and the child works in the folder given.
    const RunResult input = testsupport::Run({SUPPORT_CHILD, "input"}, dir.path());
    EXPECT_EQ(input.status, 0);
    EXPECT_EQ(input.out, "0");
    EXPECT_EQ(testsupport::Run({SUPPORT_CHILD, "here"}, dir.path()).status, 0);
    EXPECT_TRUE(testsupport::FileExists(dir / "here"));
    // A program that is not there, or a file that is no program of this system, cannot
    // start.
    ASSERT_TRUE(testsupport::WriteFile(dir / "text", "#!/bin/sh\necho started\n"));
    for (const char* name : {"missing", "text"}) {
        const RunResult r = testsupport::Run({dir / name, "x"}, dir.path());
        EXPECT_EQ(r.status, 127) << name;
        EXPECT_EQ(r.out, "") << name;
    }
}

// The program is found by the path the build gives, from any working directory, and on
// Windows without its ".exe" too.
TEST(Run, TheProgramIsFoundByTheBuildsPath) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd elsewhere(dir.path());
    ASSERT_TRUE(elsewhere.ok());
    std::vector<std::string> programs = {SUPPORT_CHILD};
#if defined(_WIN32)
    const std::string exe = SUPPORT_CHILD;
    ASSERT_EQ(exe.substr(exe.size() - 4), ".exe");
    programs.push_back(exe.substr(0, exe.size() - 4));
#endif
    for (const std::string& program : programs) {
        EXPECT_EQ(testsupport::Run({program, "streams"}, dir.path()).out, "to out") << program;
    }
    // Such a path names the file from here as well, made whole.
    EXPECT_TRUE(testsupport::FileExists(testsupport::FullPath(SUPPORT_CHILD)));
}

// Standard output and error are text streams: on Windows each line feed comes with a
// carriage return before it, which AsText drops; a line feed alone is marked.
TEST(Run, TextModeLinesAndAsText) {
    testsupport::TempDir dir;
    const RunResult raw = testsupport::Run({SUPPORT_CHILD, "lines"}, dir.path());
    EXPECT_EQ(raw.status, 0);
#if defined(_WIN32)
    EXPECT_EQ(raw.out, "one\r\ntwo\r\n");
    EXPECT_EQ(raw.err, "err\r\n");
    EXPECT_EQ(testsupport::TextOf("a\nb\r\n"), "a<LF without CR>\nb\n");
#else
    EXPECT_EQ(raw.out, "one\ntwo\n");
    EXPECT_EQ(raw.err, "err\n");
#endif
    const RunResult text = testsupport::AsText(raw);
    EXPECT_EQ(text.out, "one\ntwo\n");
    EXPECT_EQ(text.err, "err\n");
}

// Far more than a pipe holds, on both streams in turns: a reader of one stream at a time
// would leave the child waiting on the other.
TEST(Run, ALargeOutputOnBothStreamsComesWhole) {
    testsupport::TempDir dir;
    constexpr long kBytes = 4L << 20;
    const RunResult r =
        testsupport::Run({SUPPORT_CHILD, "flood", std::to_string(kBytes)}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(kBytes, 'o'));
    EXPECT_EQ(r.err, std::string(kBytes, 'e'));
}

TEST(RunAtOnce, EveryResultInTheOrderOfTheCommands) {
    testsupport::TempDir dir;
    std::vector<std::vector<std::string>> commands;
    std::string expected;
    for (int k = 0; k < 12; ++k) {
        commands.push_back({SUPPORT_CHILD, "args", "child " + std::to_string(k)});
    }
    commands.push_back({SUPPORT_CHILD, "exit", "9"});
    const std::vector<RunResult> results = testsupport::RunAtOnce(commands, dir.path(), {"ONE=1"});
    ASSERT_EQ(results.size(), commands.size());
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(results[k].status, 0);
        EXPECT_EQ(results[k].out, Hex("child " + std::to_string(k)));
    }
    EXPECT_EQ(results.back().status, 9);
}

// Starts the child that waits for an event, once it is ready for one.
bool StartWaiting(const testsupport::TempDir& dir, std::unique_ptr<testsupport::Running>& child) {
    child = std::make_unique<testsupport::Running>(std::vector<std::string>{SUPPORT_CHILD, "wait"},
                                                   dir.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!testsupport::FileExists(dir / "ready")) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// SIGINT reaches the child's ending events (Ctrl+C on Windows); SIGTERM ends it, through
// its events on POSIX and at once on Windows, with 128 + 15 both ways.
TEST(Running, SignalEndsTheChild) {
    struct Case {
        int signal;
        int status;
        const char* out;
    };
#if defined(_WIN32)
    const Case cases[] = {{SIGINT, 130, "signal 2"}, {SIGTERM, 143, ""}, {SIGINT, 130, "signal 2"}};
#else
    const Case cases[] = {
        {SIGINT, 130, "signal 2"}, {SIGTERM, 143, "signal 15"}, {SIGKILL, -1, ""}};
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        testsupport::TempDir dir;
        std::unique_ptr<testsupport::Running> child;
        ASSERT_TRUE(StartWaiting(dir, child));
        child->Signal(c.signal);
        const RunResult r = child->Wait();
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // Children started after a signal are run as before.
    testsupport::TempDir dir;
    EXPECT_EQ(testsupport::Run({SUPPORT_CHILD, "streams"}, dir.path()).out, "to out");
}

// A child nobody waited for is waited for when its Running ends.
TEST(Running, TheDestructorWaits) {
    testsupport::TempDir dir;
    { testsupport::Running child({SUPPORT_CHILD, "here"}, dir.path()); }
    EXPECT_TRUE(testsupport::FileExists(dir / "here"));
}

}  // namespace
