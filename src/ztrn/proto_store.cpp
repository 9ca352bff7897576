#include "ztrn/proto_store.h"

#include <cstdint>

#include "machinery/model_memory.h"

namespace {

// Prototypes that the first allocation makes room for; then the room doubles.
constexpr uint32_t kFirstRoom = 65536;

// Replaces a block by a fresh one of at least bytes; its contents are not kept. A
// fresh block is untouched, so it can be backed by huge pages throughout.
bool Renew(void*& raw, size_t& rawBytes, unsigned char*& start, size_t bytes) {
    void* fresh = nullptr;
    size_t freshBytes = 0;
    unsigned char* freshStart = ModelAllocHuge(bytes, fresh, freshBytes);
    if (freshStart == nullptr) return false;
    ModelFree(raw, rawBytes);
    raw = fresh;
    rawBytes = freshBytes;
    start = freshStart;
    return true;
}

}  // namespace

ProtoStore::~ProtoStore() {
    Reset(0);
}

void ProtoStore::Reset(uint32_t maxCount) {
    ModelFree(block_, blockBytes_);
    block_ = nullptr;
    entries_ = nullptr;
    blockBytes_ = 0;
    size_ = room_ = 0;
    maxCount_ = maxCount;
}

bool ProtoStore::Grow() {
    if (size_ >= maxCount_) return false;
    // The room doubles, from kFirstRoom, up to maxCount.
    const uint64_t next = room_ == 0 ? kFirstRoom : uint64_t{room_} * 2;
    return Reserve(next < maxCount_ ? uint32_t(next) : maxCount_);
}

bool ProtoStore::Reserve(uint32_t count) {
    if (count <= room_) return true;
    if (count > maxCount_) return false;
    // Nothing is written before the second pass, so nothing is kept.
    const uint32_t room = count;
    size_t bytes = 0;
    if (!ByteCount(room, sizeof(ProtoEntry), bytes)) return false;
    unsigned char* start = reinterpret_cast<unsigned char*>(entries_);
    if (!Renew(block_, blockBytes_, start, bytes)) return false;
    entries_ = reinterpret_cast<ProtoEntry*>(start);
    room_ = room;
    return true;
}

void ProtoStore::Place(AlloarcStat* stats, uint32_t alloarcs, uint32_t* cursor) {
    uint32_t next = 0;
    for (uint32_t a = 0; a < alloarcs; ++a) {
        stats[a].first = next;
        next += uint32_t(stats[a].count);
        cursor[a] = 0;
    }
}
