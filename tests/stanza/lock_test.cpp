// The update lock: a stanza object opened with write access holds an
// exclusive lock on its file (flock, LockFileEx) from the open to the close, and reads the
// file only once it holds it; read-only objects take no lock. Seen here from a second open
// of the file, which both locks treat like another process.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "runtime/platform.h"
#include "runtime/platform_file.h"
#include "stanza/stanza.h"
#include "stanza/stanza_seams.h"
#include "support.h"

namespace {

using stanza_test::OnDisk;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The file that path names now.
platform::FileId IdOf(const std::string& path) {
    platform::FileId id;
    EXPECT_EQ(platform::IdentityOfPath(path, id), platform::Probe::kFound) << path;
    return id;
}

class StanzaLock : public stanza_test::StanzaFileTest {
  protected:
    ~StanzaLock() override { stanza_seam::Disarm(); }

    // Whether the file now at the path is locked by someone else.
    bool Locked() const {
        int fd = platform::Open(Path(), platform::kOpenRead);
        if (fd < 0) return false;
        bool locked = platform::Lock(fd, /*wait=*/false) != 0 && errno == EWOULDBLOCK;
        platform::Close(fd);
        return locked;
    }
};

TEST_F(StanzaLock, WritableOpenHoldsTheLockUntilClose) {
    for (int mode : {1, 2, 258, 0x202}) {
        SCOPED_TRACE(mode);
        WriteFile(Path(), "A:\nx=1\n");
        Stanza s;
        ASSERT_EQ(s.open(Path().c_str(), mode), 0);
        EXPECT_TRUE(Locked());
        ASSERT_EQ(s.close(), 0);
        EXPECT_FALSE(Locked());
    }
}

TEST_F(StanzaLock, ReadOnlyOpenTakesNoLock) {
    WriteFile(Path(), "A:\nx=1\n");
    Stanza s;
    ASSERT_EQ(s.open(Path().c_str(), 0), 0);
    EXPECT_FALSE(Locked());
    // And a reader opens while a writer holds the lock.
    Stanza writer;
    ASSERT_EQ(writer.open(Path().c_str(), 2), 0);
    Stanza reader;
    ASSERT_EQ(reader.open(Path().c_str(), 0), 0);
    EXPECT_STREQ(reader.Get("A", "x"), "1");
}

TEST_F(StanzaLock, TheLockGoesWithTheFileThatARewritePutsInPlace) {
    SKIP_WHERE_HELD_FILES_REWRITE_IN_PLACE();
    WriteFile(Path(), "A:\nx=1\n");
    Stanza s;
    ASSERT_EQ(s.open(Path().c_str(), 2), 0);
    const platform::FileId before = IdOf(Path());
    ASSERT_EQ(s.Set("A", "x", "2"), 0);
    ASSERT_EQ(s.save(), 0);
    EXPECT_NE(before.index, IdOf(Path()).index);  // renamed over
    EXPECT_TRUE(Locked());
    // An append while still open goes to the new file, under the lock.
    ASSERT_EQ(s.Set("B", "y", "3"), 0);
    ASSERT_EQ(s.save(), 0);
    EXPECT_TRUE(Locked());
    EXPECT_EQ(ReadFile(Path()), OnDisk("A:\nx=2\n\nB:\n\ty = 3\n"));
    ASSERT_EQ(s.close(), 0);
    EXPECT_FALSE(Locked());
}

TEST_F(StanzaLock, ReleasedOnEveryWayOut) {
    SKIP_WHERE_HELD_FILES_REWRITE_IN_PLACE();
    // A failed open (a format error after the lock was taken).
    WriteFile(Path(), "no colon\n");
    {
        Stanza s;
        EXPECT_EQ(s.open(Path().c_str(), 2), -68);
        EXPECT_FALSE(Locked());
    }
    // A failed allocation during the open.
    WriteFile(Path(), "A:\nx=1\n");
    for (long n = 1; n <= 3; ++n) {
        Stanza s;
        stanza_seam::FailAllocation(n);
        EXPECT_NE(s.open(Path().c_str(), 2), 0);
        stanza_seam::Disarm();
        EXPECT_FALSE(Locked());
    }
    // A failed save keeps the object open, and the lock with it; destruction ends both.
    {
        Stanza s;
        ASSERT_EQ(s.open(Path().c_str(), 2), 0);
        ASSERT_EQ(s.Set("A", "x", "2"), 0);
        stanza_seam::FailSaveStep(stanza_seam::SaveStep::Rename);
        EXPECT_EQ(s.close(), -1);
        EXPECT_TRUE(Locked());
        stanza_seam::FailSaveStep(stanza_seam::SaveStep::Rename);
    }
    EXPECT_FALSE(Locked());
    EXPECT_EQ(ReadFile(Path()), "A:\nx=1\n");
    // reset, and an open of another file.
    {
        Stanza s;
        ASSERT_EQ(s.open(Path().c_str(), 2), 0);
        s.reset();
        EXPECT_FALSE(Locked());
        ASSERT_EQ(s.open(Path().c_str(), 2), 0);
        WriteFile(dir / "g.stz", "G:\ng=1\n");
        ASSERT_EQ(s.open((dir / "g.stz").c_str(), 2), 0);
        EXPECT_FALSE(Locked());
    }
}

#if !defined(_WIN32)
// An open waits for the lock, and when the file it locked was replaced meanwhile, it
// opens and locks the new one: the update builds on the text of the update before.
TEST_F(StanzaLock, OpenWaitsAndFollowsAReplacedFile) {
    WriteFile(Path(), "A:\nx=1\n");
    int held = ::open(Path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    pid_t child = ::fork();
    if (child == 0) {
        ::close(held);  // the parent's lock is not the child's
        Stanza s;
        int rc = s.open(Path().c_str(), 2);
        if (rc == 0) rc = s.Set("A", "y", "2");
        if (rc == 0) rc = s.close();
        ::_exit(rc == 0 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    ::usleep(200 * 1000);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the open did not wait";

    // Another update replaces the file by a new one, then lets go.
    const std::string temp = dir / "new.stz";
    WriteFile(temp, "A:\nx=1\nz=3\n");
    ASSERT_EQ(::rename(temp.c_str(), Path().c_str()), 0);
    ::close(held);

    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(Path()), "A:\nx=1\nz=3\n\ty = 2\n");
}
#endif

// The same within one process: an update on another thread waits while a second open of
// the file holds its lock, then follows the file that was renamed over the one it opened
// (on Windows the counterpart of the child process above).
TEST_F(StanzaLock, OpenOnAnotherThreadWaitsAndFollowsAReplacedFile) {
    SKIP_WHERE_HELD_FILES_REWRITE_IN_PLACE();
    WriteFile(Path(), "A:\nx=1\n");
    int held = platform::Open(Path(), platform::kOpenReadWrite);
    ASSERT_GE(held, 0);
    ASSERT_EQ(platform::Lock(held, /*wait=*/true), 0);

    std::atomic<bool> done{false};
    int rc = -100;
    std::thread update([&] {
        Stanza s;
        rc = s.open(Path().c_str(), 2);
        if (rc == 0) rc = s.Set("A", "y", "2");
        if (rc == 0) rc = s.close();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load()) << "the open did not wait";

    // Another update replaces the file by a new one, then lets go.
    const std::string temp = dir / "new.stz";
    WriteFile(temp, "A:\nx=1\nz=3\n");
    ASSERT_EQ(platform::Replace(temp, Path()), 0);
    platform::Close(held);

    update.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadFile(Path()), OnDisk("A:\nx=1\nz=3\n\ty = 2\n"));
}

}  // namespace
