// The SSE variant of the fast DCT: it recurses down to 8 points and computes
// the 4-point transforms with the float matrices of the tables (x times F
// forward, X times G inverse), in single precision throughout. The 8 x 8
// passes run four 8-point transforms at a time, one in each lane, with
// exactly the operations of the one-dimensional kernels, so their results are
// those of sixteen one-dimensional calls.
#include "codec/variants.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "codec/dct_recursion.h"
#include "codec/fast_dct_lanes.h"
#include "codec/lossy_loops.h"

namespace codec::sse2 {
namespace {

// ---- 4- and 8-point kernels, one transform per element of V -----------------

// Four transforms side by side.
struct Lanes {
  __m128 v;
  friend Lanes operator+(Lanes a, Lanes b) { return {_mm_add_ps(a.v, b.v)}; }
  friend Lanes operator-(Lanes a, Lanes b) { return {_mm_sub_ps(a.v, b.v)}; }
  friend Lanes operator*(Lanes a, float b) { return {_mm_mul_ps(a.v, _mm_set1_ps(b))}; }
};

// ---- the recursion's loops, four floats at a time ----------------------------

__m128 Reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

struct SSEKernels {
  static constexpr uint32_t kBaseDegree = 3;

  static void ForwardBase(const TransformTables& tables, float* dst, ptrdiff_t dstStep, const float* src, uint32_t n) {
    float X[8];
    if (n == 2) {
      Forward4(tables, src, X);
    } else {
      Forward8(tables, src, X);
    }
    for (size_t m = 0; m < (size_t{1} << n); ++m) dst[static_cast<ptrdiff_t>(m) * dstStep] = X[m];
  }

  static void InverseBase(const TransformTables& tables, float* dst, const float* src, ptrdiff_t srcStep, uint32_t n) {
    float X[8];
    for (size_t m = 0; m < (size_t{1} << n); ++m) X[m] = src[static_cast<ptrdiff_t>(m) * srcStep];
    if (n == 2) {
      Inverse4(tables, X, dst);
    } else {
      Inverse8(tables, X, dst);
    }
  }

  // half is a multiple of 8 here: the recursion starts at 16 points.
  static void SumsAndDifferences(float* sums, const float* x, size_t half) {
    const float* mirror = x + 2 * half - 4;
    for (size_t k = 0; k < half; k += 4) {
      const __m128 a = _mm_loadu_ps(x + k);
      const __m128 b = Reversed(_mm_loadu_ps(mirror - k));
      _mm_storeu_ps(sums + k, _mm_add_ps(a, b));
      _mm_storeu_ps(sums + half + k, _mm_sub_ps(a, b));
    }
  }

  static void Multiply(float* p, const float* weights, size_t count) {
    for (size_t k = 0; k < count; k += 8) {
      const __m128 a = _mm_mul_ps(_mm_loadu_ps(p + k), _mm_loadu_ps(weights + k));
      const __m128 b = _mm_mul_ps(_mm_loadu_ps(p + k + 4), _mm_loadu_ps(weights + k + 4));
      _mm_storeu_ps(p + k, a);
      _mm_storeu_ps(p + k + 4, b);
    }
  }

  static void GatherMultiply(float* dst, const float* src, ptrdiff_t step, const float* weights, size_t count) {
    for (size_t r = 0; r < count; r += 4) {
      const float* s = src + static_cast<ptrdiff_t>(r) * step;
      const __m128 gathered = _mm_set_ps(s[3 * step], s[2 * step], s[step], s[0]);
      _mm_storeu_ps(dst + r, _mm_mul_ps(gathered, _mm_loadu_ps(weights + r)));
    }
  }

