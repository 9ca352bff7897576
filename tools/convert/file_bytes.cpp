/*
 * Moves whole files between disk and a string, turning each failure into a Fault that carries the
 * path and the system's error text.
 */
#include "file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "machinery/byte_writer.h"

bool ReadFileBytes(const std::string& path, std::string* bytes, Fault* fault) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(fault, kExitRead, "cannot open " + path + ": " + std::strerror(errno));
    // Cleared only once the file is open: a failed open leaves the caller's old content, a failed
    // read the part read so far.
    bytes->clear();
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // close may change errno, so the read's error is kept first.
            const int error = errno;
            ::close(fd);
            return Fail(fault, kExitRead, "cannot read " + path + ": " + std::strerror(error));
        }
        if (got == 0) break;
        bytes->append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes, Fault* fault) {
    ByteWriter out;
    if (!out.Create(path)) {
        return Fail(fault, kExitWrite, "cannot create " + path + ": " + std::strerror(errno));
    }
    // Some write errors surface only on closing, so Close counts as part of the write.
    if (!out.Write(bytes.data(), bytes.size()) || !out.Close()) {
        return Fail(fault, kExitWrite, "cannot write " + path + ": " + std::strerror(errno));
    }
    return true;
}
