// The decoder's inverse lapped transform in SSE2: the rotations and the
// lapping of lot8x8.cpp on whole rows of a block, two doubles a register,
// with the same double-precision operations in the same order and the same
// rounding to float between the steps, so the block and its states come out
// bit for bit as the portable code leaves them. The lapping along the rows
// runs on the transposed block, which is why the left state is kept
// transposed.
#include "codec/lossy_loops.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "codec/transform_tables.h"
#include "codec/variants.h"

namespace codec::sse2 {
namespace {

// Four floats at p as two pairs of doubles, and back.
struct Quad {
  __m128d low, high;
};

Quad Load(const float* p) {
  const __m128 f = _mm_loadu_ps(p);
  return {_mm_cvtps_pd(f), _mm_cvtps_pd(_mm_movehl_ps(f, f))};
}

void Store(float* p, __m128d low, __m128d high) {
  _mm_storeu_ps(p, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
}

// Rows 1/3, 3/5, 5/7 of the block in the order t = 2, 1, 0: the transposed
// rotations, x = x' second + y' first, y = y' second - x' first, each step
// reading the floats the previous one stored.
void InverseRotations(float* block) {
  for (int t = 2; t >= 0; --t) {
    const __m128d first = _mm_set1_pd(kLOTRotationPairs[t][0]), second = _mm_set1_pd(kLOTRotationPairs[t][1]);
    float* xs = block + 8 * (2 * t + 1);
    float* ys = block + 8 * (2 * t + 3);
    for (int c = 0; c < 8; c += 4) {
      const Quad x = Load(xs + c), y = Load(ys + c);
      Store(xs + c, _mm_add_pd(_mm_mul_pd(x.low, second), _mm_mul_pd(y.low, first)),
            _mm_add_pd(_mm_mul_pd(x.high, second), _mm_mul_pd(y.high, first)));
      Store(ys + c, _mm_sub_pd(_mm_mul_pd(y.low, second), _mm_mul_pd(x.low, first)),
            _mm_sub_pd(_mm_mul_pd(y.high, second), _mm_mul_pd(x.high, first)));
    }
  }
}

// Row pairs 2k, 2k + 1 with the state: the state takes half their sum and
// half their difference, the rows become w + d and w - d with w the state's
// old row 2k and d the unrounded half difference.
void InverseLapping(float* block, float* state) {
  const __m128d half = _mm_set1_pd(0.5);
  for (int k = 0; k < 4; ++k) {
    float* as = block + 16 * k;
    float* bs = as + 8;
    float* sums = state + 16 * k;
    float* differences = sums + 8;
    for (int c = 0; c < 8; c += 4) {
      const Quad a = Load(as + c), b = Load(bs + c), w = Load(sums + c);
      const __m128d sumLow = _mm_mul_pd(_mm_add_pd(a.low, b.low), half);
      const __m128d sumHigh = _mm_mul_pd(_mm_add_pd(a.high, b.high), half);
      const __m128d differenceLow = _mm_mul_pd(_mm_sub_pd(a.low, b.low), half);
      const __m128d differenceHigh = _mm_mul_pd(_mm_sub_pd(a.high, b.high), half);
      Store(sums + c, sumLow, sumHigh);
      Store(differences + c, differenceLow, differenceHigh);
      Store(as + c, _mm_add_pd(w.low, differenceLow), _mm_add_pd(w.high, differenceHigh));
      Store(bs + c, _mm_sub_pd(w.low, differenceLow), _mm_sub_pd(w.high, differenceHigh));
    }
  }
}

void Transpose(float* block) {
  for (int i = 0; i < 8; i += 4) {
    for (int j = i; j < 8; j += 4) {
      __m128 a0 = _mm_loadu_ps(block + 8 * i + j), a1 = _mm_loadu_ps(block + 8 * (i + 1) + j);
      __m128 a2 = _mm_loadu_ps(block + 8 * (i + 2) + j), a3 = _mm_loadu_ps(block + 8 * (i + 3) + j);
      _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
      if (i == j) {
        _mm_storeu_ps(block + 8 * i + j, a0);
        _mm_storeu_ps(block + 8 * (i + 1) + j, a1);
        _mm_storeu_ps(block + 8 * (i + 2) + j, a2);
        _mm_storeu_ps(block + 8 * (i + 3) + j, a3);
        continue;
      }
      __m128 b0 = _mm_loadu_ps(block + 8 * j + i), b1 = _mm_loadu_ps(block + 8 * (j + 1) + i);
      __m128 b2 = _mm_loadu_ps(block + 8 * (j + 2) + i), b3 = _mm_loadu_ps(block + 8 * (j + 3) + i);
      _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
      _mm_storeu_ps(block + 8 * j + i, a0);
      _mm_storeu_ps(block + 8 * (j + 1) + i, a1);
      _mm_storeu_ps(block + 8 * (j + 2) + i, a2);
      _mm_storeu_ps(block + 8 * (j + 3) + i, a3);
      _mm_storeu_ps(block + 8 * i + j, b0);
      _mm_storeu_ps(block + 8 * (i + 1) + j, b1);
      _mm_storeu_ps(block + 8 * (i + 2) + j, b2);
      _mm_storeu_ps(block + 8 * (i + 3) + j, b3);
    }
  }
}

}  // namespace

void InverseLOT8x8Samples(const TransformTables& tables, int16_t* block, float* leftState, float* upperState) {
  alignas(16) float values[64];
  SamplesToFloats(values, block);
  // Down the columns: the operations on each column are the same on every
  // column, so a row at a time does them all.
  InverseRotations(values);
  InverseLapping(values, upperState);
  // Along the rows, as down the columns of the transposed block.
  Transpose(values);
  InverseRotations(values);
  InverseLapping(values, leftState);
  Transpose(values);
  InverseDCT8x8(tables, values);
  FloatsToSamples(block, values, 0.25f);
}

}  // namespace codec::sse2

#endif  // __SSE2__
