/*
 * Sizes a set's files from its counts and reads them, either into a SetFile or, for a band table,
 * straight into the caller's memory.
 */
#include "model/set_files.h"

#include <cerrno>

#include "runtime/platform_file.h"

namespace {

// Clamped before widening: -1 cast to uint64_t would be 2^64 - 1.
uint64_t Positive(int32_t n) {
    return n > 0 ? uint64_t(n) : 0;
}

}  // namespace

uint64_t BandTableBytes(const Counts& c) {
    // Cannot overflow: with both counts at 2^31 - 1 the product is 2^64 - 2^34 + 4.
    return 4 * Positive(c.D) * Positive(c.L);
}

uint64_t IndexBytes(const Counts& c) {
    return Positive(c.P) * Positive(c.B);
}

uint64_t PriorsBytes(const Counts& c) {
    return 4 * Positive(c.P);
}

Outcome ReadSetFile(const std::string& path, uint64_t needed, SetFile& set) {
    set.needed = needed;
    return LoadFile(path, needed, set.file);
}

TableRead ReadBandTable(const std::string& path, float* table, uint64_t cells, int& error,
                        uint64_t& got) {
    const int fd = platform::Open(path, platform::kOpenRead);
    if (fd < 0) {
        error = errno;
        return TableRead::kNoOpen;
    }
    unsigned char* const dest = reinterpret_cast<unsigned char*>(table);
    const uint64_t want = 4 * cells;
    uint64_t have = 0;
    TableRead result = TableRead::kRead;
    // One read may give fewer bytes than asked, so reading goes on until the table is full.
    while (have < want) {
        const long long got = platform::Read(fd, dest + have, size_t(want - have));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            result = TableRead::kNoRead;
            break;
        }
        if (got == 0) {
            result = TableRead::kShort;
            break;
        }
        have += uint64_t(got);
    }
    platform::Close(fd);
    // Set after a failed or short read too, but left untouched when the open fails.
    got = have;
    return result;
}
