// Every model file of a set, for the companion commands, is read through one loader that
// never reads more than its kind can use. It reads (it never maps), so a file that is
// cut short while it is read, as a run that is started again does to its outputs, only
// ends early: no signal, and the bytes held stay valid. A file that is no regular file
// (a pipe, a device, /dev/zero) is read as far as the limit and no further.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/outcome.h"

struct LoadedFile {
    std::vector<unsigned char> bytes;  // the file's first bytes, at most the limit
    bool beyond = false;               // the file holds more than the limit
    // The file's size: a regular file's as the file system gives it (or as far as it was
    // read, when it grew meanwhile), another's as far as it was read. Known unless the
    // file is no regular one and holds more than the limit: then it is more than
    // fileSize.
    uint64_t fileSize = 0;
    bool sizeKnown = false;

    const unsigned char* data() const { return bytes.data(); }
    uint64_t size() const { return bytes.size(); }
};

// One file opened once and read front to back in steps, each as far as a limit: a reader
// that learns from a file's first bytes how far it may read goes on from them, and a
// pipe, which gives its bytes only once, reads as a regular file does.
class FileLoader {
  public:
    FileLoader() = default;
    ~FileLoader() { Close(); }
    FileLoader(FileLoader&& other) noexcept { *this = std::move(other); }
    FileLoader& operator=(FileLoader&& other) noexcept;
    FileLoader(const FileLoader&) = delete;
    FileLoader& operator=(const FileLoader&) = delete;

    // Opens path, of which a file that is no regular one is read no further than
    // streamLimit: a device or a pipe has no size to bound what it gives. Fails with 5
    // ("cannot open: ...").
    Outcome Open(const std::string& path, uint64_t streamLimit = UINT64_MAX);
    // Whether path is the file open here.
    bool IsOpen(const std::string& path) const { return fd_ >= 0 && path == path_; }
    // Reads on until file holds the first limit bytes of the file, or all of them when it
    // holds fewer. file is the one that the earlier steps filled, as they left it (an
    // empty one for the first). A step may ask for less than one before: the bytes past
    // its limit come back in the next. Fails with 5 when a read fails ("cannot read:
    // ..."); the file is closed then.
    Outcome Load(uint64_t limit, LoadedFile& file);

  private:
    void Close();

    int fd_ = -1;
    std::string path_;
    bool regular_ = false;
    uint64_t regularSize_ = 0;  // a regular file's size when it was opened
    uint64_t streamLimit_ = UINT64_MAX;
    bool ended_ = false;                // a read found the end of the file
    std::vector<unsigned char> ahead_;  // bytes read past the last step's limit
};

// Sizes container to n elements, or ends the process as a failed allocation ends it
// (EndAsOutOfMemory) when n is more than the container can hold at all: a size or a count
// in 64 bits may pass what a 32-bit process addresses, and is never cut to fit.
template <typename Container>
void SizeTo(Container& container, uint64_t n) {
    if (n > container.max_size()) EndAsOutOfMemory();
    container.resize(size_t(n));
}
// The same for room reserved ahead of appends.
template <typename Container>
void ReserveFor(Container& container, uint64_t n) {
    if (n > container.max_size()) EndAsOutOfMemory();
    container.reserve(size_t(n));
}

// Reads at most limit bytes of path into file, and of a file that is no regular one at
// most streamLimit, in one step of a FileLoader. Fails with 5 when the file does not open
// ("cannot open: ...") or a read fails ("cannot read: ...").
Outcome LoadFile(const std::string& path, uint64_t limit, LoadedFile& file,
                 uint64_t streamLimit = UINT64_MAX);

// The little-endian int32 or float32 at byte offset at.
int32_t Int32At(const unsigned char* data, uint64_t at);
float FloatAt(const unsigned char* data, uint64_t at);

// Appends little-endian words to an output's bytes.
void PutInt32(std::string& out, int32_t value);
void PutFloats(std::string& out, const float* values, size_t n);
