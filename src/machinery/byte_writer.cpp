/*
 * Gathers writes in one buffer and hands them to the file in blocks. Write and Reserve append
 * inline while there is room; otherwise their slow paths empty the buffer first. A closed writer
 * has capacity_ and used_ at 0, so any nonempty request reaches a slow path, which refuses it
 * because fd_ is negative.
 */
#include "machinery/byte_writer.h"

#include <cerrno>

#include "runtime/platform_file.h"

bool WriteFully(int fd, const unsigned char* data, size_t n) {
    while (n > 0) {
        const long long put = platform::Write(fd, data, n);
        // An interrupted call wrote nothing, so the same bytes are tried again.
        if (put < 0 && errno == EINTR) continue;
        if (put == 0) errno = EIO;
        if (put <= 0) return false;
        data += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

ByteWriter::~ByteWriter() {
    if (fd_ >= 0) Close();
}

bool ByteWriter::Create(const std::string& path) {
    if (fd_ >= 0) Close();
    fd_ = platform::Open(path,
                         platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate);
    if (fd_ < 0) return Fail("cannot create");
    capacity_ = TakeIoBufferOr(buffer_, small_, sizeof small_);
    used_ = 0;
    return true;
}

bool ByteWriter::Flush() {
    if (used_ == 0) return true;
    const size_t n = used_;
    // What could not be written is dropped: the run ends on the failure.
    used_ = 0;
    return fd_ >= 0 && (WriteFully(fd_, buffer_, n) || Fail("cannot write"));
}

bool ByteWriter::Fail(const char* call) {
    failedCall_ = call;
    error_ = errno;
    return false;
}

unsigned char* ByteWriter::ReserveSlow(size_t n) {
    if (fd_ < 0 || !Flush() || n > capacity_) return nullptr;
    used_ = n;
    return buffer_;
}

// Flushing first keeps the file in order. Data larger than the whole buffer then goes straight to
// the file, leaving the buffer empty.
bool ByteWriter::WriteSlow(const void* data, size_t n) {
    if (fd_ < 0 || !Flush()) return false;
    if (n <= capacity_) {
        std::memcpy(buffer_, data, n);
        used_ = n;
        return true;
    }
    return WriteFully(fd_, static_cast<const unsigned char*>(data), n) || Fail("cannot write");
}

bool ByteWriter::Close() {
    if (fd_ < 0) return true;
    bool ok = Flush();
    // A failed close is recorded only after a good flush, so an earlier write error stays the one
    // reported.
    if (platform::Close(fd_) != 0 && ok) ok = Fail("cannot close");
    fd_ = -1;
    if (buffer_ != small_) GiveBackIoBuffer(buffer_);
    buffer_ = nullptr;
    capacity_ = used_ = 0;
    return ok;
}

void ByteWriter::FlushQuietly() {
    if (fd_ >= 0) Flush();
}
