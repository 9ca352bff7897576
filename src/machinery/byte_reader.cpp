#include "machinery/byte_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// One read(2), retried when interrupted: bytes read, 0 at end of file, -1 on error.
ssize_t ReadSome(int fd, void* dest, size_t n) {
    ssize_t got;
    do {
        got = ::read(fd, dest, n);
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

ByteReader::~ByteReader() {
    Close();
}

bool ByteReader::Open(const std::string& path) {
    Close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    error_ = fd_ < 0 ? errno : 0;
    if (fd_ < 0) return false;
    capacity_ = TakeIoBufferOr(buffer_, small_, sizeof small_);
    pos_ = end_ = 0;
    bufferStart_ = 0;
    return true;
}

void ByteReader::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (buffer_ != small_) GiveBackIoBuffer(buffer_);
    buffer_ = nullptr;
    capacity_ = pos_ = end_ = 0;
}

bool ByteReader::Refill() {
    bufferStart_ += end_;
    pos_ = end_ = 0;
    const ssize_t got = ReadSome(fd_, buffer_, capacity_);
    if (got < 0) error_ = errno;
    if (got <= 0) return false;
    end_ = static_cast<size_t>(got);
    return true;
}

bool ByteReader::ReadSlow(unsigned char* dest, size_t n) {
    if (fd_ < 0) return false;
    while (n > 0) {
        size_t avail = end_ - pos_;
        if (avail == 0) {
            if (n >= capacity_) {
                // A large item goes straight to its destination.
                const ssize_t got = ReadSome(fd_, dest, n);
                if (got < 0) error_ = errno;
                if (got <= 0) return false;
                bufferStart_ += end_ + static_cast<uint64_t>(got);
                pos_ = end_ = 0;
                dest += got;
                n -= static_cast<size_t>(got);
                continue;
            }
            if (!Refill()) return false;
            avail = end_;
        }
        const size_t take = avail < n ? avail : n;
        std::memcpy(dest, buffer_ + pos_, take);
        pos_ += take;
        dest += take;
        n -= take;
    }
    return true;
}

void ByteReader::Rewind() {
    if (fd_ < 0) return;
    if (bufferStart_ == 0) {
        pos_ = 0;
        return;
    }
    if (::lseek(fd_, 0, SEEK_SET) != 0) return;
    bufferStart_ = 0;
    pos_ = end_ = 0;
}
