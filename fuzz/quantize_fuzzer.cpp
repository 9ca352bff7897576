// Quantization and the expansion (tools/convert/quantize.h) in this process, over
// small full prototype sets with hostile fields: NaNs of any payload, infinities,
// denormals, zeros of both signs, the largest floats, values repeated and one rounding
// apart, fields of earlier prototypes again, and as many distinct pairs per subspace as
// the levels, or one more. The input gives D (1 ... 39), P (up to 47), the levels
// (around the distinct pairs) and each field. Then:
//   - the decoder set is well formed: D x L band tables, P x B index bytes below L;
//     quantizing again gives the same bytes (the threads do not change them), checked
//     for one input in four;
//   - a subspace with no more distinct (means, vars) pairs than L loses nothing: every
//     field a stored value expands back to exactly comes back with its bits, every other
//     field a stored value reaches comes back within one rounding, a NaN as a NaN; and
//     then CompareSets finds no improper field changed;
//   - a subspace with more: a field pair that is a proper Gaussian comes back a proper
//     Gaussian;
//   - the prior weight comes back with its bits whenever a stored prior expands to it;
//   - the divergences are finite and not negative, and 0 when every field came back.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "field_gaussian.h"
#include "fuzz_support.h"
#include "quantize.h"
#include "value_rule.h"

using fuzzsupport::Check;

