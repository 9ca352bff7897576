// The tool's run-wide state: option values, the ranks control header and its counts,
// the band tables, the open files and the expanded prototypes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "argmgr/argmgr.h"
#include "machinery/byte_reader.h"
#include "machinery/byte_writer.h"
#include "machinery/helper_thread.h"
#include "machinery/input_view.h"
#include "model/ranks_header.h"
#include "runtime/trace.h"
#include "ztrn/band_tables.h"
#include "ztrn/proto_store.h"

// Sets of at least this many prototypes are taken by two threads where they can be.
inline constexpr int32_t kLargeSet = 65536;

struct ToolState {
    // Option values, filled by the Prologue.
    std::string versionName;
    std::string l3IndexPath;
    std::string l3PriorsPath;
    std::string l3MapPath;
    std::string l4MapPath;
    std::string qprMapPath;
    std::string bandMeansPath;
    std::string bandVarsPath;
    std::string ranksControlPath;
    std::string outProtsPath;
    std::string outMapPath;
    std::string outMapPPath;
    // The response file and the stanza files the options were read from.
    std::vector<ArgFile> filesRead;

    // The ranks control header as read, and the counts taken from it.
    int32_t RanksControl[kRanksWords] = {};
    int32_t num_prots = 0;     // P, word 4
    int32_t num_alloarcs = 0;  // A, word 13
    int32_t index_bytes = 0;   // B, word 18
    int32_t num_dims = 0;      // D, word 19
    int32_t num_levels = 0;    // L, word 20

    // The band tables, D x L cells, dimension-major, as loaded; the expansion's cells
    // made from them by the dimension rule (band_tables.h).
    float* means = nullptr;
    float* vars = nullptr;
    size_t tableBytes = 0;
    BandCells cells;
    // Room for one index record, B bytes. Records are read in place from the index
    // file's view; the room is still taken, so a B that cannot be had fails here.
    unsigned char* index = nullptr;

    // Per alloarc: its count and first position; the written counter (also the cursor
    // of the grouping).
    AlloarcStat* stats = nullptr;
    uint32_t* prot_read = nullptr;
    ProtoStore protos;
    // The positions (in alloarc order) of the prototypes that the QPR map names, in its
    // order, as far as it has been read.
    uint32_t* named = nullptr;

    // The second thread of a large set's passes (kLargeSet prototypes or more).
    HelperThread helper;

    // Open files. Whatever is still open when the process ends is written out and
    // closed by the destructors. The level 3 files and the QPR map are read in place.
    InputView l3Index;
    InputView l3Map;
    InputView qprMap;
    ViewReader qprReader{qprMap};
    InputView l3Priors;
    ByteReader l4Map;
    ByteWriter outProts;
    ByteWriter outMap;
    ByteWriter outMapP;
};

extern ToolState State;
// The tool's trace record: "Tamrill", display 1, log 1, debug 0 until the system
// manager starts.
extern TraceRecord TamrillTrace;
