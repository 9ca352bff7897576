// Expand_Prots: reads every decoder-style prototype (its alloarc from the level 3 map,
// its index record, its stored prior) and files it under its alloarc.
//
// The level 3 files are read in place. A first pass takes the alloarcs from the map,
// up to the first round that cannot pass its map read, its range checks or its
// allocation; a second pass checks the index records and priors of the rounds before
// it and files them, a large set in pieces on two threads. A failure is reported
// once every round before it has passed, and a failure of the first pass only once
// the second has passed every round before it, so every failure surfaces at the
// round and in the order of the reads and checks of a single pass.
#include <atomic>
#include <cstring>

#include "machinery/model_memory.h"
#include "model/count_header.h"
#include "sysmgr/services.h"
#include "ztrn/file_fault.h"
#include "ztrn/stages.h"
#include "ztrn/tool_state.h"

namespace {

constexpr uint32_t kPrefetchAhead = 16;
// A large set's passes go in at most this many pieces, with at most kPieceCounts
// alloarc counts for them all.
constexpr uint32_t kMaxPieces = 16;
constexpr uint64_t kPieceCounts = uint64_t{1} << 20;

bool LevelsBelow(const unsigned char* record, int32_t bytes, int32_t levels) {
    if (levels > 255) return true;  // every byte names a level
    unsigned char highest = 0;
    for (int32_t k = 0; k < bytes; ++k) highest = record[k] > highest ? record[k] : highest;
    return int32_t{highest} < levels;
}

const char* ProtoMessage(bool first) {
    return first ? "Unable to allocate proto!" : "Unable to allocate next proto!";
}

// The alloarc that the map entry of round i names (base is 1 for a counted map).
int64_t AlloarcAt(const unsigned char* map, int64_t base, uint32_t i) {
    int32_t entry = 0;
    std::memcpy(&entry, map + 4 * (uint64_t{i} + uint64_t(base)), sizeof entry);
    return MapAlloarc(entry, base);
}

// Where a pass stopped, and the quit that is due there.
struct MapStop {
    int rc = 0;
    const char* message = nullptr;
    FileFault fault;  // for a read that failed
};

// A read of a round's index record or prior that did not get its bytes.
MapStop ReadStop(InputView::Reach reach, const char* message, bool firstOfAlloarc,
                 const FileFault& fault) {
    if (reach == InputView::Reach::kNoMemory) return {1, ProtoMessage(firstOfAlloarc), {}};
    return {5, message, fault};
}

// The level 3 map ends before its P entries.
MapStop MapEndsEarly(int64_t base) {
    return {5, "Unable to read map file",
            ReadFault(State.l3MapPath, State.l3Map, MapBytes(State.num_prots, base))};
}

// First pass, one round after another: counts the alloarc of each round, making room
// for it. Stops at the first round whose map entry cannot be read or is out of range,
// or for which there is no room.
MapStop CountAlloarcs(int64_t base) {
    const int32_t P = State.num_prots, A = State.num_alloarcs;
    InputView& map = State.l3Map;
    for (int32_t i = 0; i < P; ++i) {
        const InputView::Reach reach = map.Ensure(4 * (uint64_t(i) + uint64_t(base) + 1));
        if (reach == InputView::Reach::kShort) return MapEndsEarly(base);
        // Reading the map into memory: its round's alloarc is not known yet.
        if (reach == InputView::Reach::kNoMemory) {
            return {1, ProtoMessage(State.protos.size() == 0), {}};
        }
        const int64_t a = AlloarcAt(map.data(), base, uint32_t(i));
        if (a > int64_t{A} - 1) return {7, "Alloarc from map is > allowed!", {}};
        if (a < 0) return {7, "Alloarc from map is negative!", {}};
        AlloarcStat& stat = State.stats[a];
        if (!State.protos.MakeRoom()) return {1, ProtoMessage(stat.count == 0), {}};
        State.protos.Count();
        ++stat.count;
    }
    return {};
}

// The first pass over the rounds [from, to) of a map held whole, with room made for
// them: counts each alloarc's rounds in counts, up to the first entry out of range.
struct CountJob {
    uint32_t from = 0;
    uint32_t to = 0;
    int64_t base = 0;
    uint32_t* counts = nullptr;
    uint32_t reached = 0;  // the rounds before it passed
    MapStop stop;
};

void CountRange(CountJob& job) {
    const int64_t A = State.num_alloarcs;
    const unsigned char* map = State.l3Map.data();
    for (uint32_t i = job.from; i < job.to; ++i) {
        const int64_t a = AlloarcAt(map, job.base, i);
        if (a > A - 1 || a < 0) {
            job.stop = {
                7, a < 0 ? "Alloarc from map is negative!" : "Alloarc from map is > allowed!", {}};
            job.reached = i;
            return;
        }
        ++job.counts[a];
    }
    job.reached = job.to;
}

// The second pass over the rounds [from, to), with the alloarcs' cursors at cursor.
struct FileJob {
    uint32_t from = 0;
    uint32_t to = 0;
    int64_t base = 0;
    uint32_t* cursor = nullptr;
    MapStop stop;  // the first round that failed, when one did
};

// Checks each round's index record and prior and files the prototype under its
// alloarc. Stops at the first round that fails.
void FileRounds(FileJob& job) {
    const uint64_t B = uint64_t(State.index_bytes);
    const int32_t L = State.num_levels;
    const unsigned char* map = State.l3Map.data();
    InputView& index = State.l3Index;
    InputView& priors = State.l3Priors;
    ProtoStore& protos = State.protos;
    const AlloarcStat* stats = State.stats;
    uint32_t* cursor = job.cursor;
    // A loaded index file is loaded here, the rounds' records in one read.
    uint64_t loadedEnd = UINT64_MAX;
    if (index.Loaded()) loadedEnd = index.Load(job.from * B, job.to * B);
    for (uint32_t i = job.from; i < job.to; ++i) {
        const uint32_t a = uint32_t(AlloarcAt(map, job.base, i));
        const uint64_t recordEnd = (uint64_t{i} + 1) * B;
        InputView::Reach reach = index.Ensure(recordEnd);
        if (reach == InputView::Reach::kHave && recordEnd > loadedEnd) {
            reach = InputView::Reach::kShort;
        }
        if (reach != InputView::Reach::kHave) {
            job.stop = ReadStop(reach, "Unable to read index file", cursor[a] == 0,
                                ReadFault(State.l3IndexPath, index, B * uint64_t(State.num_prots)));
            return;
        }
        if (!LevelsBelow(index.data() + (recordEnd - B), int32_t(B), L)) {
            job.stop = {7, "Level from index is > allowed!", {}};
            return;
        }
        // The prior itself is read when the prototype is written.
        reach = priors.Ensure(4 * (uint64_t{i} + 1));
        if (reach != InputView::Reach::kHave) {
            job.stop =
                ReadStop(reach, "Unable to read priors file", cursor[a] == 0,
                         ReadFault(State.l3PriorsPath, priors, 4 * uint64_t(State.num_prots)));
            return;
        }
        // The places of the rounds ahead are spread over the alloarcs' blocks.
        if (i + kPrefetchAhead < job.to) {
            protos.PrefetchNext(uint32_t(AlloarcAt(map, job.base, i + kPrefetchAhead)), stats,
                                cursor);
        }
        protos.Put(a, stats, cursor, ProtoEntry{i});
    }
}

// A pass over the rounds in pieces, taken in order by whichever thread is free, so
// that neither thread waits long for the other however their speeds differ.
template <typename Job>
struct PiecedPass {
    void (*run)(Job&);
    Job* pieces;
    uint32_t count;
    std::atomic<uint32_t> next{0};

