#include "sphinx_params.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string_view>

#include "model/file_load.h"

namespace {

constexpr uint32_t kByteOrder = 0x11223344u;

uint32_t Swap(uint32_t word) {
    return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
}

std::string_view Trim(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return "";
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// How far the bytes held take a parse: to its end or to a fault; of a file's first bytes,
// also to where it needs more of them (kShort), or to the end of the data with bytes
// after it (kTrailing).
enum class Parse { kDone, kFault, kShort, kTrailing };

// The bytes of a file parsed: all of them (whole), or its first ones. A parse that runs
// out of the first bytes says how many from the start it needs (more); of the whole
// file, that is its fault.
struct Held {
    std::string_view bytes;
    bool whole;
    uint64_t* more;
    std::string* why;

    Parse Lacking(uint64_t need, std::string reason) const {
        if (whole) {
            *why = std::move(reason);
            return Parse::kFault;
        }
        *more = need;
        return Parse::kShort;
    }
    Parse Fault(std::string reason) const {
        *why = std::move(reason);
        return Parse::kFault;
    }
};

// The header's lines up to "endhdr"; sets the offset of the first byte after it. Of a
// file's first bytes, a header that does not end within them is refused: they are as
// many as a header is read for.
Parse ParseHeader(const Held& held, SphinxParams* params, size_t* after) {
    const std::string_view bytes = held.bytes;
    size_t at = 0;
    bool first = true;
    bool version = false;
    std::set<std::string, std::less<>> keys;
    for (;;) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos) {
            if (first) return held.Fault("not a Sphinx parameter file (no \"s3\" line)");
            return held.Fault(held.whole ? "the header has no \"endhdr\" line"
                                         : "the header has no \"endhdr\" line in its first " +
                                               std::to_string(bytes.size()) + " bytes");
        }
        const std::string_view line = Trim(bytes.substr(at, end - at));
        at = end + 1;
        if (first) {
            if (line != "s3") {
                return held.Fault("not a Sphinx parameter file (it does not begin with \"s3\")");
            }
            first = false;
            continue;
        }
        if (line == "endhdr") break;
        const size_t blank = line.find_first_of(" \t");
        const std::string key(line.substr(0, blank));
        const std::string value(blank == std::string_view::npos ? "" : Trim(line.substr(blank)));
        if (key.empty() || value.empty()) {
            return held.Fault("header line \"" + std::string(line) + "\" is not a key and a value");
        }
        if (!keys.insert(key).second) return held.Fault("header key \"" + key + "\" appears twice");
        if (key == "version") {
            if (value != "1.0") return held.Fault("version " + value + " where 1.0 is read");
            version = true;
        } else if (key == "chksum0") {
            if (value != "yes") return held.Fault("chksum0 " + value + " where yes is read");
            params->checksummed = true;
        }
    }
    if (!version) return held.Fault("the header has no version");
    params->header = std::string(bytes.substr(0, at));
    *after = at;
    return Parse::kDone;
}

// The words after the byte-order word, in native order, and the checksum of those read.
class Words {
  public:
    Words(std::string_view bytes, size_t at, bool swapped)
        : bytes_(bytes), at_(at), swapped_(swapped) {}
    size_t at() const { return at_; }
    size_t left() const { return (bytes_.size() - at_) / 4; }
    size_t leftBytes() const { return bytes_.size() - at_; }
    uint32_t Next() {
        uint32_t word;
        std::memcpy(&word, bytes_.data() + at_, 4);
        at_ += 4;
        word = swapped_ ? Swap(word) : word;
        sum_ = SphinxChecksum(&word, 1, sum_);
        return word;
    }
    // The checksum of the words read so far.
    uint32_t sum() const { return sum_; }

  private:
    std::string_view bytes_;
    size_t at_;
    bool swapped_;
    uint32_t sum_ = 0;
};

