// SSE members of the vector table. Matrix rows are loaded whole (unaligned),
// vectors as an 8-byte pair plus one float. Every lane sums in the order the
// portable members use, so both sets give the same bits.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cmath>

#include "kernels/numeric.h"
#include "kernels/vector_math.h"
#include "kernels/vector_math_members.h"

namespace kernels {
namespace {

// Reads exactly 12 bytes, so nothing past the vector is touched. The single-float load zeroes the
// lanes above it, which leaves x, y, z, 0.
__m128 LoadVector(const E3DVector* v) {
  __m128 xy = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(v)));
  __m128 z = _mm_load_ss(&v->z);
  return _mm_movelh_ps(xy, z);
}
void StoreVector(E3DVector* v, __m128 r) {
  _mm_store_sd(reinterpret_cast<double*>(v), _mm_castps_pd(r));
  _mm_store_ss(&v->z, _mm_movehl_ps(r, r));
}
float Lane(__m128 v, int lane) {
  alignas(16) float f[4];
  _mm_store_ps(f, v);
  return f[lane];
}
// ((lane0 + lane1) + lane2), the portable order.
__m128 SumOfThree(__m128 p) {
  // Only lane 0 of the result holds the sum; the other lanes are still those of p.
  __m128 s = _mm_add_ss(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1)));
  return _mm_add_ss(s, _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2)));
}
// a × b with the lanes of the portable cross product.
__m128 Cross(__m128 a, __m128 b) {
  // _MM_SHUFFLE names the highest lane first, so (3, 0, 2, 1) yields y, z, x, w. Lane 0 of the
  // result is a.y·b.z - a.z·b.y; (1, 0, 0) × (0, 1, 0) gives (0, 0, 1).
  __m128 a_yzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
  __m128 b_zxy = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
  __m128 a_zxy = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
  __m128 b_yzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
  return _mm_sub_ps(_mm_mul_ps(a_yzx, b_zxy), _mm_mul_ps(a_zxy, b_yzx));
}

void VectorAdd(E3DVector* a, const E3DVector* b) { StoreVector(a, _mm_add_ps(LoadVector(a), LoadVector(b))); }
void VectorSubtract(E3DVector* a, const E3DVector* b) {
  StoreVector(a, _mm_sub_ps(LoadVector(a), LoadVector(b)));
}
void VectorScale(E3DVector* a, float f) { StoreVector(a, _mm_mul_ps(LoadVector(a), _mm_set1_ps(f))); }
void VectorDivide(E3DVector* a, float f) { StoreVector(a, _mm_div_ps(LoadVector(a), _mm_set1_ps(f))); }
void VectorLength(float* out, const E3DVector* v) {
  __m128 p = LoadVector(v);
  _mm_store_ss(out, _mm_sqrt_ss(SumOfThree(_mm_mul_ps(p, p))));
}
void VectorCross(E3DVector* a, const E3DVector* b) { StoreVector(a, Cross(LoadVector(a), LoadVector(b))); }
void VectorDot(float* out, const E3DVector* a, const E3DVector* b) {
  _mm_store_ss(out, SumOfThree(_mm_mul_ps(LoadVector(a), LoadVector(b))));
}
void VectorNormalize(E3DVector* v) {
  __m128 p = LoadVector(v);
  __m128 q = SumOfThree(_mm_mul_ps(p, p));
  // A squared length at or below the threshold, zero included, leaves v unchanged, so the
  // reciprocal never divides by zero. Otherwise (3, 0, 4) has q = 25 and a reciprocal of about
  // 0.2, and becomes about (0.6, 0, 0.8).
  if (FloatBits(_mm_cvtss_f32(q)) <= kBitsSmallestNormal) return;
  __m128 inverse = _mm_div_ss(_mm_set_ss(1.0f), _mm_sqrt_ss(q));
  StoreVector(v, _mm_mul_ps(p, _mm_shuffle_ps(inverse, inverse, 0)));
}

