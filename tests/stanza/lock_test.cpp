// The update lock: a stanza object opened with write access holds an
// exclusive flock on its file from the open to the close, and reads the file only once it
// holds it; read-only objects take no lock. Seen here from a second open file description,
// which flock treats like another process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "stanza/stanza.h"
#include "stanza/stanza_seams.h"
#include "support.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

class StanzaLock : public stanza_test::StanzaFileTest {
  protected:
    ~StanzaLock() override { stanza_seam::Disarm(); }

    // Whether the file now at the path is locked by someone else.
    bool Locked() const {
        int fd = ::open(Path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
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
    WriteFile(Path(), "A:\nx=1\n");
    Stanza s;
    ASSERT_EQ(s.open(Path().c_str(), 2), 0);
    struct stat before;
    ASSERT_EQ(::stat(Path().c_str(), &before), 0);
    ASSERT_EQ(s.Set("A", "x", "2"), 0);
    ASSERT_EQ(s.save(), 0);
    struct stat after;
    ASSERT_EQ(::stat(Path().c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // renamed over
    EXPECT_TRUE(Locked());
    // An append while still open goes to the new file, under the lock.
    ASSERT_EQ(s.Set("B", "y", "3"), 0);
    ASSERT_EQ(s.save(), 0);
    EXPECT_TRUE(Locked());
    EXPECT_EQ(ReadFile(Path()), "A:\nx=2\n\nB:\n\ty = 3\n");
    ASSERT_EQ(s.close(), 0);
    EXPECT_FALSE(Locked());
}

TEST_F(StanzaLock, ReleasedOnEveryWayOut) {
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

}  // namespace
