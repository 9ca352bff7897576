// The x86-64 kernels of assign_kernel.h, each in a file of its own compiled for its
// instruction set (SSE2 is in every x86-64 processor; AVX2 and AVX-512F are taken only
// where the processor has them).
#pragma once

#include <cstdint>

void NearestSse2(int32_t features, const double* constant, const double* feature, int32_t stride,
                 const double* x, int32_t n, int32_t* nearest, double* best);
void NearestAvx2(int32_t features, const double* constant, const double* feature, int32_t stride,
                 const double* x, int32_t n, int32_t* nearest, double* best);
void NearestAvx512(int32_t features, const double* constant, const double* feature, int32_t stride,
                   const double* x, int32_t n, int32_t* nearest, double* best);