// a x b, held at limit when it would pass it.
uint64_t Times(uint64_t a, uint64_t b, uint64_t limit) {
    if (a != 0 && b > limit / a) return limit;
    return a * b > limit ? limit : a * b;
}

}  // namespace

int64_t SphinxParams::totalLength() const {
    int64_t sum = 0;
    for (int32_t s = 0; s < streams(); ++s) sum += length(s);
    return sum;
}

size_t SphinxParams::Offset(int32_t c, int32_t s, int32_t k) const {
    size_t before = 0;
    for (int32_t t = 0; t < s; ++t) before += size_t(length(t));
    return (size_t(c) * size_t(totalLength()) + before) * size_t(densities()) +
           size_t(k) * size_t(length(s));
}

uint32_t SphinxChecksum(const uint32_t* words, size_t n, uint32_t sum) {
    for (size_t i = 0; i < n; ++i) sum = ((sum << 20) | (sum >> 12)) + words[i];
    return sum;
}

namespace {

// The whole parse, of a whole file or of its first bytes: a fault found in them is the
// file's, and where they end before the data do, more says how many bytes the file
// needs from its start. Of the first bytes, a file that holds more than its data gives
// kTrailing; its values are not read.
Parse ParseParams(const Held& held, SphinxKind kind, SphinxParams* params) {
    *params = SphinxParams();
    const std::string_view bytes = held.bytes;
    size_t at = 0;
    if (const Parse header = ParseHeader(held, params, &at); header != Parse::kDone) return header;
    if (bytes.size() - at < 4)
        return held.Lacking(at + 4, "the file ends before its byte-order word");
    uint32_t order;
    std::memcpy(&order, bytes.data() + at, 4);
    if (order != kByteOrder && order != Swap(kByteOrder)) {
        char text[64];
        std::snprintf(text, sizeof text, "bad byte-order word 0x%08x", order);
        return held.Fault(text);
    }
    params->swapped = order != kByteOrder;
    Words words(bytes, at + 4, params->swapped);
    // The bytes from the start up to n more words.
    const auto upTo = [&](uint64_t n) { return uint64_t(words.at()) + 4 * n; };

    const char* names[] = {"codebooks", "streams", "densities"};
    if (kind == SphinxKind::kMixtureWeights) names[0] = "mixtures";
    for (const char* name : names) {
        if (words.left() < 1) {
            return held.Lacking(upTo(1), std::string("the file ends before its number of ") + name);
        }
        const int32_t value = static_cast<int32_t>(words.Next());
        if (value < 1) {
            return held.Fault(std::string("number of ") + name + " " + std::to_string(value) +
                              " is not positive");
        }
        params->shape.push_back(value);
    }
    // The number of values is an int32: a shape that asks for more is held just above it.
    constexpr uint64_t kBeyond = uint64_t{INT32_MAX} + 1;
    uint64_t expected = Times(params->shape[0], params->shape[2], kBeyond);
    if (kind == SphinxKind::kGaussians) {
        uint64_t lengths = 0;
        for (int32_t s = 0; s < params->streams(); ++s) {
            if (words.left() < 1) {
                // The lengths still to come and the number of values after them.
                return held.Lacking(
                    upTo(uint64_t(params->streams() - s) + 1),
                    "the file ends before the vector length of stream " + std::to_string(s));
            }
            const int32_t length = static_cast<int32_t>(words.Next());
            if (length < 1) {
                return held.Fault("vector length " + std::to_string(length) + " of stream " +
                                  std::to_string(s) + " is not positive");
            }
            params->shape.push_back(length);
            lengths += uint64_t(length);
        }
        expected = Times(expected, lengths, kBeyond);
    } else {
        expected = Times(expected, params->shape[1], kBeyond);
    }
    if (words.left() < 1) return held.Lacking(upTo(1), "the file ends before its number of values");
    const int32_t count = static_cast<int32_t>(words.Next());
    if (count < 0 || uint64_t(count) != expected) {
        return held.Fault(
            "number of values " + std::to_string(count) + " where the shape gives " +
            (expected == kBeyond ? "more than 2147483647" : std::to_string(expected)));
    }
    const uint64_t need = 4 * uint64_t(count) + (params->checksummed ? 4 : 0);
    if (words.leftBytes() < need) {
        return held.Lacking(words.at() + need,
                            "truncated: " + std::to_string(words.leftBytes()) + " bytes of values" +
                                (params->checksummed ? " and checksum" : "") + " where " +
                                std::to_string(need) + " are needed");
    }
    if (!held.whole) {
        *held.more = words.at() + need;
        return Parse::kTrailing;
    }
    if (words.leftBytes() > need) {
        return held.Fault(std::to_string(words.leftBytes() - need) +
                          " bytes after the end of the data");
    }
    params->values.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        params->values[size_t(i)] = std::bit_cast<float>(words.Next());
    if (params->checksummed) {
        const uint32_t sum = words.sum();
        const uint32_t stored = words.Next();
        if (sum != stored) {
            char text[96];
            std::snprintf(text, sizeof text, "checksum 0x%08x where the data give 0x%08x", stored,
                          sum);
            return held.Fault(text);
        }
    }
    return Parse::kDone;
}

}  // namespace

