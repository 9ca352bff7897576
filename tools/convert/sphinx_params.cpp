/*
 * Reads and writes Sphinx parameter files: a text header, a byte-order word, then 32-bit words for
 * the shape, the number of values, the values and, where the header asks for it, a checksum.
 * ParseHeader finds where the text ends, Words walks the binary part from there in native order,
 * and ParseSphinxParams checks that the bytes are there before it takes them. What it keeps in
 * SphinxParams is what SphinxParamsBytes needs to lay out the same form again, with the checksum
 * computed afresh.
 */
#include "sphinx_params.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <set>

#include "model/file_load.h"

namespace {

constexpr uint32_t kByteOrder = 0x11223344u;

// Reverses the four bytes and is its own inverse: 0x11223344 becomes 0x44332211 and back, so one
// function serves reading and writing.
uint32_t Swap(uint32_t word) {
    return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
}

std::string Trim(const std::string& text) {
    // The carriage return counts as blank, so header lines ending in CR LF read the same.
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The header's lines up to "endhdr"; sets the offset of the first byte after it.
bool ParseHeader(const std::string& bytes, SphinxParams* params, size_t* after, std::string* why) {
    size_t at = 0;
    bool first = true;
    bool version = false;
    std::set<std::string> keys;
    for (;;) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string::npos) {
            *why = first ? "not a Sphinx parameter file (no \"s3\" line)"
                         : "the header has no \"endhdr\" line";
            return false;
        }
        const std::string line = Trim(bytes.substr(at, end - at));
        at = end + 1;
        if (first) {
            if (line != "s3") {
                *why = "not a Sphinx parameter file (it does not begin with \"s3\")";
                return false;
            }
            first = false;
            continue;
        }
        if (line == "endhdr") break;
        const size_t blank = line.find_first_of(" \t");
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? "" : Trim(line.substr(blank));
        // A blank line before "endhdr" is refused here too, as its key is empty.
        if (key.empty() || value.empty()) {
            *why = "header line \"" + line + "\" is not a key and a value";
            return false;
        }
        if (!keys.insert(key).second) {
            *why = "header key \"" + key + "\" appears twice";
            return false;
        }
        // Other keys are passed over and survive only in the kept header text.
        if (key == "version") {
            if (value != "1.0") {
                *why = "version " + value + " where 1.0 is read";
                return false;
            }
            version = true;
        } else if (key == "chksum0") {
            if (value != "yes") {
                *why = "chksum0 " + value + " where yes is read";
                return false;
            }
            params->checksummed = true;
        }
    }
    if (!version) {
        *why = "the header has no version";
        return false;
    }
    // Kept byte for byte, "endhdr" line included, as SphinxParamsBytes writes it back unchanged.
    params->header = bytes.substr(0, at);
    *after = at;
    return true;
}

// A cursor over the binary part. It keeps a reference, so the bytes must outlive it, and Next does
// not check for the end: callers test left or leftBytes first.
class Words {
  public:
    Words(const std::string& bytes, size_t at, bool swapped)
        : bytes_(bytes), at_(at), swapped_(swapped) {}
    size_t left() const { return (bytes_.size() - at_) / 4; }
    size_t leftBytes() const { return bytes_.size() - at_; }
    uint32_t Next() {
        uint32_t word;
        std::memcpy(&word, bytes_.data() + at_, 4);
        at_ += 4;
        word = swapped_ ? Swap(word) : word;
        // Kept after swapping, so the checksum is the same for either byte order.
        read_.push_back(word);
        return word;
    }
    // The words read so far, in native order, for the checksum.
    const std::vector<uint32_t>& read() const { return read_; }

  private:
    const std::string& bytes_;
    size_t at_;
    bool swapped_;
    std::vector<uint32_t> read_;
};

// a x b, held at limit when it would pass it.
uint64_t Times(uint64_t a, uint64_t b, uint64_t limit) {
    // Dividing first avoids a product that wraps: with limit 10, 3 x 4 is caught by 4 > 10 / 3 = 3
    // and gives 10, while 3 x 3 gives 9.
    if (a != 0 && b > limit / a) return limit;
    return a * b > limit ? limit : a * b;
}

}  // namespace

int64_t SphinxParams::totalLength() const {
    int64_t sum = 0;
    for (int32_t s = 0; s < streams(); ++s) sum += length(s);
    return sum;
}

// Values lie by codebook, then stream, then density. With stream lengths 2 and 3 and 4 densities,
// codebook 1, stream 1, density 2 starts at (1 x 5 + 2) x 4 + 2 x 3 = 34.
size_t SphinxParams::Offset(int32_t c, int32_t s, int32_t k) const {
    size_t before = 0;
    for (int32_t t = 0; t < s; ++t) before += size_t(length(t));
    return (size_t(c) * size_t(totalLength()) + before) * size_t(densities()) +
           size_t(k) * size_t(length(s));
}

uint32_t SphinxChecksum(const uint32_t* words, size_t n, uint32_t sum) {
    // Rotates the sum left by 20 bits, then adds the word modulo 2^32, so the order of the words
    // counts: from sum 1, a word 5 gives 0x100000 + 5 = 0x100005.
    for (size_t i = 0; i < n; ++i) sum = ((sum << 20) | (sum >> 12)) + words[i];
    return sum;
}

