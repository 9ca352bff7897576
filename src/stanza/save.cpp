// Saving a stanza file: a whole-file rewrite through a temporary file renamed over the
// file, or an append of the stanzas created since the last save; and the record writer.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "stanza/internal.h"

using stanza_impl::LogError;
using stanza_impl::SaveStepFails;
using stanza_seam::SaveStep;

namespace {

// Writes n bytes and, when newline is set, a line feed: one piece of a record.
bool WritePiece(FILE* stream, const char* text, std::size_t n, bool newline) {
    if (SaveStepFails(SaveStep::Write)) return false;
    if (n > 0 && std::fwrite(text, 1, n, stream) != n) return false;
    return !newline || std::fputc('\n', stream) != EOF;
}

bool WriteLine(FILE* stream, const char* text) {
    return WritePiece(stream, text, std::strlen(text), true);
}

// Builds "<directory of target>.stanza.XXXXXX", the template of the temporary file.
char* TempTemplate(const char* target) {
    static const char kName[] = ".stanza.XXXXXX";
    const char* slash = std::strrchr(target, '/');
    std::size_t dirlen = slash ? static_cast<std::size_t>(slash - target) + 1 : 0;
    char* name = static_cast<char*>(stanza_impl::Allocate(dirlen + sizeof kName));
    if (!name) return nullptr;
    std::memcpy(name, target, dirlen);
    std::memcpy(name + dirlen, kName, sizeof kName);
    return name;
}

// The file a rewrite replaces: the target of a symbolic link, otherwise path itself.
// The result is from malloc when it differs from path.
char* ResolveTarget(char* path) {
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(path, nullptr);
        if (real) return real;
    }
    return path;
}

// True when the record's first byte written has the high bit set.
bool BeginsHigh(const StanzaData& record) {
    const char* first = record.header && record.headerlen > 0 ? record.header : record.text;
    return first != nullptr && (static_cast<unsigned char>(first[0]) & 0x80) != 0;
}

}  // namespace

int StanzaData::writedata(FILE* stream, int blankline) {
    if (blankline && !WritePiece(stream, "", 0, true)) {
        LogError("ERROR: Unable to write blank line between stanzas");
        return -3;
    }
    if (header && headerlen > 0 &&
        !WritePiece(stream, header, static_cast<std::size_t>(headerlen), false)) {
        LogError("ERROR: Unable to write header");
        return -1;
    }
    if (!text) return 0;
    if (!WriteLine(stream, text)) {
        LogError("ERROR: Unable to write stanza name");
        return -2;
    }
    for (std::int32_t i = 0; i < maxlines; ++i) {
        if (tag_lines[i] && !WriteLine(stream, tag_lines[i]->text)) {
            LogError("ERROR: Unable to write tag line");
            return -4;
        }
    }
    return 0;
}

int Stanza::writeall(FILE* stream) {
    int written = 0;
    for (int h = 0; h < maxstanzas && written < numstanzas; ++h) {
        if (!stanzas[h]) continue;
        // A file whose first byte has the high bit set is read as scrambled. When the
        // first record would begin with such a byte (a name line; the blank lines that
        // stood before it were not kept), a blank line goes first, so the file stays
        // plain; reading drops it again.
        if (written == 0 && BeginsHigh(*stanzas[h]) && !WritePiece(stream, "", 0, true)) {
            LogError("ERROR: Unable to write blank line between stanzas");
            return -3;
        }
        int rc = stanzas[h]->writedata(stream, written > 0);
        if (rc != 0) return rc;
        ++written;
    }
    return 0;
}

int Stanza::save() {
    if ((mode & STANZA_ACCESS) == STANZA_RDONLY) return 0;
    if (Stanza_changed) {
        int rc = rewrite();
        if (rc != 0) return rc;
    } else if (numnew > 0) {
        int rc = append();
        if (rc != 0) return rc;
    }
    numnew = 0;
    Stanza_changed = 0;
    return 0;
}

