#pragma once
// The table of 3D vector and matrix operations. The 3D code calls every
// operation through krwVectorMathTable, never a member directly, so that the
// whole 3D side switches between the portable and the SSE members when the
// enabled-processor flag word changes (krwSetupVectorMath refills it).
//
// Vectors are column vectors (v' = M·v). A matrix is three rows of four
// floats: the 3x3 linear part and a fourth float per row that only keeps a
// row 16 bytes wide; it takes part in no result and no caller may rely on
// what an operation leaves in it. Matrices carry no translation.

#include <cstdint>

struct E3DVector {
  float x, y, z;
};

struct E3DMatrix {
  float m[3][4];
};

// The 16-byte records of the array operations (slots 24-26): x, y and z are
// read, w is ignored on input and written 0 on output.
struct E3DVector4 {
  float x, y, z, w;
};

struct KRW_VECTOR_MATH_TABLE {
  void (*krwVectorNegate)(E3DVector* v);                                  // 0
  void (*krwVectorAdd)(E3DVector* a, const E3DVector* b);                 // 1
  void (*krwVectorSubtract)(E3DVector* a, const E3DVector* b);            // 2
  void (*krwVectorScale)(E3DVector* a, float f);                          // 3
  void (*krwVectorDivide)(E3DVector* a, float f);                         // 4
  void (*krwVectorLength)(float* out, const E3DVector* v);                // 5
  void (*krwVectorCross)(E3DVector* a, const E3DVector* b);               // 6
  void (*krwVectorDot)(float* out, const E3DVector* a, const E3DVector* b);  // 7
  void (*krwVectorNormalize)(E3DVector* v);                               // 8
  void (*krwMatrixNegate)(E3DMatrix* m);                                  // 9
  void (*krwMatrixAdd)(E3DMatrix* a, const E3DMatrix* b);                 // 10
  void (*krwMatrixSubtract)(E3DMatrix* a, const E3DMatrix* b);            // 11
  void (*krwMatrixScale)(E3DMatrix* m, float f);                          // 12
  void (*krwMatrixDeterminant)(float* out, const E3DMatrix* m);           // 13
  void (*krwMatrixInverse)(E3DMatrix* dst, const E3DMatrix* src);         // 14
  void (*krwMatrixRotateX)(E3DMatrix* m, float s, float c);               // 15
  void (*krwMatrixRotateY)(E3DMatrix* m, float s, float c);               // 16
  void (*krwMatrixRotateZ)(E3DMatrix* m, float s, float c);               // 17
  void (*krwMatrixRotateToVector)(E3DMatrix* m, const E3DVector* v);      // 18
  void (*krwMatrixRotateFromVector)(E3DMatrix* m, const E3DVector* v);    // 19
  void (*krwMatrixScaleByVector)(E3DMatrix* m, const E3DVector* v);       // 20
  void (*krwMatrixPreMultiply)(const E3DMatrix* a, E3DMatrix* b);         // 21
  void (*krwMatrixMultiply)(E3DMatrix* a, const E3DMatrix* b);            // 22
  void (*krwMatrixTransformVector)(const E3DMatrix* m, E3DVector* v);     // 23
  void (*krwMatrixTransformVectors)(const E3DMatrix* m, E3DVector4* dst, const E3DVector4* src,
                                    const E3DVector* t, uint32_t n);      // 24
  void (*krwVectorArrayMin)(E3DVector4* out, const E3DVector4* arr, uint32_t n);  // 25
  void (*krwVectorArrayMax)(E3DVector4* out, const E3DVector4* arr, uint32_t n);  // 26
};

// Valid from program load on, holding the portable members until
// krwSetupVectorMath installs the set the flag word asks for.
extern KRW_VECTOR_MATH_TABLE krwVectorMathTable;

// Installs the SSE members when the SSE flag (8) is enabled, otherwise the
// portable ones. Called at library start and after every flag change.
void krwSetupVectorMath();

namespace kernels {
// The two member sets, for tests that compare them.
const KRW_VECTOR_MATH_TABLE& PortableVectorMath();
const KRW_VECTOR_MATH_TABLE& SseVectorMath();
}  // namespace kernels
