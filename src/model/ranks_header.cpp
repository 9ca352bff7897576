/*
 * Converts between the 100 header bytes and the five counts, and checks those counts against each
 * other. Reading does not validate: a caller passes the header's counts() to ValidateCounts
 * itself.
 */
#include "model/ranks_header.h"

#include "model/file_load.h"

CountFaults ValidateCounts(const Counts& c) {
    CountFaults faults;
    const int32_t all[5] = {c.P, c.A, c.B, c.D, c.L};
    for (int k = 0; k < 5; ++k) faults.negative[k] = all[k] < 0;
    // A set without prototypes skips these limits, so P = 0 with B = 50 has no fault.
    if (c.P > 0) {
        faults.tooManyIndexBytes = c.B > kMaxIndexBytes;
        // Widened to 64 bits because doubling a large B would overflow int32. B = 3 allows D up to
        // 5; B = 0 gives -1 and so refuses even D = 0.
        faults.tooManyDims = int64_t{c.D} > 2 * int64_t{c.B} - 1;
        faults.noLevels = c.L < 1;
    }
    return faults;
}

RanksHeader RanksHeaderOf(const unsigned char* bytes) {
    RanksHeader header;
    for (size_t w = 0; w < kRanksWords; ++w) header.words[w] = Int32At(bytes, 4 * w);
    return header;
}

Outcome ReadRanksHeader(const std::string& path, RanksHeader& header) {
    LoadedFile file;
    if (Outcome loaded = LoadFile(path, kRanksBytes, file); !loaded.ok()) return loaded;
    if (file.size() < kRanksBytes) {
        return Failed(kExitMalformed, path,
                      std::to_string(file.size()) +
                          " bytes, shorter than a ranks control header (100 bytes)");
    }
    header = RanksHeaderOf(file.data());
    return Succeeded();
}

std::string RanksHeaderBytes(const Counts& counts) {
    RanksHeader header;
    header.words[kWordPrototypes] = counts.P;
    header.words[kWordAlloarcs] = counts.A;
    header.words[kWordIndexBytes] = counts.B;
    header.words[kWordDims] = counts.D;
    header.words[kWordLevels] = counts.L;
    std::string out;
    for (const int32_t word : header.words) PutInt32(out, word);
    return out;
}
