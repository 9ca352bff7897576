// Write_Prots: the output prots file, one full prototype per QPR map entry, each the
// next prototype not yet written of the alloarc the entry names.
//
// The QPR map is read and checked first, each entry resolved to its prototype; the
// output is made from the resolved prototypes in the blocks that the output buffer
// would write (prots_layout.h), by two threads that each make a block and write it in
// its turn. Without the memory for the resolved prototypes, the entries are taken a
// batch at a time and written through the buffer. Either way the index records are
// gathered a batch at a time before they are expanded, so that their fetches from all
// over the index file overlap. A failure is reported where a single pass would
// report it: a QPR failure once everything before it is written, a failed write at
// the part of the record that wrote the buffer out.
#include <cstring>

#include "machinery/block_crew.h"
#include "machinery/model_memory.h"
#include "model/count_header.h"
#include "model/prior_weight.h"
#include "sysmgr/services.h"
#include "ztrn/band_tables.h"
#include "ztrn/file_fault.h"
#include "ztrn/prots_layout.h"
#include "ztrn/stages.h"
#include "ztrn/tool_state.h"

namespace {

// Prototypes gathered at a time.
constexpr uint32_t kBatch = 1024;
// How far ahead, in a batch, a prototype's place and its index record are asked into
// the cache.
constexpr uint32_t kPlaceAhead = 48;
constexpr uint32_t kGatherAhead = 24;
// QPR entries resolved between two hand-overs to the block makers.
constexpr uint32_t kReadyStep = 8192;

// A prototype ready to be expanded: its index record (B bytes) and prior weight.
struct Gathered {
    unsigned char record[20];
    float weight;
};

// Where resolving stopped, and the quit that is due there.
struct QprStop {
    int rc = 0;
    const char* message = nullptr;
    FileFault fault;  // for a read that failed
};

const char* WriteMessage(RecordPart part) {
    switch (part) {
        case RecordPart::kMeans:
            return "Unable to write means to output file";
        case RecordPart::kVars:
            return "Unable to write vars to output file";
        case RecordPart::kPrior:
            break;
    }
    return "Unable to write prior to output file";
}

// Reads and checks up to n QPR entries and puts the position of the prototype each
// names in named. Gives the number resolved; stop is set when an entry fails.
uint32_t Resolve(uint32_t* named, uint32_t n, int64_t base, QprStop& stop) {
    ViewReader& qpr = State.qprReader;
    const int32_t A = State.num_alloarcs;
    for (uint32_t j = 0; j < n; ++j) {
        int32_t entry = 0;
        if (!qpr.ReadInt32(entry)) {
            stop = {5, "Unable to read QPR map file",
                    ReadFault(State.qprMapPath, qpr, MapBytes(State.num_prots, base))};
            return j;
        }
        const int64_t a = MapAlloarc(entry, base);
        if (a < 0 || a > int64_t{A} - 1) {
            stop = {7, "Alloarc from QPR map is out of range!", {}};
            return j;
        }
        const uint32_t k = State.prot_read[a]++;
        const AlloarcStat& stat = State.stats[a];
        if (int64_t{k} + 1 > int64_t{stat.count}) {
            stop = {7, "No. of means to store  > no. of means read in!", {}};
            return j;
        }
        named[j] = stat.first + k;
    }
    return n;
}

// Copies a record of 1 to 20 bytes in a few fixed-size moves (a loop of them would be
// turned into a call).
inline void CopyRecord(unsigned char* to, const unsigned char* from, size_t bytes) {
    if (bytes >= 8) {
        std::memcpy(to, from, 8);
        if (bytes > 16) std::memcpy(to + 8, from + 8, 8);
        std::memcpy(to + bytes - 8, from + bytes - 8, 8);
    } else if (bytes >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + bytes - 4, from + bytes - 4, 4);
    } else {
        for (size_t k = 0; k < bytes; ++k) to[k] = from[k];
    }
}

