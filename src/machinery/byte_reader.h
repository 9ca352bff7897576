// Buffered reading of a binary input file. Reads ahead in large blocks, but a read that
// finds fewer bytes than asked fails exactly when that item is read, as an unbuffered
// read of the same item would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "machinery/io_buffer.h"

class ByteReader {
  public:
    static constexpr size_t kBufferSize = kIoBufferSize;

    ByteReader() = default;
    ~ByteReader();
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    // Opens path for reading; false when it does not open.
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    // Reads exactly n bytes into dest; false when the file yields fewer (the bytes that
    // were there are consumed).
    bool Read(void* dest, size_t n) {
        if (static_cast<size_t>(end_ - pos_) >= n) {
            std::memcpy(dest, buffer_ + pos_, n);
            pos_ += n;
            return true;
        }
        return ReadSlow(static_cast<unsigned char*>(dest), n);
    }
    bool ReadInt32(int32_t& value) { return Read(&value, sizeof value); }
    bool ReadFloat(float& value) { return Read(&value, sizeof value); }

    // The bytes already buffered after the read position, for looking ahead without
    // reading; their count in available.
    const unsigned char* Buffered(size_t& available) const {
        available = end_ - pos_;
        return buffer_ + pos_;
    }

    // Consumes n of the buffered bytes (n at most the number buffered).
    void Skip(size_t n) { pos_ += n; }

    // Goes back to the start of the file. When the file cannot be positioned and its
    // start is no longer buffered, the position stays where it was.
    void Rewind();
    // After a failed Open or read: the system's error, or 0 when the file ended.
    int Error() const { return error_; }
    // The bytes the file has given so far: all it holds once a read found its end.
    uint64_t BytesGiven() const { return bufferStart_ + end_; }

  private:
    bool ReadSlow(unsigned char* dest, size_t n);
    // Reads up to n bytes at the file's position (bufferStart_ + end_), retried when
    // interrupted: bytes read, 0 at end of file, -1 with errno.
    long long ReadSome(void* dest, size_t n);
    // Reads into buffer_ as much as one call gives; false at end of file or on error.
    bool Refill();

    int fd_ = -1;
    int error_ = 0;
    // Rewound past its first block: read at offsets from then on.
    bool positioned_ = false;
    unsigned char* buffer_ = nullptr;
    size_t capacity_ = 0;
    size_t pos_ = 0;
    size_t end_ = 0;
    // File offset of buffer_[0]; bufferStart_ + end_ is the file's position.
    uint64_t bufferStart_ = 0;
    // Used when the large buffer cannot be had.
    unsigned char small_[4096];
};
