// The fixed-size files of a set, each sized by the ranks header's counts: the band means
// and band variance tables (D x L float32 each, dimension-major), the level 3 index (P
// records of B bytes, each byte a level) and the level 3 priors (P float32 stored
// priors). A file may hold more than its counts ask; the rest is never read.
#pragma once

#include <cstdint>
#include <string>

#include "model/file_load.h"
#include "model/ranks_header.h"

struct SetFile {
    LoadedFile file;
    uint64_t needed = 0;  // the bytes the counts ask for

    bool Whole() const { return file.size() >= needed; }
};

// The bytes each file of a set of these counts needs (a negative count asks for none).
uint64_t BandTableBytes(const Counts& counts);
uint64_t IndexBytes(const Counts& counts);
uint64_t PriorsBytes(const Counts& counts);

// Reads the first needed bytes of path, no more; fails only when the file does not open
// or cannot be read (5). Whole() says whether it held them all.
Outcome ReadSetFile(const std::string& path, uint64_t needed, SetFile& set);

// Reads one band table of cells float32 straight into table, as the tool loads it:
// kRead, or kNoOpen, kNoRead (with errno in error) or kShort (fewer bytes than the
// table: the file's bytes in got).
enum class TableRead { kRead, kNoOpen, kNoRead, kShort };
TableRead ReadBandTable(const std::string& path, float* table, uint64_t cells, int& error,
                        uint64_t& got);