namespace {

using fuzzsupport::Bytes;

float Bits(uint32_t b) {
    return std::bit_cast<float>(b);
}

// A field from the input: a hostile value, a value near the one before, or any bits.
float Field(Bytes& in, float before, bool var) {
    const uint8_t pick = in.Byte();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    switch (pick % 24) {
        case 0:
            return Bits(0x7FC00000u | (in.Byte() << 8));  // quiet NaN
        case 1:
            return Bits(0xFF800001u | in.Byte());  // signalling NaN, negative
        case 2:
            return kInf;
        case 3:
            return -kInf;
        case 4:
            return 0.0f;
        case 5:
            return -0.0f;
        case 6:
            return Bits(1u + in.Byte()) * ((pick & 32) ? -1.0f : 1.0f);  // least denormals
        case 7:
            return Bits(0x007FFFFFu - in.Byte()) * ((pick & 32) ? -1.0f : 1.0f);
        case 8:
            return FLT_MAX * ((pick & 32) ? -1.0f : 1.0f);
        case 9:
            return FLT_MIN * ((pick & 32) ? -1.0f : 1.0f);
        case 10:
            return std::nextafter(before, (pick & 32) ? kInf : -kInf);
        case 11:
        case 12:
        case 13:
            return before;
        case 14:
            return Bits(in.Word());
        case 15:
            return var ? -0x1p127f : 0x1p127f;  // past half the range
        case 16:
            return var ? -Bits(0x00000001u + in.Byte()) : 0x1p-149f;
        default: {
            // An ordinary value: a small mean, or a negative vars field.
            const float v = float(int8_t(in.Byte())) / 16.0f;
            return var ? -(std::fabs(v) + 0.0625f) : v;
        }
    }
}

bool SameFloats(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameBits(a[i], b[i])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    FullSet set;
    set.dims = 1 + in.Byte() % 39;
    const int32_t D = set.dims;
    const int32_t P = in.Byte() % 48;
    const uint8_t levelPick = in.Byte();
    for (int32_t i = 0; i < P; ++i) {
        // A prototype may repeat an earlier one's fields, whole or in part.
        const uint8_t repeat = in.Byte();
        const int32_t from = i > 0 ? int32_t(repeat % uint32_t(i)) : -1;
        for (int32_t d = 0; d < D; ++d) {
            const float beforeMean = i > 0 ? set.means[size_t(i - 1) * D + d] : 0.0f;
            const float beforeVar = i > 0 ? set.vars[size_t(i - 1) * D + d] : -1.0f;
            if (from >= 0 && (repeat & 0x80)) {
                set.means.push_back(set.means[size_t(from) * D + d]);
                set.vars.push_back(set.vars[size_t(from) * D + d]);
                continue;
            }
            set.means.push_back(Field(in, beforeMean, false));
            set.vars.push_back(Field(in, beforeVar, true));
        }
        set.priors.push_back(Field(in, i > 0 ? set.priors.back() : 1.0f, false));
    }

    // The subspaces and their distinct pairs, counted here on the fields' bits.
    const int32_t B = (D + 2) / 2;
    std::vector<int32_t> distinct(size_t(B), 0);
    int32_t most = 0;
    for (int32_t k = 0; k < B; ++k) {
        std::set<std::vector<uint32_t>> pairs;
        for (int32_t i = 0; i < P; ++i) {
            std::vector<uint32_t> key;
            for (int32_t d = k == 0 ? 0 : 2 * k - 1; d <= (k == 0 ? 0 : 2 * k) && d < D; ++d) {
                key.push_back(std::bit_cast<uint32_t>(set.means[size_t(i) * D + d]));
                key.push_back(std::bit_cast<uint32_t>(set.vars[size_t(i) * D + d]));
            }
            pairs.insert(key);
        }
        distinct[size_t(k)] = int32_t(pairs.size());
        most = std::max(most, distinct[size_t(k)]);
    }
    // The levels: around the most distinct pairs of a subspace, or any from 1 to 256.
    int32_t levels =
        (levelPick & 0x80) ? 1 + levelPick % 256 : std::max(1, most - 1 + (levelPick & 3) % 3);
    levels = std::min(levels, 256);

    DecoderSet q;
    Quantize(set, levels, &q);
    Check(q.dims == D && q.indexBytes == B, "the decoder set has other dimensions");
    Check(q.levels >= 1 && q.levels <= levels, "the decoder set has too many levels");
    Check(q.count() == P && q.index.size() == size_t(P) * size_t(B),
          "the decoder set has other prototypes");
    Check(q.bandMeans.size() == size_t(D) * size_t(q.levels) &&
              q.bandVars.size() == size_t(D) * size_t(q.levels),
          "the band tables are not D x L");
    for (const uint8_t level : q.index) Check(level < q.levels, "an index byte is not a level");
    // Quantizing again, for one input in four (each call starts a thread).
    DecoderSet again = q;
    if ((levelPick & 0x60) == 0x60) Quantize(set, levels, &again);
    Check(again.index == q.index && again.levels == q.levels &&
              SameFloats(again.bandMeans, q.bandMeans) && SameFloats(again.bandVars, q.bandVars) &&
              SameFloats(again.priors, q.priors),
          "quantizing twice gives other bytes");

    const FullSet back = Expand(q);
    Check(back.dims == D && back.count() == P, "the expansion has another shape");
    bool allBack = true;
    bool lossless = true;
    for (int32_t i = 0; i < P; ++i) {
        for (int32_t d = 0; d < D; ++d) {
            const size_t t = size_t(i) * D + d;
            const float m = set.means[t], v = set.vars[t];
            const float bm = back.means[t], bv = back.vars[t];
            allBack = allBack && SameBits(m, bm) && SameBits(v, bv);
            const int32_t k = (d + 1) / 2;
            if (distinct[size_t(k)] <= levels) {
                const std::string where =
                    "prototype " + std::to_string(i) + " dimension " + std::to_string(d);
                if (SameBits(ExpandedMean(StoredMean(m)), m))
                    Check(SameBits(bm, m), "a lossless means field changed bits", where);
                if (SameBits(ExpandedVar(StoredVar(v)), v))
                    Check(SameBits(bv, v), "a lossless vars field changed bits", where);
                if (std::isnan(m) || MeanReachable(m))
                    Check(WithinOneRounding(bm, m), "a lossless means field is lost", where);
                if (std::isnan(v) || VarReachable(v))
                    Check(WithinOneRounding(bv, v), "a lossless vars field is lost", where);
            } else {
                lossless = false;
                if (ProperFields(m, v)) {
                    Check(ProperFields(bm, bv), "a proper Gaussian comes back improper",
                          "prototype " + std::to_string(i) + " dimension " + std::to_string(d));
                }
            }
        }
        const float w = set.priors[size_t(i)];
        if (SameBits(ExpandPrior(StoredPrior(w)), w))
            Check(SameBits(back.priors[size_t(i)], w), "a prior weight changed bits");
        if (std::isnan(w)) Check(std::isnan(back.priors[size_t(i)]), "a NaN prior is lost");
    }

    const Divergences lost = CompareSets(set, back);
    Check(std::isfinite(lost.mean) && std::isfinite(lost.max) && lost.mean >= 0 &&
              lost.max >= lost.mean * (1 - 1e-12) - 1e-300,
          "the divergence is not finite",
          std::to_string(lost.mean) + " " + std::to_string(lost.max));
    if (allBack) Check(lost.max == 0 && lost.improperChanged == 0, "nothing lost, yet a loss");
    if (lossless) Check(lost.improperChanged == 0, "a lossless set changed an improper field");
    return 0;
}
