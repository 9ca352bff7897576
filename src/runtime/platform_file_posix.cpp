// Files and folders on POSIX (Linux): the system calls themselves.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/platform_file.h"

namespace platform {

namespace {

Kind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return Kind::kRegular;
    if (S_ISDIR(mode)) return Kind::kFolder;
    // Only lstat can report a link, so this answer needs InfoOfPath with followLinks false; stat
    // describes what the link leads to.
    if (S_ISLNK(mode)) return Kind::kLink;
    return Kind::kOther;
}

void Fill(const struct stat& st, FileInfo& info) {
    info.kind = KindOf(st.st_mode);
    info.size = int64_t(st.st_size);
}

}  // namespace

int Open(const std::string& path, unsigned flags) {
    // Close-on-exec is set by the open itself, which leaves no moment when a program started from
    // another thread could inherit the descriptor.
    int how = O_CLOEXEC;
    // The access modes of open are not separate bits to be combined, so the two flags are picked
    // out and translated together: read (1) with write (2) gives 3 and O_RDWR. Neither flag is
    // EINVAL.
    switch (flags & kOpenReadWrite) {
        case kOpenRead:
            how |= O_RDONLY;
            break;
        case kOpenWrite:
            how |= O_WRONLY;
            break;
        case kOpenReadWrite:
            how |= O_RDWR;
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    if (flags & kOpenCreate) how |= O_CREAT;
    if (flags & kOpenTruncate) how |= O_TRUNC;
    if (flags & kOpenExclusive) how |= O_EXCL;
    if (flags & kOpenAppend) how |= O_APPEND;
    if (flags & kOpenNonBlocking) how |= O_NONBLOCK;
    int fd;
    do {
        fd = ::open(path.c_str(), how, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

long long Read(int fd, void* to, size_t n) {
    // One call, with no retry: a short count or EINTR goes straight to the caller. Write behaves
    // the same way.
    return ::read(fd, to, n);
}

long long ReadAt(int fd, void* to, size_t n, int64_t offset) {
    return ::pread(fd, to, n, off_t(offset));
}

long long Write(int fd, const void* from, size_t n) {
    return ::write(fd, from, n);
}

int Close(int fd) {
    // Not retried on EINTR: Linux has already released the descriptor by then, and a second close
    // could hit a file that another thread just opened under the same number.
    return ::close(fd);
}

int Sync(int fd) {
    return ::fsync(fd);
}

int Truncate(int fd, int64_t size) {
    return ::ftruncate(fd, off_t(size));
}

int Duplicate(int fd) {
    // Plain dup would leave the copy inheritable. The copy shares the file position and the flock
    // lock, which lasts until both descriptors are closed or it is released explicitly.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int DuplicateOnto(int fd, int target) {
    // The target loses close-on-exec, so started programs inherit the redirected output; when fd
    // equals target, dup2 changes nothing.
    return ::dup2(fd, target);
}

int Lock(int fd, bool wait) {
    // The lock belongs to the open file, not the process: a second Open of the same path competes
    // for it even within this process.
    return ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
}

int InfoOfOpenFile(int fd, FileInfo& info) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    Fill(st, info);
    return 0;
}

int InfoOfPath(const std::string& path, FileInfo& info, bool followLinks) {
    struct stat st;
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return -1;
    Fill(st, info);
    return 0;
}

bool Writable(const std::string& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

std::string ResolvedPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result, which is copied and must then be freed.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return "";
    std::string resolved = real;
    std::free(real);
    return resolved;
}

int64_t SeekSize(int fd) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // The position ends at the start wherever it was before, also for duplicates of fd, so this is
    // not for use in the middle of reading.
    if (size < 0 || ::lseek(fd, 0, SEEK_SET) < 0) return -1;
    return int64_t(size);
}

int AccessOfPath(const std::string& path, FileAccess& access) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    if (S_ISREG(st.st_mode)) {
        access.kind = Kind::kRegular;
    } else if (S_ISDIR(st.st_mode)) {
        access.kind = Kind::kFolder;
    } else {
        access.kind = Kind::kOther;
    }
    // Drops the file type bits: 0100644 becomes 0644.
    access.mode = unsigned(st.st_mode & 07777);
    access.owner = unsigned(st.st_uid);
    access.group = unsigned(st.st_gid);
    return 0;
}

void GiveAccess(int fd, const FileAccess* old) {
    // The bits are applied last, because changing the owner can clear the set-user-ID and
    // set-group-ID bits.
    mode_t perms;
    if (old != nullptr) {
        // A user who is not the owner cannot give the file to the owner, but may keep its
        // group when a member of it. Where neither is allowed the new file belongs to the
        // user who made it, with that user's group.
        if (::fchown(fd, uid_t(old->owner), gid_t(old->group)) != 0) {
            (void)!::fchown(fd, static_cast<uid_t>(-1), gid_t(old->group));
        }
        perms = mode_t(old->mode);
    } else {
        // The umask can only be read by setting it, so it is set to 0 and then put back. With a
        // mask of 022 the new file gets 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        perms = 0666 & ~mask;
    }
    (void)::fchmod(fd, perms);
}

int MakeTemporary(std::string& templ) {
    // The chosen name is written into the caller's string in place, so templ names the new file
    // afterwards.
    return ::mkstemp(templ.data());
}

int Replace(const std::string& from, const std::string& to) {
    // Both names must be on one file system, otherwise rename fails with EXDEV; a temporary file
    // is therefore best made in the target's folder.
    return ::rename(from.c_str(), to.c_str());
}

bool ReplacesOpenFiles() {
    return true;
}

int Remove(const std::string& path) {
    return ::unlink(path.c_str());
}

int MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777);
}

