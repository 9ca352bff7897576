// Eight doubles a vector; compiled with -mavx512f. The products and sums stay separate
// operations (-ffp-contract=off), as in every other kernel.
#include <immintrin.h>

#include "assign_kernel_x86.h"

namespace {

struct Lanes {
    using V = __m512d;
    // One turn of the two-block loop covers 16 codewords, exactly kScoreStride, so the
    // single-block loop has nothing left to do.
    static constexpr int kWidth = 8;
    static V Set1(double x) { return _mm512_set1_pd(x); }
    static V Ramp(double x) {
        return _mm512_setr_pd(x, x + 1.0, x + 2.0, x + 3.0, x + 4.0, x + 5.0, x + 6.0, x + 7.0);
    }
    // Unaligned access, since a vector of doubles promises no 64-byte alignment.
    static V Load(const double* p) { return _mm512_loadu_pd(p); }
    static void Store(double* p, V v) { _mm512_storeu_pd(p, v); }
    static V Add(V a, V b) { return _mm512_add_pd(a, b); }
    static V Mul(V a, V b) { return _mm512_mul_pd(a, b); }
    // The result is one bit a lane, not a vector, which is why NearestOfLanes holds it as auto.
    static __mmask8 Less(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    // Set bits select the last operand, so a goes last.
    static V Pick(__mmask8 mask, V a, V b) { return _mm512_mask_blend_pd(mask, b, a); }
};

#include "assign_lanes.h"

}  // namespace

void NearestAvx512(int32_t features, const double* constant, const double* feature, int32_t stride,
                   const double* x, int32_t n, int32_t* nearest, double* best) {
    NearestOfTable(features, constant, feature, stride, x, n, nearest, best);
}
