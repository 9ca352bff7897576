// Saving a stanza file: a whole-file rewrite through a temporary file renamed over the
// file, or an append of the stanzas created since the last save; and the record writer.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "runtime/platform.h"
#include "runtime/platform_file.h"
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
#if defined(_WIN32)
    // "C:name" names a file of drive C's working folder.
    static const char kEnds[] = "/\\:";
#else
    static const char kEnds[] = "/";
#endif
    const char* slash = nullptr;
    for (const char* c = target; *c != '\0'; ++c) {
        if (std::strchr(kEnds, *c) != nullptr) slash = c;
    }
    std::size_t dirlen = slash ? static_cast<std::size_t>(slash - target) + 1 : 0;
    char* name = static_cast<char*>(stanza_impl::Allocate(dirlen + sizeof kName));
    if (!name) return nullptr;
    std::memcpy(name, target, dirlen);
    std::memcpy(name + dirlen, kName, sizeof kName);
    return name;
}

// The target of a symbolic link that path names, or "" (path itself is the file).
std::string LinkTarget(const std::string& path) {
    platform::FileInfo info;
    if (platform::InfoOfPath(path, info, /*followLinks=*/false) == 0 &&
        info.kind == platform::Kind::kLink) {
        return platform::ResolvedPath(path);
    }
    return std::string();
}

// A stream that writes the file in place, emptied first; null with errno.
FILE* OpenInPlace(const std::string& target, bool text) {
    const int fd = platform::Open(
        target, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate);
    if (fd < 0) return nullptr;
    FILE* stream = platform::StreamOf(fd, "w", text);
    if (!stream) {
        const int err = errno;
        platform::Close(fd);
        errno = err;
    }
    return stream;
}

#if defined(_WIN32)
// What rewritefile returns when the rename was refused (see HeldByAnother).
constexpr int kRenameRefused = 1;

