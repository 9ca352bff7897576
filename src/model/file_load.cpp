/*
 * Reads a file's leading bytes into a vector, and copies words out of such bytes or onto an output
 * string. LoadFile resets the result, sizes the memory from the file's status, reads until the end
 * or one byte past the limit, then trims that byte away. The word helpers check no bounds, so a
 * caller compares offsets with the size first.
 */
#include "model/file_load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Memory for a file of unknown size starts with room for this many bytes, then doubles.
constexpr uint64_t kFirstRoom = uint64_t{1} << 16;

// Closes the file on every way out of the loader; a negative descriptor, from a failed open, is
// left alone.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

Outcome LoadFile(const std::string& path, uint64_t limit, LoadedFile& file, uint64_t streamLimit) {
    file.bytes.clear();
    file.beyond = false;
    file.fileSize = 0;
    file.sizeKnown = false;
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Failed(kExitUnreadable, path, SystemReason("cannot open", errno));
    struct stat info;
    const bool regular = fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
    if (!regular) limit = std::min(limit, streamLimit);
    // A regular file's size is known: its memory is taken once (one byte more, which
    // tells whether it holds more than the limit). Another file's grows as it is read.
    const uint64_t want = limit == UINT64_MAX ? limit : limit + 1;
    // A regular file of 10 bytes under a limit of 100 gets room for 11, so the read that finds its
    // end needs no growth.
    uint64_t room =
        regular ? std::min<uint64_t>(uint64_t(info.st_size) + 1, want) : std::min(kFirstRoom, want);
    uint64_t have = 0;
    file.bytes.resize(size_t(room));
    while (have < want) {
        // Room must exceed have before each read: a read of 0 bytes would look like the end of the
        // file.
        if (have == room) {
            room = std::min(room * 2, want);
            file.bytes.resize(size_t(room));
        }
        const ssize_t got = ::read(fd.get(), file.bytes.data() + have, size_t(room - have));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            file.bytes.clear();
            return Failed(kExitUnreadable, path, SystemReason("cannot read", error));
        }
        if (got == 0) break;
        have += uint64_t(got);
    }
    // With a limit of 100, a regular file of 500 bytes is read to 101: beyond is set, 100 bytes
    // stay and fileSize is 500. A pipe giving as much has fileSize 100 and its size unknown.
    file.beyond = have > limit;
    file.bytes.resize(size_t(std::min(have, limit)));
    file.sizeKnown = regular || !file.beyond;
    file.fileSize = regular ? std::max(uint64_t(info.st_size), have) : std::min(have, limit);
    return Succeeded();
}

int32_t Int32At(const unsigned char* data, uint64_t at) {
    int32_t value;
    std::memcpy(&value, data + at, sizeof value);
    return value;
}

float FloatAt(const unsigned char* data, uint64_t at) {
    float value;
    std::memcpy(&value, data + at, sizeof value);
    return value;
}

void PutInt32(std::string& out, int32_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutFloats(std::string& out, const float* values, size_t n) {
    out.append(reinterpret_cast<const char*>(values), sizeof(float) * n);
}