bool ParseSphinxParams(const std::string& bytes, SphinxKind kind, SphinxParams* params,
                       std::string* why) {
    *params = SphinxParams();
    size_t at = 0;
    if (!ParseHeader(bytes, params, &at, why)) return false;
    if (bytes.size() - at < 4) {
        *why = "the file ends before its byte-order word";
        return false;
    }
    uint32_t order;
    std::memcpy(&order, bytes.data() + at, 4);
    if (order != kByteOrder && order != Swap(kByteOrder)) {
        char text[64];
        std::snprintf(text, sizeof text, "bad byte-order word 0x%08x", order);
        *why = text;
        return false;
    }
    params->swapped = order != kByteOrder;
    Words words(bytes, at + 4, params->swapped);

    const char* names[] = {"codebooks", "streams", "densities"};
    if (kind == SphinxKind::kMixtureWeights) names[0] = "mixtures";
    for (const char* name : names) {
        if (words.left() < 1) {
            *why = std::string("the file ends before its number of ") + name;
            return false;
        }
        const int32_t value = static_cast<int32_t>(words.Next());
        // A word above INT32_MAX turns negative in the cast and is refused here as well.
        if (value < 1) {
            *why =
                std::string("number of ") + name + " " + std::to_string(value) + " is not positive";
            return false;
        }
        params->shape.push_back(value);
    }
    // The number of values is an int32: a shape that asks for more is held just above it.
    constexpr uint64_t kBeyond = uint64_t{INT32_MAX} + 1;
    // The product stays at kBeyond once it gets there, as the later factors are at least 1. 65536
    // codebooks x 65536 densities give 2147483648, which no int32 count can equal, so the shape is
    // refused below.
    uint64_t expected = Times(params->shape[0], params->shape[2], kBeyond);
    if (kind == SphinxKind::kGaussians) {
        uint64_t lengths = 0;
        for (int32_t s = 0; s < params->streams(); ++s) {
            if (words.left() < 1) {
                *why = "the file ends before the vector length of stream " + std::to_string(s);
                return false;
            }
            const int32_t length = static_cast<int32_t>(words.Next());
            if (length < 1) {
                *why = "vector length " + std::to_string(length) + " of stream " +
                       std::to_string(s) + " is not positive";
                return false;
            }
            params->shape.push_back(length);
            lengths += uint64_t(length);
        }
        expected = Times(expected, lengths, kBeyond);
    } else {
        expected = Times(expected, params->shape[1], kBeyond);
    }
    if (words.left() < 1) {
        *why = "the file ends before its number of values";
        return false;
    }
    const int32_t count = static_cast<int32_t>(words.Next());
    if (count < 0 || uint64_t(count) != expected) {
        *why = "number of values " + std::to_string(count) + " where the shape gives " +
               (expected == kBeyond ? "more than 2147483647" : std::to_string(expected));
        return false;
    }
    // For 10 values and a checksum this is 44 bytes. Requiring exactly that many before the resize
    // keeps a large count in a short file from allocating memory for values that are not there.
    const uint64_t need = 4 * uint64_t(count) + (params->checksummed ? 4 : 0);
    if (words.leftBytes() < need) {
        *why = "truncated: " + std::to_string(words.leftBytes()) + " bytes of values" +
               (params->checksummed ? " and checksum" : "") + " where " + std::to_string(need) +
               " are needed";
        return false;
    }
    if (words.leftBytes() > need) {
        *why = std::to_string(words.leftBytes() - need) + " bytes after the end of the data";
        return false;
    }
    params->values.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        params->values[size_t(i)] = std::bit_cast<float>(words.Next());
    if (params->checksummed) {
        // Must come before the next call of Next, which would add the stored checksum to the words
        // summed. The sum covers shape, count and values, not the byte-order word.
        const uint32_t sum = SphinxChecksum(words.read().data(), words.read().size());
        const uint32_t stored = words.Next();
        if (sum != stored) {
            char text[96];
            std::snprintf(text, sizeof text, "checksum 0x%08x where the data give 0x%08x", stored,
                          sum);
            *why = text;
            return false;
        }
    }
    return true;
}

Outcome ReadSphinxParams(const std::string& path, SphinxKind kind, SphinxParams* params) {
    LoadedFile file;
    if (Outcome loaded = LoadFile(path, kSphinxFileLimit, file); !loaded.ok()) return loaded;
    if (file.beyond) {
        return Failed(kExitMalformed, path,
                      "larger than " + std::to_string(kSphinxFileLimit) +
                          " bytes, more than a parameter file is read");
    }
    const std::string bytes(file.bytes.begin(), file.bytes.end());
    file.bytes = {};
    std::string why;
    if (!ParseSphinxParams(bytes, kind, params, &why)) return Failed(kExitMalformed, path, why);
    return Succeeded();
}

std::string SphinxParamsBytes(const SphinxParams& params) {
    std::vector<uint32_t> words;
    for (int32_t value : params.shape) words.push_back(static_cast<uint32_t>(value));
    words.push_back(static_cast<uint32_t>(params.values.size()));
    for (float value : params.values) words.push_back(std::bit_cast<uint32_t>(value));
    // Computed over native words before any swap, as the parser does, and over what words holds
    // before the checksum itself is appended.
    if (params.checksummed) words.push_back(SphinxChecksum(words.data(), words.size()));
    std::string out = params.header;
    // The byte-order word is swapped along with the rest, which is how a reader tells the order.
    const uint32_t order = params.swapped ? Swap(kByteOrder) : kByteOrder;
    out.append(reinterpret_cast<const char*>(&order), 4);
    for (uint32_t word : words) {
        const uint32_t put = params.swapped ? Swap(word) : word;
        out.append(reinterpret_cast<const char*>(&put), 4);
    }
    return out;
}
