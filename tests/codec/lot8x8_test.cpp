#include "codec/lot8x8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "codec/dct8x8.h"
#include "codec/transform_tables.h"
#include "test_support.h"

namespace {

using codec_test::ForcedProcessor;
using codec_test::kVariants;
using Block = std::array<float, 64>;

// A grid of blocks run through one direction of the transform in coding
// order, with a left state per block row and an upper state per block column,
// all starting at zero.
template <class Transform>
std::vector<Block> RunGrid(std::vector<Block> blocks, int rows, int columns, Transform transform) {
  std::vector<Block> upper(columns, Block{});
  for (int r = 0; r < rows; ++r) {
    Block left{};
    for (int c = 0; c < columns; ++c) transform(blocks[r * columns + c].data(), left.data(), upper[c].data());
  }
  return blocks;
}

TEST(LOT8x8, InverseGivesBackTheBlockAboveAndToTheLeft) {
  constexpr int rows = 4, columns = 5;  // the last row and column complete the lapping
  std::mt19937 generator(5);
  std::uniform_real_distribution<float> distribution(-100.0f, 100.0f);
  std::vector<Block> image(rows * columns);
  for (Block& block : image) {
    for (float& sample : block) sample = distribution(generator);
  }
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    const std::vector<Block> coded = RunGrid(image, rows, columns, kavroForwardLOT8x8);
    const std::vector<Block> decoded = RunGrid(coded, rows, columns, kavroInverseLOT8x8);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        for (int i = 0; i < 64; ++i) {
          const float want = (r == 0 || c == 0) ? 0.0f : 16 * image[(r - 1) * columns + c - 1][i];
          // The pairs' constants are rotations to six digits.
          ASSERT_NEAR(decoded[r * columns + c][i], want, 2e-2)
              << variant.name << " block " << r << ", " << c << " at " << i;
        }
      }
    }
  }
}

// Lapping with flat neighbours cancels everything but the DC term; with the
// left and upper states at zero (the first block) it does not.
TEST(LOT8x8, FlatImageLeavesOnlyDCInBlocksWithFlatNeighbours) {
  const std::vector<Block> flat(9, [] {
    Block b;
    b.fill(10.0f);
    return b;
  }());
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    const std::vector<Block> coded = RunGrid(flat, 3, 3, kavroForwardLOT8x8);
    for (int index : {4, 5, 7, 8}) {  // blocks with a left and an upper neighbour
      EXPECT_NEAR(coded[index][0], 160.0f, 1e-3) << variant.name << " block " << index;  // 64 * 10 / 4
      for (int i = 1; i < 64; ++i)
        ASSERT_NEAR(coded[index][i], 0.0f, 1e-3) << variant.name << " block " << index << " at " << i;
    }
    double firstBlockAC = 0;
    for (int i = 1; i < 64; ++i) firstBlockAC += std::abs(coded[0][i]);
    EXPECT_GT(firstBlockAC, 10.0) << variant.name;
  }
}

// The packing transforms leave the saturation of the samples to integer
// packs, which only give the clamped values while every value converts to
// int32 exactly. The states carry half the sums and differences of one
// block's values, so nothing grows along a row or a column: blocks at the
// 16-bit limits, with random signs and with the patterns that add up the
// most, keep every value and state far below 2^31, and finite.
TEST(LOT8x8, InverseValuesStayFarWithinTheInt32Range) {
  constexpr int rows = 12, columns = 12;
  std::mt19937 generator(29);
  std::vector<Block> blocks(rows * columns);
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (int i = 0; i < 64; ++i) {
      const int row = i / 8, column = i % 8;
      bool negative = false;
      switch (b % 4) {
        case 0: negative = generator() % 2 != 0; break;
        case 1: negative = (row + column) % 2 != 0; break;
        case 2: negative = (b / columns + row) % 2 != 0; break;
        default: negative = (b % columns + column) % 2 != 0; break;
      }
      blocks[b][static_cast<size_t>(i)] = negative ? -32768.0f : 32767.0f;
    }
  }
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    float largest = 0;
    std::vector<Block> upper(columns, Block{});
    for (int r = 0; r < rows; ++r) {
      Block left{};
      for (int c = 0; c < columns; ++c) {
        Block block = blocks[r * columns + c];
        kavroInverseLOT8x8(block.data(), left.data(), upper[c].data());
        for (const Block* values : {&block, &left, &upper[c]}) {
          for (float v : *values) {
            ASSERT_TRUE(std::isfinite(v)) << variant.name;
            largest = std::max(largest, std::abs(v));
          }
        }
      }
    }
    EXPECT_LT(largest, 0x1p24f) << variant.name;
  }
}

