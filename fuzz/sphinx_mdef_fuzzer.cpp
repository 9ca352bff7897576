// The binary mdef parser (ParseMdef) over arbitrary bytes. The first byte's bit 0 picks
// the way the rest is used:
//   - as a file: one the parser accepts gives each of its senones a base phone below its
//     number of base phones (or none, or several), and its names end where it says; it
//     is refused once cut by a byte or given one more, and in the other byte order it
//     reads to the same. A refused file always says why.
//   - as the makings of a file: a byte order (the next byte's bit 0), small counts,
//     names, phones and senone sequences, written here as sphinx_params.h lays them out;
//     the parser accepts the file exactly when every phone's sequence and base phone and
//     every senone id are in range, and then gives each senone the base phone worked out
//     here.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sphinx_params.h"

using fuzzsupport::Check;

namespace {

uint32_t Swap32(uint32_t w) {
    return __builtin_bswap32(w);
}

uint32_t WordIn(const std::string& bytes, size_t at, bool swapped) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + at, 4);
    return swapped ? Swap32(w) : w;
}

// The file in the other byte order: every word and half word turned, the names, the
// description and the phones' attribute bytes as they are. bytes is a file that the
// parser accepted as mdef.
std::string OtherOrder(const std::string& bytes, const Mdef& mdef) {
    std::string out = bytes;
    const auto turn = [&](size_t at, size_t n) {
        std::reverse(out.begin() + long(at), out.begin() + long(at + n));
    };
    turn(0, 4);
    turn(4, 4);
    turn(8, 4);
    size_t at = 12 + WordIn(bytes, 8, mdef.swapped);
    const uint32_t nodes = WordIn(bytes, at + 32, mdef.swapped);
    for (int i = 0; i < 10; ++i) turn(at + 4 * size_t(i), 4);
    at += 40 + mdef.names.size();
    at = (at + 3) & ~size_t{3};
    for (uint32_t n = 0; n < nodes; ++n, at += 8) {
        turn(at, 2);
        turn(at + 2, 2);
        turn(at + 4, 4);
    }
    for (int32_t p = 0; p < mdef.phones; ++p, at += 12) {
        turn(at, 4);
        turn(at + 4, 4);
    }
    turn(at, 4);
    at += 4;
    for (; at < out.size(); at += 2) turn(at, 2);
    return out;
}

void AsFile(const std::string& bytes) {
    Mdef mdef;
    std::string why;
    if (!ParseMdef(bytes, &mdef, &why)) {
        Check(!why.empty(), "a refused mdef says no reason");
        return;
    }
    if (mdef.text) {
        Check(bytes.compare(0, 3, "0.3") == 0, "a text mdef that does not begin with 0.3");
        return;
    }
    Check(mdef.basePhones >= 1 && mdef.phones >= mdef.basePhones && mdef.senones >= 1,
          "an accepted mdef's counts are out of range");
    if (mdef.mixedLengths) {
        Check(mdef.emitStates == 0, "phones of one number of states told as several");
        return;
    }
    Check(std::count(mdef.names.begin(), mdef.names.end(), '\0') == mdef.basePhones &&
              mdef.names.back() == '\0',
          "the names do not hold one name per base phone");
    Check(mdef.senoneBase.size() == size_t(mdef.senones), "not one base phone per senone");
    for (int32_t base : mdef.senoneBase) {
        Check(base == Mdef::kNoPhone || base == Mdef::kSeveralPhones ||
                  (base >= 0 && base < mdef.basePhones),
              "a senone's base phone is out of range");
    }
    Mdef other;
    Check(!ParseMdef(bytes.substr(0, bytes.size() - 1), &other, &why),
          "an mdef cut by a byte is accepted");
    Check(!ParseMdef(bytes + "x", &other, &why), "an mdef with a byte more is accepted");
    Check(ParseMdef(OtherOrder(bytes, mdef), &other, &why),
          "an mdef in the other byte order is refused", why);
    Check(other.swapped != mdef.swapped && other.names == mdef.names &&
              other.senoneBase == mdef.senoneBase && other.phones == mdef.phones &&
              other.sequences == mdef.sequences,
          "an mdef in the other byte order reads otherwise");
}

