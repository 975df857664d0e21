// The forward transform keeps its intermediates in double precision and
// stores floats. The inverse is single precision throughout, one rounding
// for every product, sum and difference in the order written here (the
// codec is built without contraction): the SIMD variants of the decoder
// take the same operations in the same order and give the same bits.
#include "codec/lot8x8.h"

#include <utility>

#include "codec/dct8x8.h"
#include "codec/transform_tables.h"

namespace {

using codec::kLOTRotationPairs;

// Element i of line `line` of a block, along the rows (stride 1 within a
// row, 8 between rows) or down the columns (8 within, 1 between).
struct Direction {
  int along;
  int across;
  float& At(float* p, int line, int i) const { return p[line * across + i * along]; }
};
constexpr Direction kRows{1, 8};
constexpr Direction kColumns{8, 1};

void ForwardLapping(float* block, float* state, Direction d) {
  for (int line = 0; line < 8; ++line) {
    for (int k = 0; k < 4; ++k) {
      const double a = d.At(block, line, 2 * k), b = d.At(block, line, 2 * k + 1);
      const double w = d.At(state, line, 2 * k + 1);
      const double sum = a + b;
      d.At(state, line, 2 * k) = static_cast<float>(sum);
      d.At(state, line, 2 * k + 1) = static_cast<float>(a - b);
      d.At(block, line, 2 * k) = static_cast<float>((sum + w) * 0.5);
      d.At(block, line, 2 * k + 1) = static_cast<float>((sum - w) * 0.5);
    }
  }
}

// The state's old row 2k is w; the state takes half the pair's sum and half
// its difference d, and the pair becomes w + d and w - d.
void InverseLapping(float* block, float* state, Direction d) {
  for (int line = 0; line < 8; ++line) {
    for (int k = 0; k < 4; ++k) {
      const float a = d.At(block, line, 2 * k), b = d.At(block, line, 2 * k + 1);
      const float w = d.At(state, line, 2 * k);
      const float halfSum = (a + b) * 0.5f, halfDifference = (a - b) * 0.5f;
      d.At(state, line, 2 * k) = halfSum;
      d.At(state, line, 2 * k + 1) = halfDifference;
      d.At(block, line, 2 * k) = w + halfDifference;
      d.At(block, line, 2 * k + 1) = w - halfDifference;
    }
  }
}

// Pairs (1, 3), (3, 5), (5, 7) in this order, each using what the previous
// one wrote.
void ForwardRotations(float* block, Direction d) {
  for (int line = 0; line < 8; ++line) {
    for (int t = 0; t < 3; ++t) {
      const double first = kLOTRotationPairs[t][0], second = kLOTRotationPairs[t][1];
      float& x = d.At(block, line, 2 * t + 1);
      float& y = d.At(block, line, 2 * t + 3);
      const double oldX = x, oldY = y;
      x = static_cast<float>(oldX * second - oldY * first);
      y = static_cast<float>(oldX * first + oldY * second);
    }
  }
}

// The transposed rotations in the opposite order: each product rounded,
// then their sum or difference.
void InverseRotations(float* block, Direction d) {
  for (int line = 0; line < 8; ++line) {
    for (int t = 2; t >= 0; --t) {
      const float first = kLOTRotationPairs[t][0], second = kLOTRotationPairs[t][1];
      float& x = d.At(block, line, 2 * t + 1);
      float& y = d.At(block, line, 2 * t + 3);
      const float newX = x, newY = y;
      x = newX * second + newY * first;
      y = newY * second - newX * first;
    }
  }
}

void Transpose(float* block) {
  for (int r = 0; r < 8; ++r) {
    for (int c = r + 1; c < 8; ++c) std::swap(block[8 * r + c], block[8 * c + r]);
  }
}

}  // namespace

void kavroForwardLOT8x8(float* block, float* leftState, float* upperState) {
  kavroForwardDCT8x8(block);
  ForwardLapping(block, leftState, kRows);
  ForwardRotations(block, kRows);
  ForwardLapping(block, upperState, kColumns);
  ForwardRotations(block, kColumns);
}

void kavroInverseLOT8x8(float* block, float* leftState, float* upperState) {
  InverseRotations(block, kColumns);
  InverseLapping(block, upperState, kColumns);
  InverseRotations(block, kRows);
  InverseLapping(block, leftState, kRows);
  // The inverse DCT along the rows first, then down the columns: the SIMD
  // variants end the lapping on the transposed block and go on from there.
  Transpose(block);
  kavroInverseDCT8x8(block);
  Transpose(block);
}
