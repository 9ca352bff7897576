#include "model/file_load.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "runtime/platform_file.h"

namespace {

// Memory for a file of unknown size starts with room for this many bytes, then doubles.
constexpr uint64_t kFirstRoom = uint64_t{1} << 16;

}  // namespace

FileLoader& FileLoader::operator=(FileLoader&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        regular_ = other.regular_;
        regularSize_ = other.regularSize_;
        streamLimit_ = other.streamLimit_;
        ended_ = other.ended_;
        ahead_ = std::move(other.ahead_);
    }
    return *this;
}

void FileLoader::Close() {
    if (fd_ >= 0) platform::Close(fd_);
    fd_ = -1;
    ahead_.clear();
}

Outcome FileLoader::Open(const std::string& path, uint64_t streamLimit) {
    Close();
    path_ = path;
    ended_ = false;
    streamLimit_ = streamLimit;
    fd_ = platform::Open(path, platform::kOpenRead);
    if (fd_ < 0) return Failed(kExitUnreadable, path, SystemReason("cannot open", errno));
    platform::FileInfo info;
    regular_ = platform::InfoOfOpenFile(fd_, info) == 0 && info.kind == platform::Kind::kRegular;
    regularSize_ = regular_ ? uint64_t(info.size) : 0;
    return Succeeded();
}

Outcome FileLoader::Load(uint64_t limit, LoadedFile& file) {
    if (fd_ < 0) return Failed(kExitUnreadable, path_, SystemReason("cannot read", EBADF));
    if (!regular_) limit = std::min(limit, streamLimit_);
    std::vector<unsigned char>& bytes = file.bytes;
    // What a step before read past its limit comes first.
    bytes.insert(bytes.end(), ahead_.begin(), ahead_.end());
    ahead_.clear();
    // One byte more than the limit tells whether the file holds more. A regular file's
    // size is known: its memory is taken once. Another file's grows as it is read.
    const uint64_t want = limit == UINT64_MAX ? limit : limit + 1;
    uint64_t have = bytes.size();
    if (have < want && !ended_) {
        uint64_t room = regular_ ? std::min(regularSize_ + 1, want) : std::min(kFirstRoom, want);
        room = std::max(room, have + 1);
        SizeTo(bytes, room);
        while (have < want) {
            if (have == room) {
                room = room > want / 2 ? want : room * 2;
                SizeTo(bytes, room);
            }
            const long long got = platform::Read(fd_, bytes.data() + have, size_t(room - have));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                const int error = errno;
                bytes.clear();
                Close();
                return Failed(kExitUnreadable, path_, SystemReason("cannot read", error));
            }
            if (got == 0) {
                ended_ = true;
                break;
            }
            have += uint64_t(got);
        }
        bytes.resize(size_t(have));
    }
    file.beyond = have > limit;
    if (file.beyond) {
        ahead_.assign(bytes.begin() + ptrdiff_t(limit), bytes.end());
        bytes.resize(size_t(limit));
    }
    file.sizeKnown = regular_ || !file.beyond;
    // A regular file's size as the file system gave it, or as far as it was read when it
    // grew meanwhile.
    file.fileSize = regular_ ? std::max(regularSize_, have) : std::min(have, limit);
    return Succeeded();
}

Outcome LoadFile(const std::string& path, uint64_t limit, LoadedFile& file, uint64_t streamLimit) {
    file.bytes.clear();
    file.beyond = false;
    file.fileSize = 0;
    file.sizeKnown = false;
    FileLoader loader;
    if (Outcome opened = loader.Open(path, streamLimit); !opened.ok()) return opened;
    return loader.Load(limit, file);
}

int32_t Int32At(const unsigned char* data, uint64_t at) {
    int32_t value;
    std::memcpy(&value, data + at, sizeof value);
    return value;
}

float FloatAt(const unsigned char* data, uint64_t at) {
    float value;
    std::memcpy(&value, data + at, sizeof value);
    return value;
}

void PutInt32(std::string& out, int32_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutFloats(std::string& out, const float* values, size_t n) {
    out.append(reinterpret_cast<const char*>(values), sizeof(float) * n);
}