bool ParseSphinxParams(const std::string& bytes, SphinxKind kind, SphinxParams* params,
                       std::string* why) {
    uint64_t more = 0;
    return ParseParams(Held{bytes, true, &more, why}, kind, params) == Parse::kDone;
}

Outcome ReadSphinxParams(const std::string& path, SphinxKind kind, SphinxParams* params) {
    FileLoader input;
    if (Outcome opened = input.Open(path); !opened.ok()) return opened;
    // The header from a first read as long as a header may be, then as far as it says the
    // file goes (one byte more tells of bytes after the data), never past the limit.
    LoadedFile file;
    uint64_t limit = std::min(kSphinxHeaderLimit, kSphinxFileLimit);
    for (;;) {
        if (Outcome loaded = input.Load(limit, file); !loaded.ok()) return loaded;
        const std::string_view bytes(reinterpret_cast<const char*>(file.data()),
                                     size_t(file.size()));
        uint64_t more = 0;
        std::string why;
        switch (ParseParams(Held{bytes, !file.beyond, &more, &why}, kind, params)) {
            case Parse::kDone:
                return Succeeded();
            case Parse::kFault:
                return Failed(kExitMalformed, path, why);
            case Parse::kTrailing:
                // A regular file tells its size; another is not read past its data.
                return Failed(
                    kExitMalformed, path,
                    file.sizeKnown
                        ? std::to_string(file.fileSize - more) + " bytes after the end of the data"
                        : "bytes after the end of the data, in a file that is no "
                          "regular one");
            case Parse::kShort:
                if (limit >= kSphinxFileLimit) {
                    return Failed(kExitMalformed, path,
                                  "larger than " + std::to_string(kSphinxFileLimit) +
                                      " bytes, more than a parameter file is read");
                }
                limit = std::min(more, kSphinxFileLimit);
                break;
        }
    }
}

std::string SphinxParamsBytes(const SphinxParams& params) {
    std::vector<uint32_t> words;
    for (int32_t value : params.shape) words.push_back(static_cast<uint32_t>(value));
    words.push_back(static_cast<uint32_t>(params.values.size()));
    for (float value : params.values) words.push_back(std::bit_cast<uint32_t>(value));
    if (params.checksummed) words.push_back(SphinxChecksum(words.data(), words.size()));
    std::string out = params.header;
    const uint32_t order = params.swapped ? Swap(kByteOrder) : kByteOrder;
    out.append(reinterpret_cast<const char*>(&order), 4);
    for (uint32_t word : words) {
        const uint32_t put = params.swapped ? Swap(word) : word;
        out.append(reinterpret_cast<const char*>(&put), 4);
    }
    return out;
}
