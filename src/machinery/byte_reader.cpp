/*
 * Serves reads from a block buffer and goes to the file only when the buffer runs dry. The sum of
 * bufferStart_ and end_ is the offset of the next byte to fetch, and Refill, large direct reads
 * and Rewind all keep it so, because reads by position depend on it.
 */
#include "machinery/byte_reader.h"

#include <cerrno>

#include "runtime/platform_file.h"

long long ByteReader::ReadSome(void* dest, size_t n) {
    // Once rewound by position, every read names its offset: the file's own position was
    // left where the reads before had taken it.
    const int64_t at = int64_t(bufferStart_ + end_);
    long long got;
    do {
        got = positioned_ ? platform::ReadAt(fd_, dest, n, at) : platform::Read(fd_, dest, n);
    } while (got < 0 && errno == EINTR);
    return got;
}

ByteReader::~ByteReader() {
    Close();
}

bool ByteReader::Open(const std::string& path) {
    Close();
    fd_ = platform::Open(path, platform::kOpenRead);
    error_ = fd_ < 0 ? errno : 0;
    if (fd_ < 0) return false;
    positioned_ = false;
    capacity_ = TakeIoBufferOr(buffer_, small_, sizeof small_);
    pos_ = end_ = 0;
    bufferStart_ = 0;
    return true;
}

void ByteReader::Close() {
    if (fd_ >= 0) platform::Close(fd_);
    fd_ = -1;
    // small_ is part of this object and was not taken from the shared buffers, so it is not given
    // back.
    if (buffer_ != small_) GiveBackIoBuffer(buffer_);
    buffer_ = nullptr;
    capacity_ = pos_ = end_ = 0;
}

bool ByteReader::Refill() {
    // Moving end_ into bufferStart_ leaves their sum, the offset ReadSome uses, unchanged.
    bufferStart_ += end_;
    pos_ = end_ = 0;
    const long long got = ReadSome(buffer_, capacity_);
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
                const long long got = ReadSome(dest, n);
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
        // With 3 bytes buffered and 8 asked for, 3 are copied, the buffer is refilled and the next
        // pass copies 5; a short refill just means another pass.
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
    // The buffer still begins at offset 0, so moving pos_ back is enough, even for a pipe.
    if (bufferStart_ == 0) {
        pos_ = 0;
        return;
    }
    // A file that can be read at an offset can be positioned; a pipe cannot.
    unsigned char probe;
    if (platform::ReadAt(fd_, &probe, 0, 0) != 0) return;
    positioned_ = true;
    bufferStart_ = 0;
    pos_ = end_ = 0;
}
