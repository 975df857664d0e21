// The decoder's lapped transforms (coefficients in, samples out) against
// the float transform they stand for: the same bits for every block and
// the same states after a run of blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "codec/dct8x8.h"
#include "codec/lossy_loops.h"
#include "codec/lot8x8.h"
#include "codec/sample_conversion.h"
#include "codec/transform_tables.h"
#include "test_support.h"

namespace {

using codec_test::ForcedProcessor;
using codec_test::kSSE;
using Block = std::vector<int16_t>;

// The decoder's lapped transforms of each instruction set this processor
// runs.
struct BlockTransforms {
  const char* name;
  void (*lot)(const codec::TransformTables&, int16_t*, float*, float*);
};

std::vector<BlockTransforms> RunnableBlockTransforms() {
  std::vector<BlockTransforms> variants = {{"sse2", codec::sse2::InverseLOT8x8Samples}};
  if (codec::ProcessorRunsAVX2()) variants.push_back({"avx2", codec::avx2::InverseLOT8x8Samples});
  return variants;
}

// Mostly small coefficients with a few large ones, as dequantised blocks
// hold; some blocks are at the limits so that the results saturate.
Block RandomCoefficients(std::mt19937& random, int kind) {
  Block block(64, 0);
  std::uniform_int_distribution<int> small(-300, 300), any(-32768, 32767);
  for (int i = 0; i < 64; ++i) {
    if (kind == 0 && random() % 4 != 0) continue;
    block[i] = static_cast<int16_t>(kind == 2 ? any(random) : small(random));
  }
  if (kind == 2) block[0] = static_cast<int16_t>(random() % 2 == 0 ? 32767 : -32768);
  return block;
}

// A grid of blocks through one variant's lapped transform and through the
// float one, each with its own states. Most blocks have their values in the
// first rows only, as coded pictures do, and some are all zero: rows of
// zeros give zeros whose signs must come out as the float steps leave
// them. Every seventh block is at the
// 16-bit limits, so that the states the next blocks take are large too.
void CheckLOTAgainstFloatTransform(const BlockTransforms& variant) {
  std::mt19937 random(73);
  const codec::TransformTables& tables = codec::GetTransformTables();
  constexpr int kRows = 12, kColumns = 16;
  std::vector<float> upper(64 * kColumns, 0.0f), upperFast(64 * kColumns, 0.0f);
  for (int row = 0; row < kRows; ++row) {
    std::vector<float> left(64, 0.0f), leftFast(64, 0.0f);
    for (int column = 0; column < kColumns; ++column) {
      const int kind = (row * kColumns + column) % 7 == 3 ? 2 : ((row + column) % 3 == 2 ? 1 : 0);
      Block coefficients = RandomCoefficients(random, kind);
      const int usedRows = static_cast<int>(random() % 10);  // 8 and 9 keep every row
      for (int i = 8 * usedRows; i < 64; ++i) coefficients[i] = 0;
      float values[64];
      for (int i = 0; i < 64; ++i) values[i] = coefficients[i];
      kavroInverseLOT8x8(values, left.data(), upper.data() + 64 * column);
      kavroScaleFloats(values, 0.25f, 64);
      Block expected(64);
      kavroStoreFloatsAsInt16(expected.data(), 1, values, 64);

      Block samples = coefficients;
      variant.lot(tables, samples.data(), leftFast.data(), upperFast.data() + 64 * column);
      ASSERT_EQ(samples, expected) << row << "," << column;
      // Bit for bit, the signs of zeros too.
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(upperFast[64 * column + i]), std::bit_cast<uint32_t>(upper[64 * column + i]))
            << "upper " << i << " at " << row << "," << column;
        ASSERT_EQ(std::bit_cast<uint32_t>(leftFast[8 * (i % 8) + i / 8]), std::bit_cast<uint32_t>(left[i]))
            << "left " << i << " at " << row << "," << column;
      }
    }
  }
}

// A grid of blocks through the decoder's lapped transforms, whose left
// state is transposed, and through the float one: the same samples and,
// transposed back, the same states at every step.
TEST(LossyBlockTransform, InverseLOTKeepsTheFloatTransformsBitsAndStates) {
  ForcedProcessor forced(kSSE);
  for (const BlockTransforms& variant : RunnableBlockTransforms()) {
    SCOPED_TRACE(variant.name);
    CheckLOTAgainstFloatTransform(variant);
  }
}

