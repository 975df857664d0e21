// Portable members of the vector table, the table itself and its set-up.
// Each sum is taken in the order the SSE members use, in single precision
// after every step, so both sets give the same bits for ordinary numbers.
#include "kernels/vector_math.h"

#include <cmath>

#include "base/processor.h"
#include "kernels/numeric.h"
#include "kernels/vector_math_members.h"

namespace kernels {
namespace {

// Holds the scalar vector and matrix operations, reached through a table of function pointers,
// krwVectorMathTable. The table starts as the portable set, and krwSetupVectorMath replaces it as
// a whole according to the processor flags. Many operations work in place, so results that mix
// several components are gathered in locals before the target is written. The two rotations
// towards and from a vector take a table as a parameter and turn the matrix with that set's
// members.
void VectorAdd(E3DVector* a, const E3DVector* b) {
  a->x = a->x + b->x;
  a->y = a->y + b->y;
  a->z = a->z + b->z;
}
void VectorSubtract(E3DVector* a, const E3DVector* b) {
  a->x = a->x - b->x;
  a->y = a->y - b->y;
  a->z = a->z - b->z;
}
void VectorScale(E3DVector* a, float f) {
  a->x = a->x * f;
  a->y = a->y * f;
  a->z = a->z * f;
}
void VectorDivide(E3DVector* a, float f) {
  a->x = a->x / f;
  a->y = a->y / f;
  a->z = a->z / f;
}
float SquaredLength(const E3DVector* v) {
  float q = v->x * v->x + v->y * v->y;
  return q + v->z * v->z;
}
void VectorLength(float* out, const E3DVector* v) { *out = std::sqrt(SquaredLength(v)); }
void VectorCross(E3DVector* a, const E3DVector* b) {
  // All three values are computed before a is written, since each needs components that the others
  // replace.
  float x = a->y * b->z - a->z * b->y;
  float y = a->z * b->x - a->x * b->z;
  float z = a->x * b->y - a->y * b->x;
  a->x = x;
  a->y = y;
  a->z = z;
}
void VectorDot(float* out, const E3DVector* a, const E3DVector* b) {
  float sum = a->x * b->x + a->y * b->y;
  *out = sum + a->z * b->z;
}
void VectorNormalize(E3DVector* v) {
  float q = SquaredLength(v);
  // q is a sum of squares, so its bit pattern orders like its value. A zero vector is left
  // unchanged instead of being divided by zero.
  if (FloatBits(q) <= kBitsSmallestNormal) return;
  VectorScale(v, 1.0f / std::sqrt(q));
}
void MatrixAdd(E3DMatrix* a, const E3DMatrix* b) {
  // Only the 3 × 3 part is touched; the fourth column stays as it was.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a->m[i][j] = a->m[i][j] + b->m[i][j];
}
void MatrixSubtract(E3DMatrix* a, const E3DMatrix* b) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a->m[i][j] = a->m[i][j] - b->m[i][j];
}
void MatrixScale(E3DMatrix* m, float f) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m->m[i][j] = m->m[i][j] * f;
}

