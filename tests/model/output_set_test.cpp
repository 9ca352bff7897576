// A set of outputs is old or new, never a mix: a fault at every step of its life, a
// signal at every step, and a second writer at every step each leave the folder holding
// exactly the old set or a new one, and no temporary file.
#include "model/output_set.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/output_seams.h"
#include "test_support.h"

namespace {

using output_seam::Step;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The old set holds a, b and c; a new set also adds d, so that undoing it must remove a
// file as well as bring files back.
const std::vector<std::string> kOldNames = {"a", "b", "c"};
const std::vector<std::string> kNewNames = {"a", "b", "c", "d"};

const struct {
    Step step;
    const char* name;
    int count;  // how often a set of kNewNames over the old set meets it
} kSteps[] = {
    {Step::kLock, "lock", 1},    {Step::kCreate, "create", 4}, {Step::kWrite, "write", 4},
    {Step::kSync, "fsync", 4},   {Step::kClose, "close", 4},   {Step::kKeep, "keep", 3},
    {Step::kPlace, "rename", 4},
};

// The armed step: its kind, which occurrence (1: the first), and what happens there.
Step armedStep = Step::kLock;
int armedNth = 0;
int seen = 0;
enum class Action { kFail, kSignal, kPause } action = Action::kFail;
#if !defined(_WIN32)
int pausedFd = -1, resumeFd = -1;
#endif

int Hook(Step step) {
    if (step != armedStep || ++seen != armedNth) return 0;
    switch (action) {
        case Action::kFail:
            return EIO;
#if defined(_WIN32)
        case Action::kSignal:
        case Action::kPause:
            return 0;  // the tests of a child process are POSIX's
#else
        case Action::kSignal:
            // The signal's own thread takes it at once; a moment's wait makes sure it has
            // before the next step.
            ::kill(::getpid(), SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return 0;
        case Action::kPause: {
            char byte = 'p';
            [[maybe_unused]] ssize_t n = ::write(pausedFd, &byte, 1);
            n = ::read(resumeFd, &byte, 1);
            return 0;
        }
#endif
    }
    return 0;
}

void Arm(Step step, int nth, Action what) {
    armedStep = step;
    armedNth = nth;
    seen = 0;
    action = what;
    output_seam::SetHook(Hook);
}

void PutOldSet(const std::string& dir) {
    for (const std::string& name : kOldNames)
        ASSERT_TRUE(WriteFile(dir + "/" + name, "old " + name));
}

// A whole set tagged tag into dir: locked, checked, written, committed; made = the folder
// is the set's own (made when missing).
Outcome WriteSet(const std::string& dir, const std::string& tag, bool made = false) {
    OutputSet outputs;
    if (made) {
        std::vector<std::string> stale;
        if (Outcome prepared = outputs.PrepareFolder(dir, kNewNames, false, stale); !prepared.ok())
            return prepared;
    } else if (Outcome locked = outputs.Lock(dir); !locked.ok()) {
        return locked;
    }
    for (const std::string& name : kNewNames) {
        if (Outcome checked = outputs.Check(dir + "/" + name); !checked.ok()) return checked;
    }
    for (const std::string& name : kNewNames) {
        if (Outcome written = outputs.Write(dir + "/" + name, tag + " " + name); !written.ok())
            return written;
    }
    return outputs.Commit();
}

// What the folder holds: "old", the tag of a whole new set, "none" for no folder, or
// what is wrong.
std::string Holds(const std::string& dir) {
    std::error_code error;
    std::filesystem::directory_iterator folder(dir, error);
    if (error) return "none";
    std::map<std::string, std::string> files;
    for (const auto& entry : folder) {
        const std::string name = entry.path().filename().string();
#if defined(_WIN32)
        if (name == kFolderLockName) continue;  // the folder's lock stays
#endif
        files[name] = ReadFile(dir + "/" + name);
    }
    std::string seenTag, listing;
    for (const auto& [name, bytes] : files) listing += name + "=" + bytes + "; ";
    if (files.size() == kOldNames.size()) {
        bool old = true;
        for (const std::string& name : kOldNames)
            old = old && files.count(name) && files[name] == "old " + name;
        if (old) return "old";
    }
    if (files.size() != kNewNames.size()) return "a mix: " + listing;
    for (const std::string& name : kNewNames) {
        const std::string& bytes = files[name];
        const size_t blank = bytes.find(' ');
        if (blank == std::string::npos || bytes.substr(blank + 1) != name)
            return "a mix: " + listing;
        const std::string tag = bytes.substr(0, blank);
        if (!seenTag.empty() && tag != seenTag) return "a mix: " + listing;
        seenTag = tag;
    }
    return seenTag == "old" ? "a mix: " + listing : seenTag;
}

class OutputSetSteps : public testing::Test {
  protected:
    ~OutputSetSteps() override { output_seam::SetHook(nullptr); }
};

TEST_F(OutputSetSteps, AFaultAtAnyStepLeavesTheOldSet) {
    for (const auto& step : kSteps) {
        for (int nth = 1; nth <= step.count + 1; ++nth) {
            SCOPED_TRACE(std::string(step.name) + " #" + std::to_string(nth));
            TempDir dir;
            PutOldSet(dir.path());
            Arm(step.step, nth, Action::kFail);
            const Outcome outcome = WriteSet(dir.path(), "new");
            output_seam::SetHook(nullptr);
            if (nth > step.count) {
                EXPECT_EQ(seen, step.count) << "the step is met as often as the table says";
                EXPECT_TRUE(outcome.ok()) << outcome.reason;
                EXPECT_EQ(Holds(dir.path()), "new");
                continue;
            }
            EXPECT_EQ(outcome.status, kExitUnwritable) << outcome.reason;
            EXPECT_NE(outcome.reason.find(std::strerror(EIO)), std::string::npos) << outcome.reason;
            EXPECT_EQ(Holds(dir.path()), "old");
        }
    }
}

// A folder the set makes is gone again after a fault at any step.
TEST_F(OutputSetSteps, AFaultLeavesNoFolderItMade) {
    for (const auto& step : kSteps) {
        if (step.step == Step::kKeep) continue;  // nothing to keep in a new folder
        for (int nth = 1; nth <= step.count; ++nth) {
            SCOPED_TRACE(std::string(step.name) + " #" + std::to_string(nth));
            TempDir dir;
            Arm(step.step, nth, Action::kFail);
            const Outcome outcome = WriteSet(dir / "out", "new", true);
            output_seam::SetHook(nullptr);
            EXPECT_EQ(outcome.status, kExitUnwritable) << outcome.reason;
            EXPECT_EQ(Holds(dir / "out"), "none");
        }
    }
}

#if !defined(_WIN32)
struct Child {
    pid_t pid = -1;
    int Wait() const {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
};

// A child process that writes a set and exits with 0, or 12 on a failure.
template <typename Before>
Child Writer(const std::string& dir, const std::string& tag, bool made, Before before,
             int lingerMs = 0) {
    std::fflush(nullptr);
    Child child{::fork()};
    if (child.pid == 0) {
        before();
        const Outcome outcome = WriteSet(dir, tag, made);
        // A signal taken during the set is acted on before this child ends by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(outcome.ok() ? lingerMs : 0));
        ::_exit(outcome.status);
    }
    return child;
}

// Runs test(step, nth, made, out) for every step a set meets, at each of its
// occurrences: over an old set in out, and with out a folder the set makes.
template <typename Test>
void AtEveryStep(Test test) {
    for (const bool made : {false, true}) {
        for (const auto& step : kSteps) {
            if (made && step.step == Step::kKeep) continue;  // nothing to keep in a new folder
            for (int nth = 1; nth <= step.count; ++nth) {
                SCOPED_TRACE(std::string(made ? "a folder of its own, " : "") + step.name + " #" +
                             std::to_string(nth));
                TempDir dir;
                const std::string out = made ? dir / "out" : dir.path();
                if (!made) PutOldSet(out);
                test(step.step, nth, made, out);
            }
        }
    }
}

#endif  // !_WIN32

TEST_F(OutputSetSteps, ASignalAtAnyStepLeavesOneSetAndNoTemporary) {
#if defined(_WIN32)
    GTEST_SKIP() << "signals and a child made by fork are POSIX's";
#else
    AtEveryStep([](Step step, int nth, bool made, const std::string& out) {
        const Child child = Writer(
            out, "new", made,
            [&] {
                EndOnSignals("test");
                Arm(step, nth, Action::kSignal);
            },
            2000);
        EXPECT_EQ(child.Wait(), 128 + SIGTERM);
        // A commit begun completes; before it the old set stays, and a folder
        // the set made goes.
        const std::string holds = Holds(out);
        if (step == Step::kPlace || step == Step::kKeep) {
            EXPECT_EQ(holds, "new");
        } else {
            EXPECT_EQ(holds, made ? "none" : "old");
        }
    });
#endif
}

// A second writer started while the first is paused at any step waits for the first's
// lock: the folder ends with the whole set of the one that committed last.
TEST_F(OutputSetSteps, TwoWritersNeverMix) {
#if defined(_WIN32)
    GTEST_SKIP() << "writers in children made by fork are POSIX's (OutputSetLock holds a "
                    "second writer in one process)";
#else
    AtEveryStep([](Step step, int nth, bool made, const std::string& out) {
        int paused[2], resume[2];
        ASSERT_EQ(::pipe(paused), 0);
        ASSERT_EQ(::pipe(resume), 0);
        const Child first = Writer(out, "first", made, [&] {
            pausedFd = paused[1];
            resumeFd = resume[0];
            Arm(step, nth, Action::kPause);
        });
        char byte = 0;
        ASSERT_EQ(::read(paused[0], &byte, 1), 1);
        const Child second = Writer(out, "second", made, [] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const bool holdsLock = step != Step::kLock;
        if (holdsLock) {
            int status = 0;
            EXPECT_EQ(::waitpid(second.pid, &status, WNOHANG), 0)
                << "the second writer waits for the first";
        }
        ASSERT_EQ(::write(resume[1], "r", 1), 1);
        EXPECT_EQ(first.Wait(), 0);
        EXPECT_EQ(second.Wait(), 0);
        for (int fd : {paused[0], paused[1], resume[0], resume[1]}) ::close(fd);
        const std::string holds = Holds(out);
        if (holdsLock) {
            EXPECT_EQ(holds, "second");
        } else {
            EXPECT_TRUE(holds == "first" || holds == "second") << holds;
        }
    });
#endif
}

// The folder's lock, held by one set, holds a second set of the same process (another
// open of the folder, or on Windows of its lock file) until the first is gone; the
// second then writes its set.
TEST(OutputSetLock, TheFolderLockHoldsASecondWriter) {
    TempDir dir;
    PutOldSet(dir.path());
    auto first = std::make_unique<OutputSet>();
    ASSERT_TRUE(first->Lock(dir.path()).ok());
    std::atomic<bool> locked{false};
    Outcome second;
    std::thread writer([&] {
        OutputSet outputs;
        second = outputs.Lock(dir.path());
        locked = true;
        if (!second.ok()) return;
        for (const std::string& name : kNewNames) {
            if (Outcome written = outputs.Write(dir / name, "second " + name); !written.ok()) {
                second = written;
                return;
            }
        }
        second = outputs.Commit();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(locked) << "the second writer waits for the first";
    first.reset();
    writer.join();
    EXPECT_TRUE(second.ok()) << second.reason;
    EXPECT_EQ(Holds(dir.path()), "second");
}

// A set made in a folder of its own that is never committed leaves no folder, and one
// that is committed leaves only its files (on Windows with the folder's lock beside them,
// which PrepareFolder never counts as a file of the folder).
TEST(OutputSetLock, AFolderOfItsOwnHoldsTheSetAlone) {
    TempDir dir;
    {
        OutputSet outputs;
        std::vector<std::string> stale;
        ASSERT_TRUE(outputs.PrepareFolder(dir / "out", kNewNames, false, stale).ok());
        ASSERT_TRUE(outputs.Write(dir / "out/a", "new a").ok());
    }
    EXPECT_FALSE(testsupport::FileExists(dir / "out"));
    ASSERT_TRUE(WriteSet(dir / "out", "new", true).ok());
    EXPECT_EQ(Holds(dir / "out"), "new");
    // Written again into the folder it made before: nothing there is stale.
    OutputSet again;
    std::vector<std::string> stale;
    const Outcome prepared = again.PrepareFolder(dir / "out", kNewNames, false, stale);
    EXPECT_TRUE(prepared.ok()) << prepared.reason;
    EXPECT_TRUE(stale.empty());
}

// Any output name that is itself legal has a temporary name beside it.
TEST(OutputSetNames, TheLongestLegalNameIsWritten) {
    TempDir dir;
    const std::string name(255, 'n');
    OutputSet outputs;
    ASSERT_TRUE(outputs.Lock(dir.path()).ok());
    ASSERT_TRUE(outputs.Check(dir / name).ok());
    const Outcome written = outputs.Write(dir / name, "bytes");
    ASSERT_TRUE(written.ok()) << written.reason;
    ASSERT_TRUE(outputs.Commit().ok());
    EXPECT_EQ(ReadFile(dir / name), "bytes");
}

// Two outputs or an output and an input are one file by any name, also before the file
// exists.
TEST(OutputSetNames, OneFileByTwoNamesIsRefused) {
    TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir / "sub"));
    ASSERT_TRUE(WriteFile(dir / "in", "input"));
#if defined(_WIN32)
    // Windows follows no link to nothing.
    const bool dangling = false;
#else
    std::error_code linked;
    std::filesystem::create_symlink("new", dir / "dangling", linked);
    ASSERT_FALSE(linked) << linked.message();
    const bool dangling = true;
#endif
    const struct {
        const char* first;
        const char* second;
    } cases[] = {{"new", "./new"}, {"sub/new", "sub/../sub/new"}, {"dangling", "new"}};
    for (const auto& c : cases) {
        if (!dangling && std::string(c.first) == "dangling") continue;
        SCOPED_TRACE(c.second);
        OutputSet outputs;
        ASSERT_TRUE(outputs.Check(dir / c.first).ok());
        const Outcome second = outputs.Check(dir / c.second);
        EXPECT_EQ(second.status, kExitUsage);
        EXPECT_NE(second.reason.find("is the same file as the output"), std::string::npos);
    }
    OutputSet outputs;
    outputs.AddInput(dir / "in");
    std::error_code hard;
    std::filesystem::create_hard_link(dir / "in", dir / "hard", hard);
    ASSERT_FALSE(hard) << hard.message();
    EXPECT_EQ(outputs.Check(dir / "hard").status, kExitUsage);
}

}  // namespace
