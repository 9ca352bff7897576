// The Sphinx parameter file parser (ParseSphinxParams) over arbitrary bytes, of either
// kind. The first byte picks the kind (bit 0), the way the rest is used (bit 1) and
// whether a mutated file's checksum is mended first (bit 2):
//   - as a file: a file the parser accepts is written back (SphinxParamsBytes) byte for
//     byte as it was, and in the other byte order it reads again to the same header,
//     shape and value bits. A checksummed file it accepts is refused once any byte from
//     its byte-order word on is changed: the checksum covers every word after that one.
//   - as the makings of a file: a header (with or without "chksum0 yes", extra header
//     lines from the input), a byte order, a small shape and the values' bits; the file
//     the writer makes of them is accepted and reads back to the same.
// With bit 3 set, the rest is a sendump file (ParseSendump): one it accepts holds a byte
// per stream, density and senone, decoded to weights in (0, 1], and is refused once cut
// by a byte or given one more; the same file in the other byte order reads the same.
// A refused file always says why.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "sphinx_bytes.h"
#include "sphinx_params.h"

using fuzzsupport::Check;

namespace {

bool SameParams(const SphinxParams& a, const SphinxParams& b) {
    if (a.header != b.header || a.swapped != b.swapped || a.checksummed != b.checksummed ||
        a.shape != b.shape || a.values.size() != b.values.size()) {
        return false;
    }
    for (size_t i = 0; i < a.values.size(); ++i) {
        if (std::bit_cast<uint32_t>(a.values[i]) != std::bit_cast<uint32_t>(b.values[i]))
            return false;
    }
    return true;
}

// The shape's number of values: 0 when the shape is not one the kind has.
uint64_t ShapeValues(const SphinxParams& p, SphinxKind kind) {
    if (p.shape.size() < 3) return 0;
    uint64_t n = uint64_t(p.shape[0]) * uint64_t(p.shape[2]);
    if (kind == SphinxKind::kMixtureWeights)
        return p.shape.size() == 3 ? n * uint64_t(p.shape[1]) : 0;
    if (p.shape.size() != 3 + size_t(p.shape[1])) return 0;
    return n * uint64_t(p.totalLength());
}

// What every accepted file must satisfy; bytes is the file it came from.
void CheckAccepted(const std::string& bytes, SphinxKind kind, const SphinxParams& params) {
    Check(ShapeValues(params, kind) == params.values.size(), "the values do not fill the shape");
    Check(SphinxParamsBytes(params) == bytes, "an accepted file is not written back as it was");

    // The other byte order reads back to the same values.
    SphinxParams turned = params;
    turned.swapped = !turned.swapped;
    const std::string other = SphinxParamsBytes(turned);
    SphinxParams again;
    std::string why;
    Check(ParseSphinxParams(other, kind, &again, &why),
          "a file written in the other byte order is refused", why);
    Check(SameParams(again, turned), "the other byte order reads back to other values");
}

void AsFile(const std::string& input, SphinxKind kind, bool mend) {
    std::string bytes = input;
    if (mend) fuzzsupport::MendSphinxChecksum(bytes);
    SphinxParams params;
    std::string why;
    if (!ParseSphinxParams(bytes, kind, &params, &why)) {
        Check(!why.empty(), "a refused file says no reason");
        return;
    }
    CheckAccepted(bytes, kind, params);
    if (!params.checksummed) return;
    // One byte changed from the byte-order word on, at a place the input picks.
    const size_t at = params.header.size();
    const size_t span = bytes.size() - at;
    const size_t where = at + (input.empty() ? 0 : size_t(uint8_t(input.back())) * 131) % span;
    std::string changed = bytes;
    changed[where] = char(changed[where] ^ (1 + (where % 255)));
    SphinxParams ignored;
    Check(!ParseSphinxParams(changed, kind, &ignored, &why),
          "a checksummed file with a byte changed is accepted", std::to_string(where));
}

using fuzzsupport::Bytes;

void AsMakings(const uint8_t* data, size_t size, SphinxKind kind) {
    Bytes in(data, size);
    const uint8_t flags = in.Byte();
    SphinxParams params;
    params.swapped = flags & 1;
    params.checksummed = flags & 2;
    params.header = "s3\n";
    // Up to three extra "key value" lines of the input's letters, and blanks around them.
    const int extra = (flags >> 2) % 4;
    for (int k = 0; k < extra; ++k) {
        const uint8_t c = in.Byte();
        std::string key = "k" + std::to_string(k);
        key += char('a' + c % 26);
        params.header += ((c & 64) ? " " : "") + key + ((c & 128) ? "\t" : " ") +
                         std::to_string(in.Word()) + ((c & 32) ? " \r" : "") + "\n";
    }
    params.header += (flags & 16) ? "version 1.0\n" : " version\t1.0 \n";
    if (params.checksummed) params.header += "chksum0 yes\n";
    params.header += (flags & 32) ? "endhdr\n" : "endhdr \n";

    params.shape.push_back(1 + in.Byte() % 4);
    params.shape.push_back(1 + in.Byte() % 3);
    params.shape.push_back(1 + in.Byte() % 4);
    if (kind == SphinxKind::kGaussians) {
        for (int32_t s = 0; s < params.shape[1]; ++s) params.shape.push_back(1 + in.Byte() % 40);
    }
    const uint64_t n = ShapeValues(params, kind);
    for (uint64_t i = 0; i < n; ++i) params.values.push_back(std::bit_cast<float>(in.Word()));

    const std::string bytes = SphinxParamsBytes(params);
    SphinxParams back;
    std::string why;
    Check(ParseSphinxParams(bytes, kind, &back, &why), "a file the writer made is refused", why);
    Check(SameParams(back, params), "a file the writer made reads back to other values");
    CheckAccepted(bytes, kind, back);
}

// The words of a sendump in the other byte order: every length of the header, its 0
// and the two counts; the strings and the data stay as they are.
std::string OtherOrder(const std::string& bytes, const Sendump& dump) {
    std::string out = bytes;
    const auto turn = [&](size_t at) {
        std::reverse(out.begin() + long(at), out.begin() + long(at) + 4);
    };
    size_t at = 0;
    for (size_t i = 0; i <= dump.strings.size(); ++i) {
        uint32_t length;
        std::memcpy(&length, bytes.data() + at, 4);
        if (dump.swapped) length = __builtin_bswap32(length);
        turn(at);
        at += 4 + length;
    }
    turn(at);
    turn(at + 4);
    return out;
}

void AsSendump(const std::string& bytes) {
    Sendump dump;
    std::string why;
    if (!ParseSendump(bytes, &dump, &why)) {
        Check(!why.empty(), "a refused sendump says no reason");
        return;
    }
    Check(dump.streams > 0, "an accepted sendump has no streams");
    if (dump.packed) {
        Check(dump.data.empty(), "a packed sendump holds data");
        return;
    }
    Check(uint64_t(dump.streams) * uint64_t(dump.densities) * uint64_t(dump.senones) ==
              dump.data.size(),
          "the data of a sendump do not fill its counts");
    const SphinxParams mixw = dump.MixtureWeights();
    Check(mixw.values.size() == dump.data.size(), "the weights do not fill the counts");
    for (float w : mixw.values) Check(w > 0.0f && w <= 1.0f, "a decoded weight is no weight");
    Sendump other;
    Check(!ParseSendump(bytes.substr(0, bytes.size() - 1), &other, &why),
          "a sendump cut by a byte is accepted");
    Check(!ParseSendump(bytes + "x", &other, &why), "a sendump with a byte more is accepted");
    Check(ParseSendump(OtherOrder(bytes, dump), &other, &why),
          "a sendump in the other byte order is refused", why);
    Check(other.swapped != dump.swapped && other.strings == dump.strings &&
              other.densities == dump.densities && other.senones == dump.senones &&
              other.data == dump.data,
          "a sendump in the other byte order reads otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 8) {
        AsSendump(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
        return 0;
    }
    const SphinxKind kind = (data[0] & 1) ? SphinxKind::kMixtureWeights : SphinxKind::kGaussians;
    if (data[0] & 2) {
        AsMakings(data + 1, size - 1, kind);
    } else {
        AsFile(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), kind, data[0] & 4);
    }
    return 0;
}
