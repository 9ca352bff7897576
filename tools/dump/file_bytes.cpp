/*
 * Gives a file's bytes as one pointer and size, whether they come from a mapping or from a buffer
 * filled by reading. Load first drops what the object held, so pointers from an earlier Load end
 * there. LoadInput turns a failed Load into a message and an exit status. Int32At and FloatAt
 * check no bounds: the caller keeps at + 4 within the size.
 */
#include "file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dump.h"

FileBytes::~FileBytes() {
    Drop();
}

void FileBytes::Drop() {
    // Needs the mapped length, so it runs before size_ is cleared.
    if (mapping_ != nullptr) munmap(mapping_, size_t(size_));
    mapping_ = nullptr;
    read_.clear();
    data_ = nullptr;
    size_ = 0;
}

FileBytes::Outcome FileBytes::Load(const std::string& path, std::string& error) {
    Drop();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return Outcome::kNoOpen;
    }
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        uint64_t(info.st_size) <= SIZE_MAX) {
        void* mapping = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping != MAP_FAILED) {
            ::close(fd);
            // The mapping stays valid after its descriptor is closed.
            mapping_ = mapping;
            data_ = static_cast<const unsigned char*>(mapping);
            size_ = uint64_t(info.st_size);
            return Outcome::kRead;
        }
    }
    // Not a regular file, or one that cannot be mapped: read to its end.
    size_t have = 0;
    for (;;) {
        // Keeps at least 65536 bytes free for each read, doubling once more than that is held:
        // 65536, then 131072, then 262144 when reads fill it.
        if (read_.size() - have < 65536) read_.resize(have + (have < 65536 ? 65536 : have));
        const ssize_t got = ::read(fd, read_.data() + have, read_.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::strerror(errno);
            ::close(fd);
            read_.clear();
            return Outcome::kNoRead;
        }
        if (got == 0) break;
        have += size_t(got);
    }
    ::close(fd);
    read_.resize(have);
    // Taken only after the last resize, since growing can move the buffer.
    data_ = read_.data();
    size_ = have;
    return Outcome::kRead;
}

int32_t Int32At(const unsigned char* data, uint64_t at) {
    int32_t value;
    // Copying works at offsets not aligned for the type.
    std::memcpy(&value, data + at, sizeof value);
    return value;
}

float FloatAt(const unsigned char* data, uint64_t at) {
    float value;
    std::memcpy(&value, data + at, sizeof value);
    return value;
}

int LoadInput(const std::string& path, FileBytes& bytes) {
    std::string error;
    const FileBytes::Outcome outcome = bytes.Load(path, error);
    if (outcome == FileBytes::Outcome::kRead) return kOk;
    Complain(std::string(outcome == FileBytes::Outcome::kNoOpen ? "cannot open " : "cannot read ") +
             path + ": " + error);
    return kUnreadable;
}
