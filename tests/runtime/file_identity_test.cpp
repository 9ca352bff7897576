// Which file a path names: the same file by any name, also before it exists.
#include "runtime/file_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

struct IdentityCase {
    const char* name;
    const char* setup;  // a shell line run in the folder first
    const char* a;
    const char* b;
    bool same;
};

// Each case runs in a fresh folder holding the file "f" and the folder "sub"; "new" and
// "sub/new" do not exist.
const IdentityCase kCases[] = {
    {"SameText", "", "f", "f", true},
    {"DotSlash", "", "f", "./f", true},
    {"DotDot", "", "sub/../f", "f", true},
    {"HardLink", "ln f hard", "hard", "f", true},
    {"SymbolicLink", "ln -s f soft", "soft", "f", true},
    {"LinkToALink", "ln -s f one && ln -s one two", "two", "f", true},
    {"OtherFile", "echo x > g", "f", "g", false},
    {"CopyIsAnotherFile", "cp f copy", "copy", "f", false},
    {"NewSameText", "", "new", "new", true},
    {"NewDotSlash", "", "new", "./new", true},
    {"NewThroughDotDot", "", "sub/new", "sub/../sub/new", true},
    {"NewByAbsoluteAndRelative", "", "sub/new", "@/sub/new", true},
    {"NewInAnotherFolder", "", "new", "sub/new", false},
    {"NewOtherName", "", "new", "newer", false},
    {"NewAndExisting", "", "new", "f", false},
    {"TwoDanglingLinksToOneTarget", "ln -s new l1 && ln -s new l2", "l1", "l2", true},
    {"DanglingLinkAndItsTarget", "ln -s sub/new l", "l", "./sub/new", true},
    {"DanglingLinkThroughALink", "ln -s new l1 && ln -s l1 l2", "l2", "new", true},
    {"DanglingLinkAbsolute", "ln -s @/new l", "l", "new", true},
    {"DanglingLinksToTwoTargets", "ln -s new l1 && ln -s newer l2", "l1", "l2", false},
    {"LinkIntoAFolderLink", "ln -s sub dir", "dir/new", "sub/new", true},
    {"NewInAMissingFolder", "", "gone/new", "./gone/new", false},
    {"LinkLoop", "ln -s loop2 loop1 && ln -s loop1 loop2", "loop1", "loop2", false},
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

// "@" in a case's text stands for the folder's absolute path.
std::string Expand(const std::string& text, const std::string& dir) {
    std::string out;
    for (char c : text) out += c == '@' ? dir : std::string(1, c);
    return out;
}

class Identity : public testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, SameFileByTheRule) {
    const IdentityCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir / "f", "f"));
    ASSERT_TRUE(std::filesystem::create_directory(dir / "sub"));
    if (*c.setup != '\0') {
#if defined(_WIN32)
        GTEST_SKIP() << "made with the POSIX shell's links; on Windows a symbolic link needs a "
                        "privilege and a dangling one is not followed (WindowsIdentity)";
#else
        ASSERT_EQ(
            testsupport::Run({"/bin/sh", "-c", Expand(c.setup, dir.path())}, dir.path()).status, 0);
#endif
    }
    testsupport::ScopedCwd cwd(dir.path());
    ASSERT_TRUE(cwd.ok());
    const std::string a = Expand(c.a, dir.path()), b = Expand(c.b, dir.path());
    EXPECT_EQ(SameFile(a, b), c.same) << a << " / " << b;
    EXPECT_EQ(SameFile(b, a), c.same) << "the rule is symmetric";
}

INSTANTIATE_TEST_SUITE_P(Paths, Identity, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// /proc/self/fd/N names the file the descriptor has open, also once its name is gone.
TEST(IdentityOfDescriptors, ProcFdNamesTheOpenFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no /proc/self/fd";
#else
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir / "f", "f"));
    ASSERT_TRUE(WriteFile(dir / "g", "g"));
    const int fd = ::open((dir / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_TRUE(SameFile(proc, dir / "f"));
    EXPECT_FALSE(SameFile(proc, dir / "g"));
    ::close(fd);
#endif
}

// An open file is the file a path names by the rule above.
TEST(IdentityOfDescriptors, OpenFileIsTheFileItsPathsName) {
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir / "f", "f"));
    ASSERT_TRUE(WriteFile(dir / "g", "g"));
    ASSERT_TRUE(std::filesystem::create_directory(dir / "sub"));