// A rename that another program's open of the file refused: it holds the file open
// without letting it be deleted, and kept it so for the two seconds that the rename
// waits.
bool HeldByAnother(int err) {
    return err == EBUSY;
}
#endif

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
// fails the save and leaves the file as it was. On Windows a file that another program holds
// open without letting it be deleted cannot be renamed over: once the rename has waited for
// it in vain, the file is rewritten in place the same way, under its lock. Where renames
// lack POSIX semantics (Wine), an open file cannot be renamed over at all, and a file
// held for its update lock is rewritten in place under that lock from the start.
int Stanza::rewrite() {
    // The file a rewrite replaces: the target of a symbolic link, otherwise the file.
    const std::string link = LinkTarget(file_);
    const std::string& target = link.empty() ? file_ : link;

    // The new file keeps the permission bits (and, where allowed, the owner) of the old.
    platform::FileAccess old;
    const bool existed = platform::AccessOfPath(target, old) == 0;

    // A file that is not a regular file (a device, a pipe) cannot be replaced: it is
    // written in place. So is a file held open for its lock where the system renames
    // over no open file (Windows without POSIX renames): the rename would wait for this
    // open itself.
    const bool inplace = (existed && old.kind != platform::Kind::kRegular) ||
                         (existed && lockfd >= 0 && !platform::ReplacesOpenFiles());
    int rc = rewritefile(target, existed ? &old : nullptr, inplace);
#if defined(_WIN32)
    if (rc == kRenameRefused) rc = rewritefile(target, nullptr, true);
#endif
    if (rc != 0) return rc;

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

// Writes every record to target: through a temporary file renamed over it, or in place.
// 0, or the code of the failure after its log entry; or, on Windows, kRenameRefused when
// another program's open refused the rename (the temporary file removed, nothing logged).
int Stanza::rewritefile(const std::string& target, const platform::FileAccess* old, bool inplace) {
    const bool text = plain != 0;
    char* temp = nullptr;
    int fd = -1;
    int newlock = -1;  // the temporary file's lock, kept past the stream's close
    FILE* stream = nullptr;
    if (SaveStepFails(SaveStep::Open)) {
        // the open fails
    } else {
        if (!inplace) {
            if (!(temp = TempTemplate(target.c_str()))) {
                errno = ENOMEM;
            } else {
                temp_ = temp;  // in the room that the open made: the name made goes there
                fd = platform::MakeTemporary(temp_);
                if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
                    // The folder takes no new file (EROFS: a file that the open found
                    // writable on a read-only mount is bound there on its own).
                    stanza_impl::Release(temp);
                    temp = nullptr;
                    inplace = true;
                }
            }
        }
        if (inplace) {
            stream = OpenInPlace(target, text);
        } else if (fd >= 0) {
            if (lockfd >= 0) {
                // Nobody else knows the new file yet: its lock is free at once. Should
                // that fail, the old file's lock stays held until the close.
                newlock = platform::Duplicate(fd);
                if (newlock >= 0 && platform::Lock(newlock, /*wait=*/false) != 0) {
                    platform::Close(newlock);
                    newlock = -1;
                }
            }
            stream = platform::StreamOf(fd, "w", text);
        }
    }
    if (!stream) {
        int err = errno;
        if (fd >= 0) {
            platform::Close(fd);
            platform::Remove(temp_);
        }
        if (newlock >= 0) platform::Close(newlock);
        stanza_impl::Release(temp);
        LogError("ERROR: Stanza::open called, but system open failed for %s, errno = %d", path,
                 err);
        return -1;
    }
    auto drop_temp = [&] {
        if (temp) platform::Remove(temp_);
        if (newlock >= 0) platform::Close(newlock);
        stanza_impl::Release(temp);
    };

    int rc = writeall(stream);
    if (rc != 0) {
        std::fclose(stream);
        drop_temp();
        return rc;
    }

    int err = 0;
    if (SaveStepFails(SaveStep::Flush) || std::fflush(stream) != 0 ||
        (!inplace && platform::Sync(fd) != 0)) {
        err = errno;
    }
    // Best effort: a file system without permissions or owners still gets the text.
    if (err == 0 && !inplace) platform::GiveAccess(fd, old);
    if (SaveStepFails(SaveStep::Close)) {
        if (err == 0) err = errno;
        std::fclose(stream);
    } else if (std::fclose(stream) != 0 && err == 0) {
        err = errno;
    }
    if (err == 0 && !inplace) {
        if (SaveStepFails(SaveStep::Rename)) {
            err = errno;
        } else if (platform::Replace(temp_, target) != 0) {
            err = errno;
#if defined(_WIN32)
            if (HeldByAnother(err)) {
                drop_temp();
                return kRenameRefused;
            }
#endif
        }
    }
    if (err != 0) {
        drop_temp();
        LogError("ERROR: Stanza::save could not replace %s (errno=%d)", path, err);
        return -1;
    }
    if (newlock >= 0) {
        // The new file is in place, locked: the old one's waiters may go on, and will
        // find the new file at the path.
        if (lockfd >= 0) platform::Close(lockfd);
        lockfd = newlock;
    }
    stanza_impl::Release(temp);
    return 0;
}

int Stanza::append() {
    int fd = -1;
    if (!SaveStepFails(SaveStep::Open)) {
        fd = platform::Open(file_,
                            platform::kOpenWrite | platform::kOpenAppend | platform::kOpenCreate);
    }
    FILE* stream = fd >= 0 ? platform::StreamOf(fd, "a", plain != 0) : nullptr;
    if (!stream) {
        int err = errno;
        if (fd >= 0) platform::Close(fd);
        LogError("ERROR: Stanza::open called, but system open failed for %s, errno = %d", path,
                 err);
        return -1;
    }
    // Unbuffered, so that every failed write is seen at its own step.
    std::setvbuf(stream, nullptr, _IONBF, 0);

    // The size before the append, in bytes on disk (on Windows with the carriage returns
    // that the text stream writes): a failed append is cut back to it, so the file stays
    // as it was and a later save can append again.
    platform::FileInfo info;
    const int64_t before =
        platform::InfoOfOpenFile(fd, info) == 0 && info.kind == platform::Kind::kRegular ? info.size
                                                                                         : -1;
    auto undo = [&] {
        if (before >= 0) (void)platform::Truncate(fd, before);
        std::fclose(stream);
    };

    // A file whose text does not end with a line feed gets it first, so the new stanza
    // does not join the last line. The last byte on disk: a line feed also when the line
    // ends in a carriage return and a line feed.
    if (before > 0) {
        int rd = platform::Open(file_, platform::kOpenRead);
        char last = '\n';
        if (rd >= 0) {
            if (platform::ReadAt(rd, &last, 1, before - 1) != 1) last = '\n';
            platform::Close(rd);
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