struct Rows {
  __m128 r[3];
};
Rows LoadRows(const E3DMatrix* m) { return {{_mm_loadu_ps(m->m[0]), _mm_loadu_ps(m->m[1]), _mm_loadu_ps(m->m[2])}}; }
void StoreRows(E3DMatrix* m, const Rows& rows) {
  for (int i = 0; i < 3; ++i) _mm_storeu_ps(m->m[i], rows.r[i]);
}
template <__m128 (*Op)(__m128, __m128)>
void RowWise(E3DMatrix* a, const E3DMatrix* b) {
  Rows x = LoadRows(a), y = LoadRows(b);
  for (int i = 0; i < 3; ++i) x.r[i] = Op(x.r[i], y.r[i]);
  StoreRows(a, x);
}
__m128 Add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
__m128 Sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
void MatrixScale(E3DMatrix* m, float f) {
  Rows x = LoadRows(m);
  for (auto& r : x.r) r = _mm_mul_ps(r, _mm_set1_ps(f));
  StoreRows(m, x);
}
void MatrixDeterminant(float* out, const E3DMatrix* m) {
  Rows x = LoadRows(m);
  _mm_store_ss(out, SumOfThree(_mm_mul_ps(x.r[0], Cross(x.r[1], x.r[2]))));
}
void MatrixInverse(E3DMatrix* dst, const E3DMatrix* src) {
  Rows x = LoadRows(src);
  // Cross products of the rows are the columns of the adjugate, and row 0 · c0 is the determinant.
  // For the diagonal 2, 3, 4, c0 is (12, 0, 0), d is 24 and the first element of the inverse is
  // 0.5.
  __m128 c0 = Cross(x.r[1], x.r[2]);
  __m128 c1 = Cross(x.r[2], x.r[0]);
  __m128 c2 = Cross(x.r[0], x.r[1]);
  __m128 d = SumOfThree(_mm_mul_ps(x.r[0], c0));
  d = _mm_shuffle_ps(d, d, 0);
  __m128 c3 = _mm_setzero_ps();
  // Turns the columns into rows in place. src is fully loaded by now, so dst may be src. A zero
  // determinant makes the divisions below give infinities or NaNs.
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  StoreRows(dst, {{_mm_div_ps(c0, d), _mm_div_ps(c1, d), _mm_div_ps(c2, d)}});
}
// Columns i and j of every row turn together: (a, b) ← (a·c + b·sa, b·c + a·sb),
// each lane rounding as the portable member's expression does.
void RotateColumns(E3DMatrix* m, int i, int j, float c, float sa, float sb) {
  for (auto& row : m->m) {
    // _mm_set_ps takes the highest lane first, so ab holds (a, b) and ba holds (b, a) in lanes 0
    // and 1. Both old values are read before either is overwritten.
    __m128 ab = _mm_set_ps(0, 0, row[j], row[i]);
    __m128 ba = _mm_set_ps(0, 0, row[i], row[j]);
    __m128 r = _mm_add_ps(_mm_mul_ps(ab, _mm_set_ps(0, 0, c, c)), _mm_mul_ps(ba, _mm_set_ps(0, 0, sb, sa)));
    row[i] = Lane(r, 0);
    row[j] = Lane(r, 1);
  }
}
void MatrixRotateX(E3DMatrix* m, float s, float c) { RotateColumns(m, 1, 2, c, -s, s); }
void MatrixRotateY(E3DMatrix* m, float s, float c) { RotateColumns(m, 0, 2, c, -s, s); }
void MatrixRotateZ(E3DMatrix* m, float s, float c) { RotateColumns(m, 0, 1, c, s, -s); }
void MatrixScaleByVector(E3DMatrix* m, const E3DVector* v) {
  Rows x = LoadRows(m);
  __m128 f = LoadVector(v);
  // Lane k of each row is multiplied by component k, so v scales the columns, as in M·diag(v).
  for (auto& r : x.r) r = _mm_mul_ps(r, f);
  StoreRows(m, x);
}
Rows Product(const Rows& a, const Rows& b) {
  Rows out;
  for (int i = 0; i < 3; ++i) {
    // Row i of the product is the sum of b's rows weighted by the elements of a's row i, so b
    // needs no transposing.
    __m128 s0 = _mm_shuffle_ps(a.r[i], a.r[i], _MM_SHUFFLE(0, 0, 0, 0));
    __m128 s1 = _mm_shuffle_ps(a.r[i], a.r[i], _MM_SHUFFLE(1, 1, 1, 1));
    __m128 s2 = _mm_shuffle_ps(a.r[i], a.r[i], _MM_SHUFFLE(2, 2, 2, 2));
    __m128 sum = _mm_add_ps(_mm_mul_ps(s0, b.r[0]), _mm_mul_ps(s1, b.r[1]));
    out.r[i] = _mm_add_ps(sum, _mm_mul_ps(s2, b.r[2]));
  }
  return out;
}
// Both forms compute a·b and differ only in the operand they overwrite; both operands are loaded
// before the store.
void MatrixPreMultiply(const E3DMatrix* a, E3DMatrix* b) { StoreRows(b, Product(LoadRows(a), LoadRows(b))); }
void MatrixMultiply(E3DMatrix* a, const E3DMatrix* b) { StoreRows(a, Product(LoadRows(a), LoadRows(b))); }

