// The life of a Stanza object: open (read the whole file and parse it), close, reset,
// destruction; and the write probe canwrite.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "stanza/internal.h"
#include "stanza/scramble.h"

using stanza_impl::LogError;

namespace {

// The open(2) flags of a mode word. Access 3 has no meaning: -1.
int OpenFlags(int mode) {
    int flags = O_CLOEXEC;
    switch (mode & STANZA_ACCESS) {
        case STANZA_RDONLY:
            flags |= O_RDONLY;
            break;
        case STANZA_WRONLY:
            flags |= O_WRONLY;
            break;
        case STANZA_RDWR:
            flags |= O_RDWR;
            break;
        default:
            return -1;
    }
    if (mode & STANZA_APPEND) flags |= O_APPEND;
    if (mode & STANZA_CREAT) flags |= O_CREAT;
    if (mode & STANZA_TRUNC) flags |= O_TRUNC;
    if (mode & STANZA_EXCL) flags |= O_EXCL;
    return flags;
}

int OpenFile(const char* path, int mode) {
    int flags = OpenFlags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Waits for the exclusive update lock on fd. A file system that has no such locks leaves
// the file unlocked (updates are then not serialized, as before there were locks).
void Lock(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Opens the file for update and takes its lock. The lock may come only
// after another update has renamed a new file over the one opened here; so, once it holds
// the lock, the open checks that the path still names the locked file, and opens and
// locks again when it does not. Truncation waits for the lock: it is left to the caller.
int OpenLocked(const char* path, int mode) {
    int m = mode & ~STANZA_TRUNC;
    for (;;) {
        int fd = OpenFile(path, m);
        if (fd < 0) return -1;
        Lock(fd);
        struct stat held;
        struct stat named;
        if (::fstat(fd, &held) != 0) return fd;
        if (::stat(path, &named) == 0) {
            if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) return fd;
        } else if (errno != ENOENT) {
            return fd;
        }
        // Replaced (or removed) while this open waited: the file there now is the one to
        // update. It exists already, or is made anew by the create flag.
        ::close(fd);
        m &= ~STANZA_EXCL;
    }
}

// Reads up to want bytes; the number read, or -1 with errno.
long ReadAll(int fd, char* to, std::uint32_t want) {
    std::uint32_t got = 0;
    while (got < want) {
        ssize_t n = ::read(fd, to + got, want - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::uint32_t>(n);
    }
    return static_cast<long>(got);
}

// Drops every carriage return directly before a line feed; returns the new length.
std::uint32_t DropCarriageReturns(char* text, std::uint32_t length) {
    std::uint32_t out = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') continue;
        text[out++] = text[i];
    }
    return out;
}

// Largest file taken into memory: offsets and counts stay within 32 bits.
constexpr off_t kMaxFileSize = INT32_MAX - 1;

}  // namespace

Stanza::Stanza() = default;

Stanza::~Stanza() {
    save();
    // The object goes away: its memory is freed even when the save failed (the failure
    // has been logged).
    reset();
    stanza_impl::Release(path);
}

int Stanza::open(const char* newpath, int newmode) {
    if (buffer) {
        int rc = close();
        if (rc != 0) return rc;
    }
    failure = OpenFailure{};
    int rc = readfile(newpath, newmode);
    if (rc != 0) {
        reset();
        return rc;
    }
    std::size_t n = std::strlen(newpath);
    char* copy = static_cast<char*>(stanza_impl::Allocate(n + 1));
    if (!copy) {
        LogError("ERROR: Stanza::open failed to allocate buffer for %s", newpath);
        reset();
        return -6;
    }
    std::memcpy(copy, newpath, n + 1);
    stanza_impl::Release(path);
    path = copy;
    numstanzas = 0;
    rc = buildmap();
    if (rc != 0) {
        reset();
        return rc;
    }
    return 0;
}

int Stanza::readfile(const char* p, int m) {
    mode = m & ~STANZA_BINARY;
    const int access = mode & STANZA_ACCESS;
    const bool writable = access != STANZA_RDONLY;
    if (((mode & STANZA_TRUNC) && !writable) || ((mode & STANZA_APPEND) && writable)) {
        LogError("ERROR: Stanza::open of %s with incompatible mode flags (%d)", p ? p : "(null)",
                 mode);
        return -12;
    }
    if (!p || !*p) {
        LogError("ERROR: Stanza::open with no filename");
        return -3;
    }
    plain = static_cast<unsigned>(isplain(p));
    if (!plain && writable) {
        LogError("ERROR: Stanza::open cannot write encrypted file %s", p);
        return -44;
    }
    if (writable) {
        int rc = canwrite(p);
        if (rc != 0) {
            failure.syserror = errno;
            LogError("ERROR: Stanza::open cannot write file %s (rc=%d)", p, rc);
            return -3;
        }
    }
    // An object with write access holds the file's update lock until it is reset, and
    // reads the file only once it holds it, so no update is built on a stale text.
    int fd = writable ? OpenLocked(p, mode) : OpenFile(p, mode);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        // A directory opens for reading here, but is no file to read.
        ::close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0) {
        int err = errno;
        failure.syserror = err;
        if (!(mode == 0 && err == ENOENT)) {
            LogError("ERROR: Stanza::open failed for %s  (mode=%d errno=%d)", p, mode, err);
        }
        return -1;
    }
    if (writable && (mode & STANZA_TRUNC)) {
        // Under the lock, so that no other update is cut short.
        int rc;
        while ((rc = ::ftruncate(fd, 0)) != 0 && errno == EINTR) {
        }
        if (rc != 0 && errno != EINVAL) {  // a device or pipe has nothing to cut
            int err = errno;
            failure.syserror = err;
            LogError("ERROR: Stanza::open failed for %s  (mode=%d errno=%d)", p, mode, err);
            ::close(fd);
            return -1;
        }
        Stanza_changed = 1;
    }

