// Write_Maps: the output map from the QPR map and the output map P file from the level
// 4 map, both in the counted form (the count, then 1-based entries).
#include <cstring>

#include "model/count_header.h"
#include "sysmgr/services.h"
#include "ztrn/file_fault.h"
#include "ztrn/stages.h"
#include "ztrn/tool_state.h"

namespace {

// Copies the count n and n entries of a map into out, shifting the entries of a plain
// map by one. The first word of a counted map is n itself. Entries move a run at a
// time while they are buffered on the way in and fit on the way out; an entry that
// needs a read or a write of the buffers goes on its own, so every read and write
// comes, and can fail, at the entry where it would one entry at a time.
template <typename Reader>
void CopyMap(Reader& in, const std::string& inPath, ByteWriter& out, const std::string& outPath,
             int32_t n, const char* firstReadMessage) {
    if (!out.WriteInt32(n)) {
        QuitOver(12, "Unable to write output map file", WriteFault(outPath, out));
    }
    const int counted = ReadCountHeader(in, n);
    if (counted < 0) QuitOver(5, firstReadMessage, ReadFault(inPath, in, MapBytes(n, counted)));
    const uint32_t add = counted == 1 ? 0 : 1;
    for (int32_t j = 0; j < n;) {
        size_t buffered = 0;
        const unsigned char* from = in.Buffered(buffered);
        size_t run = buffered / 4 < out.Room() / 4 ? buffered / 4 : out.Room() / 4;
        if (run > size_t(n - j)) run = size_t(n - j);
        if (run == 0) {
            int32_t entry = 0;
            if (!in.ReadInt32(entry)) {
                QuitOver(5, "Unable to read map file", ReadFault(inPath, in, MapBytes(n, counted)));
            }
            // Two's complement wrap-around for the largest entry, as a 32-bit add gives.
            const int32_t shifted = static_cast<int32_t>(static_cast<uint32_t>(entry) + add);
            if (!out.WriteInt32(shifted)) {
                QuitOver(12, "Unable to write output map file", WriteFault(outPath, out));
            }
            ++j;
            continue;
        }
        unsigned char* to = out.Reserve(4 * run);
        for (size_t k = 0; k < run; ++k) {
            uint32_t entry = 0;
            std::memcpy(&entry, from + 4 * k, sizeof entry);
            entry += add;
            std::memcpy(to + 4 * k, &entry, sizeof entry);
        }
        in.Skip(4 * run);
        j += int32_t(run);
    }
}

}  // namespace

void Write_Maps() {
    ShowStage(TamrillTrace.display, 0, "TamRill -> Write_Maps", "Writing Maps");
    State.qprReader.Rewind();
    CopyMap(State.qprReader, State.qprMapPath, State.outMap, State.outMapPath, State.num_prots,
            "Unable to read map file");

    OpenInput(State.l4Map, State.l4MapPath, "Unable to open *.m4i(c) file");
    CreateOutput(State.outMapP, State.outMapPPath, "Unable to open output cpmapp file");
    CopyMap(State.l4Map, State.l4MapPath, State.outMapP, State.outMapPPath, State.num_alloarcs,
            "Unable to read L4 map file");
}
