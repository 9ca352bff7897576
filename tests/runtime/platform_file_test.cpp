// Files and folders through the platform layer, alike on POSIX and Windows: how Open
// opens, reads at the position and at an offset, what a path is, folders, replace by
// rename under an open reader, the lock, text and binary streams, mapping.
#include "runtime/platform_file.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: io.h needs its types on some compilers.
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/platform.h"
#include "test_support.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// A descriptor closed at the end of its scope, or at Reset.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) platform::Close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// The bytes from the position to the end.
std::string ReadToTheEnd(int fd) {
    std::string bytes;
    char buffer[256];
    for (;;) {
        const long long got = platform::Read(fd, buffer, sizeof buffer);
        if (got < 0) ADD_FAILURE() << "read: " << std::strerror(errno);
        if (got <= 0) return bytes;
        bytes.append(buffer, size_t(got));
    }
}

std::string ErrorText() {
    return std::strerror(errno);
}

// A symbolic link at link to the file target; false with the reason when the system
// makes none for this process.
bool MakeLink(const std::string& target, const std::string& link, std::string& why) {
#if defined(_WIN32)
    std::string text = target;
    std::replace(text.begin(), text.end(), '/', '\\');
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (::CreateSymbolicLinkA(link.c_str(), text.c_str(), kUnprivileged) == 0) {
        why = "error " + std::to_string(::GetLastError());
        return false;
    }
    // Wine answers that it made the link and makes none.
    why = "the system made none";
    return FileExists(link);
#else
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    why = error.message();
    return !error;
#endif
}

using platform::kOpenAppend;
using platform::kOpenCreate;
using platform::kOpenExclusive;
using platform::kOpenRead;
using platform::kOpenReadWrite;
using platform::kOpenTruncate;
using platform::kOpenWrite;

struct OpenCase {
    const char* name;
    const char* file;    // in a fresh folder
    const char* before;  // its bytes first; nullptr: no file
    unsigned flags;
    int error;          // errno of the open, 0: it opens
    const char* after;  // the bytes after a read of one byte (when it reads) and a write
                        // of "N"; nullptr: no file
};

