/*
 * Gives the fuzz targets scratch files to work on and a check that stops the process at a broken
 * invariant. Paths from Scratch lie in the directory that ScratchDir makes on first use and
 * removes through an exit routine; abort runs no such routine, so after a failed Check the
 * directory stays. WriteBytes reports its own failures through Check.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "runtime/logmgr.h"

namespace fuzzsupport {

namespace {

std::string MakeScratch() {
    // mkdtemp replaces the X's in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrill-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

}  // namespace

const std::string& ScratchDir() {
    // Never destroyed: the exit routine that removes the directory still reads it.
    static const std::string* const dir = [] {
        const std::string* made = new std::string(MakeScratch());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchDir(), ignored);
        });
        return made;
    }();
    return *dir;
}

std::string Scratch(const std::string& name) {
    return ScratchDir() + "/" + name;
}

void WriteBytes(const std::string& path, const void* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0, "scratch file cannot be created", path);
    const char* p = static_cast<const char*>(data);
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        Check(n > 0, "scratch file cannot be written", path);
        p += n;
        size -= size_t(n);
    }
    ::close(fd);
}

std::string ReadBytes(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file reads the same as an empty one.
    if (fd < 0) return bytes;
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, size_t(n));
    ::close(fd);
    return bytes;
}

void RemoveFile(const std::string& path) {
    ::unlink(path.c_str());
}

void QuietGlobalLog() {
    // Static, because GlobalLog keeps pointing at it after the return.
    static LogMgr quiet;
    quiet.Open("/dev/null", "a");
    GlobalLog = &quiet;
}

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what, const std::string& detail) {
    if (ok) return;
    std::fprintf(stderr, "INVARIANT BROKEN: %s\n  %s\n", what, detail.c_str());
    std::abort();
}

int32_t WordAt(const std::string& bytes, size_t at) {
    int32_t w;
    // memcpy allows any alignment; the caller must make sure that at + 4 is within bytes.
    std::memcpy(&w, bytes.data() + at, 4);
    return w;
}

float FloatAt(const std::string& bytes, size_t at) {
    float f;
    std::memcpy(&f, bytes.data() + at, 4);
    return f;
}

}  // namespace fuzzsupport
