// Two doubles a vector. SSE2 has no blend: a lane is picked by masks.
#include <emmintrin.h>

#include "assign_kernel_x86.h"

namespace {

struct Lanes {
    using V = __m128d;
    static constexpr int kWidth = 2;
    static V Set1(double x) { return _mm_set1_pd(x); }
    // Lane 0 gets x, matching the order of Load: Ramp(2.0) gives 2, 3.
    static V Ramp(double x) { return _mm_setr_pd(x, x + 1.0); }
    static V Load(const double* p) { return _mm_loadu_pd(p); }
    static void Store(double* p, V v) { _mm_storeu_pd(p, v); }
    static V Add(V a, V b) { return _mm_add_pd(a, b); }
    static V Mul(V a, V b) { return _mm_mul_pd(a, b); }
    // Each lane becomes all ones or all zeros, and all zeros for a NaN; Pick relies on whole-lane
    // masks.
    static V Less(V a, V b) { return _mm_cmplt_pd(a, b); }
    static V Pick(V mask, V a, V b) {
        // With ones this is a | 0 = a; with zeros it is 0 | b = b, bit for bit.
        return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
    }
};

#include "assign_lanes.h"

}  // namespace

void NearestSse2(int32_t features, const double* constant, const double* feature, int32_t stride,
                 const double* x, int32_t n, int32_t* nearest, double* best) {
    NearestOfTable(features, constant, feature, stride, x, n, nearest, best);
}
