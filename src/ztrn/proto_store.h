// The prototypes of a run, grouped by alloarc. A prototype is kept as the round at
// which it was read, which is where its index record and its prior stand in the index
// and priors files, read in place when it is written; its means and vars are looked
// up in the prepared band tables then, which gives the same values as expanding it
// when it is read.
//
// Filling takes two passes over the prototypes in level 3 order. The first counts the
// prototypes of each alloarc and makes room for them; Place then gives each alloarc
// its block of consecutive positions, and the second pass puts each prototype at the
// next free position of its alloarc's block. The k-th prototype of an alloarc in level
// 3 order is then at its block's first position plus k: a stable counting sort, linear
// in the number of prototypes.
#pragma once

#include <cstddef>
#include <cstdint>

struct AlloarcStat {
    int32_t count;   // prototypes of this alloarc
    uint32_t first;  // position of its first prototype in alloarc order
};

struct ProtoEntry {
    uint32_t round;  // its place in level 3 order
};

class ProtoStore {
  public:
    ProtoStore() = default;
    ~ProtoStore();
    ProtoStore(const ProtoStore&) = delete;
    ProtoStore& operator=(const ProtoStore&) = delete;

    // An empty store for at most maxCount prototypes. Allocates nothing.
    void Reset(uint32_t maxCount);

    // First pass. Makes room for one more prototype; false when the memory cannot be
    // had. The room grows as prototypes are counted, never beyond maxCount; it is
    // written only in the second pass.
    bool MakeRoom() { return size_ < room_ || Grow(); }
    // Counts the prototype that room was made for.
    void Count() { ++size_; }
    // Makes room for count prototypes at once; false when the memory cannot be had.
    bool Reserve(uint32_t count);
    // Sets the number of prototypes counted, within the room made.
    void SetSize(uint32_t count) { size_ = count < room_ ? count : room_; }
    uint32_t size() const { return size_; }

    // Sets each alloarc's first position from the counts and its cursor to 0.
    static void Place(AlloarcStat* stats, uint32_t alloarcs, uint32_t* cursor);
    // Second pass: files the next prototype of alloarc a.
    void Put(uint32_t a, const AlloarcStat* stats, uint32_t* cursor, ProtoEntry entry) {
        entries_[stats[a].first + cursor[a]++] = entry;
    }
    // Asks for the place of the next prototype of alloarc a to be brought into the
    // cache, for filling it.
    void PrefetchNext(uint32_t a, const AlloarcStat* stats, const uint32_t* cursor) const {
        __builtin_prefetch(entries_ + stats[a].first + cursor[a], 1);
    }

    // The prototype at position pos of alloarc order.
    const ProtoEntry& At(uint32_t pos) const { return entries_[pos]; }
    // Asks for it to be brought into the cache, for reading it.
    void Prefetch(uint32_t pos) const { __builtin_prefetch(entries_ + pos); }

  private:
    bool Grow();

    void* block_ = nullptr;          // as allocated
    ProtoEntry* entries_ = nullptr;  // within block_
    size_t blockBytes_ = 0;
    uint32_t size_ = 0;
    uint32_t room_ = 0;
    uint32_t maxCount_ = 0;
};
