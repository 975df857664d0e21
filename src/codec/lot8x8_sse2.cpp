// The decoder's inverse lapped transform in SSE2: the rotations and the
// lapping of lot8x8.cpp on whole rows of a block, four floats a register,
// with the same float operations in the same order, so the block and its
// states come out bit for bit as the portable code leaves them. The lapping
// along the rows runs on the transposed block, which is why the left state
// is kept transposed.
#include "codec/lossy_loops.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "codec/transform_tables.h"
#include "codec/variants.h"

namespace codec::sse2 {
namespace {

// Rows 1/3, 3/5, 5/7 of the block in the order t = 2, 1, 0: the transposed
// rotations, x = x' second + y' first, y = y' second - x' first, each step
// reading the rows the previous one left.
void InverseRotations(float* block) {
  for (int t = 2; t >= 0; --t) {
    const __m128 first = _mm_set1_ps(kLOTRotationPairs[t][0]), second = _mm_set1_ps(kLOTRotationPairs[t][1]);
    float* xs = block + 8 * (2 * t + 1);
    float* ys = block + 8 * (2 * t + 3);
    for (int c = 0; c < 8; c += 4) {
      const __m128 x = _mm_loadu_ps(xs + c), y = _mm_loadu_ps(ys + c);
      _mm_storeu_ps(xs + c, _mm_add_ps(_mm_mul_ps(x, second), _mm_mul_ps(y, first)));
      _mm_storeu_ps(ys + c, _mm_sub_ps(_mm_mul_ps(y, second), _mm_mul_ps(x, first)));
    }
  }
}

// Row pairs 2k, 2k + 1 with the state: the state takes half their sum and
// half their difference d, the rows become w + d and w - d with w the
// state's old row 2k.
void InverseLapping(float* block, float* state) {
  const __m128 half = _mm_set1_ps(0.5f);
  for (int k = 0; k < 4; ++k) {
    float* as = block + 16 * k;
    float* bs = as + 8;
    float* sums = state + 16 * k;
    float* differences = sums + 8;
    for (int c = 0; c < 8; c += 4) {
      const __m128 a = _mm_loadu_ps(as + c), b = _mm_loadu_ps(bs + c), w = _mm_loadu_ps(sums + c);
      const __m128 difference = _mm_mul_ps(_mm_sub_ps(a, b), half);
      _mm_storeu_ps(sums + c, _mm_mul_ps(_mm_add_ps(a, b), half));
      _mm_storeu_ps(differences + c, difference);
      _mm_storeu_ps(as + c, _mm_add_ps(w, difference));
      _mm_storeu_ps(bs + c, _mm_sub_ps(w, difference));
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
  // Along the rows, as down the columns of the transposed block; the
  // inverse DCT of the transposed block takes its passes in the portable
  // order, along the rows first.
  Transpose(values);
  InverseRotations(values);
  InverseLapping(values, leftState);
  InverseDCT8x8(tables, values);
  Transpose(values);
  FloatsToSamples(block, values, 0.25f);
}

}  // namespace codec::sse2

#endif  // __SSE2__