#if defined(_WIN32)
    const int fd = ::_open((dir / "f").c_str(), _O_RDONLY | _O_BINARY);
#else
    const int fd = ::open((dir / "f").c_str(), O_RDONLY);
#endif
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(SameFileAsOpen(fd, dir / "f"));
    EXPECT_TRUE(SameFileAsOpen(fd, dir / "sub/../f"));
    EXPECT_FALSE(SameFileAsOpen(fd, dir / "g"));
    EXPECT_FALSE(SameFileAsOpen(fd, dir / "new"));
#if defined(_WIN32)
    EXPECT_TRUE(SameFileAsOpen(fd, dir / "F"));
    ::_close(fd);
#else
    ::close(fd);
#endif
    EXPECT_FALSE(SameFileAsOpen(fd, dir / "f")) << "a closed descriptor holds no file";
}

// A bind mount shows one folder at two paths: its files, and the files not yet made in
// it, are the same at both. Root in a mount namespace of its own is needed.
TEST(IdentityOfMounts, BindMountShowsTheSameFiles) {
#if defined(_WIN32)
    GTEST_SKIP() << "bind mounts are Linux's";
#else
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir / "f", "f"));
    ASSERT_EQ(::mkdir((dir / "a").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((dir / "b").c_str(), 0777), 0);
    ASSERT_TRUE(WriteFile(dir / "a/x", "x"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount((dir / "a").c_str(), (dir / "b").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(77);
        }
        const bool ok = SameFile(dir / "a/x", dir / "b/x") &&
                        SameFile(dir / "a/new", dir / "b/new") &&
                        !SameFile(dir / "b/x", dir / "f") && !SameFile(dir / "a/new", dir / "new");
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no bind mount here (root in a namespace)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

#if defined(_WIN32)
// On Windows a file is its volume serial number and file index, and names compare without
// regard to case. Each case runs in a fresh folder holding the files "f" and "g", the
// hard link "hard" to "f", the copy "copy" of "f" and the folder "sub".
const IdentityCase kWindowsCases[] = {
    {"OtherCase", "", "F", "f", true},
    {"BackslashesAndSlashes", "", "sub\\..\\f", "./f", true},
    {"AbsoluteWithBackslashes", "", "@\\f", "f", true},
    {"HardLink", "", "hard", "f", true},
    {"OtherFile", "", "f", "g", false},
    {"CopyIsAnotherFile", "", "copy", "f", false},
    {"NewOtherCase", "", "NEW", "new", true},
    {"NewInAFolderOfOtherCase", "", "SUB\\New", "sub/new", true},
    {"NewByAbsoluteAndRelative", "", "sub\\new", "@\\sub\\new", true},
    {"NewOtherName", "", "new", "newer", false},
    {"NewInAnotherFolder", "", "new", "sub\\new", false},
};

class WindowsIdentity : public testing::TestWithParam<IdentityCase> {};

TEST_P(WindowsIdentity, SameFileByVolumeAndIndex) {
    const IdentityCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir / "f", "f"));
    ASSERT_TRUE(WriteFile(dir / "g", "g"));
    ASSERT_TRUE(std::filesystem::create_directory(dir / "sub"));
    ASSERT_NE(::CreateHardLinkA((dir / "hard").c_str(), (dir / "f").c_str(), nullptr), 0);
    ASSERT_NE(::CopyFileA((dir / "f").c_str(), (dir / "copy").c_str(), TRUE), 0);
    testsupport::ScopedCwd cwd(dir.path());
    ASSERT_TRUE(cwd.ok());
    const std::string a = Expand(c.a, dir.path()), b = Expand(c.b, dir.path());
    EXPECT_EQ(SameFile(a, b), c.same) << a << " / " << b;
    EXPECT_EQ(SameFile(b, a), c.same) << "the rule is symmetric";
}

INSTANTIATE_TEST_SUITE_P(Paths, WindowsIdentity, testing::ValuesIn(kWindowsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsFolderOf, DrivesAndBothSeparators) {
    EXPECT_EQ(FolderOf("C:\\x"), "C:\\");
    EXPECT_EQ(FolderOf("C:x"), "C:");
    EXPECT_EQ(FolderOf("C:\\a\\x"), "C:\\a");
    EXPECT_EQ(FolderOf("a/b\\x"), "a/b");
    EXPECT_EQ(FolderOf("a\\b/x"), "a\\b");
    EXPECT_EQ(FolderOf("\\x"), "\\");
    EXPECT_EQ(FolderOf("x"), ".");
}
#endif

}  // namespace
