// Every reader of the model-file layer (src/model/) over arbitrary files, each checked
// against the file's bytes as its format states them, and each writer against the
// files its reader accepts. The first byte picks what the rest is:
//   0: a model set of eight files (model_input.h). The ranks header's words are the
//      file's first 100 bytes (refused when shorter); the band tables, index and priors
//      are read as far as the counts ask, whole when the file holds that much, the band
//      table also straight into memory; each map (level 3 and QPR of P entries, level 4
//      of A) has the counted form exactly when its first word is its count, and the
//      entries its words give. The header written from the counts reads back to them.
//   1: a prots file, read strictly and leniently over a range the input's last bytes
//      pick. Strict accepts exactly a file of its header, D of at most 39, and P whole
//      records, and its writer gives the file back byte for byte; lenient holds the
//      records of the range that are whole, with the file's bits.
//   2: a map read by its own count: counted exactly when the first word is the number
//      of words after it; a counted one is written back byte for byte.
//   3: a map of N entries (N from the input's first four bytes): as in 0, and a map
//      read whole in the counted form of exactly its bytes is written back byte for
//      byte.
//   4: the weights of N prototypes (N the input's first byte): accepted exactly when
//      the file is 4N bytes of positive finite float32s, which are then the weights.
// Every file is a regular file, so every reader allocates no more than the file holds.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "model/file_load.h"
#include "model/map_file.h"
#include "model/prots_file.h"
#include "model/ranks_header.h"
#include "model/set_files.h"
#include "model/weights_file.h"
#include "model_input.h"

using fuzzsupport::Check;

