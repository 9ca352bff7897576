// The nearest codeword of each point by a score in dot-product form: codeword j scores
// c_j + x_1 y_j1 + ... + x_F y_jF for a point of features x, each product rounded and
// added in that order, one rounding per operation (no fused multiply-add). The lowest
// score wins, the lowest index among equals; a score that is not less than +inf (a
// NaN, or +inf itself) never wins, and a point that no codeword scores below +inf goes
// to codeword 0. Several kernels compute it, as wide as the processor's vectors allow
// (vectors across codewords); each computes every score by the same operations, so
// all give the same bits.
#pragma once

#include <cstdint>
#include <vector>

// The codewords of a score: stride is the count rounded up to kScoreStride; the places
// beyond the count have constant +inf and features 0, and so never win.
struct ScoreTable {
    int32_t features = 0;          // F: 2, 4 or 8
    int32_t count = 0;             // K
    int32_t stride = 0;            // K rounded up to kScoreStride
    std::vector<double> constant;  // stride: c_j
    std::vector<double> feature;   // F x stride, feature by feature: y_jf at f x stride + j

    void Resize(int32_t k, int32_t f);
};

inline constexpr int32_t kScoreStride = 16;

enum class Kernel { kPortable, kSse2, kAvx2, kAvx512 };

// The widest kernel this processor runs, no wider than TAMRILL_KERNEL says when it is
// set (portable, sse2, avx2 or avx512): so a test can compare the widths. Taken once.
Kernel ChosenKernel();

// For the n points whose features are x (n x F, point by point): each one's nearest
// codeword and lowest score, by the kernel chosen.
void NearestCodewords(const ScoreTable& table, const double* x, int32_t n, int32_t* nearest,
                      double* best);
