#pragma once
// The recursion that both variants of the fast DCT follow. A transform of
// N = 2^n points splits into two of N/2:
//   forward: the sums x[k] + x[N-1-k] give the even outputs; the differences,
//     weighted by cos((2k+1) pi / 2N), give Y, and the odd outputs follow as
//     X[1] = 2 Y[0], X[2r+1] = 2 Y[r] - X[2r-1];
//   inverse: the even coefficients give E, the odd ones weighted by
//     cos((2r+1) pi / 2N) and forward-transformed give F, O[0] = 2 F[0],
//     O[r] = 2 F[r] - O[r-1], and x[k] = E[k] + O[k], x[N-1-k] = E[k] - O[k].
// Kernels supplies the unrolled base transforms (up to 2^kBaseDegree points)
// and the vector loops; the order of every float operation is fixed here, so
// the loops of either variant round alike.

#include <cstddef>
#include <cstdint>

#include "codec/transform_tables.h"

namespace codec {

// X[1] = 2 Y[0], X[2r+1] = 2 Y[r] - X[2r-1], in place at p[r * step].
inline void FinishOddOutputs(float* p, ptrdiff_t step, size_t count) {
  float previous = 2.0f * p[0];
  p[0] = previous;
  for (size_t r = 1; r < count; ++r) {
    float* q = p + static_cast<ptrdiff_t>(r) * step;
    previous = 2.0f * *q - previous;
    *q = previous;
  }
}

template <class Kernels>
void ForwardRecursive(const TransformTables& tables, float* dst, ptrdiff_t dstStep, float* src, float* work,
                      uint32_t n) {
  if (n <= Kernels::kBaseDegree) {
    Kernels::ForwardBase(tables, dst, dstStep, src, n);
    return;
  }
  const size_t half = size_t{1} << (n - 1);
  Kernels::SumsAndDifferences(work, src, half);
  ForwardRecursive<Kernels>(tables, dst, 2 * dstStep, work, src, n - 1);
  Kernels::Multiply(work + half, tables.cosine[n - 1], half);
  ForwardRecursive<Kernels>(tables, dst + dstStep, 2 * dstStep, work + half, work, n - 1);
  FinishOddOutputs(dst + dstStep, 2 * dstStep, half);
}

template <class Kernels>
void InverseRecursive(const TransformTables& tables, float* dst, const float* src, ptrdiff_t srcStep, float* work,
                      uint32_t n) {
  if (n <= Kernels::kBaseDegree) {
    Kernels::InverseBase(tables, dst, src, srcStep, n);
    return;
  }
  const size_t half = size_t{1} << (n - 1);
  InverseRecursive<Kernels>(tables, dst, src, 2 * srcStep, work, n - 1);
  Kernels::GatherMultiply(work, src + srcStep, 2 * srcStep, tables.cosine[n - 1], half);
  ForwardRecursive<Kernels>(tables, dst + half, 1, work, work + half, n - 1);
  FinishOddOutputs(dst + half, 1, half);
  Kernels::Butterfly(dst, half);
}

// The scalar loops; a variant may replace any of them by vector code with
// the same operations.
struct ScalarLoops {
  // sums[k] = x[k] + x[N-1-k], differences (at sums + half) x[k] - x[N-1-k].
  static void SumsAndDifferences(float* sums, const float* x, size_t half) {
    const float* mirror = x + 2 * half - 1;
    for (size_t k = 0; k < half; ++k) {
      sums[k] = x[k] + mirror[-static_cast<ptrdiff_t>(k)];
      sums[half + k] = x[k] - mirror[-static_cast<ptrdiff_t>(k)];
    }
  }
  static void Multiply(float* p, const float* weights, size_t count) {
    for (size_t k = 0; k < count; ++k) p[k] *= weights[k];
  }
  static void GatherMultiply(float* dst, const float* src, ptrdiff_t step, const float* weights, size_t count) {
    for (size_t r = 0; r < count; ++r) dst[r] = src[static_cast<ptrdiff_t>(r) * step] * weights[r];
  }
  // E in p[0 .. half), O in p[half .. 2 half): p[k] = E[k] + O[k] and
  // p[2 half - 1 - k] = E[k] - O[k]. The pairs k and half - 1 - k are taken
  // together, which is what lets the loop work in place.
  static void Butterfly(float* p, size_t half) {
    const size_t last = 2 * half - 1;
    for (size_t k = 0; k < half / 2; ++k) {
      const size_t j = half - 1 - k;
      const float ek = p[k], ok = p[half + k], ej = p[j], oj = p[half + j];
      p[k] = ek + ok;
      p[last - k] = ek - ok;
      p[j] = ej + oj;
      p[last - j] = ej - oj;
    }
  }
};

}  // namespace codec