namespace {

bool SameBytes(const LoadedFile& file, const std::string& bytes, size_t n) {
    return file.size() == n && n <= bytes.size() &&
           (n == 0 || std::memcmp(file.data(), bytes.data(), n) == 0);
}

// A bounded read of needed bytes: the file's first bytes, no more than needed.
void CheckSetFile(const std::string& path, const std::string& bytes, uint64_t needed) {
    SetFile set;
    const Outcome read = ReadSetFile(path, needed, set);
    Check(read.ok(), "a set file that exists is not read", read.reason);
    const uint64_t held = std::min<uint64_t>(bytes.size(), needed);
    Check(SameBytes(set.file, bytes, size_t(held)), "a set file's bytes are not its first bytes");
    Check(set.Whole() == (bytes.size() >= needed), "a set file is whole when it is short, or not");
    Check(set.file.beyond == (bytes.size() > needed), "a set file says it holds more, or not");
    Check(set.file.sizeKnown && set.file.fileSize == bytes.size(), "a set file's size is wrong");
}

void CheckBandTable(const std::string& path, const std::string& bytes, uint64_t cells) {
    if (cells > (uint64_t{1} << 16)) return;
    std::vector<float> table(size_t(cells), 0.0f);
    int error = 0;
    uint64_t got = 0;
    const TableRead read = ReadBandTable(path, table.data(), cells, error, got);
    const bool whole = bytes.size() >= 4 * cells;
    Check(read == (whole ? TableRead::kRead : TableRead::kShort), "a band table reads wrongly");
    Check(whole || got == bytes.size(), "a short band table's size is not the file's");
    const size_t held = size_t(std::min<uint64_t>(bytes.size(), 4 * cells));
    Check(held == 0 || std::memcmp(table.data(), bytes.data(), held) == 0,
          "a band table's cells are not the file's bytes");
}

// A map of n entries against the count header rule stated plainly.
void CheckMap(const std::string& path, const std::string& bytes, int32_t n) {
    MapFile map;
    const Outcome read = ReadMap(path, n, map);
    Check(read.ok(), "a map that exists is not read", read.reason);
    const uint64_t expected = n > 0 ? uint64_t(n) : 0;
    Check(map.file.size() <= 4 + 4 * expected, "a map is read beyond its counted form");
    Check(map.hasWord == (bytes.size() >= 4), "a map's word is found wrongly");
    if (!map.hasWord) {
        Check(!ShortMap(path, map).ok(), "a map without a word is not refused");
        return;
    }
    const bool counted = fuzzsupport::WordAt(bytes, 0) == n;
    Check(map.counted == counted, "a map's form is not the count header rule's");
    const size_t first = counted ? 4 : 0;
    const uint64_t room = (bytes.size() - first) / 4;
    Check(map.present == std::min(room, expected), "a map holds the wrong number of entries");
    Check(map.Whole() == (room >= expected), "a map is whole when it is short, or not");
    std::vector<int32_t> entries;
    for (uint64_t j = 0; j < map.present; ++j) {
        const int32_t word = fuzzsupport::WordAt(bytes, first + 4 * size_t(j));
        Check(map.Entry(j) == int64_t{word} - (counted ? 1 : 0), "a map entry is not its word's");
        entries.push_back(static_cast<int32_t>(map.Entry(j)));
    }
    if (!map.Whole()) Check(!ShortMap(path, map).ok(), "a short map is not refused");
    // The writer counts its entries: a negative n, which no count rule lets through, has
    // none to count.
    if (counted && n >= 0 && map.Whole() && bytes.size() == 4 + 4 * expected) {
        Check(CountedMapBytes(entries) == bytes, "a counted map is not written back as it was");
    }
}

void ModelSet(const uint8_t* data, size_t size) {
    const fuzzsupport::ModelFiles files = fuzzsupport::SplitModelInput(data, size);
    const std::array<std::string, 8> paths = fuzzsupport::WriteModelFiles(files);
    RanksHeader header;
    const Outcome read = ReadRanksHeader(paths[0], header);
    if (!files[0]) {
        Check(read.status == kExitUnreadable, "a missing ranks file is not unreadable");
        return;
    }
    const std::string& ranks = *files[0];
    if (ranks.size() < kRanksBytes) {
        Check(read.status == kExitMalformed, "a short ranks header is not refused");
        return;
    }
    Check(read.ok(), "a whole ranks header is refused", read.reason);
    for (size_t w = 0; w < kRanksWords; ++w)
        Check(header.words[w] == fuzzsupport::WordAt(ranks, 4 * w),
              "a ranks header word is not the file's");
    const Counts c = header.counts();
    // The header written from the counts reads back to them.
    const std::string written = RanksHeaderBytes(c);
    Check(written.size() == kRanksBytes, "a written ranks header is not 100 bytes");
    const std::string again = fuzzsupport::Scratch("again.lci");
    fuzzsupport::WriteBytes(again, written);
    RanksHeader back;
    Check(ReadRanksHeader(again, back).ok(), "a written ranks header is refused");
    const Counts b = back.counts();
    Check(b.P == c.P && b.A == c.A && b.B == c.B && b.D == c.D && b.L == c.L,
          "a written ranks header reads back to other counts");
    if (!ValidateCounts(c).Any()) {
        Check(c.P == 0 || (c.B <= kMaxIndexBytes && c.D <= 2 * c.B - 1 && c.L >= 1),
              "counts that break the count rule pass it");
    }

    const uint64_t table = BandTableBytes(c);
    for (size_t k = 1; k <= 5; ++k) {
        if (!files[k] || k == 4) continue;
        const uint64_t needed = k <= 2 ? table : k == 3 ? IndexBytes(c) : PriorsBytes(c);
        CheckSetFile(paths[k], *files[k], needed);
        if (k <= 2) CheckBandTable(paths[k], *files[k], table / 4);
    }
    if (files[4]) CheckMap(paths[4], *files[4], c.P);
    if (files[6]) CheckMap(paths[6], *files[6], c.P);
    if (files[7]) CheckMap(paths[7], *files[7], c.A);
}

void Prots(const uint8_t* data, size_t size) {
    if (size < 2) return;
    // The last two bytes pick the range.
    const uint64_t first = data[size - 2] % 8;
    const uint64_t count = data[size - 1] == 255 ? UINT64_MAX : data[size - 1] % 16;
    const std::string bytes(reinterpret_cast<const char*>(data), size - 2);
    const std::string path = fuzzsupport::Scratch("in.prots");
    fuzzsupport::WriteBytes(path, bytes);

    ProtsFile strict;
    const Outcome strictRead = ReadProts(path, Strictness::kStrict, strict);
    const bool header = bytes.size() >= kProtsHeaderBytes;
    const int32_t P = header ? fuzzsupport::WordAt(bytes, 0) : -1,
                  D = header ? fuzzsupport::WordAt(bytes, 4) : -1;
    const bool sound = header && P >= 0 && D >= 0;
    const bool exact = sound && D <= kMaxDims &&
                       bytes.size() == kProtsHeaderBytes + uint64_t(P) * ProtsRecordBytes(D);
    Check(strictRead.ok() == exact, "strict prots reading is not the format's rule",
          strictRead.reason);
    if (exact) {
        FullSet set;
        Check(ReadFullSet(path, set).ok(), "a prots file read strictly is refused as a set");
        Check(ProtsBytes(set) == bytes, "a prots file is not written back as it was");
    } else if (!exact) {
        Check(strictRead.status == kExitMalformed, "a malformed prots file is not 7",
              std::to_string(strictRead.status));
    }

    ProtsFile lenient;
    const Outcome read = ReadProts(path, Strictness::kLenient, lenient, first, count);
    Check(read.ok() == sound, "lenient prots reading refuses a sound header, or takes another",
          read.reason);
    if (!sound) return;
    const uint64_t record = ProtsRecordBytes(D);
    const uint64_t held = (bytes.size() - kProtsHeaderBytes) / record;
    const uint64_t from = std::min<uint64_t>(first, uint64_t(P));
    const uint64_t end = count < uint64_t(P) - from ? from + count : uint64_t(P);
    const uint64_t have = std::min(held, end);
    Check(lenient.first == from, "lenient prots start elsewhere");
    Check(lenient.present == (have > from ? have - from : 0), "lenient prots hold a wrong count");
    Check(lenient.whole == (held >= end), "lenient prots are whole when short, or not");
    if (!lenient.whole) Check(!MissingRecords(path, lenient).ok(), "missing records not refused");
    for (uint64_t j = from; j < from + lenient.present; ++j) {
        const size_t at = size_t(kProtsHeaderBytes + j * record);
        for (int32_t d = 0; d < D; ++d) {
            Check(
                std::bit_cast<uint32_t>(lenient.Mean(j, d)) ==
                        std::bit_cast<uint32_t>(fuzzsupport::FloatAt(bytes, at + 4 * size_t(d))) &&
                    std::bit_cast<uint32_t>(lenient.Var(j, d)) ==
                        std::bit_cast<uint32_t>(
                            fuzzsupport::FloatAt(bytes, at + 4 * size_t(D + d))),
                "a lenient prots field is not the file's");
        }
        Check(std::bit_cast<uint32_t>(lenient.Prior(j)) ==
                  std::bit_cast<uint32_t>(fuzzsupport::FloatAt(bytes, at + 8 * size_t(D))),
              "a lenient prots prior is not the file's");
    }
}

void SelfCountedMap(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzzsupport::Scratch("self.map");
    fuzzsupport::WriteBytes(path, bytes);
    const uint64_t limit = 4096;
    MapFile map;
    const Outcome read = ReadSelfCountedMap(path, limit, map);
    const uint64_t words = bytes.size() / 4;
    if (bytes.size() > limit || words == 0) {
        Check(read.status == kExitMalformed, "a map too large or without a word is not refused");
        return;
    }
    Check(read.ok(), "a self-counted map is refused", read.reason);
    const int32_t firstWord = fuzzsupport::WordAt(bytes, 0);
    const bool counted = firstWord >= 0 && uint64_t(firstWord) == words - 1;
    Check(map.counted == counted, "a self-counted map's form is wrong");
    Check(map.present == (counted ? words - 1 : words), "a self-counted map's entries are wrong");
    std::vector<int32_t> entries;
    for (uint64_t j = 0; j < map.present; ++j) {
        const int32_t word = fuzzsupport::WordAt(bytes, (counted ? 4 : 0) + 4 * size_t(j));
        Check(map.Entry(j) == int64_t{word} - (counted ? 1 : 0), "a map entry is not its word's");
        entries.push_back(static_cast<int32_t>(map.Entry(j)));
    }
    if (counted && bytes.size() % 4 == 0)
        Check(CountedMapBytes(entries) == bytes, "a counted map is not written back as it was");
}

void CountedMap(const uint8_t* data, size_t size) {
    if (size < 4) return;
    // N from the first four bytes, kept near the file's words.
    uint32_t n = 0;
    std::memcpy(&n, data, 4);
    const int32_t entries = int32_t(n % (size / 2 + 8)) - 2;
    const std::string bytes(reinterpret_cast<const char*>(data) + 4, size - 4);
    const std::string path = fuzzsupport::Scratch("n.map");
    fuzzsupport::WriteBytes(path, bytes);
    CheckMap(path, bytes, entries);
}

void Weights(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const int32_t count = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string path = fuzzsupport::Scratch("quantize.weights");
    fuzzsupport::WriteBytes(path, bytes);
    std::vector<double> weights;
    const Outcome read = ReadWeights(path, count, weights);
    bool good = bytes.size() == 4 * size_t(count);
    for (size_t i = 0; good && i < size_t(count); ++i) {
        const float w = fuzzsupport::FloatAt(bytes, 4 * i);
        good = std::isfinite(w) && w > 0.0f;
    }
    Check(read.ok() == good, "a weights file is judged against its bytes", read.reason);
    if (!good) {
        Check(read.status == kExitMalformed, "a bad weights file is not refused as malformed");
        return;
    }
    Check(weights.size() == size_t(count), "the weights are not one a prototype");
    for (size_t i = 0; i < weights.size(); ++i) {
        Check(weights[i] == double(fuzzsupport::FloatAt(bytes, 4 * i)),
              "a weight is not the file's");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    switch (data[0] % 5) {
        case 0:
            ModelSet(data + 1, size - 1);
            break;
        case 1:
            Prots(data + 1, size - 1);
            break;
        case 2:
            SelfCountedMap(data + 1, size - 1);
            break;
        case 3:
            CountedMap(data + 1, size - 1);
            break;
        case 4:
            Weights(data + 1, size - 1);
            break;
    }
    return 0;
}
