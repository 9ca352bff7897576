// The expanded prototypes of a run, held compactly and grouped by alloarc. A prototype
// is kept as its decoder-style record (the B level bytes) followed by its prior weight;
// its means and vars are looked up in the prepared band tables when it is written,
// which gives the same values as expanding it when it is read.
//
// Filling takes two passes over the prototypes in level 3 order. The first notes each
// prototype's alloarc (the counts follow); Place then gives each alloarc its block of
// consecutive positions, and the second pass puts each prototype at the next free
// position of its alloarc's block. The k-th prototype of an alloarc in level 3 order
// is then at its block's first position plus k: a stable counting sort, linear in the
// number of prototypes, whose writes and later reads run along the alloarcs' blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct AlloarcStat {
    int32_t count;   // prototypes of this alloarc
    uint32_t first;  // position of its first prototype in alloarc order
};

class ProtoStore {
  public:
    ProtoStore() = default;
    ~ProtoStore();
    ProtoStore(const ProtoStore&) = delete;
    ProtoStore& operator=(const ProtoStore&) = delete;

    // An empty store for records of recordBytes level bytes, for at most maxCount
    // prototypes. Allocates nothing.
    void Reset(uint32_t recordBytes, uint32_t maxCount);

    // First pass. Makes room for one more prototype; false when the memory cannot be
    // had. The room grows as prototypes are noted, never beyond maxCount.
    bool MakeRoom() { return size_ < capacity_ || Grow(); }
    // Notes the next prototype's alloarc (room must have been made).
    void Note(uint32_t alloarc) { alloarcs_[size_++] = alloarc; }
    uint32_t size() const { return size_; }

    // Sets each alloarc's first position from the counts and its cursor to 0.
    static void Place(AlloarcStat* stats, uint32_t alloarcs, uint32_t* cursor);
    // Second pass: the record space of prototype i (in level 3 order): the level bytes,
    // then the 4 bytes of the prior weight.
    unsigned char* Slot(uint32_t i, const AlloarcStat* stats, uint32_t* cursor) {
        const uint32_t a = alloarcs_[i];
        return data_ + size_t(stats[a].first + cursor[a]++) * stride_;
    }
    // Asks for the record space of prototype i to be brought into the cache.
    [[gnu::always_inline]] void PrefetchSlot(uint32_t i, const AlloarcStat* stats,
                                             const uint32_t* cursor) const {
        const uint32_t a = alloarcs_[i];
        __builtin_prefetch(data_ + size_t(stats[a].first + cursor[a]) * stride_, 1);
    }
    // Gives back the notes of the first pass once the second is done.
    void ReleaseNotes();

    // The record at position pos of alloarc order.
    const unsigned char* Record(uint32_t pos) const { return data_ + size_t(pos) * stride_; }
    static float Prior(const unsigned char* record, uint32_t recordBytes) {
        float weight;
        std::memcpy(&weight, record + recordBytes, sizeof weight);
        return weight;
    }

  private:
    bool Grow();

    void* dataBlock_ = nullptr;      // as allocated
    unsigned char* data_ = nullptr;  // the first record, within dataBlock_
    void* notesBlock_ = nullptr;     // as allocated
    uint32_t* alloarcs_ = nullptr;   // the notes, within notesBlock_
    size_t dataBytes_ = 0;
    size_t notesBytes_ = 0;
    size_t stride_ = 0;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;  // the smaller of the two rooms
    uint32_t dataRoom_ = 0;
    uint32_t notesRoom_ = 0;
    uint32_t maxCount_ = 0;
};
