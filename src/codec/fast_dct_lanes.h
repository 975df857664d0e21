#pragma once
// The 4- and 8-point kernels of the fast DCT on vectors of lanes, one
// transform in each lane, with exactly the operations of the
// one-dimensional kernels. V is a lane vector type with +, - and * by a
// factor of Tables: TransformTables, or a table of the same names whose
// factors V multiplies by (lossy_loops_lanes.h); each instruction-set file
// includes this header with its own V, and the anonymous namespace keeps
// every file's copies its own. They are always inlined, so that the
// vectors stay in registers.

#include "codec/transform_tables.h"

namespace codec {
namespace {

#define BRISEL_LANES_INLINE [[gnu::always_inline]] inline

template <class V, class Tables>
BRISEL_LANES_INLINE void Forward4(const Tables& tables, const V* x, V* X) {
  const auto& F = tables.forward4x4;
  for (int j = 0; j < 4; ++j) X[j] = (x[0] * F[0][j] + x[1] * F[1][j]) + (x[2] * F[2][j] + x[3] * F[3][j]);
}

// x[i] = (X[0] G[0][i] + X[1] G[1][i]) + (X[2] G[2][i] + X[3] G[3][i]) with
// six products instead of sixteen: row 0 of G is all ones, and the other
// rows hold one cosine and its negation twice over (InverseMatrixIsSymmetric
// says which), while a product by -c is the negated product by c and
// a + (-b) is a - b, bit for bit, zeros' signs included.
template <class V, class Tables>
BRISEL_LANES_INLINE void Inverse4(const Tables& tables, const V* X, V* x) {
  const auto& G = tables.inverse4x4;
  const V a = X[1] * G[1][0], b = X[1] * G[1][1];
  const V d = X[2] * G[2][0], nd = X[2] * G[2][1];
  const V e = X[3] * G[3][0], f = X[3] * G[3][2];
  x[0] = (X[0] + a) + (d + e);
  x[1] = (X[0] + b) + (nd - f);
  x[2] = (X[0] - b) + (nd + f);
  x[3] = (X[0] - a) + (d - e);
}

// Y[0] = 2 Y[0], Y[r] = 2 Y[r] - Y[r-1]: FinishOddOutputs on four values.
template <class V>
BRISEL_LANES_INLINE void FinishOdd(V* y) {
  y[0] = y[0] * 2.0f;
  for (int r = 1; r < 4; ++r) y[r] = y[r] * 2.0f - y[r - 1];
}

// One level of the recursion on top of Forward4, in the operation order of
// ForwardRecursive.
template <class V, class Tables>
BRISEL_LANES_INLINE void Forward8(const Tables& tables, const V* x, V* X) {
  const auto& weights = tables.cosine[2];
  V sums[4], differences[4], even[4], odd[4];
  for (int k = 0; k < 4; ++k) {
    sums[k] = x[k] + x[7 - k];
    differences[k] = (x[k] - x[7 - k]) * weights[k];
  }
  Forward4(tables, sums, even);
  Forward4(tables, differences, odd);
  FinishOdd(odd);
  for (int r = 0; r < 4; ++r) {
    X[2 * r] = even[r];
    X[2 * r + 1] = odd[r];
  }
}

// x[k] = even[k] + odd[k], x[7 - k] = even[k] - odd[k]: the last step of
// InverseRecursive.
template <class V>
BRISEL_LANES_INLINE void CombineHalves(const V* even, const V* odd, V* x) {
  for (int k = 0; k < 4; ++k) {
    x[k] = even[k] + odd[k];
    x[7 - k] = even[k] - odd[k];
  }
}

// The same for InverseRecursive.
template <class V, class Tables>
BRISEL_LANES_INLINE void Inverse8(const Tables& tables, const V* X, V* x) {
  const auto& weights = tables.cosine[2];
  V evenCoefficients[4], weighted[4], even[4], odd[4];
  for (int r = 0; r < 4; ++r) {
    evenCoefficients[r] = X[2 * r];
    weighted[r] = X[2 * r + 1] * weights[r];
  }
  Inverse4(tables, evenCoefficients, even);
  Forward4(tables, weighted, odd);
  FinishOdd(odd);
  CombineHalves(even, odd, x);
}

#undef BRISEL_LANES_INLINE

}  // namespace
}  // namespace codec
