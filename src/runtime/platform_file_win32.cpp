// Files and folders on Windows (32-bit and 64-bit, Win32 API): handles opened with every
// sharing allowed and not inherited, behind the C library's descriptors. Paths are in the
// process's code page, as the other calls of the runtime layer take them, and go to the
// wide calls converted. The bytes go through ReadFile and WriteFile, never through the C
// library's text translation; only StreamOf's text streams translate.
#include <windows.h>
// windows.h first: io.h needs its types on some compilers.
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "runtime/platform.h"
#include "runtime/platform_file.h"

namespace platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The most one ReadFile or WriteFile is asked for: the count is a DWORD, and a short
// count is an answer the callers take.
constexpr DWORD kMostAtOnce = DWORD(1) << 30;

DWORD Chunk(size_t n) {
    return n > kMostAtOnce ? kMostAtOnce : DWORD(n);
}

// The errno of the same meaning as a Windows error, so that messages read as on POSIX.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
            return EBUSY;
        case ERROR_LOCK_VIOLATION:
            return EWOULDBLOCK;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NEGATIVE_SEEK:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        default:
            return EIO;
    }
}

int Fail(DWORD error) {
    errno = ErrnoOf(error);
    return -1;
}

int FailLast() {
    return Fail(::GetLastError());
}

// A path in UTF-16, from the process's code page; it ends at its first NUL, as the POSIX
// calls read it. A long path's room comes from the process heap itself, never from the
// C++ allocator: a failed allocation there runs the new-handler, which ends the run and
// updates its status file, and this process may hold that file's lock at the time.
class WidePath {
  public:
    explicit WidePath(const std::string& path) {
        const int n = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
        if (n <= 0) {
            errno = EINVAL;
            return;
        }
        text_ = small_;
        if (size_t(n) > sizeof small_ / sizeof small_[0]) {
            text_ = static_cast<wchar_t*>(::HeapAlloc(::GetProcessHeap(), 0, size_t(n) * 2));
            if (text_ == nullptr) {
                errno = ENOMEM;
                return;
            }
        }
        ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, text_, n);
    }
    ~WidePath() {
        if (text_ != nullptr && text_ != small_) ::HeapFree(::GetProcessHeap(), 0, text_);
    }
    WidePath(const WidePath&) = delete;
    WidePath& operator=(const WidePath&) = delete;
    bool ok() const { return text_ != nullptr; }
    const wchar_t* c_str() const { return text_; }
    operator const wchar_t*() const { return text_; }

  private:
    wchar_t small_[MAX_PATH + 1];
    wchar_t* text_ = nullptr;
};

