// The portable variant and the dispatchers. The portable variant unrolls the
// transforms of 4 to 32 points completely and keeps their intermediates in
// double precision; only what it stores is rounded to float.
#include "codec/fast_dct.h"

#include <bit>

#include "codec/dct_recursion.h"
#include "codec/variants.h"

namespace codec {
namespace {

// ---- unrolled transforms in double precision -------------------------------

template <size_t N>
void ForwardDouble(const TransformTables& tables, const double* x, double* X) {
  if constexpr (N == 4) {
    // Sums of mirrored samples feed the even outputs and their differences the odd ones. For x =
    // {1, 2, 3, 4}, a and b are both 5, so X[0] = 5, half the total, and X[2] = 0.
    const double a = x[0] + x[3], b = x[1] + x[2];
    X[0] = (a + b) * 0.5;
    X[2] = (a - b) * tables.cosQuarterPi;
    const double p = (x[0] - x[3]) * tables.cosine[1][0];
    const double q = (x[1] - x[2]) * tables.cosine[1][1];
    X[1] = p + q;
    // With t = pi/8, 2 cos(2t) cos(t) = cos(3t) + cos(t), so subtracting X[1] leaves the m = 3 sum
    // for one product instead of two.
    X[3] = (p - q) * tables.twoCosQuarterPi - X[1];
  } else {
    constexpr size_t half = N / 2;
    // N is a power of two, so its trailing zeros are its logarithm: N = 8 gives degree 3 and the
    // weights cosine[2].
    constexpr uint32_t degree = std::countr_zero(N);
    double sums[half], differences[half], even[half], odd[half];
    for (size_t k = 0; k < half; ++k) {
      sums[k] = x[k] + x[N - 1 - k];
      differences[k] = (x[k] - x[N - 1 - k]) * tables.cosine[degree - 1][k];
    }
    ForwardDouble<half>(tables, sums, even);
    ForwardDouble<half>(tables, differences, odd);
    // The weighting makes 2 odd[r] equal to X[2r+1] + X[2r-1], so each output needs the one before
    // it and the loop must run upwards. Starting from 0 is exact because output 0 of the half
    // transform already carries the factor 1/2. For example, odd = {3, 5, 4} gives 6, 4, 4.
    double previous = 0;
    for (size_t r = 0; r < half; ++r) {
      X[2 * r] = even[r];
      previous = 2 * odd[r] - previous;
      X[2 * r + 1] = previous;
    }
  }
}

// Even coefficients form an inverse transform of half the size. The odd ones, once weighted, go
// through ForwardDouble instead, since their cosines are those of a forward transform with the
// roles of sample and frequency exchanged.
template <size_t N>
void InverseDouble(const TransformTables& tables, const double* X, double* x) {
  if constexpr (N == 4) {
    const double e0 = X[0] + X[2] * tables.cosQuarterPi;
    const double e1 = X[0] - X[2] * tables.cosQuarterPi;
    const double w0 = X[1] * tables.cosine[1][0];
    const double w1 = X[3] * tables.cosine[1][1];
    const double o0 = w0 + w1;
    const double o1 = (w0 - w1) * tables.twoCosQuarterPi - o0;
    x[0] = e0 + o0;
    x[3] = e0 - o0;
    x[1] = e1 + o1;
    x[2] = e1 - o1;
  } else {
    constexpr size_t half = N / 2;
    constexpr uint32_t degree = std::countr_zero(N);
    double evenCoefficients[half], weighted[half], even[half], odd[half];
    for (size_t r = 0; r < half; ++r) {
      evenCoefficients[r] = X[2 * r];
      weighted[r] = X[2 * r + 1] * tables.cosine[degree - 1][r];
    }
    InverseDouble<half>(tables, evenCoefficients, even);
    ForwardDouble<half>(tables, weighted, odd);
    double previous = 0;
    for (size_t r = 0; r < half; ++r) {
      // The same recurrence as in ForwardDouble, here over samples: 2 odd[r] is the sum of the odd
      // parts of samples r and r - 1. The odd part changes sign at the mirrored sample, hence the
      // subtraction below.
      previous = 2 * odd[r] - previous;
      x[r] = even[r] + previous;
      x[N - 1 - r] = even[r] - previous;
    }
  }
}

template <size_t N>
void ForwardUnrolled(const TransformTables& tables, float* dst, ptrdiff_t dstStep, const float* src) {
  double x[N], X[N];
  for (size_t k = 0; k < N; ++k) x[k] = src[k];
  ForwardDouble<N>(tables, x, X);
  // The index is made signed before the product so that a negative step stays negative. All of src
  // has been read by now.
  for (size_t m = 0; m < N; ++m) dst[static_cast<ptrdiff_t>(m) * dstStep] = static_cast<float>(X[m]);
}

template <size_t N>
void InverseUnrolled(const TransformTables& tables, float* dst, const float* src, ptrdiff_t srcStep) {
  double X[N], x[N];
  for (size_t m = 0; m < N; ++m) X[m] = src[static_cast<ptrdiff_t>(m) * srcStep];
  InverseDouble<N>(tables, X, x);
  for (size_t k = 0; k < N; ++k) dst[k] = static_cast<float>(x[k]);
}

struct PortableKernels : ScalarLoops {
  // The largest degree the base functions below handle: 2^5 = 32 points.
  static constexpr uint32_t kBaseDegree = 5;