// The inverse's rotations and lapping as they were taken in double
// precision, rounded to float between the steps, with the same float
// inverse DCT after them: what the single-precision inverse stands in for.
void DoubleInverseLOT8x8(float* block, float* leftState, float* upperState) {
  auto rotations = [block](int along, int across) {
    for (int line = 0; line < 8; ++line) {
      for (int t = 2; t >= 0; --t) {
        const double first = codec::kLOTRotationPairs[t][0], second = codec::kLOTRotationPairs[t][1];
        float& x = block[line * across + (2 * t + 1) * along];
        float& y = block[line * across + (2 * t + 3) * along];
        const double newX = x, newY = y;
        x = static_cast<float>(newX * second + newY * first);
        y = static_cast<float>(newY * second - newX * first);
      }
    }
  };
  auto lapping = [block](float* state, int along, int across) {
    for (int line = 0; line < 8; ++line) {
      for (int k = 0; k < 4; ++k) {
        float* a = block + line * across + 2 * k * along;
        float* b = a + along;
        float* w = state + line * across + 2 * k * along;
        const double halfSum = (double{*a} + *b) * 0.5, halfDifference = (double{*a} - *b) * 0.5;
        const double old = *w;
        w[0] = static_cast<float>(halfSum);
        w[along] = static_cast<float>(halfDifference);
        *a = static_cast<float>(old + halfDifference);
        *b = static_cast<float>(old - halfDifference);
      }
    }
  };
  rotations(8, 1);
  lapping(upperState, 8, 1);
  rotations(1, 8);
  lapping(leftState, 1, 8);
  kavroInverseDCT8x8(block);
}

// Chains of blocks through the single-precision inverse and the double
// steps, each with its own states: small coefficients, and blocks at the
// 16-bit limits with random signs. Each float step rounds once more than the
// double one did, a relative error of 2^-24 at most, so after the eight
// steps of a block, its states' share from the blocks before and the
// inverse DCT the two differ by a few parts in 10^7 of the largest value of
// the block (3.5e-7 at most here); a wrong factor, a step out of order or
// a state read in the wrong place differs by a large part of it.
TEST(LOT8x8, SinglePrecisionInverseStaysNearTheDoubleSteps) {
  constexpr int rows = 8, columns = 10;
  std::mt19937 generator(41);
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    for (const float limit : {300.0f, 32767.0f}) {
      std::uniform_real_distribution<float> coefficient(-limit, limit);
      std::vector<Block> upper(columns, Block{}), upperDouble(columns, Block{});
      float worst = 0;
      for (int r = 0; r < rows; ++r) {
        Block left{}, leftDouble{};
        for (int c = 0; c < columns; ++c) {
          Block block;
          for (float& v : block) {
            v = limit > 1000.0f ? (generator() % 2 != 0 ? limit : -limit - 1.0f) : std::round(coefficient(generator));
          }
          Block single = block, twice = block;
          kavroInverseLOT8x8(single.data(), left.data(), upper[c].data());
          DoubleInverseLOT8x8(twice.data(), leftDouble.data(), upperDouble[c].data());
          float largest = 1.0f;
          for (float v : twice) largest = std::max(largest, std::abs(v));
          for (int i = 0; i < 64; ++i) {
            const float difference = std::abs(single[i] - twice[i]) / largest;
            worst = std::max(worst, difference);
            ASSERT_LT(difference, 2e-6f) << variant.name << " limit " << limit << " block " << r << ", " << c
                                         << " at " << i << ": " << single[i] << " against " << twice[i];
          }
        }
      }
      // The two are not the same arithmetic: some values differ.
      EXPECT_GT(worst, 0.0f) << variant.name << " limit " << limit;
    }
  }
}

}  // namespace
