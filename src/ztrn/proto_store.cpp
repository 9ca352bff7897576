#include "ztrn/proto_store.h"

#include <cstdint>
#include <cstring>

#include "ztrn/model_memory.h"

namespace {

// Prototypes that the first allocations make room for; then the room doubles. The
// notes are small and written as they come, so they start with room for more: a
// block that large is backed by huge pages.
constexpr uint32_t kFirstRoom = 65536;
constexpr uint32_t kFirstNotes = 1u << 20;

// A large block gets room to start on a huge page boundary and to end on one, so that
// it can be backed by huge pages throughout. The extra room is never touched.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kAlignmentRoom = 2 * kHugePage;

unsigned char* AlignedStart(void* raw, size_t bytes) {
    if (bytes < kHugePage + kAlignmentRoom) return static_cast<unsigned char*>(raw);
    const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1);
    return reinterpret_cast<unsigned char*>(at);
}

// Replaces a block by a fresh one of at least bytes, keeping its first keep bytes.
// A fresh block is untouched, so it can be backed by huge pages throughout.
bool Renew(void*& raw, size_t& rawBytes, unsigned char*& start, size_t bytes, size_t keep) {
    if (bytes >= kHugePage) bytes += kAlignmentRoom;
    void* fresh = ModelAlloc(bytes);
    if (fresh == nullptr) return false;
    unsigned char* freshStart = AlignedStart(fresh, bytes);
    if (keep > 0) std::memcpy(freshStart, start, keep);
    ModelFree(raw, rawBytes);
    raw = fresh;
    rawBytes = bytes;
    start = freshStart;
    return true;
}

}  // namespace

ProtoStore::~ProtoStore() {
    Reset(0, 0);
}

void ProtoStore::Reset(uint32_t recordBytes, uint32_t maxCount) {
    ModelFree(dataBlock_, dataBytes_);
    ReleaseNotes();
    dataBlock_ = nullptr;
    data_ = nullptr;
    dataBytes_ = 0;
    stride_ = size_t(recordBytes) + sizeof(float);
    size_ = capacity_ = dataRoom_ = notesRoom_ = 0;
    maxCount_ = maxCount;
}

namespace {

// The room after room: doubled, at least first, at most most.
uint32_t NextRoom(uint32_t room, uint32_t first, uint32_t most) {
    const uint64_t next = room == 0 ? first : uint64_t{room} * 2;
    return next < most ? uint32_t(next) : most;
}

}  // namespace

bool ProtoStore::Grow() {
    if (size_ >= maxCount_) return false;
    if (notesRoom_ <= size_) {
        const uint32_t room = NextRoom(notesRoom_, kFirstNotes, maxCount_);
        size_t bytes = 0;
        if (!ByteCount(room, sizeof(uint32_t), bytes)) return false;
        unsigned char* notes = reinterpret_cast<unsigned char*>(alloarcs_);
        if (!Renew(notesBlock_, notesBytes_, notes, bytes, size_t(size_) * sizeof(uint32_t))) {
            return false;
        }
        alloarcs_ = reinterpret_cast<uint32_t*>(notes);
        notesRoom_ = room;
    }
    if (dataRoom_ <= size_) {
        // The records are written only in the second pass: nothing is kept.
        const uint32_t room = NextRoom(dataRoom_, kFirstRoom, maxCount_);
        size_t bytes = 0;
        if (!ByteCount(room, stride_, bytes)) return false;
        if (!Renew(dataBlock_, dataBytes_, data_, bytes, 0)) return false;
        dataRoom_ = room;
    }
    capacity_ = notesRoom_ < dataRoom_ ? notesRoom_ : dataRoom_;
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

void ProtoStore::ReleaseNotes() {
    ModelFree(notesBlock_, notesBytes_);
    notesBlock_ = nullptr;
    alloarcs_ = nullptr;
    notesBytes_ = 0;
    notesRoom_ = 0;
    capacity_ = 0;
}
