// Expand_Prots: reads every decoder-style prototype (its alloarc from the level 3 map,
// its index record, its stored prior) and files it under its alloarc.
//
// The level 3 map is read ahead of the index and priors files: a first pass takes the
// alloarcs, up to the first round that cannot pass its map read, its range checks or
// its allocation; a second pass reads the index records and priors of the rounds
// before it and files them. A failure of the first pass is reported only once the
// second has passed every round before it, so every failure surfaces at the round and
// in the order of the reads and checks of a single pass.
#include <cmath>
#include <cstring>
#include <limits>

#include "sysmgr/runtime.h"
#include "ztrn/stages.h"
#include "ztrn/tool_state.h"

namespace {

constexpr uint32_t kPrefetchAhead = 16;

// The prior weight of a stored prior: exp(p / 2) in double precision, rounded to
// float32; a stored negative infinity is the weight 0.
float PriorWeight(float stored) {
    if (stored == -std::numeric_limits<float>::infinity()) return 0.0f;
    return static_cast<float>(std::exp(0.5 * static_cast<double>(stored)));
}

bool LevelsBelow(const unsigned char* record, int32_t bytes, int32_t levels) {
    if (levels > 255) return true;  // every byte names a level
    unsigned char highest = 0;
    for (int32_t k = 0; k < bytes; ++k) highest = record[k] > highest ? record[k] : highest;
    return int32_t{highest} < levels;
}

// Copies a record of 1 to 20 bytes in a few fixed-size moves.
inline void CopyRecord(unsigned char* to, const unsigned char* from, int32_t bytes) {
    if (bytes >= 8) {
        const size_t last = size_t(bytes) - 8;
        for (size_t at = 0; at < last; at += 8) std::memcpy(to + at, from + at, 8);
        std::memcpy(to + last, from + last, 8);
        return;
    }
    for (int32_t k = 0; k < bytes; ++k) to[k] = from[k];
}

// Where the first pass stopped, and the quit that is due there.
struct MapStop {
    int rc = 0;
    const char* message = nullptr;
};

// First pass: notes the alloarc of each round and counts it. Stops at the first round
// whose map entry cannot be read or is out of range, or for which there is no room.
MapStop NoteAlloarcs(int64_t base) {
    const int32_t P = State.num_prots, A = State.num_alloarcs;
    ByteReader& map = State.l3Map;
    for (int32_t i = 0; i < P; ++i) {
        int32_t entry = 0;
        if (!map.ReadInt32(entry)) return {5, "Unable to read map file"};
        const int64_t a = int64_t{entry} - base;
        if (a > int64_t{A} - 1) return {7, "Alloarc from map is > allowed!"};
        if (a < 0) return {7, "Alloarc from map is negative!"};
        AlloarcStat& stat = State.stats[a];
        if (!State.protos.MakeRoom()) {
            return {1, stat.count == 0 ? "Unable to allocate proto!"
                                       : "Unable to allocate next proto!"};
        }
        State.protos.Note(uint32_t(a));
        ++stat.count;
    }
    return {};
}

}  // namespace

void Expand_Prots() {
    ShowStage(TamrillTrace.display, 0, "TamRill -> Expand_Prots", "Expanding Prots");
    const int32_t P = State.num_prots, B = State.index_bytes, L = State.num_levels;

    // The count header rule: a first word equal to P makes the map counted (1-based).
    int32_t first = 0;
    if (!State.l3Map.ReadInt32(first)) Sys().Quit(5, "Unable to read map file");
    const int64_t base = first == P ? 1 : 0;
    if (base == 0) State.l3Map.Rewind();

    const MapStop stop = NoteAlloarcs(base);
    ProtoStore& protos = State.protos;
    ProtoStore::Place(State.stats, uint32_t(State.num_alloarcs), State.prot_read);
    const uint32_t rounds = protos.size();
    for (uint32_t i = 0; i < rounds; ++i) {
        if (!State.l3Index.Read(State.index, size_t(B))) {
            Sys().Quit(5, "Unable to read index file");
        }
        if (!LevelsBelow(State.index, B, L)) Sys().Quit(7, "Level from index is > allowed!");
        float stored = 0.0f;
        if (!State.l3Priors.ReadFloat(stored)) Sys().Quit(5, "Unable to read priors file");
        // The slots of the rounds ahead are spread over the alloarcs' blocks.
        if (i + kPrefetchAhead < rounds) {
            protos.PrefetchSlot(i + kPrefetchAhead, State.stats, State.prot_read);
        }
        unsigned char* record = protos.Slot(i, State.stats, State.prot_read);
        CopyRecord(record, State.index, B);
        const float weight = PriorWeight(stored);
        std::memcpy(record + B, &weight, sizeof weight);
    }
    if (stop.message != nullptr) Sys().Quit(stop.rc, stop.message);
    protos.ReleaseNotes();
}
