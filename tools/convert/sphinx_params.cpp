/*
 * Turns the bytes of Sphinx parameter files, sendump files and binary mdef files into structs, and
 * a parameter struct back into bytes. Each format has one parser that works on a Held view, which
 * is either the whole file or only its first bytes. The Parse functions run that parser once over
 * a whole string. The Read functions go through ReadParsed, which loads a first stretch of the
 * file and loads more for as long as the parser answers kShort. A parser resets its output when it
 * starts, so a rerun over more bytes begins afresh, and it checks sizes against the bytes held
 * before it allocates for the data.
 */
#include "sphinx_params.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string_view>
#include <tuple>

#include "exact_math.h"
#include "model/file_load.h"

namespace {

// Read in native order, this word tells whether the file was written in the machine's byte order:
// it comes out as 0x11223344 if so and as 0x44332211 if not.
constexpr uint32_t kByteOrder = 0x11223344u;

// Its own inverse (0x11223344 gives 0x44332211 and back), so the same call serves reading and
// writing.
uint32_t Swap(uint32_t word) {
    return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
}

// Dropping "\r" lets a header with CRLF line ends parse like one with LF. Text of blanks alone
// returns early, so the second search has a character to find.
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
    // Only a view of the caller's buffer; a parser has to copy out whatever it keeps.
    std::string_view bytes;
    bool whole;
    // Set along with kShort, to the byte count needed, and with kTrailing, to the offset at which
    // the data end. Both are counted from the start of the file.
    uint64_t* more;
    std::string* why;

    // Lets one length check serve both kinds of parse: with the whole file the shortage is a fault
    // with this reason, with its first bytes it is a request for more and the reason is dropped.
    // The need must count from the file's start, not from the current position.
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
    // Every key is remembered, also those not interpreted below, so a repeat of any key is
    // refused.
    std::set<std::string, std::less<>> keys;
    for (;;) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos) {
            if (first) return held.Fault("not a Sphinx parameter file (no \"s3\" line)");
            // A missing end is a fault even when the file goes on, not a kShort, which keeps a
            // long file without "endhdr" from being loaded further and further.
            return held.Fault(held.whole ? "the header has no \"endhdr\" line"
                                         : "the header has no \"endhdr\" line in its first " +
                                               std::to_string(bytes.size()) + " bytes");
        }
        const std::string_view line = Trim(bytes.substr(at, end - at));
        // Moved past the newline before the line is judged, so that at "endhdr" it already marks
        // the first byte of the binary part.
        at = end + 1;
        if (first) {
            if (line != "s3") {
                return held.Fault("not a Sphinx parameter file (it does not begin with \"s3\")");
            }
            first = false;
            continue;
        }
        if (line == "endhdr") break;
        // The line is split at its first blank and the rest trimmed: "a  b c" gives key "a" and
        // value "b c". An empty line gives an empty key and is refused, as is a key that stands
        // alone.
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
            // Without a chksum0 line the flag keeps its reset state, and no checksum word is
            // expected after the values.
            params->checksummed = true;
        }
    }
    if (!version) return held.Fault("the header has no version");
    // Kept byte for byte, "endhdr" line included, because SphinxParamsBytes writes it back as it
    // stands.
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
    // Whole words only: 7 bytes left count as 1 word. Next does not check for itself, so callers
    // test this or leftBytes first.
    size_t left() const { return (bytes_.size() - at_) / 4; }
    size_t leftBytes() const { return bytes_.size() - at_; }
    uint32_t Next() {
        uint32_t word;
        // Copied rather than read through a pointer, as the words follow a text header of
        // arbitrary length and need not be aligned.
        std::memcpy(&word, bytes_.data() + at_, 4);
        at_ += 4;
        word = swapped_ ? Swap(word) : word;
        // Summed after the swap, so the checksum is that of the values and does not depend on the
        // byte order they are stored in.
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
    // Dividing first avoids a product that wraps around 64 bits. With limit 2147483648, 70000 x
    // 70000 gives the limit, since 70000 is more than 2147483648 / 70000 = 30678. Once at the
    // limit, a further factor of 1 or more leaves the result there.
    if (a != 0 && b > limit / a) return limit;
    return a * b > limit ? limit : a * b;
}

}  // namespace

