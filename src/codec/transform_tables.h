#pragma once
// The cosine tables and 4 x 4 matrices of the codec's transforms. They are
// built once, on the first call of kavroInitializeTransformTables (which the
// engine makes when it initialises, and every transform makes again on entry),
// and never written afterwards, so any number of threads may read them.

#include <cstdint>

// Builds the tables; later calls, from any thread, return at once.
void kavroInitializeTransformTables();

namespace codec {

// The largest n of a transform of 2^n points: the cosine tables end at T11.
constexpr uint32_t kMaxTransformDegree = 12;

struct TransformTables {
  double cosQuarterPi;     // cos(pi/4)
  double twoCosQuarterPi;  // 2 cos(pi/4)
  // cosine[i] is Ti for i = 1..11 (cosine[0] is null): 2^i floats,
  // Ti[k] = cos((2k+1) pi / 2^(i+2)), the weights of a transform of 2^(i+1)
  // points.
  const float* cosine[12];
  // forward4x4[i][j] = cos((2i+1) j pi / 8), row i a sample, column j a
  // frequency; column 0 is halved (all 0.5), so x times the matrix is the
  // forward transform of four points.
  alignas(16) float forward4x4[4][4];
  // inverse4x4[j][i] = cos((2i+1) j pi / 8), row j a frequency, column i a
  // sample, without the halving: X times the matrix is the inverse.
  alignas(16) float inverse4x4[4][4];
};

// The tables, built on first use.
const TransformTables& GetTransformTables();

// Whether the inverse matrix has the shape the 4-point inverse kernel
// takes its shortcuts on: row 0 all exactly 1, and from the cosines'
// symmetry G[1][2] = -G[1][1], G[1][3] = -G[1][0], G[2][2] = G[2][1],
// G[2][3] = G[2][0], G[3][1] = -G[3][2], G[3][3] = -G[3][0], in floats.
bool InverseMatrixIsSymmetric(const TransformTables& tables);

// The rotation pairs {first, second} of the lapped transform's three odd
// coefficient rotations, in the order the forward transform applies them.
inline constexpr float kLOTRotationPairs[3][2] = {
    {0.734510f, 0.678598f},
    {0.887443f, 0.460917f},
    {0.970269f, 0.242030f},
};

}  // namespace codec