  // As ScalarLoops::Butterfly, four pairs k and four pairs half - 1 - k at a
  // time; every position is read before any is written.
  static void Butterfly(float* p, size_t half) {
    const size_t last = 2 * half - 1;
    for (size_t k = 0; k < half / 2; k += 4) {
      const size_t j = half - 4 - k;
      const __m128 ek = _mm_loadu_ps(p + k), ok = _mm_loadu_ps(p + half + k);
      const __m128 ej = _mm_loadu_ps(p + j), oj = _mm_loadu_ps(p + half + j);
      _mm_storeu_ps(p + k, _mm_add_ps(ek, ok));
      _mm_storeu_ps(p + last - k - 3, Reversed(_mm_sub_ps(ek, ok)));
      _mm_storeu_ps(p + j, _mm_add_ps(ej, oj));
      _mm_storeu_ps(p + last - j - 3, Reversed(_mm_sub_ps(ej, oj)));
    }
  }
};

// ---- 8 x 8 passes ----------------------------------------------------------

// rows[i] = four floats at p + i * stride; returns their transpose.
void LoadTransposed(const float* p, ptrdiff_t stride, Lanes* columns) {
  __m128 r0 = _mm_loadu_ps(p), r1 = _mm_loadu_ps(p + stride);
  __m128 r2 = _mm_loadu_ps(p + 2 * stride), r3 = _mm_loadu_ps(p + 3 * stride);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  columns[0].v = r0;
  columns[1].v = r1;
  columns[2].v = r2;
  columns[3].v = r3;
}

void StoreTransposed(float* p, ptrdiff_t stride, const Lanes* columns) {
  __m128 r0 = columns[0].v, r1 = columns[1].v, r2 = columns[2].v, r3 = columns[3].v;
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  _mm_storeu_ps(p, r0);
  _mm_storeu_ps(p + stride, r1);
  _mm_storeu_ps(p + 2 * stride, r2);
  _mm_storeu_ps(p + 3 * stride, r3);
}

}  // namespace

void FastDCT(const TransformTables& tables, float* dst, ptrdiff_t dstStep, float* src, float* work, uint32_t n) {
  ForwardRecursive<SSEKernels>(tables, dst, dstStep, src, work, n);
}

void FastIDCT(const TransformTables& tables, float* dst, const float* src, ptrdiff_t srcStep, float* work, uint32_t n) {
  InverseRecursive<SSEKernels>(tables, dst, src, srcStep, work, n);
}

// Both passes of each direction have one shape. Forward: transform the 8
// rows of `in` and write them transposed, out[u][r] = row r's frequency u.
// Run on the block and then on the temporary, this leaves block[v][u] with
// vertical frequency v and horizontal frequency u.
void ForwardPass(const TransformTables& tables, const float* in, float* out) {
  for (int group = 0; group < 8; group += 4) {
    Lanes x[8], X[8];
    LoadTransposed(in + group * 8, 8, x);
    LoadTransposed(in + group * 8 + 4, 8, x + 4);
    Forward8(tables, x, X);
    for (int m = 0; m < 8; ++m) _mm_storeu_ps(out + m * 8 + group, X[m].v);
  }
}

// Inverse: transform the 8 columns of `in` and write them transposed,
// out[c][y] = column c's sample y; first down the block's columns, then
// along its rows.
void InversePass(const TransformTables& tables, const float* in, float* out) {
  for (int group = 0; group < 8; group += 4) {
    Lanes X[8], x[8];
    for (int m = 0; m < 8; ++m) X[m].v = _mm_loadu_ps(in + m * 8 + group);
    Inverse8(tables, X, x);
    StoreTransposed(out + group * 8, 8, x);
    StoreTransposed(out + group * 8 + 4, 8, x + 4);
  }
}

void ForwardDCT8x8(const TransformTables& tables, float* block) {
  alignas(16) float temporary[64];
  ForwardPass(tables, block, temporary);
  ForwardPass(tables, temporary, block);
}

void InverseDCT8x8(const TransformTables& tables, float* block) {
  alignas(16) float temporary[64];
  InversePass(tables, block, temporary);
  InversePass(tables, temporary, block);
}

void SamplesToFloats(float* values, const int16_t* samples) {
  for (int i = 0; i < 64; i += 8) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
    _mm_store_ps(values + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16)));
    _mm_store_ps(values + i + 4, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16)));
  }
}

// A NaN stores 0; the clamp before the conversion keeps every value in
// the range the packing saturates exactly.
void FloatsToSamples(int16_t* samples, const float* values, float scale) {
  const __m128 factor = _mm_set1_ps(scale), low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
  for (int i = 0; i < 64; i += 8) {
    __m128 a = _mm_mul_ps(_mm_load_ps(values + i), factor), b = _mm_mul_ps(_mm_load_ps(values + i + 4), factor);
    a = _mm_and_ps(a, _mm_cmpord_ps(a, a));
    b = _mm_and_ps(b, _mm_cmpord_ps(b, b));
    const __m128i words = _mm_packs_epi32(_mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(a, low), high)),
                                          _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(b, low), high)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + i), words);
  }
}

}  // namespace codec::sse2

#endif  // __SSE2__