const OpenCase kOpenCases[] = {
    {"CreateMakesAMissingFile", "f", nullptr, kOpenWrite | kOpenCreate, 0, "N"},
    {"CreateKeepsTheBytes", "f", "old", kOpenWrite | kOpenCreate, 0, "Nld"},
    {"TruncateEmpties", "f", "old", kOpenWrite | kOpenTruncate, 0, "N"},
    {"CreateTruncateEmpties", "f", "old", kOpenWrite | kOpenCreate | kOpenTruncate, 0, "N"},
    {"TruncateOfAMissingFile", "f", nullptr, kOpenWrite | kOpenTruncate, ENOENT, nullptr},
    {"ExclusiveOfAMissingFile", "f", nullptr, kOpenWrite | kOpenCreate | kOpenExclusive, 0, "N"},
    {"ExclusiveOfAFileThere", "f", "old", kOpenWrite | kOpenCreate | kOpenExclusive, EEXIST, "old"},
    {"AppendWritesAtTheEnd", "f", "old", kOpenWrite | kOpenAppend, 0, "oldN"},
    {"AppendAfterARead", "f", "old", kOpenReadWrite | kOpenAppend, 0, "oldN"},
    {"AppendTruncateEmpties", "f", "old", kOpenWrite | kOpenAppend | kOpenTruncate, 0, "N"},
    {"ReadWriteAtThePosition", "f", "old", kOpenReadWrite, 0, "oNd"},
    {"ReadOfAMissingFile", "f", nullptr, kOpenRead, ENOENT, nullptr},
    {"CreateInAMissingFolder", "gone/f", nullptr, kOpenWrite | kOpenCreate, ENOENT, nullptr},
    {"NoAccessAsked", "f", "old", kOpenCreate, EINVAL, "old"},
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenFlags : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenFlags, OpenThenReadAndWrite) {
    const OpenCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / c.file;
    if (c.before != nullptr) {
        ASSERT_TRUE(WriteFile(path, c.before));
    }
    errno = 0;
    Fd fd(platform::Open(path, c.flags));
    if (c.error != 0) {
        EXPECT_EQ(fd.get(), -1);
        EXPECT_EQ(errno, c.error) << ErrorText();
    } else {
        ASSERT_GE(fd.get(), 0) << ErrorText();
        if ((c.flags & kOpenRead) != 0) {
            char one = 0;
            EXPECT_EQ(platform::Read(fd.get(), &one, 1), 1);
        }
        EXPECT_EQ(platform::Write(fd.get(), "N", 1), 1) << ErrorText();
        fd.Reset();
    }
    if (c.after != nullptr) {
        EXPECT_EQ(ReadFile(path), c.after);
    } else {
        EXPECT_FALSE(FileExists(path));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenFlags, testing::ValuesIn(kOpenCases),
                         [](const testing::TestParamInfo<OpenCase>& info) {
                             return std::string(info.param.name);
                         });

// Every appending descriptor writes at the end that the others left, a duplicate too;
// an append cut back (a failed append undone) leaves the next write at the new end.
TEST(PlatformFile, AppendGoesToTheEndOfEveryWriter) {
    TempDir dir;
    const std::string path = dir / "f";
    ASSERT_TRUE(WriteFile(path, ""));
    Fd a(platform::Open(path, kOpenWrite | kOpenAppend));
    Fd b(platform::Open(path, kOpenWrite | kOpenAppend));
    ASSERT_GE(a.get(), 0) << ErrorText();
    ASSERT_GE(b.get(), 0) << ErrorText();
    EXPECT_EQ(platform::Write(a.get(), "1", 1), 1);
    EXPECT_EQ(platform::Write(b.get(), "2", 1), 1);
    Fd copy(platform::Duplicate(a.get()));
    ASSERT_GE(copy.get(), 0) << ErrorText();
    EXPECT_EQ(platform::Write(copy.get(), "3", 1), 1);
    EXPECT_EQ(platform::Write(a.get(), "4", 1), 1);
    EXPECT_EQ(ReadFile(path), "1234");
    EXPECT_EQ(platform::Truncate(a.get(), 2), 0) << ErrorText();
    EXPECT_EQ(platform::Write(b.get(), "x", 1), 1);
    EXPECT_EQ(ReadFile(path), "12x");
}

TEST(PlatformFile, ReadAtAndTruncateLeaveThePosition) {
    TempDir dir;
    const std::string path = dir / "f";
    ASSERT_TRUE(WriteFile(path, "0123456789"));
    Fd fd(platform::Open(path, kOpenReadWrite));
    ASSERT_GE(fd.get(), 0) << ErrorText();
    char buffer[16] = {};
    ASSERT_EQ(platform::Read(fd.get(), buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "012");
    ASSERT_EQ(platform::ReadAt(fd.get(), buffer, 4, 5), 4);
    EXPECT_EQ(std::string(buffer, 4), "5678");
    ASSERT_EQ(platform::Read(fd.get(), buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "34");
    ASSERT_EQ(platform::ReadAt(fd.get(), buffer, 4, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(platform::ReadAt(fd.get(), buffer, 4, 10), 0);
    EXPECT_EQ(platform::ReadAt(fd.get(), buffer, 4, 1000), 0);
    // At the position, 5.
    ASSERT_EQ(platform::Write(fd.get(), "xy", 2), 2);
    EXPECT_EQ(ReadFile(path), "01234xy789");

    // The position stays at 7: below a cut the next read is at the end; a longer file
    // is filled with zero bytes up to it.
    ASSERT_EQ(platform::Truncate(fd.get(), 4), 0) << ErrorText();
    platform::FileInfo info;
    ASSERT_EQ(platform::InfoOfOpenFile(fd.get(), info), 0);
    EXPECT_EQ(info.size, 4);
    EXPECT_EQ(platform::Read(fd.get(), buffer, 4), 0);
    ASSERT_EQ(platform::Truncate(fd.get(), 8), 0) << ErrorText();
    ASSERT_EQ(platform::Write(fd.get(), "z", 1), 1);
    EXPECT_EQ(ReadFile(path), std::string("0123\0\0\0z", 8));
    EXPECT_EQ(platform::Sync(fd.get()), 0) << ErrorText();
}

// A folder opens for reading, as on POSIX, and a read of it is EISDIR, a sync of it
// succeeds; it does not open for writing, nor for making.
TEST(PlatformFile, FolderOpensOnlyForReading) {
    TempDir dir;
    const std::string sub = dir / "sub";
    ASSERT_EQ(platform::MakeFolder(sub), 0) << ErrorText();
    Fd fd(platform::Open(sub, kOpenRead));
    ASSERT_GE(fd.get(), 0) << ErrorText();
    char buffer[4];
    errno = 0;
    EXPECT_EQ(platform::Read(fd.get(), buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EISDIR) << ErrorText();
    errno = 0;
    EXPECT_EQ(platform::ReadAt(fd.get(), buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(errno, EISDIR) << ErrorText();
    platform::FileInfo info;
    ASSERT_EQ(platform::InfoOfOpenFile(fd.get(), info), 0);
    EXPECT_EQ(info.kind, platform::Kind::kFolder);
    // What was made in it goes to the device, as after a rename into it.
    EXPECT_EQ(platform::Sync(fd.get()), 0) << ErrorText();
    for (const unsigned flags :
         {unsigned(kOpenWrite), unsigned(kOpenReadWrite), unsigned(kOpenRead | kOpenCreate)}) {
        SCOPED_TRACE(flags);
        errno = 0;
        Fd refused(platform::Open(sub, flags));
        EXPECT_EQ(refused.get(), -1);
        EXPECT_EQ(errno, EISDIR) << ErrorText();
    }
}

TEST(PlatformFile, WhatAPathIs) {
    TempDir dir;
    const std::string file = dir / "f";
    ASSERT_TRUE(WriteFile(file, "hello"));
    ASSERT_EQ(platform::MakeFolder(dir / "sub"), 0);
    platform::FileInfo info;
    ASSERT_EQ(platform::InfoOfPath(file, info), 0) << ErrorText();
    EXPECT_EQ(info.kind, platform::Kind::kRegular);
    EXPECT_EQ(info.size, 5);
    ASSERT_EQ(platform::InfoOfPath(dir / "sub", info), 0) << ErrorText();
    EXPECT_EQ(info.kind, platform::Kind::kFolder);
    errno = 0;
    EXPECT_EQ(platform::InfoOfPath(dir / "missing", info), -1);
    EXPECT_EQ(errno, ENOENT) << ErrorText();

    Fd fd(platform::Open(file, kOpenRead));
    ASSERT_GE(fd.get(), 0) << ErrorText();
    info = {};
    ASSERT_EQ(platform::InfoOfOpenFile(fd.get(), info), 0) << ErrorText();
    EXPECT_EQ(info.kind, platform::Kind::kRegular);
    EXPECT_EQ(info.size, 5);

    EXPECT_TRUE(platform::Writable(file));
    EXPECT_TRUE(platform::Writable(dir / "sub"));
    EXPECT_FALSE(platform::Writable(dir / "missing"));

    const std::string resolved = platform::ResolvedPath(file);
    ASSERT_FALSE(resolved.empty()) << ErrorText();
    EXPECT_EQ(platform::ResolvedPath(dir / "sub/../f"), resolved);
    EXPECT_NE(resolved.rfind("\\\\?\\", 0), 0u) << resolved;
    EXPECT_EQ(resolved.back(), 'f');
    ASSERT_EQ(platform::InfoOfPath(resolved, info), 0) << resolved;
    EXPECT_EQ(info.size, 5);
    errno = 0;
    EXPECT_EQ(platform::ResolvedPath(dir / "missing"), "");
    EXPECT_EQ(errno, ENOENT) << ErrorText();
}

// A symbolic link is a link only to InfoOfPath told not to follow it.
TEST(PlatformFile, LinkIsALinkWhenNotFollowed) {
    TempDir dir;
    const std::string file = dir / "f";
    ASSERT_TRUE(WriteFile(file, "hello"));
    std::string why;
    if (!MakeLink(file, dir / "link", why)) GTEST_SKIP() << "no symbolic link here: " << why;
    platform::FileInfo info;
    ASSERT_EQ(platform::InfoOfPath(dir / "link", info, false), 0) << ErrorText();
    EXPECT_EQ(info.kind, platform::Kind::kLink);
    ASSERT_EQ(platform::InfoOfPath(dir / "link", info, true), 0) << ErrorText();
    EXPECT_EQ(info.kind, platform::Kind::kRegular);
    EXPECT_EQ(info.size, 5);
    EXPECT_EQ(platform::ResolvedPath(dir / "link"), platform::ResolvedPath(file));
}

// Two descriptors over the ends of a pipe: the reader's end is the end of the file once
// the writer has gone; it is no regular file and has no offsets.
TEST(PlatformFile, PipeEndsAtTheWritersClose) {
    int ends[2] = {-1, -1};
#if defined(_WIN32)
    HANDLE reader = nullptr, writer = nullptr;
    ASSERT_NE(::CreatePipe(&reader, &writer, nullptr, 0), 0);
    ends[0] = ::_open_osfhandle(reinterpret_cast<intptr_t>(reader), _O_BINARY);
    ends[1] = ::_open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_BINARY);
#else
    ASSERT_EQ(::pipe(ends), 0);
#endif
    Fd in(ends[0]);
    Fd out(ends[1]);
    ASSERT_GE(in.get(), 0);
    ASSERT_GE(out.get(), 0);
    platform::FileInfo info;
    ASSERT_EQ(platform::InfoOfOpenFile(in.get(), info), 0) << ErrorText();
    EXPECT_EQ(info.kind, platform::Kind::kOther);
    char buffer[8];
    errno = 0;
    EXPECT_EQ(platform::ReadAt(in.get(), buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(errno, ESPIPE) << ErrorText();
    EXPECT_EQ(platform::Write(out.get(), "ab", 2), 2);
    out.Reset();
    EXPECT_EQ(ReadToTheEnd(in.get()), "ab");
}

// Names of Windows' pipe namespace: no other name is one, and on POSIX none is.
TEST(PlatformFile, PipeNamesAreWindowsOwn) {
    const std::pair<const char*, bool> cases[] = {
        {"\\\\.\\pipe\\x", true},
        {"//./pipe/x", true},
        {"\\\\?\\PIPE\\name", true},
        {"\\\\.\\Pipe/a\\b", true},
        {"\\\\.\\pipe\\", false},
        {"\\\\.\\pipes\\x", false},
        {"\\\\x\\pipe\\x", false},
        {"\\\\.\\pip\\xy", false},
        {"pipe\\x", false},
        {"/tmp/pipe/x", false},
        {"", false},
    };
    for (const auto& [name, pipe] : cases) {
#if defined(_WIN32)
        EXPECT_EQ(platform::IsPipeName(name), pipe) << name;
#else
        EXPECT_FALSE(platform::IsPipeName(name)) << name << (pipe ? ", a pipe's on Windows" : "");
#endif
    }
}

#if defined(_WIN32)
// What a pipe's name is and its identity are told without opening it: an open takes a
// connection, and a pipe of one instance then has none left for the reader.
TEST(PlatformFile, APipeIsToldWithoutTakingItsConnection) {
    const std::string name =
        "\\\\.\\pipe\\tamrill-platform-" + std::to_string(::GetCurrentProcessId());
    const HANDLE server = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
    platform::FileInfo info;
    ASSERT_EQ(platform::InfoOfPath(name, info), 0) << ErrorText();
    EXPECT_EQ(info.kind, platform::Kind::kOther);
    platform::FileId id;
    EXPECT_EQ(platform::IdentityOfPath(name, id), platform::Probe::kFailed);
    {
        Fd reader(platform::Open(name, kOpenRead));
        ASSERT_GE(reader.get(), 0) << ErrorText();
        EXPECT_TRUE(::ConnectNamedPipe(server, nullptr) != 0 ||
                    ::GetLastError() == ERROR_PIPE_CONNECTED);
        DWORD wrote = 0;
        ASSERT_NE(::WriteFile(server, "ab", 2, &wrote, nullptr), 0);
        ::CloseHandle(server);
        EXPECT_EQ(ReadToTheEnd(reader.get()), "ab");
    }
}
#endif

TEST(PlatformFile, FoldersAreMadeListedAndKept) {
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir / "b", "b"));
    ASSERT_TRUE(WriteFile(dir / "a", "a"));
    ASSERT_EQ(platform::MakeFolder(dir / "sub"), 0) << ErrorText();
    for (const char* there : {"sub", "a"}) {
        errno = 0;
        EXPECT_EQ(platform::MakeFolder(dir / there), -1) << there;
        EXPECT_EQ(errno, EEXIST) << there << ": " << ErrorText();
    }
    errno = 0;
    EXPECT_EQ(platform::MakeFolder(dir / "gone/sub"), -1);
    EXPECT_EQ(errno, ENOENT) << ErrorText();

    std::vector<std::string> names = {"left over"};
    ASSERT_EQ(platform::ListFolder(dir.path(), names), 0) << ErrorText();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "sub"}));
    ASSERT_EQ(platform::ListFolder(dir / "sub", names), 0) << ErrorText();
    EXPECT_TRUE(names.empty());
    errno = 0;
    EXPECT_EQ(platform::ListFolder(dir / "missing", names), -1);
    EXPECT_EQ(errno, ENOENT) << ErrorText();
    errno = 0;
    EXPECT_EQ(platform::ListFolder(dir / "a", names), -1);
    EXPECT_EQ(errno, ENOTDIR) << ErrorText();

    EXPECT_EQ(platform::Remove(dir / "a"), 0) << ErrorText();
    EXPECT_FALSE(FileExists(dir / "a"));
    errno = 0;
    EXPECT_EQ(platform::Remove(dir / "a"), -1);
    EXPECT_EQ(errno, ENOENT) << ErrorText();
    errno = 0;
    EXPECT_EQ(platform::Remove(dir / "sub"), -1);
    EXPECT_EQ(errno, EISDIR) << ErrorText();
}

// A file replaced by rename while this system's reader holds it: the reader goes on
// with the old bytes, the path gives the new ones.
TEST(PlatformFile, ReplaceUnderAnOpenReader) {
    if (!platform::ReplacesOpenFiles()) {
        GTEST_SKIP() << "this system renames over an open file only with POSIX semantics, "
                        "which it lacks (Wine); a Replace then waits for the readers";
    }
    TempDir dir;
    const std::string target = dir / "target";
    const std::string temp = dir / "target.new";
    ASSERT_TRUE(WriteFile(target, "old"));
    ASSERT_TRUE(WriteFile(temp, "new"));
    Fd reader(platform::Open(target, kOpenRead));
    ASSERT_GE(reader.get(), 0) << ErrorText();
    ASSERT_EQ(platform::Replace(temp, target), 0) << ErrorText();
    EXPECT_EQ(ReadToTheEnd(reader.get()), "old");
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_FALSE(FileExists(temp));
    errno = 0;
    EXPECT_EQ(platform::Replace(dir / "missing", target), -1);
    EXPECT_EQ(errno, ENOENT) << ErrorText();
    EXPECT_EQ(ReadFile(target), "new");
}

// The lock is the open file's: another open of the file cannot take it while it is held
// (its duplicate holds it too), and can once every holder is closed; the holder takes it
// again at once. The bytes stay readable to every other descriptor meanwhile.
TEST(PlatformFile, LockKeepsOutOtherOpensButNotReaders) {
    TempDir dir;
    const std::string path = dir / "f";
    ASSERT_TRUE(WriteFile(path, "bytes"));
    Fd holder(platform::Open(path, kOpenReadWrite));
    Fd other(platform::Open(path, kOpenRead));
    ASSERT_GE(holder.get(), 0) << ErrorText();
    ASSERT_GE(other.get(), 0) << ErrorText();
    ASSERT_EQ(platform::Lock(holder.get(), false), 0) << ErrorText();
    EXPECT_EQ(platform::Lock(holder.get(), false), 0) << ErrorText();
    errno = 0;
    EXPECT_EQ(platform::Lock(other.get(), false), -1);
    EXPECT_EQ(errno, EWOULDBLOCK) << ErrorText();

    Fd reader(platform::Open(path, kOpenRead));
    ASSERT_GE(reader.get(), 0) << ErrorText();
    EXPECT_EQ(ReadToTheEnd(reader.get()), "bytes");
    char buffer[8];
    EXPECT_EQ(platform::ReadAt(other.get(), buffer, sizeof buffer, 0), 5) << ErrorText();
    const void* view = platform::MapFile(other.get(), 5);
    ASSERT_NE(view, nullptr) << ErrorText();
    EXPECT_EQ(std::memcmp(view, "bytes", 5), 0);
    platform::Unmap(view, 5);
    Fd writer(platform::Open(path, kOpenWrite | kOpenAppend));
    ASSERT_GE(writer.get(), 0) << ErrorText();
    EXPECT_EQ(platform::Write(writer.get(), "!", 1), 1) << ErrorText();
    writer.Reset();
    EXPECT_EQ(ReadFile(path), "bytes!");

    Fd copy(platform::Duplicate(holder.get()));
    ASSERT_GE(copy.get(), 0) << ErrorText();
    holder.Reset();
    errno = 0;
    EXPECT_EQ(platform::Lock(other.get(), false), -1);
    EXPECT_EQ(errno, EWOULDBLOCK) << ErrorText();
    copy.Reset();
    EXPECT_EQ(platform::Lock(other.get(), false), 0) << ErrorText();
}

TEST(PlatformFile, WaitingLockIsTakenAtTheHoldersClose) {
    TempDir dir;
    const std::string path = dir / "f";
    ASSERT_TRUE(WriteFile(path, "bytes"));
    Fd holder(platform::Open(path, kOpenReadWrite));
    Fd waiter(platform::Open(path, kOpenReadWrite));
    ASSERT_GE(holder.get(), 0) << ErrorText();
    ASSERT_GE(waiter.get(), 0) << ErrorText();
    ASSERT_EQ(platform::Lock(holder.get(), false), 0) << ErrorText();
    std::atomic<int> taken{1};
    std::atomic<bool> done{false};
    std::thread waiting([&] {
        taken = platform::Lock(waiter.get(), true);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done);
    holder.Reset();
    waiting.join();
    EXPECT_EQ(taken, 0);
}

TEST(PlatformFile, FolderLockKeepsOutASecondOpen) {
    TempDir dir;
    Fd first(platform::OpenFolderLock(dir.path(), "lock"));
    ASSERT_GE(first.get(), 0) << ErrorText();
    ASSERT_EQ(platform::Lock(first.get(), false), 0) << ErrorText();
    Fd second(platform::OpenFolderLock(dir.path(), "lock"));
    ASSERT_GE(second.get(), 0) << ErrorText();
    errno = 0;
    EXPECT_EQ(platform::Lock(second.get(), false), -1);
    EXPECT_EQ(errno, EWOULDBLOCK) << ErrorText();
    EXPECT_EQ(FileExists(dir / "lock"), kWindows);
    first.Reset();
    EXPECT_EQ(platform::Lock(second.get(), false), 0) << ErrorText();
    errno = 0;
    EXPECT_EQ(platform::OpenFolderLock(dir / "gone", "lock"), -1);
    EXPECT_EQ(errno, ENOENT) << ErrorText();
}

struct StreamCase {
    const char* name;
    unsigned flags;
    const char* mode;
    bool text;
    const char* before;
    const char* onLinux;    // the file's bytes after "a\nb\n" is written, on Linux
    const char* onWindows;  // and on Windows
};

const StreamCase kStreamCases[] = {
    {"TextWrite", kOpenWrite | kOpenTruncate, "w", true, "old", "a\nb\n", "a\r\nb\r\n"},
    {"BinaryWrite", kOpenWrite | kOpenTruncate, "w", false, "old", "a\nb\n", "a\nb\n"},
    {"TextAppend", kOpenWrite | kOpenAppend, "a", true, "x\n", "x\na\nb\n", "x\na\r\nb\r\n"},
    {"BinaryAppend", kOpenWrite | kOpenAppend, "a", false, "x\n", "x\na\nb\n", "x\na\nb\n"},
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class Streams : public testing::TestWithParam<StreamCase> {};

TEST_P(Streams, WriteTheLineEndsOfTheirMode) {
    const StreamCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "f";
    ASSERT_TRUE(WriteFile(path, c.before));
    const int fd = platform::Open(path, c.flags);
    ASSERT_GE(fd, 0) << ErrorText();
    FILE* stream = platform::StreamOf(fd, c.mode, c.text);
    ASSERT_NE(stream, nullptr) << ErrorText();
    EXPECT_GE(std::fputs("a\nb\n", stream), 0);
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(ReadFile(path), kWindows ? c.onWindows : c.onLinux);
}

INSTANTIATE_TEST_SUITE_P(Cases, Streams, testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(PlatformFile, BinaryStreamReadsTheBytes) {
    TempDir dir;
    const std::string path = dir / "f";
    ASSERT_TRUE(WriteFile(path,
                          "a\r\nb\n\x1a"
                          "c"));
    const int fd = platform::Open(path, kOpenRead);
    ASSERT_GE(fd, 0) << ErrorText();
    FILE* stream = platform::StreamOf(fd, "r", false);
    ASSERT_NE(stream, nullptr) << ErrorText();
    char buffer[16];
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, stream), 7u);
    EXPECT_EQ(std::string(buffer, 7),
              "a\r\nb\n\x1a"
              "c");
    std::fclose(stream);
}

// The view gives the file's bytes, and outlives the descriptor.
TEST(PlatformFile, MapFileGivesTheBytes) {
    TempDir dir;
    const std::string path = dir / "f";
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 % 251);
    ASSERT_TRUE(WriteFile(path, bytes));
    Fd fd(platform::Open(path, kOpenRead));
    ASSERT_GE(fd.get(), 0) << ErrorText();
    const void* view = platform::MapFile(fd.get(), bytes.size());
    ASSERT_NE(view, nullptr) << ErrorText();
    fd.Reset();
    EXPECT_EQ(std::memcmp(view, bytes.data(), bytes.size()), 0);
    platform::Unmap(view, bytes.size());
}

TEST(PlatformFile, MemoryPagesAndLoad) {
    const size_t page = platform::PageSize();
    EXPECT_GE(page, 4096u);
    EXPECT_EQ(page & (page - 1), 0u);
    EXPECT_GT(platform::AvailableMemory(), 0u);
    std::string load;
    if (kWindows) {
        EXPECT_FALSE(platform::ReadLoadAverage(load));
    } else if (FileExists("/proc/loadavg")) {
        ASSERT_TRUE(platform::ReadLoadAverage(load));
        EXPECT_NE(load.find('/'), std::string::npos) << load;
    }
}

// Standard error, put onto a file for the while: the text arrives whole, with the line
// ends of a text stream on Windows.
TEST(PlatformFile, WriteStandardErrorWritesTheText) {
    TempDir dir;
    const std::string path = dir / "err";
    Fd saved(platform::Duplicate(2));
    ASSERT_GE(saved.get(), 0) << ErrorText();
    {
        Fd file(platform::Open(path, kOpenWrite | kOpenCreate | kOpenTruncate));
        ASSERT_GE(file.get(), 0) << ErrorText();
        ASSERT_EQ(platform::DuplicateOnto(file.get(), 2), 2) << ErrorText();
    }
    platform::WriteStandardError("one\ntwo\n", 8);
    ASSERT_EQ(platform::DuplicateOnto(saved.get(), 2), 2) << ErrorText();
    EXPECT_EQ(ReadFile(path), kWindows ? "one\r\ntwo\r\n" : "one\ntwo\n");
}

#if defined(_WIN32)

// Another program holds the target open without delete sharing: the replace is retried
// for about two seconds and then fails as busy, the files as they were; when the holder
// closes during the retries, the replace is made.
// Where renames lack POSIX semantics, a reader of this system holds a Replace off as a
// holder without delete sharing does; the name is never missing meanwhile.
TEST(PlatformFileWindows, ReplaceWithoutPosixRenamesWaitsForAnOpenReader) {
    if (platform::ReplacesOpenFiles()) GTEST_SKIP() << "this system replaces open files";
    TempDir dir;
    const std::string target = dir / "target";
    const std::string temp = dir / "target.new";
    ASSERT_TRUE(WriteFile(target, "old"));
    ASSERT_TRUE(WriteFile(temp, "new"));
    Fd reader(platform::Open(target, kOpenRead));
    ASSERT_GE(reader.get(), 0) << ErrorText();
    std::atomic<bool> missing{false};
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        platform::FileInfo info;
        while (!done.load())
            if (platform::InfoOfPath(target, info) != 0) missing.store(true);
    });
    errno = 0;
    EXPECT_EQ(platform::Replace(temp, target), -1);
    EXPECT_EQ(errno, EBUSY) << ErrorText();
    done.store(true);
    watcher.join();
    EXPECT_FALSE(missing.load());
    EXPECT_EQ(ReadFile(target), "old");
    std::vector<std::string> names;
    ASSERT_EQ(platform::ListFolder(dir.path(), names), 0);
    EXPECT_EQ(names.size(), 2u);  // target and target.new alone
    reader.Reset();
    EXPECT_EQ(platform::Replace(temp, target), 0) << ErrorText();
    EXPECT_EQ(ReadFile(target), "new");
}

TEST(PlatformFileWindows, ReplaceWaitsForATargetHeldWithoutDeleteSharing) {
    TempDir dir;
    const std::string target = dir / "target";
    const std::string temp = dir / "target.new";
    ASSERT_TRUE(WriteFile(target, "old"));
    ASSERT_TRUE(WriteFile(temp, "new"));
    const auto Hold = [&] {
        return ::CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE held = Hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(platform::Replace(temp, target), -1);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(errno, EBUSY) << ErrorText();
    EXPECT_GE(took.count(), 1.5);
    EXPECT_LE(took.count(), 5.0);
    ::CloseHandle(held);
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(ReadFile(temp), "new");

    held = Hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread closer([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::CloseHandle(held);
    });
    EXPECT_EQ(platform::Replace(temp, target), 0) << ErrorText();
    closer.join();
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_FALSE(FileExists(temp));
}

TEST(PlatformFileWindows, ReadOnlyAttributeKeepsOutWriters) {
    TempDir dir;
    const std::string path = dir / "f";
    ASSERT_TRUE(WriteFile(path, "x"));
    ASSERT_NE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY), 0);
    EXPECT_FALSE(platform::Writable(path));
    errno = 0;
    Fd writer(platform::Open(path, kOpenWrite));
    EXPECT_EQ(writer.get(), -1);
    EXPECT_EQ(errno, EACCES) << ErrorText();
    Fd reader(platform::Open(path, kOpenRead));
    EXPECT_GE(reader.get(), 0) << ErrorText();
    reader.Reset();
    ASSERT_NE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL), 0);
    EXPECT_TRUE(platform::Writable(path));
}

#endif

}  // namespace