// The AVX2 lapped transform that packs its own samples: the bytes
// packSamples makes of the samples, signed and not, with saturating blocks
// among them, at a stride whose bytes between the rows stay as they were;
// the states as the sample transform leaves them.
TEST(LossyBlockTransform, PackingTransformGivesThePackedSamples) {
  if (!codec::ProcessorRunsAVX2()) GTEST_SKIP() << "no AVX2 on this processor";
  ForcedProcessor forced(kSSE);
  const codec::TransformTables& tables = codec::GetTransformTables();
  const codec::LossyLoops& loops = codec::kPortableLossyLoops;
  constexpr ptrdiff_t kStride = 11;
  std::mt19937 random(79);
  std::vector<float> left(64, 0.0f), upper(64, 0.0f), leftBytes(64, 0.0f), upperBytes(64, 0.0f);
  for (int trial = 0; trial < 3000; ++trial) {
    const Block coefficients = RandomCoefficients(random, trial % 3);
    const bool isSigned = (trial / 3) % 2 != 0;
    Block samples = coefficients;
    codec::avx2::InverseLOT8x8Samples(tables, samples.data(), left.data(), upper.data());
    std::vector<uint8_t> expected(8 * kStride, 0xA5), bytes(8 * kStride, 0xA5);
    loops.packSamples(expected.data(), kStride, samples.data(), isSigned);
    codec::avx2::InverseLOT8x8Bytes(tables, coefficients.data(), leftBytes.data(), upperBytes.data(), bytes.data(),
                                    kStride, isSigned);
    ASSERT_EQ(bytes, expected) << "trial " << trial;
    ASSERT_EQ(leftBytes, left) << "trial " << trial;
    ASSERT_EQ(upperBytes, upper) << "trial " << trial;
  }
}

// The packing lapped transform leaves out the float clamp, by the bound
// its rotations' factors (at most 1 in magnitude) and its inverse DCT's
// give: the magnitudes of the DCT's factors add up to less than 32 for
// every sample. Runs of blocks at the 16-bit limits, with signs in patterns
// that feed each block the largest states the previous ones leave, give
// the bytes of the clamped samples, and no quarter of a sample the float
// transform gives comes near the bound of 2^26.
TEST(LossyBlockTransform, PackingInverseLOTAtTheBoundsOfItsValues) {
  if (!codec::ProcessorRunsAVX2()) GTEST_SKIP() << "no AVX2 on this processor";
  ForcedProcessor forced(kSSE);
  for (const auto& pair : codec::kLOTRotationPairs)
    for (const float factor : pair) ASSERT_LE(std::abs(factor), 1.0f);
  float factors[64][64];  // factors[i][k]: sample k of coefficient i alone
  for (int i = 0; i < 64; ++i) {
    for (int k = 0; k < 64; ++k) factors[i][k] = i == k ? 1.0f : 0.0f;
    kavroInverseDCT8x8(factors[i]);
  }
  for (int k = 0; k < 64; ++k) {
    float sum = 0.0f;
    for (int i = 0; i < 64; ++i) sum += std::abs(factors[i][k]);
    EXPECT_LT(sum, 32.0f) << "sample " << k;
  }
  const codec::TransformTables& tables = codec::GetTransformTables();
  // Sign of coefficient i in block n of a run: all one sign, a checkerboard
  // and stripes, alternating from block to block or not.
  using SignPattern = bool (*)(int i, int n);
  const SignPattern patterns[] = {
      [](int, int) { return true; },
      [](int, int n) { return n % 2 == 0; },
      [](int i, int) { return (i / 8 + i % 8) % 2 == 0; },
      [](int i, int n) { return (i / 8 + i % 8 + n) % 2 == 0; },
      [](int i, int n) { return (i % 8 + n) % 2 == 0; },
      [](int i, int n) { return (i / 8 + n) % 2 == 0; },
      [](int i, int n) { return (i % 4 < 2) == (n % 2 == 0); },
  };
  float largest = 0.0f;
  for (size_t p = 0; p < std::size(patterns); ++p) {
    for (const bool isSigned : {false, true}) {
      std::vector<float> left(64, 0.0f), upper(64, 0.0f), leftBytes(64, 0.0f), upperBytes(64, 0.0f);
      std::vector<float> leftFloat(64, 0.0f), upperFloat(64, 0.0f);
      for (int n = 0; n < 12; ++n) {
        Block coefficients(64);
        for (int i = 0; i < 64; ++i) coefficients[i] = patterns[p](i, n) ? int16_t{32767} : int16_t{-32768};
        float values[64];
        for (int i = 0; i < 64; ++i) values[i] = coefficients[i];
        kavroInverseLOT8x8(values, leftFloat.data(), upperFloat.data());
        for (const float v : values) largest = std::max(largest, std::abs(v) * 0.25f);
        Block samples = coefficients;
        codec::avx2::InverseLOT8x8Samples(tables, samples.data(), left.data(), upper.data());
        std::vector<uint8_t> expected(64), bytes(64);
        codec::kPortableLossyLoops.packSamples(expected.data(), 8, samples.data(), isSigned);
        codec::avx2::InverseLOT8x8Bytes(tables, coefficients.data(), leftBytes.data(), upperBytes.data(),
                                        bytes.data(), 8, isSigned);
        ASSERT_EQ(bytes, expected) << "pattern " << p << " block " << n << (isSigned ? " signed" : "");
      }
    }
  }
  EXPECT_LT(largest, 67108864.0f);
}

}  // namespace