void AsMakings(const uint8_t* data, size_t size) {
    fuzzsupport::Bytes in(data, size);
    const bool swapped = in.Byte() & 1;
    const int32_t bases = 1 + in.Byte() % 4;
    const int32_t phones = bases + in.Byte() % 7;
    const int32_t emit = 1 + in.Byte() % 3;
    const int32_t sequences = 1 + in.Byte() % 5;
    const int32_t senones = 1 + int32_t(in.Byte()) % (sequences * emit);
    const int32_t nodes = in.Byte() % 4;

    std::string out;
    const auto word = [&](uint32_t w) {
        w = swapped ? Swap32(w) : w;
        out.append(reinterpret_cast<const char*>(&w), 4);
    };
    out += swapped ? "FDMB" : "BMDF";
    word(1);
    const std::string text(size_t(in.Byte() % 3) * 4, 'd');
    word(uint32_t(text.size()));
    out += text;
    for (int32_t c : {bases, phones, emit, 0, senones, 1, sequences, 3, nodes, 0})
        word(uint32_t(c));
    for (int32_t b = 0; b < bases; ++b) {
        out.append(size_t(in.Byte() % 4), char('A' + b));
        out += '\0';
    }
    out.resize((out.size() + 3) / 4 * 4, '\0');
    for (int32_t n = 0; n < 2 * nodes; ++n) word(in.Word());
    bool valid = true;
    std::vector<int32_t> sequenceBase(size_t(sequences), Mdef::kNoPhone);
    const auto join = [](int32_t held, int32_t base) {
        if (held == Mdef::kNoPhone || held == base || base == Mdef::kNoPhone)
            return held == Mdef::kNoPhone ? base : held;
        return int32_t(Mdef::kSeveralPhones);
    };
    for (int32_t p = 0; p < phones; ++p) {
        const int32_t sequence = in.Byte() % (sequences + 1);
        const uint8_t base = uint8_t(in.Byte() % (bases + 1));
        word(uint32_t(sequence));
        word(0);
        out += {char(p < bases ? 0 : 1), char(base), char(in.Byte()), char(in.Byte())};
        const int32_t of = p < bases ? p : base;
        if (sequence >= sequences || of >= bases) {
            valid = false;
            continue;
        }
        sequenceBase[size_t(sequence)] = join(sequenceBase[size_t(sequence)], of);
    }
    word(uint32_t(sequences * emit));
    std::vector<int32_t> senoneBase(size_t(senones), Mdef::kNoPhone);
    for (int32_t i = 0; i < sequences * emit; ++i) {
        // Now and then one past the senones, or -1.
        const int32_t pick = in.Byte() % (senones + 1);
        const int16_t id = int16_t(in.Byte() == 255 ? -1 : pick);
        uint16_t half = uint16_t(id);
        if (swapped) half = uint16_t((half >> 8) | (half << 8));
        out.append(reinterpret_cast<const char*>(&half), 2);
        if (id < 0 || id >= senones) {
            valid = false;
            continue;
        }
        senoneBase[size_t(id)] = join(senoneBase[size_t(id)], sequenceBase[size_t(i / emit)]);
    }
    Mdef mdef;
    std::string why;
    const bool accepted = ParseMdef(out, &mdef, &why);
    Check(accepted == valid,
          accepted ? "an mdef out of range is accepted" : "an mdef within range is refused", why);
    if (!accepted) return;
    Check(mdef.swapped == swapped && mdef.basePhones == bases && mdef.phones == phones &&
              mdef.senones == senones && mdef.sequences == sequences,
          "an mdef made here reads to other counts");
    Check(mdef.senoneBase == senoneBase, "an mdef made here gives other base phones");
    AsFile(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1) {
        AsMakings(data + 1, size - 1);
    } else {
        AsFile(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    }
    return 0;
}
