// Helpers shared by the fuzz targets: one scratch directory per process, whole-file
// writes and reads, and the check that turns a broken invariant into abort(), which
// libFuzzer reports as a crash with the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

// A directory of this process's own, made at the first call and removed at exit.
const std::string& ScratchDir();
// The path of name in the scratch directory.
std::string Scratch(const std::string& name);

// Replaces the file's bytes; aborts when it cannot be written.
void WriteBytes(const std::string& path, const void* data, size_t size);
inline void WriteBytes(const std::string& path, const std::string& bytes) {
    WriteBytes(path, bytes.data(), bytes.size());
}
std::string ReadBytes(const std::string& path);
void RemoveFile(const std::string& path);

// Points the stanza library's global log at a logger on /dev/null, so that every error
// entry is formatted and written as in a run.
void QuietGlobalLog();

// Prints what broke and aborts when ok is false.
void Check(bool ok, const char* what);
void Check(bool ok, const char* what, const std::string& detail);

// The little-endian int32 and float32 at byte offset at of bytes.
int32_t WordAt(const std::string& bytes, size_t at);
float FloatAt(const std::string& bytes, size_t at);

// Reads a fuzz input front to back: bytes, and little-endian words, with 0 past its end.
class Bytes {
  public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Word() {
        uint32_t w = 0;
        for (int k = 0; k < 4; ++k) w |= uint32_t(Byte()) << (8 * k);
        return w;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace fuzzsupport
