/*
 * Tests the in-place 8x8 transforms under every processor variant in the list, forcing one variant
 * for each pass of the outer loop. Scale and coefficient order are checked with sums and cosine
 * patterns, the inverse by a round trip, and both directions against a reference built from
 * one-dimensional transforms. The reference runs under the same forced variant, which is what
 * makes an exact comparison possible.
 */
#include "codec/dct8x8.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>

#include "codec/fast_dct.h"
#include "test_support.h"

namespace {

using codec_test::ForcedProcessor;
using codec_test::kVariants;
using Block = std::array<float, 64>;

// The seed fixes the samples, so every variant is tested on the same blocks.
Block RandomBlock(uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(-128.0f, 127.0f);
  Block block;
  for (float& sample : block) sample = distribution(generator);
  return block;
}

TEST(DCT8x8, DCTermIsAQuarterOfTheSum) {
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    Block block = RandomBlock(1);
    double sum = 0;
    // Summed before the call, because the transform overwrites the block. Each of the two passes
    // halves the sum it takes, which gives the quarter.
    for (float sample : block) sum += sample;
    kavroForwardDCT8x8(block.data());
    EXPECT_NEAR(block[0], sum / 4, 1e-3) << variant.name;
  }
}

// Products of a horizontal and a vertical cosine: a transform of 8 points
// gives 1/2 * 8 = 4 for a constant at DC and N/2 = 4 for a cosine at its
// frequency, so each pattern becomes a single 16.
TEST(DCT8x8, CosinePatternsGiveOneCoefficientInTheRightPlace) {
  struct Case {
    int u, v;  // horizontal, vertical frequency
  } cases[] = {{3, 0}, {0, 5}, {2, 6}};
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    for (const auto& c : cases) {
      Block block;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          block[y * 8 + x] = static_cast<float>(std::cos(std::numbers::pi * (2 * x + 1) * c.u / 16) *
                                                std::cos(std::numbers::pi * (2 * y + 1) * c.v / 16));
        }
      }
      kavroForwardDCT8x8(block.data());
      for (int i = 0; i < 64; ++i) {
        // Rows of the result follow the vertical frequency: u = 2, v = 6 belongs at 6 * 8 + 2 =
        // 50, while a transposed result would have it at 22.
        const bool target = i == c.v * 8 + c.u;
        EXPECT_NEAR(block[i], target ? 16.0f : 0.0f, 1e-5)
            << variant.name << " u " << c.u << " v " << c.v << " at " << i;
      }
    }
  }
}

TEST(DCT8x8, InverseUndoesForwardUpToSixteen) {
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    for (uint32_t seed = 0; seed < 20; ++seed) {
      const Block original = RandomBlock(seed);
      Block block = original;
      kavroForwardDCT8x8(block.data());
      kavroInverseDCT8x8(block.data());
      // The round trip gains 4 per direction, hence 16. Results can come close to 2048, where
      // neighbouring floats are about 0.00012 apart, so the tolerance allows some 16 such steps.
      for (int i = 0; i < 64; ++i)
        ASSERT_NEAR(block[i], 16 * original[i], 2e-3) << variant.name << " seed " << seed << " at " << i;
    }
  }
}

// The passes must be exactly eight one-dimensional transforms per direction
// of the selected variant, whichever way they are computed.
TEST(DCT8x8, PassesAreEightTransformsPerDirectionBitForBit) {
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    for (uint32_t seed = 0; seed < 20; ++seed) {
      const Block original = RandomBlock(100 + seed);
      float temporary[64], work[8];

      Block forward = original, rows = original, expected;
      kavroForwardDCT8x8(forward.data());
      // Writing with stride 8 transposes: coefficient u of row r lands at temporary[u * 8 + r], so
      // the second pass reads its input contiguously and its own stride turns the result back.
      for (int r = 0; r < 8; ++r) kavroFastDCT(temporary + r, 8, rows.data() + r * 8, work, 3);
      for (int u = 0; u < 8; ++u) kavroFastDCT(expected.data() + u, 8, temporary + u * 8, work, 3);
      ASSERT_EQ(forward, expected) << variant.name << " forward, seed " << seed;

      Block inverse = original;
      kavroInverseDCT8x8(inverse.data());
      // The inverse takes the columns first, the reverse of the forward order. Swapping the passes
      // would round differently and could break the exact match.
      for (int c = 0; c < 8; ++c) kavroFastIDCT(temporary + c * 8, const_cast<float*>(original.data()) + c, 8, work, 3);
      for (int y = 0; y < 8; ++y) kavroFastIDCT(expected.data() + y * 8, temporary + y, 8, work, 3);
      ASSERT_EQ(inverse, expected) << variant.name << " inverse, seed " << seed;
    }
  }
}

}  // namespace
