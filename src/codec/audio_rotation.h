#pragma once
// The audio codec's lapped-transform stages on 2^n floats: plane rotations of
// pairs, the rotation table and the cascade of rotations over the
// odd-indexed elements, and the sum/difference butterflies around them.

#include <cstdint>

// One rotation of the table: the sine and cosine of its angle.
struct KAVRO_ROTATION_RECORD {
  float sine;
  float cosine;
};

// For count pairs, stepping p and q by step floats:
// p' = p cos - q sin, q' = p sin + q cos.
void kavroRotatePairs(float* p, float* q, float sine, float cosine, int step, uint32_t count);

// The rotation table for N = 2^n, n = 0 .. 12: groups of 7 records, one
// group for each level of the odd rotation cascade (room for 8 records per
// group is allocated). Allocated on the global heap; the caller frees it with
// tnlHeapFree. Null for any other n or when memory is exhausted.
KAVRO_ROTATION_RECORD* kavroCreateRotationTable(uint32_t n);

// The rotation cascade over the odd-indexed elements of x (2^n floats,
// n = 4 .. 12; shorter transforms have none) with the table made for the same
// n, and its exact inverse. Nothing is done for other n or a null table.
void kavroOddRotationForward(float* x, const KAVRO_ROTATION_RECORD* table, uint32_t n);
void kavroOddRotationInverse(float* x, const KAVRO_ROTATION_RECORD* table, uint32_t n);

// Each pair (x[2i], x[2i+1]) of the 2^n floats becomes (a + b, a - b); the
// half forms multiply both by 0.5. n up to 31.
void kavroSumDifferencePairs(float* x, uint32_t n);
void kavroHalfSumDifferencePairs(float* x, uint32_t n);

// For even i < 2^n: out[i] = x[i] + y[i+1], out[i+1] = x[i] - y[i+1].
void kavroSumDifferenceMerge(float* out, const float* x, const float* y, uint32_t n);
// For even i < 2^n: out[i] = (x[i] + y[i+1]) / 2, out[i+1] = (x[i] - y[i+1]) / 2.
// Mind the order: y, whose odd elements are taken, comes first here.
void kavroHalfSumDifferenceMerge(float* out, const float* y, const float* x, uint32_t n);
