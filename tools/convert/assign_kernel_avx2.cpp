// Four doubles a vector; compiled with -mavx2 (and no FMA).
#include <immintrin.h>

#include "assign_kernel_x86.h"

namespace {

struct Lanes {
    using V = __m256d;
    static constexpr int kWidth = 4;
    static V Set1(double x) { return _mm256_set1_pd(x); }
    // setr puts its first argument in the lowest lane, where Load puts p[0], so Ramp(4.0) gives 4,
    // 5, 6, 7, the indexes of the codewords loaded from place 4.
    static V Ramp(double x) { return _mm256_setr_pd(x, x + 1.0, x + 2.0, x + 3.0); }
    static V Load(const double* p) { return _mm256_loadu_pd(p); }
    static void Store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V Add(V a, V b) { return _mm256_add_pd(a, b); }
    static V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
    // The ordered comparison is false for a NaN, so such a score never replaces the lowest.
    static V Less(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    // blendv takes its second operand where the mask is set, hence b before a.
    static V Pick(V mask, V a, V b) { return _mm256_blendv_pd(b, a, mask); }
};

#include "assign_lanes.h"

}  // namespace

void NearestAvx2(int32_t features, const double* constant, const double* feature, int32_t stride,
                 const double* x, int32_t n, int32_t* nearest, double* best) {
    NearestOfTable(features, constant, feature, stride, x, n, nearest, best);
}
