// The life of a Stanza object: open (read the whole file and parse it), close, reset,
// destruction; and the write probe canwrite.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "runtime/platform.h"
#include "runtime/platform_file.h"
#include "stanza/internal.h"
#include "stanza/scramble.h"

using stanza_impl::LogError;

namespace {

// The platform's open flags of a mode word. Access 3 has no meaning: false.
bool OpenFlags(int mode, unsigned& flags) {
    switch (mode & STANZA_ACCESS) {
        case STANZA_RDONLY:
            flags = platform::kOpenRead;
            break;
        case STANZA_WRONLY:
            flags = platform::kOpenWrite;
            break;
        case STANZA_RDWR:
            flags = platform::kOpenReadWrite;
            break;
        default:
            return false;
    }
    if (mode & STANZA_APPEND) flags |= platform::kOpenAppend;
    if (mode & STANZA_CREAT) flags |= platform::kOpenCreate;
    if (mode & STANZA_TRUNC) flags |= platform::kOpenTruncate;
    if (mode & STANZA_EXCL) flags |= platform::kOpenExclusive;
    return true;
}

int OpenFile(const std::string& path, int mode) {
    unsigned flags = 0;
    if (!OpenFlags(mode, flags)) {
        errno = EINVAL;
        return -1;
    }
    return platform::Open(path, flags);
}

// Waits for the exclusive update lock on fd. A file system that has no such locks leaves
// the file unlocked (updates are then not serialized, as before there were locks).
void Lock(int fd) {
    while (platform::Lock(fd, /*wait=*/true) != 0 && errno == EINTR) {
    }
}

// Opens the file for update and takes its lock. The lock may come only
// after another update has renamed a new file over the one opened here; so, once it holds
// the lock, the open checks that the path still names the locked file, and opens and
// locks again when it does not. Truncation waits for the lock: it is left to the caller.
int OpenLocked(const std::string& path, int mode) {
    int m = mode & ~STANZA_TRUNC;
    for (;;) {
        int fd = OpenFile(path, m);
        if (fd < 0) return -1;
        Lock(fd);
        platform::FileId held;
        platform::FileId named;
        if (!platform::IdentityOfOpenFile(fd, held)) return fd;
        const platform::Probe probe = platform::IdentityOfPath(path, named);
        if (probe == platform::Probe::kFound) {
            if (named.volume == held.volume && named.index == held.index) return fd;
        } else if (probe != platform::Probe::kMissing) {
            return fd;
        }
        // Replaced (or removed) while this open waited: the file there now is the one to
        // update. It exists already, or is made anew by the create flag.
        platform::Close(fd);
        m &= ~STANZA_EXCL;
    }
}

// Reads up to want bytes; the number read, or -1 with errno.
long ReadAll(int fd, char* to, std::uint32_t want) {
    std::uint32_t got = 0;
    while (got < want) {
        const long long n = platform::Read(fd, to + got, want - got);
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

// The write probe of canwrite; path made before it takes the probe's lock.
int CanWrite(const std::string& p) {
    // Another process's probe may remove its empty file between two looks: a file that
    // is gone by the second look is probed again.
    int fd = -1;
    for (;;) {
        platform::FileInfo info;
        if (platform::InfoOfPath(p, info) == 0) {
            if (platform::Writable(p)) return 0;
            if (errno == ENOENT) continue;
            return -1;
        }
#if defined(_WIN32)
        // On Windows a removed file that others hold open stays theirs until the last of
        // them closes it, and no open can tell: an update that opened the probe's file
        // meanwhile would be written into a file on its way out. So the probe asks the
        // folder with a name of its own, which nobody else opens.
        std::string probe = p + ".stanza.XXXXXX";
        fd = platform::MakeTemporary(probe);
        if (fd < 0) return -2;
        platform::Close(fd);
        platform::Remove(probe);
        return 0;
#else
        // The probe creates the file only when it is not there, so it removes nothing
        // but its own file.
        fd = platform::Open(
            p, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenExclusive);
#endif
        if (fd >= 0) break;
        if (errno != EEXIST) return -2;
    }
    // Another process may have taken the probe for the file it creates and updated it
    // meanwhile: the probe is removed only under the update lock, while it is still
    // empty and still at the path.
    Lock(fd);
    platform::FileInfo probe;
    platform::FileId held;
    platform::FileId named;
    if (platform::InfoOfOpenFile(fd, probe) == 0 && probe.size == 0 &&
        platform::IdentityOfPath(p, named) == platform::Probe::kFound &&
        platform::IdentityOfOpenFile(fd, held) && named.volume == held.volume &&
        named.index == held.index) {
        platform::Remove(p);
    }
    platform::Close(fd);
    return 0;
}

// Largest file taken into memory: offsets and counts stay within 32 bits.
constexpr int64_t kMaxFileSize = INT32_MAX - 1;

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
    file_ = p;
    plain = static_cast<unsigned>(isplain(p));
    if (!plain && writable) {
        LogError("ERROR: Stanza::open cannot write encrypted file %s", p);
        return -44;
    }
    if (writable) {
        temp_.reserve(file_.size() + sizeof ".stanza.XXXXXX");
        int rc = CanWrite(file_);
        if (rc != 0) {
            failure.syserror = errno;
            LogError("ERROR: Stanza::open cannot write file %s (rc=%d)", p, rc);
            return -3;
        }
    }
    // An object with write access holds the file's update lock until it is reset, and
    // reads the file only once it holds it, so no update is built on a stale text.
    int fd = writable ? OpenLocked(file_, mode) : OpenFile(file_, mode);
    platform::FileInfo info;
    if (fd >= 0 && platform::InfoOfOpenFile(fd, info) == 0 &&
        info.kind == platform::Kind::kFolder) {
        // A directory opens for reading here, but is no file to read.
        platform::Close(fd);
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
        while ((rc = platform::Truncate(fd, 0)) != 0 && errno == EINTR) {
        }
        if (rc != 0 && errno != EINVAL) {  // a device or pipe has nothing to cut
            int err = errno;
            failure.syserror = err;
            LogError("ERROR: Stanza::open failed for %s  (mode=%d errno=%d)", p, mode, err);
            platform::Close(fd);
            return -1;
        }
        Stanza_changed = 1;
    }

    // The size on disk: on Windows the carriage returns that the read drops are in it.
    const int64_t size = platform::SeekSize(fd);
    if (size < 0) {
        LogError("ERROR: Stanza::open read failed for %s  (errno=%d)", p, errno);
        platform::Close(fd);
        return -5;
    }
    if (size > kMaxFileSize) {
        LogError("ERROR: Stanza::open failed to allocate buffer for %s", p);
        platform::Close(fd);
        return -6;
    }
    length = static_cast<std::uint32_t>(size);
    buffer = static_cast<char*>(stanza_impl::Allocate(length + 1));
    if (!buffer) {
        length = 0;
        LogError("ERROR: Stanza::open failed to allocate buffer for %s", p);
        platform::Close(fd);
        return -6;
    }
    if (length > 0) {
        long got;
        if (access == STANZA_WRONLY) {
            // The text is read through a second descriptor that may read.
            const int mode2 = (mode & ~STANZA_ACCESS) | STANZA_RDWR;
            int fd2 = OpenFile(file_, mode2 & ~(STANZA_CREAT | STANZA_TRUNC | STANZA_EXCL));
            if (fd2 < 0) {
                LogError("ERROR: Stanza::open reopen %d failed for %s  (errno=%d)", mode2, p,
                         errno);
                platform::Close(fd);
                return -5;
            }
            got = ReadAll(fd2, buffer, length);
            if (got < 0) {
                LogError("ERROR: Stanza::open read failed for writeable %s  (errno=%d)", p, errno);
                platform::Close(fd2);
                platform::Close(fd);
                return -5;
            }
            platform::Close(fd2);
        } else {
            got = ReadAll(fd, buffer, length);
            if (got < 0) {
                LogError("ERROR: Stanza::open read failed for %s  (errno=%d)", p, errno);
                platform::Close(fd);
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
        platform::Close(fd);
    }
    return 0;
}

int canwrite(const char* p) {
    return CanWrite(p);
}

int Stanza::close() {
    int rc = save();
    if (rc != 0) return rc;
    reset();
    return 0;
}

void Stanza::reset() {
    if (lockfd >= 0) {
        platform::Close(lockfd);  // lets the next update of the file go on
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
