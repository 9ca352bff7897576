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
#include "ztrn/file_fault.h"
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
    uint64_t got = 0;
    const TableRead read = ReadBandTable(path, table, State.tableBytes / sizeof(float), error, got);
    if (read == TableRead::kNoOpen) QuitOver(5, openMessage, CallFault(path, "cannot open", error));
    if (read == TableRead::kNoRead) QuitOver(5, readMessage, CallFault(path, "cannot read", error));
    if (read == TableRead::kShort) {
        QuitOver(5, readMessage, FileFault{&path, nullptr, 0, got, State.tableBytes});
    }
}

// An output that is another output, an input or another file of the run (the response
// file, the stanza files, the run's log, its status file, "error.log") would be
// truncated, or written over, before or while it is read or written: such a run is
// refused before any output is created.
// Standard error names the output and the first file it is, with what that file is.
// Found before the quit, so that nothing of the heap is held across it.
bool FindOutputClash(std::string& output, std::string& reason) {
    struct RunFile {
        std::string path;
        const char* what;
    };
    std::vector<RunFile> files = {
        {State.outProtsPath, "the output prots file"},
        {State.outMapPath, "the output map file"},
        {State.outMapPPath, "the output cpmapp file"},
        {State.l3PriorsPath, "the level 3 priors file"},
        {State.l3IndexPath, "the level 3 index file"},
        {State.l3MapPath, "the level 3 map file"},
        {State.l4MapPath, "the level 4 map file"},
        {State.qprMapPath, "the QPR map file"},
        {State.bandMeansPath, "the band means file"},
        {State.bandVarsPath, "the band variance file"},
        {State.ranksControlPath, "the ranks control file"},
    };
    for (const ArgFile& read : State.filesRead) files.push_back({read.path, read.what});
    files.push_back({Sys().RunLogPath(), "the run's log"});
    files.push_back({Sys().RunStatusPath(), "the run status file"});
    files.push_back({"error.log", "the error log"});
    for (size_t k = 0; k < 3; ++k) {
        for (size_t m = k + 1; m < files.size(); ++m) {
            if (!SameFile(files[k].path, files[m].path)) continue;
            output = files[k].path;
            reason = "the same file as " + (files[m].path.empty() ? "\"\"" : files[m].path) + ", " +
                     files[m].what;
            return true;
        }
    }
    return false;
}

void CheckOutputsApart() {
    // Static, so that the quit holds nothing of the heap.
    static std::string output, reason;
    if (FindOutputClash(output, reason)) {
        Sys().Quit(5, "Output file is also another output or an input", output.c_str(),
                   reason.c_str());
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

int Read_Ranks_Control(const char* path, char* why, size_t whyBytes) {
    LoadedFile file;
    if (Outcome loaded = LoadFile(path, kRanksBytes, file); !loaded.ok()) {
        std::snprintf(why, whyBytes, "%s", loaded.reason.c_str());
        return -1;
    }
    if (file.size() < kRanksBytes) {
        std::snprintf(why, whyBytes, "shorter than the counts give: %zu of %zu bytes",
                      size_t(file.size()), kRanksBytes);
        return -1;
    }
    const RanksHeader header = RanksHeaderOf(file.data());
    std::memcpy(State.RanksControl, header.words, sizeof header.words);
    return 0;
}

void Initialize() {
    ShowStage(TamrillTrace.display, 0, "TamRill -> Initialize", "Reading Files");
    if (char why[160]; Read_Ranks_Control(State.ranksControlPath.c_str(), why, sizeof why) != 0) {
        FileFault fault;
        fault.path = &State.ranksControlPath;
        fault.reason = why;
        QuitOver(5, "Unable to open *.lci(c) file", fault);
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

    OpenInput(State.l3Index, State.l3IndexPath, "Unable to open *.i3i(c) file");
    OpenInput(State.l3Map, State.l3MapPath, "Unable to open *.m3i(c) file");
    OpenInput(State.qprMap, State.qprMapPath, "Unable to open qpr map file");
    OpenInput(State.l3Priors, State.l3PriorsPath, "Unable to open *.p3i(c) file");
    CheckOutputsApart();
    CreateOutput(State.outProts, State.outProtsPath, "Unable to open output prots file");
    CreateOutput(State.outMap, State.outMapPath, "Unable to open output map file");
}
