// Write_Prots: the output prots file, one full prototype per QPR map entry, each the
// next prototype not yet written of the alloarc the entry names.
#include <cstring>

#include "sysmgr/runtime.h"
#include "ztrn/band_tables.h"
#include "ztrn/stages.h"
#include "ztrn/tool_state.h"

namespace {

constexpr size_t kLookAhead = 24;

// Asks for the record that a QPR entry further on will name to be brought into the
// cache, when that entry is already buffered: the records of the alloarcs are read
// along their blocks, interleaved in the order of the map.
// Inlined into the loop: a call whose only effect is a prefetch would be dropped.
[[gnu::always_inline]] inline void PrefetchAhead(const ByteReader& qpr, int64_t base,
                                                 int32_t alloarcs) {
    size_t available = 0;
    const unsigned char* ahead = qpr.Buffered(available);
    if (available < 4 * kLookAhead) return;
    int32_t entry = 0;
    std::memcpy(&entry, ahead + 4 * (kLookAhead - 1), sizeof entry);
    const int64_t a = int64_t{entry} - base;
    if (a < 0 || a >= alloarcs) return;
    __builtin_prefetch(State.protos.Record(State.stats[a].first + State.prot_read[a]));
}

}  // namespace

void Write_Prots() {
    ShowStage(TamrillTrace.display, 0, "TamRill -> Write_Prots", "Writing Prots");
    const int32_t P = State.num_prots, A = State.num_alloarcs, B = State.index_bytes,
                  D = State.num_dims, L = State.num_levels;
    ByteWriter& out = State.outProts;
    ByteReader& qpr = State.qprMap;

    if (!out.WriteInt32(P)) Sys().Quit(12, "Unable to write output file");
    if (!out.WriteInt32(D)) Sys().Quit(12, "Unable to write output file");

    int32_t first = 0;
    if (!qpr.ReadInt32(first)) Sys().Quit(5, "Unable to read QPR map file");
    const int64_t base = first == P ? 1 : 0;
    if (base == 0) qpr.Rewind();

    std::memset(State.prot_read, 0, size_t(A) * sizeof(uint32_t));
    const size_t vectorBytes = 4 * size_t(D);
    const size_t recordBytes = 2 * vectorBytes + 4;
    for (int32_t j = 0; j < P; ++j) {
        int32_t entry = 0;
        if (!qpr.ReadInt32(entry)) Sys().Quit(5, "Unable to read QPR map file");
        const int64_t a = int64_t{entry} - base;
        if (a < 0 || a > int64_t{A} - 1) Sys().Quit(7, "Alloarc from QPR map is out of range!");
        const uint32_t k = State.prot_read[a]++;
        const AlloarcStat& stat = State.stats[a];
        if (int64_t{k} + 1 > int64_t{stat.count}) {
            Sys().Quit(7, "No. of means to store  > no. of means read in!");
        }
        const unsigned char* record = State.protos.Record(stat.first + k);
        PrefetchAhead(qpr, base, A);
        const float prior = ProtoStore::Prior(record, uint32_t(B));

        // Means, vars and prior are three writes; when the whole record fits in the
        // buffer none of them can fail, so they are made at once.
        if (out.Fits(recordBytes)) {
            unsigned char* whole = out.Reserve(recordBytes);
            ExpandRecord(whole, State.means, State.vars, record, D, L);
            std::memcpy(whole + 2 * vectorBytes, &prior, sizeof prior);
            continue;
        }
        // The record is expanded once, then written in its three parts.
        unsigned char expanded[2 * 4 * 39];
        ExpandRecord(expanded, State.means, State.vars, record, D, L);
        if (!out.Write(expanded, vectorBytes)) {
            Sys().Quit(12, "Unable to write means to output file");
        }
        if (!out.Write(expanded + vectorBytes, vectorBytes)) {
            Sys().Quit(12, "Unable to write vars to output file");
        }
        if (!out.Write(&prior, sizeof prior)) {
            Sys().Quit(12, "Unable to write prior to output file");
        }
    }
}
