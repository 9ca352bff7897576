// A read-only view of the leading bytes of an input file, whose records are then read
// in place instead of being copied. A regular file is mapped; any other file (a pipe,
// a device) or one that cannot be mapped is read into memory as far as it is asked
// for. Asking for n bytes fails exactly when a read of the file's first n bytes would
// find fewer, so a record that is not there fails at the record. A regular file that
// is read at random can instead be held in memory of its own, backed by huge pages,
// and loaded piece by piece.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class InputView {
  public:
    enum class Reach {
        kHave,      // the bytes are there
        kShort,     // the file ends (or cannot be read) before them
        kNoMemory,  // the memory to hold them cannot be had
    };

    InputView() = default;
    ~InputView();
    InputView(const InputView&) = delete;
    InputView& operator=(const InputView&) = delete;

    // Opens path for reading; false when it does not open.
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    // Sets the view to at most limit bytes from the start of the file; a regular file
    // is mapped (and its pages brought in) here. Nothing is read beyond limit.
    void Prepare(uint64_t limit);
    // Sets the view to at most limit bytes of a regular file, held in memory of its
    // own that Load fills; false (and nothing set) when the file is not a regular one
    // or the memory cannot be had. The view counts the file's bytes as there; each
    // must be loaded before it is read.
    bool PrepareLoaded(uint64_t limit);
    bool Loaded() const { return loadedStart_ != nullptr; }
    // Loads the bytes [from, to) of a loaded view; gives the end of what the file
    // gave, short of to when it ended early (it was cut short meanwhile).
    uint64_t Load(uint64_t from, uint64_t to);
    // Makes the first n bytes available at data().
    Reach Ensure(uint64_t n) { return n <= available_ ? Reach::kHave : EnsureSlow(n); }
    const unsigned char* data() const { return data_; }
    // The bytes available at data() now.
    uint64_t available() const { return available_; }
    // Whether the view holds all it will ever hold: Ensure then changes nothing, and
    // the view can be read from several threads.
    bool Settled() const { return ended_; }
    // Drops the view, keeping the file open.
    void Release() { Drop(); }
    // Drops the view and closes the file.
    void Close();
    // After a failed Open or read: the system's error, or 0 when the file ended.
    int Error() const { return error_.load(std::memory_order_relaxed); }
    // The file's bytes, for a report of a file that ends early: a regular file's size,
    // another's bytes given so far.
    uint64_t FileBytes() const;

  private:
    Reach EnsureSlow(uint64_t n);
    void Drop();

    int fd_ = -1;
    uint64_t limit_ = 0;
    const unsigned char* data_ = nullptr;
    uint64_t available_ = 0;
    // A mapping, or else the memory the file is read into.
    const void* mapping_ = nullptr;
    size_t mappedBytes_ = 0;
    unsigned char* loaded_ = nullptr;
    size_t loadedRoom_ = 0;
    // A loaded view's memory: where its bytes start, and the block as allocated.
    unsigned char* loadedStart_ = nullptr;
    void* loadedBlock_ = nullptr;
    size_t loadedBlockBytes_ = 0;
    bool ended_ = false;  // a read found the end of the file or failed
    // Loads may fail on several threads at once.
    std::atomic<int> error_{0};
};

// Reads a view front to back as a buffered reader reads its file: everything the view
// holds counts as buffered, and a read fails when the view cannot get its bytes.
class ViewReader {
  public:
    explicit ViewReader(InputView& view) : view_(view) {}

    bool ReadInt32(int32_t& value) {
        if (view_.Ensure(position_ + sizeof value) != InputView::Reach::kHave) return false;
        std::memcpy(&value, view_.data() + position_, sizeof value);
        position_ += sizeof value;
        return true;
    }
    // The bytes available after the read position, for reading in place.
    const unsigned char* Buffered(size_t& available) const {
        available = size_t(view_.available() - position_);
        return view_.data() + position_;
    }
    // Consumes n of the available bytes.
    void Skip(size_t n) { position_ += n; }
    void Rewind() { position_ = 0; }
    const InputView& View() const { return view_; }

  private:
    InputView& view_;
    uint64_t position_ = 0;
};
