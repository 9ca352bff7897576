#include "model/prots_file.h"

#include <algorithm>
#include <cstring>

#include "model/ranks_header.h"

Outcome ReadProts(const std::string& path, Strictness strictness, ProtsFile& prots, uint64_t first,
                  uint64_t count) {
    // One open: the header first, then, from the same read, only the records asked for.
    // A read of path that prots holds already goes on: a pipe gives its bytes once.
    if (!prots.input.IsOpen(path)) {
        prots.file = LoadedFile();
        if (Outcome opened = prots.input.Open(path); !opened.ok()) return opened;
    }
    if (prots.file.size() < kProtsHeaderBytes) {
        if (Outcome loaded = prots.input.Load(kProtsHeaderBytes, prots.file); !loaded.ok())
            return loaded;
    }
    if (prots.file.size() < kProtsHeaderBytes) {
        return Failed(kExitMalformed, path,
                      std::to_string(prots.file.size()) +
                          " bytes, shorter than the prots header (P and D, 8 bytes)");
    }
    prots.P = Int32At(prots.file.data(), 0);
    prots.D = Int32At(prots.file.data(), 4);
    if (prots.P < 0 || prots.D < 0) {
        return Failed(kExitMalformed, path,
                      "the header says P = " + std::to_string(prots.P) +
                          " and D = " + std::to_string(prots.D) + "; neither can be negative");
    }
    if (strictness == Strictness::kStrict && prots.D > kMaxDims) {
        return Failed(kExitMalformed, path,
                      "the header says D = " + std::to_string(prots.D) +
                          "; a prototype holds at most 39 dimensions");
    }
    prots.recordBytes = ProtsRecordBytes(prots.D);
    const uint64_t P = uint64_t(prots.P);
    prots.first = std::min(first, P);
    const uint64_t end = count < P - prots.first ? prots.first + count : P;
    // Sizes held below 2^64: a lenient reader's D may make records of any length, and
    // a limit that cannot be reached reads the file to its end.
    const auto bytesOf = [&](uint64_t records) {
        return records > (UINT64_MAX - kProtsHeaderBytes) / prots.recordBytes
                   ? UINT64_MAX - 1
                   : kProtsHeaderBytes + records * prots.recordBytes;
    };
    const uint64_t fileBytes = bytesOf(P);
    // The records before first are read too: a file is read front to back, and one cut
    // short anywhere before the records asked for shows as fewer of them. The header
    // bounds the read, of a pipe as of a regular file.
    const uint64_t limit = bytesOf(end);
    if (Outcome loaded = prots.input.Load(limit, prots.file); !loaded.ok()) return loaded;
    const uint64_t loaded = prots.file.size();
    const uint64_t held = (loaded - kProtsHeaderBytes) / prots.recordBytes;  // at most end
    prots.present = held > prots.first ? held - prots.first : 0;
    prots.whole = held == end;
    prots.fileBytes = loaded;
    if (strictness == Strictness::kStrict && (loaded != fileBytes || prots.file.beyond)) {
        const std::string counts =
            "P = " + std::to_string(prots.P) + " and D = " + std::to_string(prots.D) + " make";
        return Failed(kExitMalformed, path,
                      prots.file.beyond
                          ? "longer than the " + std::to_string(fileBytes) + " bytes that " + counts
                          : std::to_string(loaded) + " bytes where " + counts + " " +
                                std::to_string(fileBytes));
    }
    return Succeeded();
}

// Counts from fileBytes because ReadProts has already shrunk the buffer to the requested range.
Outcome MissingRecords(const std::string& path, const ProtsFile& prots) {
    return Failed(
        kExitMalformed, path,
        "holds " + std::to_string((prots.fileBytes - kProtsHeaderBytes) / prots.recordBytes) +
            " of its " + std::to_string(prots.P) + " records (" + std::to_string(prots.fileBytes) +
            " bytes; " + std::to_string(prots.recordBytes) + " per record after 8)");
}

Outcome ReadFullSet(const std::string& path, FullSet& set) {
    ProtsFile prots;
    if (Outcome read = ReadProts(path, Strictness::kStrict, prots); !read.ok()) return read;
    const size_t P = size_t(prots.P), D = size_t(prots.D);
    set.dims = prots.D;
    // The file is held whole, so its fields fit in memory as well.
    SizeTo(set.means, uint64_t(P) * D);
    SizeTo(set.vars, uint64_t(P) * D);
    SizeTo(set.priors, P);
    for (size_t i = 0; i < P; ++i) {
        const unsigned char* at = prots.file.data() + kProtsHeaderBytes + i * prots.recordBytes;
        // A set of no dimension has empty field vectors, and nothing to copy into them.
        if (D > 0) {
            std::memcpy(set.means.data() + i * D, at, 4 * D);
            std::memcpy(set.vars.data() + i * D, at + 4 * D, 4 * D);
        }
        std::memcpy(set.priors.data() + i, at + 8 * D, 4);
    }
    return Succeeded();
}

std::string ProtsBytes(const FullSet& set) {
    std::string out;
    const size_t D = size_t(set.dims);
    ReserveFor(out, kProtsHeaderBytes + uint64_t(set.priors.size()) * ProtsRecordBytes(set.dims));
    PutInt32(out, set.count());
    PutInt32(out, set.dims);
    for (size_t i = 0; i < set.priors.size(); ++i) {
        PutFloats(out, set.means.data() + i * D, D);
        PutFloats(out, set.vars.data() + i * D, D);
        PutFloats(out, set.priors.data() + i, 1);
    }
    return out;
}
