// Buffered writing of a binary output file. Data is collected in a large buffer and
// written out in blocks. A write whose data does not fit in the space left first
// writes the buffer out; when that fails, it is that write which fails, as a write on
// a buffered stream fails when the block it fills cannot be written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "machinery/io_buffer.h"

// Writes all n bytes to fd; false when the file takes fewer, with errno set (EIO for a
// write that took nothing without an error).
bool WriteFully(int fd, const unsigned char* data, size_t n);

class ByteWriter {
  public:
    static constexpr size_t kBufferSize = kIoBufferSize;

    ByteWriter() = default;
    ~ByteWriter();
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;

    // Creates path for writing, truncating it; false when it cannot be created.
    bool Create(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }

    // Whether n more bytes fit in the buffer without writing it out.
    bool Fits(size_t n) const { return capacity_ - used_ >= n; }
    // The bytes that fit in the buffer without writing it out.
    size_t Room() const { return capacity_ - used_; }
    // Space for n bytes at the end of the data, for the caller to fill; null when the
    // buffer had to be written out first and that failed.
    unsigned char* Reserve(size_t n) {
        if (capacity_ - used_ >= n) {
            unsigned char* space = buffer_ + used_;
            used_ += n;
            return space;
        }
        return ReserveSlow(n);
    }
    bool Write(const void* data, size_t n) {
        if (capacity_ - used_ >= n) {
            std::memcpy(buffer_ + used_, data, n);
            used_ += n;
            return true;
        }
        return WriteSlow(data, n);
    }
    bool WriteInt32(int32_t value) { return Write(&value, sizeof value); }

    // For output made and written in blocks elsewhere: the file, the buffer and its
    // capacity.
    int fd() const { return fd_; }
    unsigned char* buffer() { return buffer_; }
    size_t capacity() const { return capacity_; }
    // The first n bytes of the buffer, filled by the caller, are what it holds.
    void SetBuffered(size_t n) { used_ = n; }

    // Writes out what is buffered and closes the file; false when either fails. The
    // writer is closed afterwards in both cases.
    bool Close();
    // Writes out what is buffered, ignoring failures: for the end of the process.
    void FlushQuietly();
    // After a failure: the call that failed, in words for a report ("cannot create",
    // "cannot write", "cannot close"), and the system's error; null and 0 before one.
    const char* FailedCall() const { return failedCall_; }
    int Error() const { return error_; }

  private:
    bool Flush();
    // Records the failed call with errno; gives false.
    bool Fail(const char* call);
    unsigned char* ReserveSlow(size_t n);
    bool WriteSlow(const void* data, size_t n);

    int fd_ = -1;
    unsigned char* buffer_ = nullptr;
    size_t capacity_ = 0;
    size_t used_ = 0;
    const char* failedCall_ = nullptr;
    int error_ = 0;
    // Used when the large buffer cannot be had.
    unsigned char small_[4096];
};