// A name or path back in the process's code page (a character it lacks becomes '?').
std::string Narrow(const wchar_t* text, size_t length) {
    if (length == 0) return "";
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return "";
    std::string narrow(size_t(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text, int(length), narrow.data(), n, nullptr, nullptr);
    return narrow;
}

bool IsSlash(wchar_t c) {
    return c == L'/' || c == L'\\';
}

HANDLE HandleOf(int fd) {
    const intptr_t handle = fd < 0 ? -1 : ::_get_osfhandle(fd);
    if (handle == -1 || handle == -2) {
        errno = EBADF;
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(handle);
}

// What the C library does not keep of a descriptor for these calls: that its writes go
// to the end, and that it holds the lock. Every call here that makes a descriptor sets
// its entry, so the entry of a descriptor closed elsewhere (a stream's fclose) is
// overwritten before its number is used here again.
constexpr int kTracked = 8192;  // the most descriptors the C libraries hand out
constexpr unsigned char kAppends = 1;
constexpr unsigned char kLocked = 2;
std::atomic<unsigned char> traits[kTracked];

unsigned char TraitsOf(int fd) {
    return fd >= 0 && fd < kTracked ? traits[fd].load() : 0;
}

void SetTraits(int fd, unsigned char value) {
    if (fd >= 0 && fd < kTracked) traits[fd].store(value);
}

// ReadAt and Truncate move the handle's position and put it back; two of them on one
// descriptor at the same time take turns, so neither puts back the other's. (A Read at
// the same time as either may find its advance undone.)
std::mutex& PositionTurn(int fd) {
    static std::mutex turns[16];
    return turns[unsigned(fd) % 16];
}

bool GetPosition(HANDLE file, LARGE_INTEGER& position) {
    LARGE_INTEGER zero{};
    return ::SetFilePointerEx(file, zero, &position, FILE_CURRENT) != 0;
}

bool IsFolderHandle(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileInformationByHandle(file, &info) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A descriptor over an open handle: binary, not passed to programs this one starts. On
// failure the handle is closed.
int DescriptorOf(HANDLE file, unsigned char value) {
    const int crt = _O_BINARY | _O_NOINHERIT | ((value & kAppends) != 0 ? _O_APPEND : 0);
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), crt);
    if (fd < 0) {
        ::CloseHandle(file);
        errno = EMFILE;
        return -1;
    }
    if ((value & kAppends) != 0 && fd >= kTracked) {
        ::_close(fd);
        errno = EMFILE;
        return -1;
    }
    SetTraits(fd, value);
    return fd;
}

// A read's failure: the end of a pipe whose writer has gone is the end of the file; a
// folder is EISDIR, as on POSIX.
long long ReadFailed(HANDLE file, DWORD error) {
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    if (IsFolderHandle(file)) {
        errno = EISDIR;
        return -1;
    }
    return Fail(error);
}

// What a file on a disk is, by its attributes and its size's two halves.
void DescribeDiskFile(FileInfo& info, DWORD attributes, DWORD sizeHigh, DWORD sizeLow) {
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.kind = folder ? Kind::kFolder : Kind::kRegular;
    info.size = folder ? 0 : int64_t((uint64_t(sizeHigh) << 32) | sizeLow);
}

// A pipe, the console, a device: no size.
void DescribeOther(FileInfo& info) {
    info.kind = Kind::kOther;
    info.size = 0;
}

int InfoOfHandle(HANDLE file, FileInfo& info) {
    ::SetLastError(NO_ERROR);
    const DWORD type = ::GetFileType(file);
    if (type == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION about;
        if (::GetFileInformationByHandle(file, &about) == 0) return FailLast();
        DescribeDiskFile(info, about.dwFileAttributes, about.nFileSizeHigh, about.nFileSizeLow);
        return 0;
    }
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return FailLast();
    DescribeOther(info);
    return 0;
}

// Opens what path names, links followed, folders too, for its attributes alone.
HANDLE OpenForAttributes(const wchar_t* wide) {
    return ::CreateFileW(wide, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
}

bool IsSymbolicLink(const wchar_t* wide) {
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(wide, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

DWORD AttributesOf(const wchar_t* wide) {
    return ::GetFileAttributesW(wide);
}

bool IsFolderAttributes(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

int Open(const std::string& path, unsigned flags) {
    DWORD access = 0;
    switch (flags & kOpenReadWrite) {
        case kOpenRead:
            access = GENERIC_READ;
            break;
        case kOpenWrite:
            access = GENERIC_WRITE;
            break;
        case kOpenReadWrite:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    const bool create = (flags & kOpenCreate) != 0;
    const DWORD disposition = create && (flags & kOpenExclusive) != 0 ? CREATE_NEW
                              : create                                ? OPEN_ALWAYS
                                                                      : OPEN_EXISTING;
    // Emptied after the open rather than by CREATE_ALWAYS or TRUNCATE_EXISTING, which
    // refuse hidden files and reset the attributes. Emptying takes write access, also
    // where the caller only reads.
    const bool truncate = (flags & kOpenTruncate) != 0 && disposition != CREATE_NEW;
    if (truncate) access |= GENERIC_WRITE;
    const WidePath wide(path);
    if (!wide.ok()) return -1;
    SECURITY_ATTRIBUTES notInherited{sizeof notInherited, nullptr, FALSE};
    HANDLE file = ::CreateFileW(wide.c_str(), access, kShareAll, &notInherited, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A folder opens only for reading, as on POSIX; anything more is EISDIR.
        if (error != ERROR_ACCESS_DENIED || !IsFolderAttributes(AttributesOf(wide))) {
            return Fail(error);
        }
        if ((flags & (kOpenWrite | kOpenCreate | kOpenTruncate)) != 0) {
            errno = EISDIR;
            return -1;
        }
        file = ::CreateFileW(wide.c_str(), access, kShareAll, &notInherited, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return FailLast();
    }
    const bool disk = ::GetFileType(file) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION about;
    if ((access & GENERIC_WRITE) != 0 && disk && ::GetFileInformationByHandle(file, &about) != 0 &&
        (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // Windows refuses to open a read-only file for writing; Wine run by root lets it
        // through, and it is refused here before anything is emptied.
        ::CloseHandle(file);
        errno = EACCES;
        return -1;
    }
    if (truncate && disk) {
        LARGE_INTEGER zero{};
        if (::SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) == 0 || ::SetEndOfFile(file) == 0) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(file);
            return Fail(error);
        }
    }
    // Only a file on a disk has an end to write at; a pipe or a device writes as ever.
    return DescriptorOf(file, (flags & kOpenAppend) != 0 && disk ? kAppends : 0);
}

long long Read(int fd, void* to, size_t n) {
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return -1;
    DWORD got = 0;
    if (::ReadFile(file, to, Chunk(n), &got, nullptr) != 0) return got;
    return ReadFailed(file, ::GetLastError());
}

long long ReadAt(int fd, void* to, size_t n, int64_t offset) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return -1;
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        errno = ESPIPE;
        return -1;
    }
    // A read at an offset moves a synchronous handle's position: it is put back.
    std::lock_guard<std::mutex> turn(PositionTurn(fd));
    LARGE_INTEGER position;
    if (!GetPosition(file, position)) return FailLast();
    OVERLAPPED at{};
    at.Offset = DWORD(uint64_t(offset));
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    DWORD got = 0;
    const bool read = ::ReadFile(file, to, Chunk(n), &got, &at) != 0;
    const DWORD error = ::GetLastError();
    ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
    if (read) return got;
    return ReadFailed(file, error);
}

long long Write(int fd, const void* from, size_t n) {
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return -1;
    // Both halves of the offset all ones: at the end, in one step with the write.
    OVERLAPPED atTheEnd{};
    atTheEnd.Offset = 0xFFFFFFFF;
    atTheEnd.OffsetHigh = 0xFFFFFFFF;
    const bool appends = (TraitsOf(fd) & kAppends) != 0;
    DWORD put = 0;
    if (::WriteFile(file, from, Chunk(n), &put, appends ? &atTheEnd : nullptr) != 0) return put;
    return FailLast();
}

int Close(int fd) {
    if (HandleOf(fd) == INVALID_HANDLE_VALUE) return -1;
    SetTraits(fd, 0);
    return ::_close(fd);
}

int Sync(int fd) {
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return -1;
    if (::FlushFileBuffers(file) != 0) return 0;
    const DWORD error = ::GetLastError();
    // A handle that cannot write (a folder, a file open for reading) has written nothing
    // to put on the device; Windows refuses it, POSIX does the sync.
    if (error == ERROR_ACCESS_DENIED) return 0;
    return Fail(error);
}

int Truncate(int fd, int64_t size) {
    if (size < 0) {
        errno = EINVAL;
        return -1;
    }
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return -1;
    std::lock_guard<std::mutex> turn(PositionTurn(fd));
    LARGE_INTEGER position;
    if (!GetPosition(file, position)) return FailLast();
    LARGE_INTEGER length;
    length.QuadPart = size;
    if (::SetFilePointerEx(file, length, nullptr, FILE_BEGIN) == 0) return FailLast();
    const bool cut = ::SetEndOfFile(file) != 0;
    const DWORD error = ::GetLastError();
    ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
    return cut ? 0 : Fail(error);
}

int Duplicate(int fd) {
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return -1;
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (::DuplicateHandle(self, file, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
        return FailLast();
    }
    // The same open file: its lock and its appending come along.
    return DescriptorOf(copy, TraitsOf(fd));
}

int DuplicateOnto(int fd, int target) {
    if (::_dup2(fd, target) != 0) return -1;
    SetTraits(target, TraitsOf(fd));
    return target;
}

namespace {

// The lock byte: the lock of a file is an exclusive lock of one byte far past any data.
// Windows enforces byte-range locks on every reader and writer, so a lock over the data
// would make the plain reads of other programs (and of this one's other descriptors)
// fail while an update holds it; no read or write comes near this byte.
constexpr uint64_t kLockByte = 0xFFFFFFFFFFFFFFFEull;

}  // namespace

int Lock(int fd, bool wait) {
    // A descriptor that holds the lock takes it again at once, as flock does; Windows
    // would refuse (or wait forever for) a second lock of the byte.
    if ((TraitsOf(fd) & kLocked) != 0) return 0;
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED at{};
    at.Offset = DWORD(kLockByte);
    at.OffsetHigh = DWORD(kLockByte >> 32);
    const DWORD how = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (::LockFileEx(file, how, 0, 1, 0, &at) == 0) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
            errno = EWOULDBLOCK;
            return -1;
        }
        return Fail(error);
    }
    SetTraits(fd, TraitsOf(fd) | kLocked);
    return 0;
}

int InfoOfOpenFile(int fd, FileInfo& info) {
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return -1;
    return InfoOfHandle(file, info);
}

int InfoOfPath(const std::string& path, FileInfo& info, bool followLinks) {
    if (IsPipeName(path)) {  // a pipe, as its open would find it; looking would open it
        DescribeOther(info);
        return 0;
    }
    const WidePath wide(path);
    if (!wide.ok()) return -1;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) == 0) {
        return FailLast();
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (followLinks) {
            const HANDLE file = OpenForAttributes(wide);
            if (file == INVALID_HANDLE_VALUE) return FailLast();
            const int result = InfoOfHandle(file, info);
            ::CloseHandle(file);
            return result;
        }
        if (IsSymbolicLink(wide)) {
            info.kind = Kind::kLink;
            info.size = 0;
            return 0;
        }
    }
    DescribeDiskFile(info, data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
    return 0;
}

bool Writable(const std::string& path) {
    const WidePath wide(path);
    if (!wide.ok()) return false;
    const DWORD attributes = AttributesOf(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        FailLast();
        return false;
    }
    // The read-only attribute of a folder does not keep files from being made in it.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

std::string ResolvedPath(const std::string& path) {
    const WidePath wide(path);
    if (!wide.ok()) return "";
    const HANDLE file = OpenForAttributes(wide);
    if (file == INVALID_HANDLE_VALUE) {
        FailLast();
        return "";
    }
    constexpr DWORD kHow = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::wstring full(MAX_PATH + 1, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(file, full.data(), DWORD(full.size()), kHow);
    if (n >= full.size()) {
        // Too small: n is the room it takes, its NUL included.
        full.assign(n, L'\0');
        n = ::GetFinalPathNameByHandleW(file, full.data(), DWORD(full.size()), kHow);
    }
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (n == 0 || n >= full.size()) {
        Fail(n == 0 ? error : ERROR_FILENAME_EXCED_RANGE);
        return "";
    }
    full.resize(n);
    // "\\?\C:\x" is "C:\x", "\\?\UNC\server\x" is "\\server\x".
    if (full.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        full.erase(2, 6);
    } else if (full.compare(0, 4, L"\\\\?\\") == 0) {
        full.erase(0, 4);
    }
    return Narrow(full.data(), full.size());
}

namespace {

// FileRenameInfoEx and its flags, which older headers lack.
constexpr FILE_INFO_BY_HANDLE_CLASS kRenameInfoEx = FILE_INFO_BY_HANDLE_CLASS(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames from over to with POSIX semantics, where the system has them (Windows 10 from
// version 1607 on NTFS): a file in the way goes even while others hold it open with
// delete sharing, and keeps its data for them. False with the system's error otherwise
// (ERROR_INVALID_PARAMETER or ERROR_NOT_SUPPORTED where the system has no such rename).
bool RenamePosix(const wchar_t* from, const wchar_t* to, DWORD& error) {
    const HANDLE source = ::CreateFileW(from, DELETE | SYNCHRONIZE, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (source == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return false;
    }
    const size_t nameBytes = std::wcslen(to) * sizeof(wchar_t);
    const size_t bytes = sizeof(FILE_RENAME_INFO) + nameBytes;
    auto* info =
        static_cast<FILE_RENAME_INFO*>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, bytes));
    bool renamed = false;
    error = ERROR_NOT_ENOUGH_MEMORY;
    if (info != nullptr) {
        info->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
        info->FileNameLength = DWORD(nameBytes);
        std::memcpy(info->FileName, to, nameBytes);
        renamed = ::SetFileInformationByHandle(source, kRenameInfoEx, info, DWORD(bytes)) != 0;
        if (!renamed) error = ::GetLastError();
        ::HeapFree(::GetProcessHeap(), 0, info);
    }
    ::CloseHandle(source);
    return renamed;
}

}  // namespace

int Replace(const std::string& from, const std::string& to) {
    const WidePath wideFrom(from);
    const WidePath wideTo(to);
    if (!wideFrom.ok() || !wideTo.ok()) return -1;
    // A rename never leaves the name missing: a replace that does (moving the old file
    // aside first) lets an opener that creates make a new file in the gap, and an update
    // waiting for the lock then builds on that empty file.
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        DWORD error = ERROR_SUCCESS;
        if (RenamePosix(wideFrom, wideTo, error)) return 0;
        if (::MoveFileExW(wideFrom, wideTo, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
            0) {
            return 0;
        }
        error = ::GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return Fail(error);
        if (error == ERROR_ACCESS_DENIED) {
            // What waiting does not mend fails at once: a folder or a read-only file in
            // the way.
            const DWORD target = AttributesOf(wideTo);
            if (IsFolderAttributes(target) && !IsFolderAttributes(AttributesOf(wideFrom))) {
                errno = EISDIR;
                return -1;
            }
            if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_READONLY) != 0) {
                return Fail(error);
            }
        }
        // Another program holds the file open without delete sharing, or (where renames
        // lack POSIX semantics) at all: it may close it soon. When it does not, the file
        // is busy, and the caller rewrites it in place.
        if (::GetTickCount64() - start >= 2000) {
            errno = EBUSY;
            return -1;
        }
        ::Sleep(20);
    }
}

bool ReplacesOpenFiles() {
    // Asked once, of two files in the temporary folder: the second held open, the first
    // renamed over it.
    static const bool replaces = [] {
        wchar_t folder[MAX_PATH + 1];
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
        if (n == 0 || n > MAX_PATH) return false;
        wchar_t from[MAX_PATH + 1];
        wchar_t to[MAX_PATH + 1];
        if (::GetTempFileNameW(folder, L"trr", 0, from) == 0) return false;
        if (::GetTempFileNameW(folder, L"trr", 0, to) == 0) {
            ::DeleteFileW(from);
            return false;
        }
        const HANDLE held =
            ::CreateFileW(to, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD error = ERROR_SUCCESS;
        const bool renamed = held != INVALID_HANDLE_VALUE && RenamePosix(from, to, error);
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
        ::DeleteFileW(from);
        ::DeleteFileW(to);
        return renamed;
    }();
    return replaces;
}

int Remove(const std::string& path) {
    const WidePath wide(path);
    if (!wide.ok()) return -1;
    if (::DeleteFileW(wide.c_str()) != 0) return 0;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED && IsFolderAttributes(AttributesOf(wide))) {
        errno = EISDIR;
        return -1;
    }
    return Fail(error);
}

int MakeFolder(const std::string& path) {
    const WidePath wide(path);
    if (!wide.ok()) return -1;
    return ::CreateDirectoryW(wide.c_str(), nullptr) != 0 ? 0 : FailLast();
}

int ListFolder(const std::string& path, std::vector<std::string>& names) {
    const WidePath wide(path);
    if (!wide.ok()) return -1;
    const DWORD attributes = AttributesOf(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FailLast();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        errno = ENOTDIR;
        return -1;
    }
    std::wstring pattern = wide.c_str();
    if (!pattern.empty() && !IsSlash(pattern.back()) && pattern.back() != L':') pattern += L'\\';
    pattern += L'*';
    names.clear();
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : Fail(error);  // a root with nothing in it
    }
    DWORD error = ERROR_NO_MORE_FILES;
    for (;;) {
        const wchar_t* name = found.cFileName;
        if (std::wcscmp(name, L".") != 0 && std::wcscmp(name, L"..") != 0) {
            names.push_back(Narrow(name, std::wcslen(name)));
        }
        if (::FindNextFileW(search, &found) == 0) {
            error = ::GetLastError();
            break;
        }
    }
    ::FindClose(search);
    return error == ERROR_NO_MORE_FILES ? 0 : Fail(error);
}

int OpenFolderLock(const std::string& folder, const char* lockName) {
    if (folder.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::string path = folder;
    if (path.back() != '/' && path.back() != '\\') path += '\\';
    path += lockName;
    const WidePath wide(path);
    if (!wide.ok()) return -1;
    // Read access is enough for the lock, and lets a read-only lock file serve.
    SECURITY_ATTRIBUTES notInherited{sizeof notInherited, nullptr, FALSE};
    const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, &notInherited,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FailLast();
    return DescriptorOf(file, 0);
}

FILE* StreamOf(int fd, const char* mode, bool text) {
    // The access of the mode, then the C library's own letter for text or binary.
    char how[8];
    size_t n = 0;
    for (const char* c = mode; *c != '\0' && n < 4; ++c) {
        if (std::strchr("rwa+", *c) != nullptr) how[n++] = *c;
    }
    how[n++] = text ? 't' : 'b';
    how[n] = '\0';
    if (::_setmode(fd, text ? _O_TEXT : _O_BINARY) == -1) return nullptr;
    return ::_fdopen(fd, how);
}

const void* MapFile(int fd, size_t bytes) {
    if (bytes == 0) {
        errno = EINVAL;
        return nullptr;
    }
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    const HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        FailLast();
        return nullptr;
    }
    // A 32-bit process may lack the room for a large view: the callers then read.
    const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, bytes);
    const DWORD error = ::GetLastError();
    ::CloseHandle(mapping);  // the view keeps the mapping
    if (view == nullptr) Fail(error);
    return view;
}

void Unmap(const void* view, size_t) {
    ::UnmapViewOfFile(view);
}

size_t PageSize() {
    static const size_t page = [] {
        SYSTEM_INFO info;
        ::GetSystemInfo(&info);
        return size_t(info.dwPageSize);
    }();
    return page;
}

uint64_t AvailableMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (::GlobalMemoryStatusEx(&status) == 0) return 0;
    const uint64_t physical = status.ullAvailPhys;
    const uint64_t addressSpace = status.ullAvailVirtual;
    return physical < addressSpace ? physical : addressSpace;
}

