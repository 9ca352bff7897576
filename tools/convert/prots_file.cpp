/*
 * Converts prototype sets and index maps between memory and the bytes of whole files. Readers load
 * the file into one string and decode from it; writers build a string and leave saving it to the
 * caller. In memory the means, vars and priors are three separate arrays, while the file
 * interleaves them per prototype, so ReadProts and ProtsBytes must keep the same record order.
 */
#include "prots_file.h"

#include <cstring>

#include "file_bytes.h"
#include "model/count_header.h"
#include "model/prots_file.h"

// Copies the value's bytes as they lie in memory, so the file's byte order is that of a
// little-endian host.
void PutInt32(std::string& out, int32_t value) {
    out.append(reinterpret_cast<const char*>(&value), 4);
}

void PutFloats(std::string& out, const float* values, size_t n) {
    out.append(reinterpret_cast<const char*>(values), 4 * n);
}

bool ReadProts(const std::string& path, FullSet* set, Fault* fault) {
    std::string bytes;
    if (!ReadFileBytes(path, &bytes, fault)) return false;
    if (bytes.size() < kProtsHeaderBytes) {
        return Fail(fault, kExitData, path + ": a prots file begins with two counts");
    }
    int32_t count = 0, dims = 0;
    std::memcpy(&count, bytes.data(), 4);
    std::memcpy(&dims, bytes.data() + 4, 4);
    // Negative counts must go before the casts below, where they would turn into huge unsigned
    // sizes. Zero passes for either count.
    if (count < 0 || dims < 0 || dims > kMaxDims) {
        return Fail(fault, kExitData,
                    path + ": counts out of range (P=" + std::to_string(count) +
                        " D=" + std::to_string(dims) + "; D is at most 39)");
    }
    const uint64_t record = ProtsRecordBytes(dims);
    // Worked out in 64 bits, so large counts can't wrap. For P=2 D=39 a record is 8 x 39 + 4 = 316
    // bytes and the file 8 + 2 x 316 = 640. The exact match keeps the copies below inside the
    // string, and a false count is refused before set is resized or changed.
    const uint64_t expected = kProtsHeaderBytes + uint64_t(count) * record;
    if (bytes.size() != expected) {
        return Fail(fault, kExitData,
                    path + ": " + std::to_string(bytes.size()) +
                        " bytes where P=" + std::to_string(count) + " D=" + std::to_string(dims) +
                        " make " + std::to_string(expected));
    }
    set->dims = dims;
    set->means.resize(size_t(count) * size_t(dims));
    set->vars.resize(size_t(count) * size_t(dims));
    set->priors.resize(size_t(count));
    const char* at = bytes.data() + kProtsHeaderBytes;
    for (int32_t i = 0; i < count; ++i) {
        // With D=39 the means start at byte 0 of the record, the vars at 156 and the prior at 312.
        std::memcpy(&set->means[size_t(i) * dims], at, 4 * size_t(dims));
        std::memcpy(&set->vars[size_t(i) * dims], at + 4 * size_t(dims), 4 * size_t(dims));
        std::memcpy(&set->priors[size_t(i)], at + 8 * size_t(dims), 4);
        at += record;
    }
    return true;
}

std::string ProtsBytes(const FullSet& set) {
    std::string out;
    const size_t dims = size_t(set.dims);
    out.reserve(8 + set.priors.size() * (8 * dims + 4));
    PutInt32(out, set.count());
    PutInt32(out, set.dims);
    for (size_t i = 0; i < set.priors.size(); ++i) {
        PutFloats(out, &set.means[i * dims], dims);
        PutFloats(out, &set.vars[i * dims], dims);
        PutFloats(out, &set.priors[i], 1);
    }
    return out;
}

bool ReadMap(const std::string& path, int32_t n, std::vector<int32_t>* entries, Fault* fault) {
    std::string bytes;
    if (!ReadFileBytes(path, &bytes, fault)) return false;
    MemoryWordReader in(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The header decides what the entries count from, and that base is taken off each one: with
    // base 1, a stored 5 becomes 4. If the words run out early, entries has already been resized
    // and partly filled, so it is usable only after true.
    const int base = ReadCountHeader(in, n);
    if (base < 0) return Fail(fault, kExitData, path + ": an empty map");
    entries->resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        int32_t entry = 0;
        if (!in.ReadInt32(entry)) {
            return Fail(fault, kExitData,
                        path + ": ends after " + std::to_string(i) + " of " + std::to_string(n) +
                            " entries");
        }
        (*entries)[size_t(i)] = entry - base;
    }
    return true;
}

std::string CountedMapBytes(const std::vector<int32_t>& entries) {
    std::string out;
    PutInt32(out, static_cast<int32_t>(entries.size()));
    // Entries 0 and 3 come out as the words 2, 1, 4: the count, then each entry raised by one.
    for (int32_t entry : entries) PutInt32(out, entry + 1);
    return out;
}