int64_t SphinxParams::totalLength() const {
    int64_t sum = 0;
    for (int32_t s = 0; s < streams(); ++s) sum += length(s);
    return sum;
}

// The index in values of the first component of density k, stream s, codebook c. Values run by
// codebook, then stream, then density, then component. With lengths {2, 3} and 4 densities, (1, 1,
// 2) gives (1 x 5 + 2) x 4 + 2 x 3 = 34: 20 values of codebook 0, 8 of stream 0, 6 of two
// densities.
size_t SphinxParams::Offset(int32_t c, int32_t s, int32_t k) const {
    size_t before = 0;
    for (int32_t t = 0; t < s; ++t) before += size_t(length(t));
    return (size_t(c) * size_t(totalLength()) + before) * size_t(densities()) +
           size_t(k) * size_t(length(s));
}

// One entry more than there are streams, so that stream s spans starts[s] to starts[s + 1] and the
// last entry is the total: lengths {2, 3} give {0, 2, 5}.
std::vector<size_t> SphinxParams::StreamStarts() const {
    std::vector<size_t> starts(size_t(streams()) + 1, 0);
    for (int32_t s = 0; s < streams(); ++s)
        starts[size_t(s) + 1] = starts[size_t(s)] + size_t(length(s));
    return starts;
}