    void Work() {
        for (uint32_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            run(pieces[k]);
        }
    }
    static void WorkAside(void* pass) { static_cast<PiecedPass*>(pass)->Work(); }

    // Runs every piece, on both threads when the helper runs.
    void RunAll() {
        HelperThread& helper = State.helper;
        if (helper.Running()) helper.Post(WorkAside, this);
        Work();
        if (helper.Running()) helper.Wait();
    }
};

// The first piece that stopped, when one did.
template <typename Job>
const Job* FirstStopped(const Job* pieces, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
        if (pieces[k].stop.message != nullptr) return &pieces[k];
    }
    return nullptr;
}

// Both passes in pieces on two threads, over level 3 files held whole. The map holds
// mapRounds rounds, for which room has been made. counts has room for a count per
// alloarc for each of the pieces. Gives where the first pass stopped (the files'
// rounds up to there are filed).
MapStop ExpandInPieces(int64_t base, uint32_t mapRounds, uint32_t* counts, uint32_t pieces) {
    const uint32_t A = uint32_t(State.num_alloarcs);
    std::memset(counts, 0, size_t(A) * pieces * sizeof(uint32_t));
    const uint32_t size = (mapRounds + pieces - 1) / pieces;
    CountJob countJobs[kMaxPieces];
    for (uint32_t k = 0; k < pieces; ++k) {
        const uint32_t from = k * size < mapRounds ? k * size : mapRounds;
        const uint32_t to = mapRounds - from < size ? mapRounds : from + size;
        countJobs[k] = {from, to, base, counts + size_t(k) * A, 0, {}};
    }
    PiecedPass<CountJob> counting{CountRange, countJobs, pieces};
    counting.RunAll();

    // The rounds up to the first that stopped count; the pieces after it do not.
    MapStop stop;
    uint32_t rounds = mapRounds, used = pieces;
    if (const CountJob* stopped = FirstStopped(countJobs, pieces)) {
        stop = stopped->stop;
        rounds = stopped->reached;
        used = uint32_t(stopped - countJobs) + 1;
    } else if (mapRounds < uint32_t(State.num_prots)) {
        stop = MapEndsEarly(base);
    }
    // Each piece's cursors start after the earlier pieces' prototypes of each alloarc.
    for (uint32_t a = 0; a < A; ++a) {
        uint32_t before = 0;
        for (uint32_t k = 0; k < used; ++k) {
            uint32_t& count = counts[size_t(k) * A + a];
            const uint32_t inPiece = count;
            count = before;
            before += inPiece;
        }
        State.stats[a].count = int32_t(before);
    }
    State.protos.SetSize(rounds);
    ProtoStore::Place(State.stats, A, State.prot_read);

    FileJob fileJobs[kMaxPieces];
    for (uint32_t k = 0; k < used; ++k) {
        const uint32_t to = countJobs[k].to < rounds ? countJobs[k].to : rounds;
        fileJobs[k] = {countJobs[k].from, to, base, counts + size_t(k) * A, {}};
    }
    PiecedPass<FileJob> filing{FileRounds, fileJobs, used};
    filing.RunAll();
    if (const FileJob* stopped = FirstStopped(fileJobs, used)) return stopped->stop;
    return stop;
}

}  // namespace