void AdviseHugePages(void*, size_t) {}

bool ReadLoadAverage(std::string&) {
    return false;
}

void WriteStandardError(const char* text, size_t n) {
    // Standard error is a text stream on Windows: a carriage return goes before every
    // line feed, as the C library's stream puts it. The text is put together on the
    // stack, and a message of up to 256 bytes leaves in one write.
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    char piece[512];
    size_t filled = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '\n') piece[filled++] = '\r';
        piece[filled++] = text[i];
        if (filled >= sizeof piece - 1 || i + 1 == n) {
            DWORD put = 0;
            ::WriteFile(error, piece, DWORD(filled), &put, nullptr);
            filled = 0;
        }
    }
}

int64_t SeekSize(int fd) {
    FileInfo info;
    if (InfoOfOpenFile(fd, info) != 0) return -1;
    return info.kind == Kind::kRegular ? info.size : 0;
}

int AccessOfPath(const std::string& path, FileAccess& access) {
    FileInfo info;
    if (InfoOfPath(path, info) != 0) return -1;
    access.kind = info.kind;
    return 0;
}

void GiveAccess(int, const FileAccess*) {}

int MakeTemporary(std::string& templ) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter{0};
    const size_t n = templ.size();
    if (n < 6 || templ.compare(n - 6, 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    // Names from the clock, a count of the calls and the template's address, mixed
    // (splitmix64); a name that is taken is passed over.
    uint64_t state = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (counter.fetch_add(1) << 48) ^
                     uint64_t(reinterpret_cast<uintptr_t>(templ.data()));
    for (int attempt = 0; attempt < 10000; ++attempt) {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (size_t i = 0; i < 6; ++i) {
            templ[n - 6 + i] = kLetters[z % 62];
            z /= 62;
        }
        const int fd = Open(templ, kOpenReadWrite | kOpenCreate | kOpenExclusive);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace platform
