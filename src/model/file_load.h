// Every model file of a set, for the companion commands, is read through one loader that
// never reads more than its kind can use. It reads (it never maps), so a file that is
// cut short while it is read, as a run that is started again does to its outputs, only
// ends early: no signal, and the bytes held stay valid. A file that is no regular file
// (a pipe, a device, /dev/zero) is read as far as the limit and no further.
#pragma once

#include <cstdint>
#include <string>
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

// Reads at most limit bytes of path into file, and of a file that is no regular one at
// most streamLimit: a device or a pipe has no size to bound what it gives. Fails with 5
// when the file does not open ("cannot open: ...") or a read fails ("cannot read:
// ...").
Outcome LoadFile(const std::string& path, uint64_t limit, LoadedFile& file,
                 uint64_t streamLimit = UINT64_MAX);

// The little-endian int32 or float32 at byte offset at.
int32_t Int32At(const unsigned char* data, uint64_t at);
float FloatAt(const unsigned char* data, uint64_t at);

// Appends little-endian words to an output's bytes.
void PutInt32(std::string& out, int32_t value);
void PutFloats(std::string& out, const float* values, size_t n);
