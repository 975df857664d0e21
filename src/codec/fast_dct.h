#pragma once
// Fast one-dimensional DCT and inverse DCT of 2^n single-precision floats,
// n = 2 .. 12 (4 to 4096 points). With x of N points:
//   X[0] = 1/2 sum x[k],  X[m] = sum x[k] cos(pi (2k+1) m / 2N)  (m >= 1)
// and the inverse x[k] = X[0] + sum_{m>=1} X[m] cos(pi (2k+1) m / 2N), so the
// inverse of the forward transform gives back (N/2) x; callers fold 2/N per
// dimension into their scales. Any other n does nothing.
//
// Each call picks its variant from the enabled-processor flag word: the SSE
// variant when KRW_PROCESSOR_SSE is set, else the portable one. The two
// follow the same recursion and differ only by float rounding.

#include <cstdint>

// X[m] goes to dst[m * dstStep] (dstStep counts floats). src holds the 2^n
// samples and is used as scratch; work holds 2^n floats.
void kavroFastDCT(float* dst, int dstStep, float* src, float* work, uint32_t n);

// Inverse of the coefficients src[m * srcStep]; the 2^n samples go to dst
// contiguously. src is left as it was; work holds 2^n floats.
void kavroFastIDCT(float* dst, float* src, int srcStep, float* work, uint32_t n);