// Row k of the cofactor matrix is the cross product of the two other rows.
void CofactorRow(const float* p, const float* q, float* out) {
  out[0] = p[1] * q[2] - p[2] * q[1];
  out[1] = p[2] * q[0] - p[0] * q[2];
  out[2] = p[0] * q[1] - p[1] * q[0];
}
float Determinant(const E3DMatrix* m, const float* cofactor0) {
  float sum = m->m[0][0] * cofactor0[0] + m->m[0][1] * cofactor0[1];
  return sum + m->m[0][2] * cofactor0[2];
}
void MatrixDeterminant(float* out, const E3DMatrix* m) {
  float cofactor0[3];
  CofactorRow(m->m[1], m->m[2], cofactor0);
  *out = Determinant(m, cofactor0);
}
void MatrixInverse(E3DMatrix* dst, const E3DMatrix* src) {
  float cofactor[3][3];
  // Taking the rows in the cyclic order (1, 2), (2, 0), (0, 1) gives the cofactors their signs
  // without separate negations.
  CofactorRow(src->m[1], src->m[2], cofactor[0]);
  CofactorRow(src->m[2], src->m[0], cofactor[1]);
  CofactorRow(src->m[0], src->m[1], cofactor[2]);
  float d = Determinant(src, cofactor[0]);
  for (int i = 0; i < 3; ++i) {
    // The indices are swapped because the inverse is the transposed cofactor matrix over d. For
    // the diagonal 2, 4, 5 the first cofactor is 20, d is 40 and the entry 0.5. All cofactors are
    // ready by now, so dst may be src. With d = 0 the quotients are infinite or NaN.
    for (int j = 0; j < 3; ++j) dst->m[i][j] = cofactor[j][i] / d;
  }
}
// Multiplies the matrix from the right by a rotation, so each row mixes two of its columns. s and
// c are the sine and cosine, not an angle.
void MatrixRotateX(E3DMatrix* m, float s, float c) {
  for (auto& row : m->m) {
    float a = row[1], b = row[2];
    row[1] = a * c - b * s;
    row[2] = a * s + b * c;
  }
}
void MatrixRotateY(E3DMatrix* m, float s, float c) {
  for (auto& row : m->m) {
    float a = row[0], b = row[2];
    row[0] = a * c - b * s;
    row[2] = a * s + b * c;
  }
}
void MatrixRotateZ(E3DMatrix* m, float s, float c) {
  for (auto& row : m->m) {
    float a = row[0], b = row[1];
    // The sine has the opposite signs to the X and Y forms: with s = 1 and c = 0 the row (1, 0, 0)
    // becomes (0, −1, 0).
    row[0] = a * c + b * s;
    row[1] = b * c - a * s;
  }
}
void MatrixScaleByVector(E3DMatrix* m, const E3DVector* v) {
  for (auto& row : m->m) {
    row[0] = row[0] * v->x;
    row[1] = row[1] * v->y;
    row[2] = row[2] * v->z;
  }
}
void Product(const E3DMatrix* a, const E3DMatrix* b, E3DMatrix* out) {
  // Built in a local because out is one of the operands in both callers below. The fourth column
  // of a is not read; that of b is transformed like its other three.
  E3DMatrix r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j];
      r.m[i][j] = sum + a->m[i][2] * b->m[2][j];
    }
  *out = r;
}
void MatrixPreMultiply(const E3DMatrix* a, E3DMatrix* b) { Product(a, b, b); }
void MatrixMultiply(E3DMatrix* a, const E3DMatrix* b) { Product(a, b, a); }
void Transform(const E3DMatrix* m, float x, float y, float z, float out[3]) {
  for (int i = 0; i < 3; ++i) {
    float sum = m->m[i][0] * x + m->m[i][1] * y;
    out[i] = sum + m->m[i][2] * z;
  }
}
void MatrixTransformVector(const E3DMatrix* m, E3DVector* v) {
  float r[3];
  Transform(m, v->x, v->y, v->z, r);
  *v = {r[0], r[1], r[2]};
}
void MatrixTransformVectors(const E3DMatrix* m, E3DVector4* dst, const E3DVector4* src, const E3DVector* t,
                            uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    float r[3];
    Transform(m, src[i].x, src[i].y, src[i].z, r);
    // A null t means no translation; the fourth column of m is not used for one.
    if (t != nullptr) {
      r[0] = r[0] + t->x;
      r[1] = r[1] + t->y;
      r[2] = r[2] + t->z;
    }
    dst[i] = {r[0], r[1], r[2], 0.0f};
  }
}
// The running value is replaced unless it is strictly smaller (larger):
// the same choice the packed minimum and maximum make, -0 against +0 too.
float Min(float running, float value) { return running < value ? running : value; }
// A comparison with NaN is false, so a NaN value replaces the running one, and the next value then
// replaces the NaN.
float Max(float running, float value) { return running > value ? running : value; }
template <float (*Pick)(float, float)>
void ArrayPick(E3DVector4* out, const E3DVector4* arr, uint32_t n) {
  // With no elements, out is not written.
  if (n == 0) return;
  E3DVector4 r = arr[0];
  for (uint32_t i = 1; i < n; ++i) {
    r.x = Pick(r.x, arr[i].x);
    r.y = Pick(r.y, arr[i].y);
    r.z = Pick(r.z, arr[i].z);
  }
  *out = {r.x, r.y, r.z, 0.0f};
}

}  // namespace

