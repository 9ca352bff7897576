// A whole input file in memory: a regular file is mapped, any other file read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FileBytes {
  public:
    enum class Outcome { kRead, kNoOpen, kNoRead };

    FileBytes() = default;
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // Reads path whole. kNoOpen or kNoRead with the system's reason in error.
    Outcome Load(const std::string& path, std::string& error);

    const unsigned char* data() const { return data_; }
    uint64_t size() const { return size_; }

  private:
    void Drop();

    const unsigned char* data_ = nullptr;
    uint64_t size_ = 0;
    void* mapping_ = nullptr;
    std::vector<unsigned char> read_;
};

// The little-endian int32 or float32 at byte offset at.
int32_t Int32At(const unsigned char* data, uint64_t at);
float FloatAt(const unsigned char* data, uint64_t at);