    off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
        LogError("ERROR: Stanza::open read failed for %s  (errno=%d)", p, errno);
        ::close(fd);
        return -5;
    }
    if (size > kMaxFileSize) {
        LogError("ERROR: Stanza::open failed to allocate buffer for %s", p);
        ::close(fd);
        return -6;
    }
    length = static_cast<std::uint32_t>(size);
    buffer = static_cast<char*>(stanza_impl::Allocate(length + 1));
    if (!buffer) {
        length = 0;
        LogError("ERROR: Stanza::open failed to allocate buffer for %s", p);
        ::close(fd);
        return -6;
    }
    if (length > 0) {
        long got;
        if (access == STANZA_WRONLY) {
            // The text is read through a second descriptor that may read.
            const int mode2 = (mode & ~STANZA_ACCESS) | STANZA_RDWR;
            int fd2 = OpenFile(p, mode2 & ~(STANZA_CREAT | STANZA_TRUNC | STANZA_EXCL));
            if (fd2 < 0) {
                LogError("ERROR: Stanza::open reopen %d failed for %s  (errno=%d)", mode2, p,
                         errno);
                ::close(fd);
                return -5;
            }
            got = ::lseek(fd2, 0, SEEK_SET) < 0 ? -1 : ReadAll(fd2, buffer, length);
            if (got < 0) {
                LogError("ERROR: Stanza::open read failed for writeable %s  (errno=%d)", p, errno);
                ::close(fd2);
                ::close(fd);
                return -5;
            }
            ::close(fd2);
        } else {
            got = ReadAll(fd, buffer, length);
            if (got < 0) {
                LogError("ERROR: Stanza::open read failed for %s  (errno=%d)", p, errno);
                ::close(fd);
                return -5;
            }
        }
        length = static_cast<std::uint32_t>(got);
        if (plain) {
            length = DropCarriageReturns(buffer, length);
        } else {
            for (std::uint32_t i = 0; i < length; ++i) {
                buffer[i] = static_cast<char>(descramble(static_cast<unsigned char>(buffer[i])));
            }
        }
    }
    if (writable) {
        lockfd = fd;  // held until reset
    } else {
        ::close(fd);
    }
    return 0;
}

int canwrite(const char* p) {
    // Another process's probe may remove its empty file between two looks: a file that
    // is gone by the second look is probed again.
    int fd = -1;
    for (;;) {
        if (::access(p, F_OK) == 0) {
            if (::access(p, W_OK) == 0) return 0;
            if (errno == ENOENT) continue;
            return -1;
        }
        // The probe creates the file only when it is not there, so it removes nothing
        // but its own file.
        fd = ::open(p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) break;
        if (errno != EEXIST) return -2;
    }
    // Another process may have taken the probe for the file it creates and updated it
    // meanwhile: the probe is removed only under the update lock, while it is still
    // empty and still at the path.
    Lock(fd);
    struct stat probe;
    struct stat named;
    if (::fstat(fd, &probe) == 0 && probe.st_size == 0 && ::stat(p, &named) == 0 &&
        named.st_dev == probe.st_dev && named.st_ino == probe.st_ino) {
        ::unlink(p);
    }
    ::close(fd);
    return 0;
}

int Stanza::close() {
    int rc = save();
    if (rc != 0) return rc;
    reset();
    return 0;
}

void Stanza::reset() {
    if (lockfd >= 0) {
        ::close(lockfd);  // lets the next update of the file go on
        lockfd = -1;
    }
    stanza_impl::Release(buffer);
    buffer = nullptr;
    length = 0;
    mode = 0;
    if (stanzas) {
        for (int i = 0; i < maxstanzas; ++i) stanza_impl::FreeRecord(stanzas[i]);
        stanza_impl::Release(stanzas);
        stanzas = nullptr;
    }
    maxstanzas = 0;
    Stanza_changed = 0;
    numstanzas = 0;
    lastfound = 0;
    numnew = 0;
    plain = 1;
}
