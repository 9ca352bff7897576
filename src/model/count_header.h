// The count header rule of the map files: a map whose first word equals its number of
// entries n is in the counted form (1-based entries after that word); any other map is
// plain (0-based entries from its first word on).
#pragma once

#include <cstdint>
#include <cstring>

// Reads the first word of a map with n entries and leaves the reader at its first
// entry: 1 for the counted form, 0 for the plain one, -1 when the word cannot be read.
template <typename Reader>
int ReadCountHeader(Reader& in, int32_t n) {
    int32_t first = 0;
    if (!in.ReadInt32(first)) return -1;
    if (first == n) return 1;
    in.Rewind();
    return 0;
}

// Entries are taken in one arithmetic: the alloarc is the entry less the base in 64
// bits, so no entry overflows; an output adds one to a 0-based entry in 32 bits, so the
// largest wraps as a 32-bit add does.

// The alloarc of a map word under a base of 1 (counted) or 0 (plain).
inline int64_t MapAlloarc(int32_t word, int64_t base) {
    return int64_t{word} - base;
}
// The word of a counted output for a 0-based entry (or a plain map's word): one more,
// wrapping in 32 bits.
inline int32_t CountedWord(int32_t entry) {
    return static_cast<int32_t>(static_cast<uint32_t>(entry) + 1u);
}

// Reads int32 words front to back from bytes held in memory, for the rule above.
class MemoryWordReader {
  public:
    MemoryWordReader(const unsigned char* data, uint64_t size) : data_(data), size_(size) {}
    bool ReadInt32(int32_t& value) {
        if (position_ > size_ || size_ - position_ < sizeof value) return false;
        std::memcpy(&value, data_ + position_, sizeof value);
        position_ += sizeof value;
        return true;
    }
    void Rewind() { position_ = 0; }

  private:
    const unsigned char* data_;
    uint64_t size_;
    uint64_t position_ = 0;
};