struct Columns {
  __m128 c0, c1, c2;
};
Columns GatherColumns(const E3DMatrix* m) {
  __m128 r0 = _mm_loadu_ps(m->m[0]), r1 = _mm_loadu_ps(m->m[1]), r2 = _mm_loadu_ps(m->m[2]);
  __m128 r3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  return {r0, r1, r2};
}
__m128 Apply(const Columns& m, __m128 v) {
  __m128 x = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
  __m128 y = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
  __m128 z = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
  __m128 sum = _mm_add_ps(_mm_mul_ps(m.c0, x), _mm_mul_ps(m.c1, y));
  return _mm_add_ps(sum, _mm_mul_ps(m.c2, z));
}
void MatrixTransformVector(const E3DMatrix* m, E3DVector* v) { StoreVector(v, Apply(GatherColumns(m), LoadVector(v))); }

__m128 ClearFourthLane(__m128 v) {
  const __m128 mask = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  // The fourth lane can hold more than zero here: ArrayPick carries w along, and in a transform 0
  // times an infinite component is NaN.
  return _mm_and_ps(v, mask);
}
void MatrixTransformVectors(const E3DMatrix* m, E3DVector4* dst, const E3DVector4* src, const E3DVector* t,
                            uint32_t n) {
  if (n == 0) return;
  Columns columns = GatherColumns(m);
  __m128 translation = t != nullptr ? LoadVector(t) : _mm_setzero_ps();
  bool add = t != nullptr;
  // Streaming stores bypass the cache and fault on an address that is not 16-byte aligned. With n
  // = 33 and an aligned dst, records 0 to 31 are streamed and record 32 takes the ordinary store
  // after the loop.
  bool stream = (reinterpret_cast<uintptr_t>(dst) & 15) == 0 && n > 32;
  float* out = &dst->x;
  const float* in = &src->x;
  uint32_t i = 0;
  auto one = [&](uint32_t k) {
    __m128 r = Apply(columns, _mm_loadu_ps(in + 4 * k));
    // Skipped without a translation, because adding +0 would turn a -0 result into +0.
    if (add) r = _mm_add_ps(r, translation);
    return ClearFourthLane(r);
  };
  for (; i + 2 <= n; i += 2) {
    _mm_prefetch(reinterpret_cast<const char*>(in + 4 * (i + 8)), _MM_HINT_NTA);
    // Both records are read before either is written, so dst may equal src.
    __m128 a = one(i), b = one(i + 1);
    if (stream) {
      _mm_stream_ps(out + 4 * i, a);
      _mm_stream_ps(out + 4 * (i + 1), b);
    } else {
      _mm_storeu_ps(out + 4 * i, a);
      _mm_storeu_ps(out + 4 * (i + 1), b);
    }
  }
  if (i < n) _mm_storeu_ps(out + 4 * i, one(i));
  // Streaming stores are weakly ordered; the fence puts them ahead of the stores that follow.
  if (stream) _mm_sfence();
}
template <bool kMinimum>
void ArrayPick(E3DVector4* out, const E3DVector4* arr, uint32_t n) {
  if (n == 0) return;
  __m128 r = _mm_loadu_ps(&arr[0].x);
  for (uint32_t i = 1; i < n; ++i) {
    __m128 v = _mm_loadu_ps(&arr[i].x);
    // Works lane by lane, so the result can mix records: the minimum of (1, 5, 2) and (3, 4, 0) is
    // (1, 4, 0). If either operand is NaN the instruction returns the second, so the argument
    // order matters.
    r = kMinimum ? _mm_min_ps(r, v) : _mm_max_ps(r, v);
  }
  _mm_storeu_ps(&out->x, ClearFourthLane(r));
}

// Names the SSE set rather than krwVectorMathTable, so the turn uses these rotate members
// whichever set is installed.
void RotateToVector(E3DMatrix* m, const E3DVector* v) { RotateToVectorWith(SseVectorMath(), m, v); }
void RotateFromVector(E3DMatrix* m, const E3DVector* v) { RotateFromVectorWith(SseVectorMath(), m, v); }

// Filled by position, so the order must follow the slot numbers in the struct; swapping two
// members of the same signature would still compile.
constexpr KRW_VECTOR_MATH_TABLE kSse = {
    VectorNegateShared,  VectorAdd,          VectorSubtract,    VectorScale,
    VectorDivide,        VectorLength,       VectorCross,       VectorDot,
    VectorNormalize,     MatrixNegateShared, RowWise<Add>,      RowWise<Sub>,
    MatrixScale,         MatrixDeterminant,  MatrixInverse,     MatrixRotateX,
    MatrixRotateY,       MatrixRotateZ,      RotateToVector,    RotateFromVector,
    MatrixScaleByVector, MatrixPreMultiply,  MatrixMultiply,    MatrixTransformVector,
    MatrixTransformVectors, ArrayPick<true>, ArrayPick<false>,
};

}  // namespace

const KRW_VECTOR_MATH_TABLE& SseVectorMath() { return kSse; }

}  // namespace kernels