int ListFolder(const std::string& path, std::vector<std::string>& names) {
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return -1;
    names.clear();
    // A null from readdir means either the end or an error, and only errno tells them apart. It is
    // cleared before each call because storing a name may change it.
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.emplace_back(name);
        errno = 0;
    }
    // Saved before closedir, which may overwrite it. After such an error, names holds the part
    // read so far.
    const int error = errno;
    ::closedir(folder);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int OpenFolderLock(const std::string& folder, const char*) {
    // A folder can itself be locked with flock, so the lock name goes unused; O_DIRECTORY makes
    // anything else fail with ENOTDIR.
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FILE* StreamOf(int fd, const char* mode, bool) {
    return ::fdopen(fd, mode);
}

const void* MapFile(int fd, size_t bytes) {
    void* view = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    // mmap reports failure as MAP_FAILED, which is not null. A length of 0 fails this way too, and
    // a successful view outlives the closing of fd.
    return view == MAP_FAILED ? nullptr : view;
}

void Unmap(const void* view, size_t bytes) {
    ::munmap(const_cast<void*>(view), bytes);
}

size_t PageSize() {
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    return page;
}

uint64_t AvailableMemory() {
    uint64_t bytes = 0;
    if (FILE* info = std::fopen("/proc/meminfo", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, info) != nullptr) {
            unsigned long long kib = 0;
            // A result of 1 means both the label and the number matched; "MemAvailable: 2048 kB"
            // gives 2048 * 1024 = 2097152 bytes.
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
                bytes = static_cast<uint64_t>(kib) * 1024;
                break;
            }
        }
        std::fclose(info);
    }
    // Reached with 0 when the file cannot be opened or has no such line; physical memory then
    // stands in.
    if (bytes == 0) {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0) {
            // Widened before multiplying, since 2097152 pages of 4096 bytes are 8 GiB, too much
            // for a 32-bit long.
            bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
        }
    }
    return bytes;
}

void AdviseHugePages(void* start, size_t bytes) {
    ::madvise(start, bytes, MADV_HUGEPAGE);
}

bool ReadLoadAverage(std::string& text) {
    char buffer[128] = {};
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    // An empty read counts as failure, and text is then left as it was.
    if (got <= 0) return false;
    text.assign(buffer, size_t(got));
    return true;
}

void WriteStandardError(const char* text, size_t n) {
    // A failed or short write is dropped, as there is nowhere left to report it.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, n);
}

}  // namespace platform