void VectorNegateShared(E3DVector* v) {
  uint32_t* bits = reinterpret_cast<uint32_t*>(v);
  // Flips the sign bit alone, so +0 becomes −0, which 0 − x would not give.
  for (int i = 0; i < 3; ++i) bits[i] ^= 0x80000000u;
}
void MatrixNegateShared(E3DMatrix* m) {
  for (auto& row : m->m)
    for (float& value : row) value = BitsFloat(FloatBits(value) ^ 0x80000000u);
}

// h is the length in the x-z plane, length the full one; the comparisons
// are made on the bit patterns, both being non-negative.
void RotateToVectorWith(const KRW_VECTOR_MATH_TABLE& set, E3DMatrix* m, const E3DVector* v) {
  float h = std::sqrt(v->x * v->x + v->z * v->z);
  float length = std::sqrt(SquaredLength(v));
  // A length too small to divide by skips its rotation: a zero v leaves m alone, and a v along y
  // gets only the X turn. For v = (3, 0, 4), h is 5 and the Y turn has sine −0.6 and cosine 0.8.
  if (FloatBits(length) > kBitsSmallestNormal) set.krwMatrixRotateX(m, -v->y / length, h / length);
  if (FloatBits(h) > kBitsSmallestNormal) set.krwMatrixRotateY(m, -v->x / h, v->z / h);
}
void RotateFromVectorWith(const KRW_VECTOR_MATH_TABLE& set, E3DMatrix* m, const E3DVector* v) {
  float h = std::sqrt(v->x * v->x + v->z * v->z);
  float length = std::sqrt(SquaredLength(v));
  // The same turns with opposite sines and in reverse order, so this undoes RotateToVectorWith for
  // the same v, apart from rounding.
  if (FloatBits(h) > kBitsSmallestNormal) set.krwMatrixRotateY(m, v->x / h, v->z / h);
  if (FloatBits(length) > kBitsSmallestNormal) set.krwMatrixRotateX(m, v->y / length, h / length);
}

namespace {
void RotateToVector(E3DMatrix* m, const E3DVector* v) { RotateToVectorWith(PortableVectorMath(), m, v); }
void RotateFromVector(E3DMatrix* m, const E3DVector* v) { RotateFromVectorWith(PortableVectorMath(), m, v); }

// Entries match the table's fields by position alone. Several share a signature, so exchanging
// VectorAdd and VectorSubtract, for example, would still compile.
constexpr KRW_VECTOR_MATH_TABLE kPortable = {
    VectorNegateShared, VectorAdd,           VectorSubtract,         VectorScale,
    VectorDivide,       VectorLength,        VectorCross,            VectorDot,
    VectorNormalize,    MatrixNegateShared,  MatrixAdd,              MatrixSubtract,
    MatrixScale,        MatrixDeterminant,   MatrixInverse,          MatrixRotateX,
    MatrixRotateY,      MatrixRotateZ,       RotateToVector,         RotateFromVector,
    MatrixScaleByVector, MatrixPreMultiply,  MatrixMultiply,         MatrixTransformVector,
    MatrixTransformVectors, ArrayPick<Min>,  ArrayPick<Max>,
};
}  // namespace

const KRW_VECTOR_MATH_TABLE& PortableVectorMath() { return kPortable; }

}  // namespace kernels

// Initialised from a constant, so calls through the table work before krwSetupVectorMath has run.
KRW_VECTOR_MATH_TABLE krwVectorMathTable = kernels::kPortable;

void krwSetupVectorMath() {
  // The whole table is overwritten by a plain assignment, so this must not run while another
  // thread calls through it.
  krwVectorMathTable =
      (krwGetProcessorType() & KRW_PROCESSOR_SSE) ? kernels::SseVectorMath() : kernels::PortableVectorMath();
}