// Copies the index records of the prototypes at n positions into gathered, with their
// prior weights.
void Gather(const uint32_t* named, uint32_t n, Gathered* gathered) {
    const size_t B = size_t(State.index_bytes);
    const unsigned char* records = State.l3Index.data();
    const unsigned char* priors = State.l3Priors.data();
    const ProtoStore& protos = State.protos;
    for (uint32_t j = 0; j < n; ++j) {
        if (j + kPlaceAhead < n) protos.Prefetch(named[j + kPlaceAhead]);
        if (j + kGatherAhead < n) {
            const size_t ahead = protos.At(named[j + kGatherAhead]).round;
            __builtin_prefetch(records + ahead * B);
            __builtin_prefetch(records + ahead * B + B - 1);
            __builtin_prefetch(priors + 4 * ahead);
        }
        const size_t round = protos.At(named[j]).round;
        CopyRecord(gathered[j].record, records + round * B, B);
        gathered[j].weight = PriorWeight(priors + 4 * round);
    }
}

// The output record of a gathered prototype: means, vars, prior.
inline void ExpandGathered(unsigned char* out, const Gathered& proto) {
    const int32_t D = State.num_dims;
    ExpandRecord(out, State.cells, proto.record, D);
    std::memcpy(out + 8 * size_t(D), &proto.weight, sizeof proto.weight);
}

// Writes the records of gathered prototypes through the output buffer.
void Emit(const Gathered* gathered, uint32_t n) {
    const int32_t D = State.num_dims;
    ByteWriter& out = State.outProts;
    const size_t vectorBytes = 4 * size_t(D);
    const size_t recordBytes = 2 * vectorBytes + 4;
    for (uint32_t j = 0; j < n; ++j) {
        // Means, vars and prior are three writes; when the whole record fits in the
        // buffer none of them can fail, so they are made at once.
        if (out.Fits(recordBytes)) {
            ExpandGathered(out.Reserve(recordBytes), gathered[j]);
            continue;
        }
        // The record is made once, then written in its three parts.
        unsigned char expanded[2 * 4 * 39 + 4];
        ExpandGathered(expanded, gathered[j]);
        const RecordPart parts[] = {RecordPart::kMeans, RecordPart::kVars, RecordPart::kPrior};
        const size_t sizes[] = {vectorBytes, vectorBytes, 4};
        const unsigned char* part = expanded;
        for (size_t k = 0; k < 3; ++k) {
            if (!out.Write(part, sizes[k])) {
                QuitOver(12, WriteMessage(parts[k]), WriteFault(State.outProtsPath, out));
            }
            part += sizes[k];
        }
    }
}

// The output bytes [from, to), made at into from the resolved prototypes.
void MakeRange(unsigned char* into, uint64_t from, uint64_t to) {
    const uint64_t R = 8 * uint64_t(State.num_dims) + 4;
    const uint64_t header = BlockPlan::kHeaderBytes;
    uint64_t at = from;
    if (at < header) {
        int32_t words[2] = {State.num_prots, State.num_dims};
        const uint64_t end = to < header ? to : header;
        std::memcpy(into, reinterpret_cast<unsigned char*>(words) + at, size_t(end - at));
        at = end;
    }
    Gathered gathered[kBatch];
    while (at < to) {
        const uint64_t j = (at - header) / R;
        const uint64_t skip = (at - header) % R;
        unsigned char* out = into + (at - from);
        if (skip != 0 || to - at < R) {
            // A record cut by the range: made whole, then the part inside copied.
            unsigned char whole[2 * 4 * 39 + 4];
            Gather(State.named + j, 1, gathered);
            ExpandGathered(whole, gathered[0]);
            const uint64_t take = R - skip < to - at ? R - skip : to - at;
            std::memcpy(out, whole + skip, size_t(take));
            at += take;
            continue;
        }
        uint64_t n = (to - at) / R;
        if (n > kBatch) n = kBatch;
        Gather(State.named + j, uint32_t(n), gathered);
        for (uint64_t k = 0; k < n; ++k) ExpandGathered(out + k * R, gathered[k]);
        at += n * R;
    }
}

