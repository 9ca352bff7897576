// A rewrite by a user who is not the file's owner: the new file keeps the
// owner where allowed and the group where only that is allowed; and a file whose folder
// takes no new file is rewritten in place. The tests run as root; the update runs in a
// child process that has become another user.
#if defined(_WIN32)
#include <gtest/gtest.h>

TEST(StanzaOwner, OwnerGroupAndPermissionBits) {
    GTEST_SKIP() << "owners, groups and permission bits are POSIX's";
}
#else
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "stanza/stanza.h"
#include "support.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr uid_t kOwner = 1000;  // the file's owner
constexpr gid_t kGroup = 5000;  // the file's group
constexpr uid_t kOther = 2000;  // the user who updates it
constexpr gid_t kOtherGroup = 2000;

// Runs body in a child process as kOther (primary group kOtherGroup, also a member of
// kGroup when member is set); the child's exit status is body's result, or -1.
int AsOtherUser(bool member, const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        gid_t groups[] = {kOtherGroup, kGroup};
        if (::setgroups(member ? 2 : 1, groups) != 0 || ::setgid(kOtherGroup) != 0 ||
            ::setuid(kOther) != 0) {
            ::_exit(120);
        }
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Opens path read-write, sets A.x to value and closes: 0, or 100 + minus the failing code.
int Update(const std::string& path, const char* value) {
    Stanza s;
    int rc = s.open(path.c_str(), 2);
    if (rc == 0) rc = s.Set("A", "x", value);
    if (rc == 0) rc = s.close();
    return rc == 0 ? 0 : 100 - rc;
}

class StanzaOwner : public stanza_test::StanzaFileTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        WriteFile(Path(), "A:\nx=1\n");
        ASSERT_EQ(::chown(Path().c_str(), kOwner, kGroup), 0);
        ASSERT_EQ(::chmod(Path().c_str(), 0664), 0);
    }
    struct stat Stat() const {
        struct stat st {};
        ::stat(Path().c_str(), &st);
        return st;
    }
};

TEST_F(StanzaOwner, AMemberOfTheGroupKeepsTheGroup) {
    ASSERT_EQ(AsOtherUser(true, [&] { return Update(Path(), "2"); }), 0);
    EXPECT_EQ(ReadFile(Path()), "A:\nx=2\n");
    struct stat st = Stat();
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(st.st_uid, kOther);  // the owner cannot be given away
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST_F(StanzaOwner, NeitherAllowedLeavesTheUpdatersOwnerAndGroup) {
    ASSERT_EQ(::chmod(Path().c_str(), 0666), 0);
    ASSERT_EQ(AsOtherUser(false, [&] { return Update(Path(), "2"); }), 0);
    EXPECT_EQ(ReadFile(Path()), "A:\nx=2\n");
    struct stat st = Stat();
    EXPECT_EQ(st.st_uid, kOther);
    EXPECT_EQ(st.st_gid, kOtherGroup);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
}

TEST_F(StanzaOwner, RootKeepsOwnerAndGroup) {
    EXPECT_EQ(Update(Path(), "2"), 0);
    struct stat st = Stat();
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_gid, kGroup);
}

// The folder takes no new file, the file itself may be written: the update rewrites the
// file in place (same inode, owner and group unchanged).
TEST_F(StanzaOwner, FolderWithoutWriteAccessRewritesInPlace) {
    const ino_t inode = Stat().st_ino;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    ASSERT_EQ(AsOtherUser(true, [&] { return Update(Path(), "a longer value"); }), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    EXPECT_EQ(ReadFile(Path()), "A:\nx=a longer value\n");
    struct stat st = Stat();
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(stanza_test::Listing(dir.path()), "f.stz\n");
    // Shorter text: the rest of the old text is gone.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    ASSERT_EQ(AsOtherUser(true, [&] { return Update(Path(), "3"); }), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    EXPECT_EQ(ReadFile(Path()), "A:\nx=3\n");
}

// A file that may not be written is still refused at the open, whatever the folder.
TEST_F(StanzaOwner, ReadOnlyFileInAClosedFolderIsRefused) {
    ASSERT_EQ(::chmod(Path().c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    EXPECT_EQ(AsOtherUser(true, [&] { return Update(Path(), "2"); }), 103);  // -3
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    EXPECT_EQ(ReadFile(Path()), "A:\nx=1\n");
}

}  // namespace
#endif
