/*
 * Serves the leading bytes of a file through data_ and available_, backed by a mapping, by a block
 * that Load fills piece by piece, or by a buffer that grows with sequential reads. After Open,
 * Prepare or PrepareLoaded drops the former view and sets limit_. The first two kinds set ended_
 * at once, so EnsureSlow reads only for the third.
 */
#include "machinery/input_view.h"

#include <cerrno>

#include "machinery/model_memory.h"
#include "runtime/platform_file.h"

namespace {

// Memory read into starts with room for this many bytes, then doubles.
constexpr size_t kFirstLoad = size_t{1} << 20;

}  // namespace

InputView::~InputView() {
    Close();
}

bool InputView::Open(const std::string& path) {
    Close();
    fd_ = platform::Open(path, platform::kOpenRead);
    error_.store(fd_ < 0 ? errno : 0, std::memory_order_relaxed);
    return fd_ >= 0;
}

void InputView::Close() {
    Drop();
    if (fd_ >= 0) platform::Close(fd_);
    fd_ = -1;
}

// ModelFree takes the sizes off the memory budget, so they must be the ones allocated. The file,
// limit_ and error_ stay as they are.
void InputView::Drop() {
    if (mapping_ != nullptr) platform::Unmap(mapping_, mappedBytes_);
    ModelFree(loaded_, loadedRoom_);
    ModelFree(loadedBlock_, loadedBlockBytes_);
    loadedStart_ = nullptr;
    loadedBlock_ = nullptr;
    loadedBlockBytes_ = 0;
    mapping_ = nullptr;
    mappedBytes_ = 0;
    loaded_ = nullptr;
    loadedRoom_ = 0;
    data_ = nullptr;
    available_ = 0;
    ended_ = false;
}

void InputView::Prepare(uint64_t limit) {
    Drop();
    limit_ = limit;
    if (fd_ < 0) return;
    platform::FileInfo info;
    // A regular file of reported size 0 is not mapped either; ended_ stays false, so EnsureSlow
    // finds out by reading.
    if (platform::InfoOfOpenFile(fd_, info) != 0 || info.kind != platform::Kind::kRegular ||
        info.size <= 0) {
        return;
    }
    const uint64_t size = static_cast<uint64_t>(info.size);
    // With a limit of 40, a 100-byte file gives 40 bytes; with a limit of 400 it gives 100, and
    // Ensure(101) is kShort.
    const uint64_t bytes = size < limit ? size : limit;
    if (bytes == 0 || bytes > SIZE_MAX) return;
    const void* mapping = platform::MapFile(fd_, size_t(bytes));
    if (mapping == nullptr) return;  // read into memory instead
    mapping_ = mapping;
    mappedBytes_ = size_t(bytes);
    data_ = static_cast<const unsigned char*>(mapping);
    available_ = bytes;
    // A file cut short while mapped would fault; one that was shorter than limit when
    // mapped ends where it ended then.
    ended_ = true;
}

bool InputView::PrepareLoaded(uint64_t limit) {
    Drop();
    limit_ = limit;
    platform::FileInfo info;
    if (fd_ < 0 || platform::InfoOfOpenFile(fd_, info) != 0 ||
        info.kind != platform::Kind::kRegular) {
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(info.size);
    const uint64_t bytes = size < limit ? size : limit;
    if (bytes == 0 || bytes > SIZE_MAX) return false;
    // The start may lie inside the block, so loadedBlock_ is what must be freed.
    loadedStart_ = ModelAllocHuge(size_t(bytes), loadedBlock_, loadedBlockBytes_);
    if (loadedStart_ == nullptr) return false;
    data_ = loadedStart_;
    available_ = bytes;
    ended_ = true;
    return true;
}

// Needs a successful PrepareLoaded. Reads go to explicit offsets and the only member written is
// the atomic error_, so threads can load separate ranges at once.
uint64_t InputView::Load(uint64_t from, uint64_t to) {
    if (to > available_) to = available_;
    while (from < to) {
        const long long got =
            platform::ReadAt(fd_, loadedStart_ + from, size_t(to - from), int64_t(from));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error_.store(errno, std::memory_order_relaxed);
        if (got <= 0) break;
        from += static_cast<uint64_t>(got);
    }
    return from;
}

uint64_t InputView::FileBytes() const {
    platform::FileInfo info;
    if (fd_ >= 0 && platform::InfoOfOpenFile(fd_, info) == 0 &&
        info.kind == platform::Kind::kRegular) {
        return static_cast<uint64_t>(info.size);
    }
    return available_;
}

InputView::Reach InputView::EnsureSlow(uint64_t n) {
    if (n > limit_ || ended_ || fd_ < 0) return Reach::kShort;
    while (available_ < n) {
        if (available_ == loadedRoom_) {
            // Since n is at most limit_, the cap never takes room below n. With a 3 MiB limit, 2
            // MiB of room doubles to 4 and is cut to 3.
            uint64_t room = loadedRoom_ == 0 ? kFirstLoad : uint64_t{loadedRoom_} * 2;
            if (room < n) room = n;
            if (room > limit_) room = limit_;
            if (room > SIZE_MAX) return Reach::kNoMemory;
            void* grown = loaded_ == nullptr ? ModelAlloc(size_t(room))
                                             : ModelRealloc(loaded_, loadedRoom_, size_t(room));
            if (grown == nullptr) return Reach::kNoMemory;
            loaded_ = static_cast<unsigned char*>(grown);
            loadedRoom_ = size_t(room);
            // Growing may move the bytes, so pointers taken from data() before are no longer
            // valid.
            data_ = loaded_;
        }
        long long got;
        do {
            // Asks for all the free room, not just up to n, so later calls to Ensure may need no
            // read.
            got = platform::Read(fd_, loaded_ + available_, loadedRoom_ - size_t(available_));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            if (got < 0) error_.store(errno, std::memory_order_relaxed);
            // Set on an error too: later requests for more give kShort without another read.
            ended_ = true;
            return Reach::kShort;
        }
        available_ += static_cast<uint64_t>(got);
    }
    return Reach::kHave;
}