  static void ForwardBase(const TransformTables& tables, float* dst, ptrdiff_t dstStep, const float* src, uint32_t n) {
    switch (n) {
      case 2:
        return ForwardUnrolled<4>(tables, dst, dstStep, src);
      case 3:
        return ForwardUnrolled<8>(tables, dst, dstStep, src);
      case 4:
        return ForwardUnrolled<16>(tables, dst, dstStep, src);
      // Stands for degree 5; the switch does not check, so a larger n would also run as 32 points.
      default:
        return ForwardUnrolled<32>(tables, dst, dstStep, src);
    }
  }
  static void InverseBase(const TransformTables& tables, float* dst, const float* src, ptrdiff_t srcStep, uint32_t n) {
    switch (n) {
      case 2:
        return InverseUnrolled<4>(tables, dst, src, srcStep);
      case 3:
        return InverseUnrolled<8>(tables, dst, src, srcStep);
      case 4:
        return InverseUnrolled<16>(tables, dst, src, srcStep);
      default:
        return InverseUnrolled<32>(tables, dst, src, srcStep);
    }
  }
};

// 2 .. 12; any other degree does nothing (the cosine tables end at T11).
bool IsTransformDegree(uint32_t n) { return n >= 2 && n <= kMaxTransformDegree; }

}  // namespace
}  // namespace codec

void kavroFastDCT(float* dst, int dstStep, float* src, float* work, uint32_t n) {
  // The check comes before the tables are used and leaves dst, src and work untouched for a
  // refused degree.
  if (!codec::IsTransformDegree(n)) return;
  const codec::TransformTables& tables = codec::GetTransformTables();
#if defined(__SSE2__)
  if (codec::UseSSEVariant()) return codec::sse2::FastDCT(tables, dst, dstStep, src, work, n);
#endif
  codec::ForwardRecursive<codec::PortableKernels>(tables, dst, dstStep, src, work, n);
}

void kavroFastIDCT(float* dst, float* src, int srcStep, float* work, uint32_t n) {
  if (!codec::IsTransformDegree(n)) return;
  const codec::TransformTables& tables = codec::GetTransformTables();
#if defined(__SSE2__)
  if (codec::UseSSEVariant()) return codec::sse2::FastIDCT(tables, dst, src, srcStep, work, n);
#endif
  codec::InverseRecursive<codec::PortableKernels>(tables, dst, src, srcStep, work, n);
}