void Expand_Prots() {
    ShowStage(TamrillTrace.display, 0, "TamRill -> Expand_Prots", "Expanding Prots");
    const uint64_t P = uint64_t(State.num_prots), B = uint64_t(State.index_bytes);
    const uint32_t A = uint32_t(State.num_alloarcs);
    // A large set's index file, read at random when the prototypes are written, is held
    // in memory of its own (backed by huge pages) and loaded as its rounds are filed.
    State.l3Map.Prepare(4 * (P + 1));
    if (P < uint64_t{kLargeSet} || !State.l3Index.PrepareLoaded(P * B)) {
        State.l3Index.Prepare(P * B);
    }
    State.l3Priors.Prepare(4 * P);

    ViewReader header(State.l3Map);
    const int64_t base = ReadCountHeader(header, State.num_prots);
    if (base < 0) QuitOver(5, "Unable to read map file", MapEndsEarly(base).fault);

    // A large set whose level 3 files are held whole is taken in pieces by two threads,
    // with room made at once for every round the map holds; else one round after
    // another, the room growing as it goes.
    uint32_t* counts = nullptr;
    size_t countBytes = 0;
    uint32_t pieces = 0;
    uint32_t mapRounds = 0;
    if (P >= uint64_t{kLargeSet} && State.l3Map.Settled() && State.l3Index.Settled() &&
        State.l3Priors.Settled()) {
        const uint64_t words = State.l3Map.available() / 4;
        mapRounds = uint32_t(words - uint64_t(base) < P ? words - uint64_t(base) : P);
        // A count per alloarc and piece, within kPieceCounts.
        pieces = kMaxPieces;
        while (pieces > 1 && uint64_t{A} * pieces > kPieceCounts) pieces /= 2;
        if (pieces > 1 && ByteCount(uint64_t{A} * pieces, sizeof(uint32_t), countBytes) &&
            State.protos.Reserve(mapRounds)) {
            counts = static_cast<uint32_t*>(ModelAlloc(countBytes));
        }
    }
    MapStop stop;
    if (counts != nullptr) {
        stop = ExpandInPieces(base, mapRounds, counts, pieces);
        ModelFree(counts, countBytes);
    } else {
        stop = CountAlloarcs(base);
        ProtoStore::Place(State.stats, A, State.prot_read);
        FileJob all{0, State.protos.size(), base, State.prot_read, {}};
        FileRounds(all);
        if (all.stop.message != nullptr) QuitOver(all.stop.rc, all.stop.message, all.stop.fault);
    }
    if (stop.message != nullptr) QuitOver(stop.rc, stop.message, stop.fault);
    State.l3Map.Release();
}