void MakeBlock(const OutBlock& block, unsigned char* into) {
    MakeRange(into, block.start, block.end);
}

// Resolves every QPR entry into State.named while the crew makes and writes the blocks
// whose records are resolved.
void WriteInBlocks(int64_t base) {
    const uint32_t P = uint32_t(State.num_prots);
    ByteWriter& out = State.outProts;
    BlockPlan plan(out.capacity(), State.num_dims, P);
    BlockCrew crew(plan, out.fd(), MakeBlock);
    // The header is made again with the first block.
    out.SetBuffered(0);
    if (plan.RecordStart(P) >= 2 * uint64_t(out.capacity())) {
        crew.Start(State.helper, out.capacity());
    }

    QprStop stop;
    uint32_t done = 0;
    while (done < P && stop.message == nullptr) {
        const uint32_t n = P - done < kReadyStep ? P - done : kReadyStep;
        done += Resolve(State.named + done, n, base, stop);
        crew.Ready(done);
    }
    crew.Finish(done, out.buffer());
    State.helper.Stop();
    OutBlock failed;
    if (int error = 0; crew.Failed(failed, error)) {
        QuitOver(12, WriteMessage(PartOf(failed)),
                 CallFault(State.outProtsPath, "cannot write", error));
    }
    // What no block has written out stays in the buffer, as it would.
    const uint64_t from = crew.Unwritten(), to = plan.RecordStart(done);
    MakeRange(out.buffer(), from, to);
    out.SetBuffered(size_t(to - from));
    if (stop.message != nullptr) QuitOver(stop.rc, stop.message, stop.fault);
}

// Resolves and writes the entries a batch at a time through the output buffer.
void WriteThroughBuffer(int64_t base) {
    const int32_t P = State.num_prots;
    uint32_t named[kBatch];
    Gathered gathered[kBatch];
    for (int32_t j = 0; j < P;) {
        const uint32_t n = uint32_t(P - j) < kBatch ? uint32_t(P - j) : kBatch;
        QprStop stop;
        const uint32_t resolved = Resolve(named, n, base, stop);
        Gather(named, resolved, gathered);
        Emit(gathered, resolved);
        if (stop.message != nullptr) QuitOver(stop.rc, stop.message, stop.fault);
        j += int32_t(resolved);
    }
}

}  // namespace

void Write_Prots() {
    ShowStage(TamrillTrace.display, 0, "TamRill -> Write_Prots", "Writing Prots");
    const int32_t P = State.num_prots;
    ByteWriter& out = State.outProts;
    ViewReader& qpr = State.qprReader;
    State.qprMap.Prepare(4 * (uint64_t(P) + 1));

    for (const int32_t word : {P, State.num_dims}) {
        if (!out.WriteInt32(word)) {
            QuitOver(12, "Unable to write output file", WriteFault(State.outProtsPath, out));
        }
    }

    const int64_t base = ReadCountHeader(qpr, P);
    if (base < 0) {
        QuitOver(5, "Unable to read QPR map file",
                 ReadFault(State.qprMapPath, qpr, MapBytes(P, base)));
    }

    std::memset(State.prot_read, 0, size_t(State.num_alloarcs) * sizeof(uint32_t));
    size_t namedBytes = 0;
    if (ByteCount(uint64_t(P), sizeof(uint32_t), namedBytes)) {
        State.named = static_cast<uint32_t*>(ModelAlloc(namedBytes));
    }
    if (State.named == nullptr) {
        WriteThroughBuffer(base);
        return;
    }
    WriteInBlocks(base);
    ModelFree(State.named, namedBytes);
    State.named = nullptr;
}
