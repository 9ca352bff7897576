// The response file: a text file with one argument per line, read as Windows text mode
// reads it, and cut into pieces of at most 254 characters as a line reader with a
// 255-byte buffer cuts it.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "argmgr/argmgr.h"
#include "runtime/platform_file.h"

namespace {

constexpr size_t kPieceMax = 254;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The next character, a carriage return directly before a line feed dropped.
int NextChar(FILE* file) {
    int c = std::getc(file);
    if (c != '\r') return c;
    int next = std::getc(file);
    if (next == '\n') return next;
    if (next != EOF) std::ungetc(next, file);
    return c;
}

// Reads one piece into piece (kPieceMax bytes of room): characters up to and including a
// line feed, or kPieceMax characters, or up to the end of the file. False when the file
// has no character left.
bool ReadPiece(FILE* file, char* piece, size_t& length) {
    length = 0;
    while (length < kPieceMax) {
        int c = NextChar(file);
        if (c == EOF) break;
        piece[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    return length > 0;
}

}  // namespace

int ArgMgr::ReadResponseFile(int& argc, char**& argv, const char* path) {
    if (path == nullptr) return 5;
    // Read as bytes: the carriage returns are dropped here, on every system alike.
    const int fd = platform::Open(path, platform::kOpenRead);
    if (fd < 0) return 5;
    // A folder opens, and its first read fails with EISDIR; said here, since the Windows C
    // library's stream reads a folder's handle as an invalid argument.
    platform::FileInfo info;
    if (platform::InfoOfOpenFile(fd, info) == 0 && info.kind == platform::Kind::kFolder) {
        platform::Close(fd);
        errno = EISDIR;
        return 5;
    }
    FilePtr file(platform::StreamOf(fd, "r", /*text=*/false));
    if (!file) {
        const int error = errno;
        platform::Close(fd);
        errno = error;
        return 5;
    }

    char piece[kPieceMax];
    size_t length = 0;
    int count = 1;
    while (ReadPiece(file.get(), piece, length)) {
        if (count == INT_MAX - 1) return 1;
        ++count;
    }
    // A read error (a directory, for one) is a file that cannot be read.
    if (std::ferror(file.get())) return 5;

    // Built aside and kept only when complete, so that a failure leaves the vector in use
    // (which may be an earlier response-file vector) intact.
    ResponseVector built;
    if (!built.Allocate(count)) return 1;
    const char* program = (argc > 0 && argv != nullptr && argv[0] != nullptr) ? argv[0] : "";
    if (!built.Set(0, program, std::strlen(program))) return 1;

    std::rewind(file.get());
    int entries = 1;
    while (entries < count && ReadPiece(file.get(), piece, length)) {
        if (piece[length - 1] == '\n') --length;
        if (!built.Set(entries, piece, length)) return 1;
        ++entries;
    }
    if (std::ferror(file.get())) return 5;

    // A file that shrank between the two readings gives the pieces it still holds.
    response_.Swap(built);
    argc = entries;
    argv = response_.Entries();
    return 0;
}
