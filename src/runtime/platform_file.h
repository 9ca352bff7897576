// Files and folders as the layers above the runtime layer use them, the same on POSIX and
// Windows: open, read, write, sync, lock, replace by rename, remove, folder listing and
// creation, what a path or an open file is, mapping a file, the memory's size and pages, the load
// average, and a write to standard error that is safe in a signal handler.
//
// A file open here is a descriptor, an int, on both systems (on Windows one of the C
// library's, over a handle opened with every sharing allowed), so an open file passes to
// IdentityOfOpenFile (platform.h) and to StreamOf as it is. A call that fails returns -1
// (false where it returns a bool) and leaves the system's reason in errno, as the POSIX
// call would; on Windows the system's error is mapped onto the errno of that meaning
// (ENOENT, EACCES, ENOSPC, EEXIST, ...), so that messages read alike. Each operation has
// one implementation in platform_file_posix.cpp and one in platform_file_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// How Open opens: one access, then any of the rest.
enum OpenFlag : unsigned {
    kOpenRead = 1u << 0,
    kOpenWrite = 1u << 1,
    kOpenReadWrite = kOpenRead | kOpenWrite,
    kOpenCreate = 1u << 2,       // made when missing (mode 0666 less the umask on POSIX)
    kOpenTruncate = 1u << 3,     // emptied
    kOpenExclusive = 1u << 4,    // with kOpenCreate: fails with EEXIST when there
    kOpenAppend = 1u << 5,       // every write goes to the end
    kOpenNonBlocking = 1u << 6,  // a FIFO's open does not wait for a writer (POSIX)
};

// Opens path; the descriptor is not inherited by programs this one starts. Retried when
// a signal interrupts it. -1 with errno on failure.
int Open(const std::string& path, unsigned flags);
// Up to n bytes from the file's position: the count read, 0 at the end, -1 with errno
// (EINTR included: the caller decides whether to go on).
long long Read(int fd, void* to, size_t n);
// Up to n bytes from offset, the position left alone.
long long ReadAt(int fd, void* to, size_t n, int64_t offset);
// Up to n bytes at the file's position (at the end under kOpenAppend).
long long Write(int fd, const void* from, size_t n);
// Closes fd; its lock goes with it. -1 with errno when the system reports an error of
// the writes (the descriptor is closed all the same).
int Close(int fd);
// Puts what was written to fd on the device (fsync, FlushFileBuffers).
int Sync(int fd);
// Sets the file's length.
int Truncate(int fd, int64_t size);
// A second descriptor of the same open file (and of its lock); not inherited.
int Duplicate(int fd);

// Makes target (1 for standard output, 2 for standard error) a second descriptor of fd's
// file, as dup2 does.
int DuplicateOnto(int fd, int target);

// Takes the exclusive lock of the whole file (flock, LockFileEx): waiting for it, or
// failing at once with EWOULDBLOCK when another holds it. A file system without such
// locks fails with its reason; an interrupted wait with EINTR.
int Lock(int fd, bool wait);

enum class Kind { kRegular, kFolder, kLink, kOther };
struct FileInfo {
    Kind kind = Kind::kOther;
    int64_t size = 0;  // bytes, for a regular file
};
// What the open file is.
int InfoOfOpenFile(int fd, FileInfo& info);
// What path names: links followed, or the link itself when followLinks is false (a
// link is then kLink). -1 with errno (ENOENT for nothing there).
int InfoOfPath(const std::string& path, FileInfo& info, bool followLinks = true);
// Whether the path can be opened for writing as this process stands (access(W_OK)).
bool Writable(const std::string& path);
// The path with every link resolved, or "" with errno.
std::string ResolvedPath(const std::string& path);

// The size of the open file, found by seeking to its end, the position put back at the
// start (lseek): -1 with errno where the file cannot seek (a pipe: ESPIPE). On Windows
// the size of a regular file and 0 for anything else.
int64_t SeekSize(int fd);

// What a rewrite carries from the file it replaces to the new one.
struct FileAccess {
    Kind kind = Kind::kOther;
    unsigned mode = 0;  // the permission bits (07777); POSIX
    unsigned owner = 0;
    unsigned group = 0;
};
// What path names, links followed (stat). -1 with errno (ENOENT: nothing there).
int AccessOfPath(const std::string& path, FileAccess& access);
// Gives the open file the owner and group of old where that is allowed, the group alone
// where only that is, and old's permission bits; with old null the permission bits a new
// file takes (0666 less the umask). Best effort: a file system without owners or
// permissions still has the file. Nothing on Windows, where a new file takes the access
// its folder gives.
void GiveAccess(int fd, const FileAccess* old);

// Makes a new file, open for reading and writing, whose name is templ with its last six
// characters ("XXXXXX") replaced so that no file had it (mkstemp; on POSIX only the owner
// may read or write it until GiveAccess). -1 with errno.
int MakeTemporary(std::string& templ);

// Renames from over to, which it replaces when there; the name is never missing
// meanwhile. On Windows a target that another program holds open without delete sharing
// (or at all, where ReplacesOpenFiles is false) is retried for up to two seconds, and
// then fails with EBUSY.
int Replace(const std::string& from, const std::string& to);
// Whether Replace puts a file in the place of one that others hold open (with delete
// sharing), the readers keeping the old bytes: always on POSIX; on Windows where renames
// have POSIX semantics (Windows 10 from version 1607, NTFS), not under Wine. Where it does
// not, a Replace waits for the readers as for a holder without delete sharing.
bool ReplacesOpenFiles();
// Removes the file (not a folder).
int Remove(const std::string& path);
// Makes the folder (mode 0777 less the umask on POSIX); EEXIST when something is there.
int MakeFolder(const std::string& path);
// The names in folder path, "." and ".." left out, in the system's order.
int ListFolder(const std::string& path, std::vector<std::string>& names);
// Opens the folder itself for its lock (POSIX: the folder; Windows: the lock file name
// "lockName" in it, made when missing). -1 with errno.
int OpenFolderLock(const std::string& folder, const char* lockName);

// A C stream over fd (fdopen): mode "r", "w" or "a". Plain stanza files are text: on
// Windows a stream opened with text = true writes a carriage return before every line
// feed. On failure nullptr and fd stays open.
FILE* StreamOf(int fd, const char* mode, bool text);

// Maps bytes of the open file read-only, its pages read in at once where the system can
// (MAP_POPULATE); nullptr when it cannot be mapped. Unmap gives the view back.
const void* MapFile(int fd, size_t bytes);
void Unmap(const void* view, size_t bytes);
// The system's page size.
size_t PageSize();
// The memory a process may take now without the system paging, in bytes: on Linux
// MemAvailable of /proc/meminfo, else the physical memory; on Windows the available
// physical memory, and no more than the process's free address space. 0 when not known.
uint64_t AvailableMemory();
// Asks for large pages behind [start, start + bytes) where the system has them
// (madvise MADV_HUGEPAGE); nothing otherwise. A hint: it cannot fail.
void AdviseHugePages(void* start, size_t bytes);
// The text of /proc/loadavg ("0.52 0.58 0.59 2/612 12345"), false where the system has
// none (Windows).
bool ReadLoadAverage(std::string& text);

// Writes text to standard error with one system call and nothing else: safe in a signal
// handler and where the heap cannot be used.
void WriteStandardError(const char* text, size_t n);

}  // namespace platform
