#pragma once
// Members the portable and the SSE sets share.

#include "kernels/vector_math.h"

namespace kernels {
void VectorNegateShared(E3DVector* v);
void MatrixNegateShared(E3DMatrix* m);
// The two turns, calling the rotate members of the given set.
void RotateToVectorWith(const KRW_VECTOR_MATH_TABLE& set, E3DMatrix* m, const E3DVector* v);
void RotateFromVectorWith(const KRW_VECTOR_MATH_TABLE& set, E3DMatrix* m, const E3DVector* v);
}  // namespace kernels