// The whole-file rewrite. The new text goes to a temporary file in the file's folder,
// which is renamed over the file once complete, so that readers see the old text or the
// new, never a part. The update lock moves with it: the temporary file is locked before
// it takes the file's place, and the old file's lock is let go only then.
//
// When the folder takes no new file for lack of permission (the file itself may be
// written, as the open checked), the file is rewritten in place instead, as files were
// before the atomic rewrite: the file is emptied and written anew. That keeps its owner, group and
// links but is not atomic: a reader may see it empty or cut short, and a failure while writing
// leaves it so. Any other failure to make the temporary file (no space, no memory, too many files)
// fails the save and leaves the file as it was.
int Stanza::rewrite() {
    char* target = ResolveTarget(path);
    auto release_target = [&] {
        if (target != path) std::free(target);
    };

    // The new file keeps the permission bits (and, where allowed, the owner) of the old.
    struct stat old;
    const bool existed = ::stat(target, &old) == 0;
    mode_t perms;
    if (existed) {
        perms = old.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        perms = 0666 & ~mask;
    }

    // A file that is not a regular file (a device, a pipe) cannot be replaced: it is
    // written in place.
    bool inplace = existed && !S_ISREG(old.st_mode);
    char* temp = nullptr;
    int fd = -1;
    int newlock = -1;  // the temporary file's lock, kept past the stream's close
    FILE* stream = nullptr;
    if (SaveStepFails(SaveStep::Open)) {
        // the open fails
    } else {
        if (!inplace) {
            if (!(temp = TempTemplate(target))) {
                errno = ENOMEM;
            } else if ((fd = ::mkstemp(temp)) < 0 &&
                       (errno == EACCES || errno == EPERM || errno == EROFS)) {
                // The folder takes no new file (EROFS: a file that the open found
                // writable on a read-only mount is bound there on its own).
                stanza_impl::Release(temp);
                temp = nullptr;
                inplace = true;
            }
        }
        if (inplace) {
            stream = std::fopen(target, "we");
        } else if (fd >= 0) {
            if (lockfd >= 0) {
                // Nobody else knows the new file yet: its lock is free at once. Should
                // that fail, the old file's lock stays held until the close.
                newlock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
                if (newlock >= 0 && ::flock(newlock, LOCK_EX | LOCK_NB) != 0) {
                    ::close(newlock);
                    newlock = -1;
                }
            }
            stream = ::fdopen(fd, "w");
        }
    }
    if (!stream) {
        int err = errno;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temp);
        }
        if (newlock >= 0) ::close(newlock);
        stanza_impl::Release(temp);
        release_target();
        LogError("ERROR: Stanza::open called, but system open failed for %s, errno = %d", path,
                 err);
        return -1;
    }
    auto drop_temp = [&] {
        if (temp) ::unlink(temp);
        if (newlock >= 0) ::close(newlock);
        stanza_impl::Release(temp);
        release_target();
    };

    int rc = writeall(stream);
    if (rc != 0) {
        std::fclose(stream);
        drop_temp();
        return rc;
    }

    int err = 0;
    if (SaveStepFails(SaveStep::Flush) || std::fflush(stream) != 0 ||
        (!inplace && ::fsync(fd) != 0)) {
        err = errno;
    }
    if (err == 0 && !inplace) {
        // Best effort: a file system without permissions or owners still gets the text.
        // A user who is not the owner cannot give the file to the owner, but may keep its
        // group when a member of it. Where neither is allowed the new file belongs to the
        // user who rewrote it, with that user's group; its permission bits are kept.
        if (existed && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
            (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        }
        (void)::fchmod(fd, perms);
    }
    if (SaveStepFails(SaveStep::Close)) {
        if (err == 0) err = errno;
        std::fclose(stream);
    } else if (std::fclose(stream) != 0 && err == 0) {
        err = errno;
    }
    if (err == 0 && !inplace && (SaveStepFails(SaveStep::Rename) || ::rename(temp, target) != 0)) {
        err = errno;
    }
    if (err != 0) {
        drop_temp();
        LogError("ERROR: Stanza::save could not replace %s (errno=%d)", path, err);
        return -1;
    }
    if (newlock >= 0) {
        // The new file is in place, locked: the old one's waiters may go on, and will
        // find the new file at the path.
        if (lockfd >= 0) ::close(lockfd);
        lockfd = newlock;
    }
    stanza_impl::Release(temp);
    release_target();

    // The records now hold handles 0 to numstanzas - 1, in the order written.
    int next = 0;
    for (int h = 0; h < maxstanzas; ++h) {
        if (!stanzas[h]) continue;
        if (h != next) {
            stanzas[next] = stanzas[h];
            stanzas[h] = nullptr;
            if (lastfound == h) lastfound = next;
        }
        ++next;
    }
    return 0;
}

int Stanza::append() {
    int fd = -1;
    if (!SaveStepFails(SaveStep::Open)) {
        do {
            fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
    }
    FILE* stream = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (!stream) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        LogError("ERROR: Stanza::open called, but system open failed for %s, errno = %d", path,
                 err);
        return -1;
    }
    // Unbuffered, so that every failed write is seen at its own step.
    std::setvbuf(stream, nullptr, _IONBF, 0);

    // The size before the append: a failed append is cut back to it, so the file stays
    // as it was and a later save can append again.
    struct stat st;
    const off_t before = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
    auto undo = [&] {
        if (before >= 0) (void)!::ftruncate(fd, before);
        std::fclose(stream);
    };

    // A file whose text does not end with a line feed gets it first, so the new stanza
    // does not join the last line.
    if (before > 0) {
        int rd = ::open(path, O_RDONLY | O_CLOEXEC);
        char last = '\n';
        if (rd >= 0) {
            if (::pread(rd, &last, 1, before - 1) != 1) last = '\n';
            ::close(rd);
        }
        if (last != '\n' && !WritePiece(stream, "", 0, true)) {
            LogError("ERROR: Unable to write blank line between stanzas");
            undo();
            return -3;
        }
    }
    for (int h = numstanzas - numnew; h < numstanzas; ++h) {
        if (h < 0 || !stanzas[h]) continue;
        int rc = stanzas[h]->writedata(stream, 1);
        if (rc != 0) {
            undo();
            return rc;
        }
    }
    std::fclose(stream);
    return 0;
}
