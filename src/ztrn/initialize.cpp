// Initialize: the ranks control header, the tables, the band tables and the files of
// the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machinery/model_memory.h"
#include "model/ranks_header.h"
#include "model/set_files.h"
#include "runtime/file_identity.h"
#include "sysmgr/services.h"
#include "ztrn/band_tables.h"
#include "ztrn/stages.h"
#include "ztrn/tool_state.h"

namespace {

// The counts must describe a set that can be expanded: the count rule of the model
// layer, of which a zero L is left to the checks that meet it later.
void CheckCounts() {
    const int32_t P = State.num_prots, A = State.num_alloarcs, B = State.index_bytes,
                  D = State.num_dims, L = State.num_levels;
    if (!ValidateCounts(Counts{P, A, B, D, L}).Inconsistent()) return;
    char message[160];
    std::snprintf(message, sizeof message,
                  "Inconsistent counts in *.lci(c) file (P=%d A=%d B=%d D=%d L=%d)", P, A, B, D, L);
    Sys().Quit(7, message);
}

void* AllocOrQuit(uint64_t count, uint64_t itemSize, const char* message) {
    size_t bytes = 0;
    void* block = ByteCount(count, itemSize, bytes) ? ModelAlloc(bytes) : nullptr;
    if (block == nullptr) Sys().Quit(1, message);
    return block;
}

// Loads one band table: the file must open and hold at least the table's bytes. It is
// read straight into the table.
void LoadBandTable(const std::string& path, float* table, const char* openMessage,
                   const char* readMessage) {
    int error = 0;
    const TableRead read = ReadBandTable(path, table, State.tableBytes / sizeof(float), error);
    if (read == TableRead::kNoOpen) Sys().Quit(5, openMessage);
    if (read != TableRead::kRead) Sys().Quit(5, readMessage);
}

// An output that is another output, an input or another file of the run (the response
// file, the stanza files, the run's log, its status file, "error.log") would be
// truncated, or written over, before or while it is read or written: such a run is
// refused before any output is created.
void CheckOutputsApart() {
    const std::string* const outputs[] = {&State.outProtsPath, &State.outMapPath,
                                          &State.outMapPPath};
    std::vector<std::string> files = {
        State.l3PriorsPath, State.l3IndexPath,   State.l3MapPath,    State.l4MapPath,
        State.qprMapPath,   State.bandMeansPath, State.bandVarsPath, State.ranksControlPath};
    files.insert(files.end(), State.filesRead.begin(), State.filesRead.end());
    files.push_back(Sys().RunLogPath());
    files.push_back(Sys().RunStatusPath());
    files.push_back("error.log");
    for (size_t k = 0; k < 3; ++k) {
        bool clash = false;
        for (size_t m = k + 1; m < 3; ++m) clash = clash || SameFile(*outputs[k], *outputs[m]);
        for (const std::string& file : files) clash = clash || SameFile(*outputs[k], file);
        if (clash) Sys().Quit(5, "Output file is also another output or an input");
    }
}

// Whether a large set takes a second thread: where it finds a core of its own, or as
// TAMRILL_THREADS says (1: never; 2: wherever the process may use two processors).
// On a busy machine the second thread would only add the cost of handing work over.
bool WantsHelper() {
    const char* threads = std::getenv("TAMRILL_THREADS");
    if (threads != nullptr && std::strcmp(threads, "1") == 0) return false;
    if (threads != nullptr && std::strcmp(threads, "2") == 0) return true;
    return HelperThread::ACoreIsIdle();
}

}  // namespace

int Read_Ranks_Control(const char* path) {
    RanksHeader header;
    if (!ReadRanksHeader(path, header).ok()) return -1;
    std::memcpy(State.RanksControl, header.words, sizeof header.words);
    return 0;
}

void Initialize() {
    ShowStage(TamrillTrace.display, 0, "TamRill -> Initialize", "Reading Files");
    if (Read_Ranks_Control(State.ranksControlPath.c_str()) != 0) {
        Sys().Quit(5, "Unable to open *.lci(c) file");
    }
    State.num_levels = State.RanksControl[kWordLevels];
    State.index_bytes = State.RanksControl[kWordIndexBytes];
    State.num_dims = State.RanksControl[kWordDims];
    State.num_prots = State.RanksControl[kWordPrototypes];
    State.num_alloarcs = State.RanksControl[kWordAlloarcs];
    CheckCounts();
    // Started early, the helper is awake by the time it has work.
    if (State.num_prots >= kLargeSet && WantsHelper()) State.helper.Start();

    const uint64_t cells = uint64_t(State.num_dims) * uint64_t(State.num_levels);
    State.means =
        static_cast<float*>(AllocOrQuit(cells, sizeof(float), "Unable to allocate means array!"));
    State.tableBytes = static_cast<size_t>(cells * sizeof(float));
    State.vars =
        static_cast<float*>(AllocOrQuit(cells, sizeof(float), "Unable to allocate vars array!"));
    State.index = static_cast<unsigned char*>(
        AllocOrQuit(uint64_t(State.index_bytes), 1, "Unable to allocate index array!"));
    const uint64_t alloarcs = uint64_t(State.num_alloarcs);
    State.stats = static_cast<AlloarcStat*>(
        AllocOrQuit(alloarcs, sizeof(AlloarcStat), "Unable to allocate stats array!"));
    for (uint64_t a = 0; a < alloarcs; ++a) State.stats[a] = AlloarcStat{0, 0};
    State.prot_read = static_cast<uint32_t*>(
        AllocOrQuit(alloarcs, sizeof(uint32_t), "Unable to allocate prot_read array!"));
    State.protos.Reset(uint32_t(State.num_prots));

    LoadBandTable(State.bandMeansPath, State.means, "Unable to open band means file",
                  "Unable to read band means file");
    LoadBandTable(State.bandVarsPath, State.vars, "Unable to open band variance file",
                  "Unable to read band variance file");
    PrepareBandCells(State.means, State.vars, State.num_dims, State.num_levels, State.cells);

    if (!State.l3Index.Open(State.l3IndexPath)) Sys().Quit(5, "Unable to open *.i3i(c) file");
    if (!State.l3Map.Open(State.l3MapPath)) Sys().Quit(5, "Unable to open *.m3i(c) file");
    if (!State.qprMap.Open(State.qprMapPath)) Sys().Quit(5, "Unable to open qpr map file");
    if (!State.l3Priors.Open(State.l3PriorsPath)) Sys().Quit(5, "Unable to open *.p3i(c) file");
    CheckOutputsApart();
    if (!State.outProts.Create(State.outProtsPath)) {
        Sys().Quit(5, "Unable to open output prots file");
    }
    if (!State.outMap.Create(State.outMapPath)) Sys().Quit(5, "Unable to open output map file");
}
