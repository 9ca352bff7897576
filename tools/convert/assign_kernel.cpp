/*
 * Settles on one vector width for the process, then sends each nearest-codeword request to the
 * kernel of that width. The width comes from an environment cap combined with what the processor
 * supports. Kernels scan the table's padded stride rather than its count, so Resize has to run
 * before a caller fills in the codewords.
 */
#include "assign_kernel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(TAMRILL_X86_KERNELS)
#include "assign_kernel_x86.h"
#endif

namespace {

// One double a lane: the portable kernel, which every processor runs.
struct Lanes {
    using V = double;
    static constexpr int kWidth = 1;
    static V Set1(double x) { return x; }
    static V Ramp(double x) { return x; }
    static V Load(const double* p) { return *p; }
    static void Store(double* p, V v) { *p = v; }
    static V Add(V a, V b) { return a + b; }
    static V Mul(V a, V b) { return a * b; }
    static bool Less(V a, V b) { return a < b; }
    // A NaN score makes the mask false, so the earlier lowest score and index stay.
    static V Pick(bool mask, V a, V b) { return mask ? a : b; }
};

#include "assign_lanes.h"

// The widest that TAMRILL_KERNEL allows: all without it or with a value it does not know.
Kernel Allowed() {
    const char* name = std::getenv("TAMRILL_KERNEL");
    if (name == nullptr) return Kernel::kAvx512;
    if (std::strcmp(name, "portable") == 0) return Kernel::kPortable;
    if (std::strcmp(name, "sse2") == 0) return Kernel::kSse2;
    if (std::strcmp(name, "avx2") == 0) return Kernel::kAvx2;
    return Kernel::kAvx512;
}

Kernel Choose() {
    const Kernel allowed = Allowed();
#if defined(TAMRILL_X86_KERNELS)
    // Fills in the data __builtin_cpu_supports reads, in case this runs before the program's
    // constructors.
    __builtin_cpu_init();
    // Kernel values rise with width, so a cap of kAvx2 skips this test and the next one decides.
    if (allowed >= Kernel::kAvx512 && __builtin_cpu_supports("avx512f")) return Kernel::kAvx512;
    if (allowed >= Kernel::kAvx2 && __builtin_cpu_supports("avx2")) return Kernel::kAvx2;
    if (allowed >= Kernel::kSse2) return Kernel::kSse2;
#else
    (void)allowed;
#endif
    return Kernel::kPortable;
}

}  // namespace

void ScoreTable::Resize(int32_t k, int32_t f) {
    features = f;
    count = k;
    // Integer rounding up: 17 codewords give 32 / 16 * 16 = 32, while 16 stay 16.
    stride = (k + kScoreStride - 1) / kScoreStride * kScoreStride;
    // Places left unfilled keep +inf, which fails the kernels' strict less-than test.
    constant.assign(size_t(stride), INFINITY);
    feature.assign(size_t(stride) * size_t(f), 0.0);
}

Kernel ChosenKernel() {
    // A local static is initialised once even when threads race here.
    static const Kernel chosen = Choose();
    return chosen;
}

void NearestCodewords(const ScoreTable& table, const double* x, int32_t n, int32_t* nearest,
                      double* best) {
    const double* c = table.constant.data();
    const double* y = table.feature.data();
    switch (ChosenKernel()) {
#if defined(TAMRILL_X86_KERNELS)
        case Kernel::kAvx512:
            return NearestAvx512(table.features, c, y, table.stride, x, n, nearest, best);
        case Kernel::kAvx2:
            return NearestAvx2(table.features, c, y, table.stride, x, n, nearest, best);
        case Kernel::kSse2:
            return NearestSse2(table.features, c, y, table.stride, x, n, nearest, best);
#endif
        default:
            return NearestOfTable(table.features, c, y, table.stride, x, n, nearest, best);
    }
}