// Rotates the sum left by 20 bits and adds the next word, modulo 2^32. From 0, the words 1 and 2
// give 1 and then 0x00100000 + 2 = 0x00100002. Order matters, and passing the last result as sum
// continues a run, which is how Words sums one word at a time.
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
    // Starts behind the byte-order word, which therefore has no part in the checksum;
    // SphinxParamsBytes leaves it out too.
    Words words(bytes, at + 4, params->swapped);
    // The bytes from the start up to n more words.
    const auto upTo = [&](uint64_t n) { return uint64_t(words.at()) + 4 * n; };

    const char* names[] = {"codebooks", "streams", "densities"};
    // Both kinds begin with three counts in this order, so shape[0] is codebooks or mixtures,
    // shape[1] streams and shape[2] densities. Gaussians add one vector length per stream after
    // them.
    if (kind == SphinxKind::kMixtureWeights) names[0] = "mixtures";
    for (const char* name : names) {
        if (words.left() < 1) {
            return held.Lacking(upTo(1), std::string("the file ends before its number of ") + name);
        }
        // A word of 2^31 or more turns negative here and is refused with 0, so later casts to
        // unsigned types keep the value.
        const int32_t value = static_cast<int32_t>(words.Next());
        if (value < 1) {
            return held.Fault(std::string("number of ") + name + " " + std::to_string(value) +
                              " is not positive");
        }
        params->shape.push_back(value);
    }
    // The number of values is an int32: a shape that asks for more is held just above it.
    constexpr uint64_t kBeyond = uint64_t{INT32_MAX} + 1;
    // Codebooks x densities first, then times the summed vector lengths or, for mixture weights,
    // the streams. 50 codebooks of 8 densities with lengths 12 and 1 give 50 x 8 x 13 = 5200
    // values.
    uint64_t expected = Times(params->shape[0], params->shape[2], kBeyond);
    if (kind == SphinxKind::kGaussians) {
        uint64_t lengths = 0;
        for (int32_t s = 0; s < params->streams(); ++s) {
            // Tested for each stream, so a huge stream count runs out of bytes before shape can
            // grow beyond what the file holds.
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
    // A product held at kBeyond matches no int32, so a shape too large for the count is refused
    // here whatever count is stored.
    if (count < 0 || uint64_t(count) != expected) {
        return held.Fault(
            "number of values " + std::to_string(count) + " where the shape gives " +
            (expected == kBeyond ? "more than 2147483647" : std::to_string(expected)));
    }
    const uint64_t need = 4 * uint64_t(count) + (params->checksummed ? 4 : 0);
    // Checked before values is resized, so a large count that the bytes do not back up causes no
    // allocation.
    if (words.leftBytes() < need) {
        return held.Lacking(words.at() + need,
                            "truncated: " + std::to_string(words.leftBytes()) + " bytes of values" +
                                (params->checksummed ? " and checksum" : "") + " where " +
                                std::to_string(need) + " are needed");
    }
    // All the data are here, yet the view is not the whole file, so something must follow them.
    // The values are left unread because the file is refused anyway.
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
        // Must be taken before the stored word is read, since Next adds each word it reads to the
        // sum.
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

namespace {

// Reads path in one open through parse: the first bytes, as many as a header may take,
// then as far as parse says the file goes (one byte more tells of bytes after the data),
// never past the file limit.
Outcome ReadParsed(const std::string& path, const std::function<Parse(const Held&)>& parse) {
    FileLoader input;
    if (Outcome opened = input.Open(path); !opened.ok()) return opened;
    LoadedFile file;
    // The first load is only as long as a header may be, which is why the parsers can treat a
    // header that does not end within it as a fault.
    uint64_t limit = std::min(kSphinxHeaderLimit, kSphinxFileLimit);
    for (;;) {
        if (Outcome loaded = input.Load(limit, file); !loaded.ok()) return loaded;
        const std::string_view bytes(reinterpret_cast<const char*>(file.data()),
                                     size_t(file.size()));
        uint64_t more = 0;
        std::string why;
        // A file with nothing beyond the limit counts as whole, so a small file is settled on the
        // first turn.
        switch (parse(Held{bytes, !file.beyond, &more, &why})) {
            case Parse::kDone:
                return Succeeded();
            case Parse::kFault:
                return Failed(kExitMalformed, path, why);
            // Here more is the offset where the data end, so the file's size less that is the
            // number of surplus bytes.
            case Parse::kTrailing:
                // A regular file tells its size; another is not read past its data.
                return Failed(
                    kExitMalformed, path,
                    file.sizeKnown
                        ? std::to_string(file.fileSize - more) + " bytes after the end of the data"
                        : "bytes after the end of the data, in a file that is no "
                          "regular one");
            case Parse::kShort:
                // The parser wants more than has been loaded at the largest limit. Without this
                // test the loop would load the same bytes again without end.
                if (limit >= kSphinxFileLimit) {
                    return Failed(kExitMalformed, path,
                                  "larger than " + std::to_string(kSphinxFileLimit) +
                                      " bytes, more than a parameter file is read");
                }
                // A kShort asks for more bytes than the parser was given, so the limit rises on
                // each turn until the parse ends or the limit reaches its cap.
                limit = std::min(more, kSphinxFileLimit);
                break;
        }
    }
}

}  // namespace

Outcome ReadSphinxParams(const std::string& path, SphinxKind kind, SphinxParams* params) {
    return ReadParsed(path, [&](const Held& held) { return ParseParams(held, kind, params); });
}

// The inverse of ParseParams: header text, byte-order word, shape, number of values, values,
// checksum. The header is written unchanged, so it has to agree with checksummed and end with its
// "endhdr" line, as one taken from a parsed file does.
std::string SphinxParamsBytes(const SphinxParams& params) {
    std::vector<uint32_t> words;
    for (int32_t value : params.shape) words.push_back(static_cast<uint32_t>(value));
    words.push_back(static_cast<uint32_t>(params.values.size()));
    for (float value : params.values) words.push_back(std::bit_cast<uint32_t>(value));
    // Computed over native words before any swap, and over the same span the reader sums: the
    // shape, the number of values and the values.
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

namespace {

// A header value that is a whole decimal int32.
bool Int32Value(std::string_view text, int32_t* value) {
    // from_chars takes neither leading blanks nor a plus sign and reports a number out of range;
    // comparing the end refuses text such as "12x".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

Parse ParseDump(const Held& held, Sendump* dump) {
    *dump = Sendump();
    const std::string_view bytes = held.bytes;
    // Looks at swapped on each call, so words read after the byte order is settled come out right.
    // The caller makes sure that 4 bytes are there.
    const auto wordAt = [&](size_t at) {
        uint32_t word;
        std::memcpy(&word, bytes.data() + at, 4);
        return dump->swapped ? Swap(word) : word;
    };
    if (bytes.size() < 4) return held.Lacking(4, "the file ends before its first header string");
    // The byte order is the one in which the first length is one a header can hold.
    const uint32_t first = wordAt(0);
    // A length of 100 read in the wrong order is 0x64000000 = 1677721600; if that is past the
    // header limit, swapping brings back 100. The native order is kept wherever its reading fits,
    // without trying the other.
    if (first > kSphinxHeaderLimit) {
        if (Swap(first) > kSphinxHeaderLimit) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "not a sendump file (its first length 0x%08x is none in either byte "
                          "order)",
                          first);
            return held.Fault(text);
        }
        dump->swapped = true;
    }
    size_t at = 0;
    for (;;) {
        const size_t index = dump->strings.size();
        if (bytes.size() - at < 4) {
            return held.whole ? held.Fault("the header ends before its 0 length")
                              : held.Fault("the header does not end within its first " +
                                           std::to_string(bytes.size()) + " bytes");
        }
        const int32_t length = static_cast<int32_t>(wordAt(at));
        at += 4;
        // A length of 0 ends the strings. It is the only regular way out of this loop.
        if (length == 0) break;
        // The sign is tested first, as a negative length would become a huge unsigned number in
        // the comparison.
        if (length < 0 || uint64_t(length) > bytes.size() - at) {
            if (length < 0 || held.whole) {
                return held.Fault("header string " + std::to_string(index) + " has length " +
                                  std::to_string(length) + " where " +
                                  std::to_string(bytes.size() - at) + " bytes are left");
            }
            return held.Fault("the header does not end within its first " +
                              std::to_string(bytes.size()) + " bytes");
        }
        // The position moves on by the stored length, then NULs at the end are dropped from the
        // text, so terminators and padding are skipped but do not spoil the comparisons below.
        std::string_view text = bytes.substr(at, size_t(length));
        at += size_t(length);
        while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
        dump->strings.emplace_back(text);
    }

    // The header's words: "key value" strings outside the format's description; a key
    // read here given once.
    std::set<std::string, std::less<>> seen;
    // -1 means the header does not give the count, which turns off the comparison with the binary
    // numbers further down.
    int32_t mixtures = -1, models = -1;
    bool description = false;
    for (const std::string& line : dump->strings) {
        // The format's description, between its BEGIN and END lines, is text only.
        if (line == "BEGIN FILE FORMAT DESCRIPTION" || line == "END FILE FORMAT DESCRIPTION") {
            description = line[0] == 'B';
            continue;
        }
        if (description) continue;
        // A string without a blank is free text, such as a title, and is passed over instead of
        // refused.
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::string key = line.substr(0, blank);
        const std::string_view value = std::string_view(line).substr(blank + 1);
        // Points at where a count goes; logbase and mixw_shift have no count and are only
        // compared, as text. Other keys are skipped, so they may repeat.
        int32_t* number = key == "feature_count"   ? &dump->streams
                          : key == "cluster_count" ? &dump->clusterCount
                          : key == "mixture_count" ? &mixtures
                          : key == "model_count"   ? &models
                                                   : nullptr;
        if (number == nullptr && key != "logbase" && key != "mixw_shift") continue;
        if (!seen.insert(key).second) return held.Fault("header key \"" + key + "\" appears twice");
        if (key == "logbase" && value != "1.0001")
            return held.Fault("logbase " + std::string(value) + " where 1.0001 is read");
        if (key == "mixw_shift" && value != "10")
            return held.Fault("mixw_shift " + std::string(value) + " where 10 is read");
        if (number == nullptr) continue;
        if (!Int32Value(value, number) || *number < 0 || (key == "feature_count" && *number < 1)) {
            return held.Fault("header string \"" + line + "\" does not give a " +
                              (key == "feature_count" ? "positive" : "non-negative") + " count");
        }
    }
    // Both keys are required because a missing one could not be told from a default value;
    // cluster_count decides how the rest is laid out.
    if (!seen.contains("feature_count")) return held.Fault("the header has no feature_count");
    if (!seen.contains("cluster_count")) return held.Fault("the header has no cluster_count");
    // With clusters the parse stops at the header and succeeds: densities, senones and data are
    // not read, and bytes that follow are not checked. Callers have to look at packed before using
    // the weights.
    if (dump->clusterCount != 0) {
        dump->packed = true;
        return Parse::kDone;
    }

    if (bytes.size() - at < 8)
        return held.Lacking(at + 8, "the file ends before its numbers of densities and senones");
    dump->densities = static_cast<int32_t>(wordAt(at));
    dump->senones = static_cast<int32_t>(wordAt(at + 4));
    at += 8;
    for (const auto& [name, value, header] : {std::tuple{"densities", dump->densities, mixtures},
                                              std::tuple{"senones", dump->senones, models}}) {
        if (value < 1) {
            return held.Fault(std::string("number of ") + name + " " + std::to_string(value) +
                              " is not positive");
        }
        // mixture_count must equal the number of densities and model_count the number of senones,
        // where the header has them.
        if (header >= 0 && header != value) {
            return held.Fault(std::string("number of ") + name + " " + std::to_string(value) +
                              " where the header gives " + std::to_string(header));
        }
    }
    // One more than can be read, so a product held there stays out of reach of any load and the
    // message can say "more than".
    const uint64_t beyond = kSphinxFileLimit + 1;
    // One byte per weight: 4 streams x 128 densities x 6000 senones need 3072000 bytes.
    const uint64_t need = Times(Times(uint64_t(dump->streams), uint64_t(dump->densities), beyond),
                                uint64_t(dump->senones), beyond);
    const size_t left = bytes.size() - at;
    if (left < need) {
        return held.Lacking(at + need,
                            "truncated: " + std::to_string(left) + " bytes of weights where " +
                                std::to_string(dump->streams) + " streams x " +
                                std::to_string(dump->densities) + " densities x " +
                                std::to_string(dump->senones) + " senones need " +
                                (need == beyond ? "more than " + std::to_string(kSphinxFileLimit)
                                                : std::to_string(need)));
    }
    if (!held.whole) {
        *held.more = at + need;
        return Parse::kTrailing;
    }
    if (left > need)
        return held.Fault(std::to_string(left - need) + " bytes after the end of the data");
    dump->data.assign(bytes.begin() + std::ptrdiff_t(at), bytes.end());
    return Parse::kDone;
}

}  // namespace

// 1.0001 and 1024 = 2^10 are the logbase and mixw_shift that ParseDump insists on. The byte is a
// negated, scaled logarithm: 0 gives 1, 1 gives about 0.9027, and 255 about 4.6e-12, so no byte
// gives a weight of 0.
float Sendump::Weight(uint8_t byte) {
    return static_cast<float>(exact_math::Pow(1.0001, -1024.0 * double(byte)));
}

// Reorders the weights from stream, density, senone to senone, stream, density, the layout of a
// mixture weights file. With 2 streams, 4 densities and 3 senones, the weight of stream 1, density
// 2, senone 0 moves from data[(1 x 4 + 2) x 3 + 0] = data[18] to values[(0 x 2 + 1) x 4 + 2] =
// values[6]. The weights are not normalized here.
SphinxParams Sendump::MixtureWeights() const {
    SphinxParams mixw;
    mixw.shape = {senones, streams, densities};
    float weight[256];
    // A byte has only 256 values, so the power is worked out once for each and not once per
    // weight.
    for (int b = 0; b < 256; ++b) weight[b] = Weight(uint8_t(b));
    mixw.values.resize(data.size());
    const size_t n = size_t(senones), d = size_t(densities), s = size_t(streams);
    for (size_t t = 0; t < s; ++t)
        for (size_t k = 0; k < d; ++k)
            for (size_t m = 0; m < n; ++m)
                mixw.values[(m * s + t) * d + k] = weight[data[(t * d + k) * n + m]];
    return mixw;
}

bool ParseSendump(const std::string& bytes, Sendump* dump, std::string* why) {
    uint64_t more = 0;
    return ParseDump(Held{bytes, true, &more, why}, dump) == Parse::kDone;
}

Outcome ReadSendump(const std::string& path, Sendump* dump) {
    return ReadParsed(path, [&](const Held& held) { return ParseDump(held, dump); });
}

namespace {

constexpr uint32_t kMdefMagic = 0x46444D42u;  // "BMDF" in little-endian order

// The least of a and b.
uint64_t Least(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

// Reads counts, names, context tree, phone table and senone sequences in file order, then finds
// each senone's base phone in two passes: phones mark the sequences they use, and sequences pass
// that mark to their senones.
Parse ParseMdefBytes(const Held& held, Mdef* mdef) {
    *mdef = Mdef();
    const std::string_view bytes = held.bytes;
    const uint64_t size = bytes.size();
    const auto wordAt = [&](uint64_t at) {
        uint32_t word;
        std::memcpy(&word, bytes.data() + at, 4);
        return static_cast<int32_t>(mdef->swapped ? Swap(word) : word);
    };
    if (size < 4) return held.Lacking(4, "the file ends before its first word");
    uint32_t magic;
    std::memcpy(&magic, bytes.data(), 4);
    if (magic != kMdefMagic && magic != Swap(kMdefMagic)) {
        // The text form is recognized but not read: the parse succeeds with only text set, and the
        // caller decides what to do with it.
        if (bytes.substr(0, 3) == "0.3" && (bytes[3] == '\n' || bytes[3] == '\r')) {
            mdef->text = true;
            return Parse::kDone;
        }
        return held.Fault(
            "not an mdef (it begins with neither \"BMDF\" nor the text form's \"0.3\" line)");
    }
    mdef->swapped = magic != kMdefMagic;
    if (size < 12)
        return held.Lacking(12, "the file ends before its format version and description");
    if (const int32_t version = wordAt(4); version != 1)
        return held.Fault("format version " + std::to_string(version) + " where 1 is read");
    const int32_t described = wordAt(8);
    if (described < 0) {
        return held.Fault("format description of length " + std::to_string(described));
    }
    // Offsets are 64-bit, so a description length near 2^31 cannot wrap them.
    uint64_t at = 12 + uint64_t(described);
    if (size < at + 40) {
        return held.Lacking(at + 40, "the file ends before its counts (" + std::to_string(at + 40) +
                                         " bytes with them, " + std::to_string(size) + " there)");
    }
    static constexpr const char* kCounts[] = {"n_ciphone", "n_phone", "n_emit_state", "n_ci_sen",
                                              "n_sen",     "n_tmat",  "n_sseq",       "n_ctx",
                                              "n_cd_tree", "sil"};
    int32_t counts[10];
    for (int i = 0; i < 10; ++i) {
        counts[i] = wordAt(at + 4 * uint64_t(i));
        if (counts[i] < 0) {
            return held.Fault(std::string(kCounts[i]) + " " + std::to_string(counts[i]) +
                              " is negative");
        }
    }
    at += 40;
    const int32_t ciphones = counts[0], phones = counts[1], emit = counts[2], senones = counts[4],
                  sequences = counts[6], nodes = counts[8];
    if (ciphones < 1) return held.Fault("n_ciphone 0 is not positive");
    if (senones < 1) return held.Fault("n_sen 0 is not positive");
    // The base phones are the first n_ciphone entries of the phone table, so the table cannot be
    // shorter than that.
    if (phones < ciphones) {
        return held.Fault("n_phone " + std::to_string(phones) + " is fewer than n_ciphone " +
                          std::to_string(ciphones));
    }
    mdef->basePhones = ciphones;
    mdef->phones = phones;
    mdef->emitStates = emit;
    mdef->senones = senones;
    mdef->sequences = sequences;
    // Here too the parse succeeds early, without names or senoneBase. It has to come before the
    // senone sequences, where ids are divided by emit to find their sequence.
    if (emit == 0) {
        mdef->mixedLengths = true;
        return Parse::kDone;
    }
    const uint64_t ids = uint64_t(sequences) * uint64_t(emit);
    // Since every id takes 2 bytes of the file, this ties the size of senoneBase to data that must
    // really be there.
    if (uint64_t(senones) > ids) {
        return held.Fault("n_sen " + std::to_string(senones) + " is more than the " +
                          std::to_string(ids) + " senone ids of n_sseq " +
                          std::to_string(sequences) + " x n_emit_state " + std::to_string(emit));
    }
    // What follows the names, and the least the file holds: a name takes a byte at least.
    const uint64_t beyond = kSphinxFileLimit + 1;
    const uint64_t tree = Times(8, uint64_t(nodes), beyond);
    const uint64_t table = Times(12, uint64_t(phones), beyond);
    const uint64_t idBytes = Times(2, ids, beyond);
    // The 4 is the word that states the number of ids. Padding after the names is left out, as a
    // least size may be too small but not too large.
    const uint64_t least = Least(at + uint64_t(ciphones) + tree + table + 4 + idBytes, beyond);
    // Asks at once for the least the file can hold, which saves a load per section. The reason is
    // empty because Lacking uses it only for a whole file.
    if (!held.whole && size < least) return held.Lacking(least, "");

    const uint64_t namesAt = at;
    for (int32_t p = 0; p < ciphones; ++p) {
        const size_t end = at < size ? bytes.find('\0', size_t(at)) : std::string_view::npos;
        if (end == std::string_view::npos) {
            // The names' total length is stored nowhere, so the request at least doubles the bytes
            // held and long names are reached in few loads.
            return held.Lacking(Least(std::max(least, 2 * size), beyond),
                                "the file ends within the name of base phone " + std::to_string(p));
        }
        at = end + 1;
    }
    const uint64_t namesEnd = at;
    // The tree starts at the next multiple of 4 from the file's start: names that end at 101 put
    // it at 104, names that end at 104 leave it there.
    at = (at + 3) & ~uint64_t{3};
    const auto section = [&](uint64_t length, const char* what) {
        // The padding may carry at past the end of the bytes, hence the guard that reports 0 bytes
        // left instead of a wrapped difference.
        return held.Lacking(Least(at + length, beyond),
                            "truncated: " + std::to_string(size > at ? size - at : 0) +
                                " bytes left at " + what + ", which take " +
                                (length >= beyond ? "more than " + std::to_string(kSphinxFileLimit)
                                                  : std::to_string(length)));
    };
    if (size < at + tree) return section(tree, "the context tree");
    at += tree;
    const uint64_t tableAt = at;
    if (size < at + table) return section(table, "the phones");
    at += table;
    if (size < at + 4) return section(4, "the number of senone ids");
    // A negative number turns into a huge unsigned one and cannot equal ids, so it needs no test
    // of its own.
    if (const int32_t stated = wordAt(at); uint64_t(stated) != ids) {
        return held.Fault(std::to_string(stated) +
                          " senone ids where n_sseq x n_emit_state gives " + std::to_string(ids));
    }
    at += 4;
    const uint64_t idsAt = at;
    if (size < at + idBytes) return section(idBytes, "the senone sequences");
    at += idBytes;
    if (!held.whole) {
        *held.more = at;
        return Parse::kTrailing;
    }
    if (size > at)
        return held.Fault(std::to_string(size - at) + " bytes after the end of the data");

    // Includes the NUL after each name but not the padding; BasePhone relies on those NULs.
    mdef->names.assign(bytes.substr(size_t(namesAt), size_t(namesEnd - namesAt)));
    // Merges one more base phone into a mark: kNoPhone changes nothing, an equal phone keeps the
    // mark, a different one makes it kSeveralPhones, and that stays. Phones 3, 3, 5 give 3, 3,
    // kSeveralPhones.
    const auto join = [](int32_t held, int32_t base) {
        if (held == Mdef::kNoPhone || held == base) return base;
        return base == Mdef::kNoPhone ? held : Mdef::kSeveralPhones;
    };
    // Each sequence's base phone, from the phones that use it.
    std::vector<int32_t> sequenceBase(size_t(sequences), Mdef::kNoPhone);
    for (int32_t p = 0; p < phones; ++p) {
        const uint64_t entry = tableAt + 12 * uint64_t(p);
        const int32_t sequence = wordAt(entry);
        if (sequence < 0 || sequence >= sequences) {
            return held.Fault("phone " + std::to_string(p) + " has senone sequence " +
                              std::to_string(sequence) + ", where n_sseq is " +
                              std::to_string(sequences));
        }
        // A base phone is its own base; for any other phone it is byte 9 of the 12-byte entry, a
        // single byte that needs no swap.
        const int32_t base = p < ciphones ? p : int32_t(uint8_t(bytes[size_t(entry + 9)]));
        if (base >= ciphones) {
            return held.Fault("phone " + std::to_string(p) + " has base phone " +
                              std::to_string(base) + ", where n_ciphone is " +
                              std::to_string(ciphones));
        }
        sequenceBase[size_t(sequence)] = join(sequenceBase[size_t(sequence)], base);
    }
    mdef->senoneBase.assign(size_t(senones), Mdef::kNoPhone);
    for (uint64_t i = 0; i < ids; ++i) {
        uint16_t word;
        std::memcpy(&word, bytes.data() + idsAt + 2 * i, 2);
        if (mdef->swapped) word = uint16_t((word >> 8) | (word << 8));
        // Ids are signed 16-bit: a stored 40000 reads as -25536 and is refused below.
        const int32_t senone = static_cast<int16_t>(word);
        if (senone < 0 || senone >= senones) {
            return held.Fault("senone sequence " + std::to_string(i / uint64_t(emit)) +
                              " holds senone " + std::to_string(senone) + ", where n_sen is " +
                              std::to_string(senones));
        }
        int32_t& base = mdef->senoneBase[size_t(senone)];
        // Each sequence is emit ids in a row, so with 3 states id 7 belongs to sequence 2. A
        // senone in no sequence, or only in sequences that no phone uses, keeps kNoPhone; one
        // shared by different base phones ends as kSeveralPhones.
        base = join(base, sequenceBase[size_t(i / uint64_t(emit))]);
    }
    return Parse::kDone;
}

}  // namespace

// Steps over p NULs to the name: in "AA", NUL, "AE", NUL, phone 1 starts at 3 and is 2 long. p
// must lie from 0 to basePhones - 1 in an mdef whose names were read. The view points into names
// and is good only while that string is unchanged.
std::string_view Mdef::BasePhone(int32_t p) const {
    size_t at = 0;
    for (int32_t q = 0; q < p; ++q) at = names.find('\0', at) + 1;
    return std::string_view(names).substr(at, names.find('\0', at) - at);
}

bool ParseMdef(const std::string& bytes, Mdef* mdef, std::string* why) {
    uint64_t more = 0;
    return ParseMdefBytes(Held{bytes, true, &more, why}, mdef) == Parse::kDone;
}

// Success does not mean that senoneBase is filled: an mdef in text form, or one with mixedLengths
// set, succeeds as well, so those flags have to be checked first.
Outcome ReadMdef(const std::string& path, Mdef* mdef) {
    return ReadParsed(path, [&](const Held& held) { return ParseMdefBytes(held, mdef); });
}
