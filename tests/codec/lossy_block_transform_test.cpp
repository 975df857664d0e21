// The decoder's block transforms (coefficients in, samples out) against the
// float transforms they stand for: the same bits for every block, and for
// the lapped transform the same states after a run of blocks.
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

// The decoder's block transforms of each instruction set this processor runs.
struct BlockTransforms {
  const char* name;
  void (*dct)(const codec::TransformTables&, int16_t*);
  void (*lot)(const codec::TransformTables&, int16_t*, float*, float*);
};

std::vector<BlockTransforms> RunnableBlockTransforms() {
  std::vector<BlockTransforms> variants = {
      {"sse2", codec::sse2::InverseDCT8x8Samples, codec::sse2::InverseLOT8x8Samples}};
  if (codec::ProcessorRunsAVX2())
    variants.push_back({"avx2", codec::avx2::InverseDCT8x8Samples, codec::avx2::InverseLOT8x8Samples});
  return variants;
}

// The decoder's arithmetic spelt out: floats, the SSE inverse transform, a
// quarter, rounded and saturated.
Block ReferenceDCT(const Block& coefficients) {
  float values[64];
  for (int i = 0; i < 64; ++i) values[i] = coefficients[i];
  kavroInverseDCT8x8(values);
  kavroScaleFloats(values, 0.25f, 64);
  Block samples(64);
  kavroStoreFloatsAsInt16(samples.data(), 1, values, 64);
  return samples;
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

// Blocks whose lower rows, right columns or both are zero take shorter
// paths through the transform (from row or column 4 on in SSE2, from 5 on
// with AVX2); their samples must not change. Each count of kept rows and
// columns either side of those bounds.
TEST(LossyBlockTransform, InverseDCTGivesTheFloatTransformsSamples) {
  ForcedProcessor forced(kSSE);
  std::mt19937 random(71);
  const codec::TransformTables& tables = codec::GetTransformTables();
  constexpr int kKept[] = {8, 6, 5, 4, 3};
  constexpr int kCounts = static_cast<int>(std::size(kKept));
  for (int trial = 0; trial < 7500; ++trial) {
    Block coefficients = RandomCoefficients(random, trial % 3);
    const int keptRows = kKept[(trial / 3) % kCounts], keptColumns = kKept[(trial / (3 * kCounts)) % kCounts];
    for (int i = 0; i < 64; ++i) {
      if (i / 8 >= keptRows || i % 8 >= keptColumns) coefficients[i] = 0;
    }
    const Block expected = ReferenceDCT(coefficients);
    for (const BlockTransforms& variant : RunnableBlockTransforms()) {
      Block samples = coefficients;
      variant.dct(tables, samples.data());
      ASSERT_EQ(samples, expected) << variant.name << " trial " << trial;
    }
  }
}

// The decoder fills a block with one sample when only its first
// coefficient is set: that must be what the transform gives, for every
// value (ties of a quarter round to even: 2 -> 0, 6 -> 2, -2 -> 0).
TEST(LossyBlockTransform, FlatBlocksNeedNoTransform) {
  ForcedProcessor forced(kSSE);
  const codec::TransformTables& tables = codec::GetTransformTables();
  for (const BlockTransforms& variant : RunnableBlockTransforms()) {
    for (int32_t dc = -32768; dc <= 32767; ++dc) {
      Block samples(64, 0);
      samples[0] = static_cast<int16_t>(dc);
      variant.dct(tables, samples.data());
      const int16_t flat = codec::FlatBlockSample(static_cast<int16_t>(dc));
      ASSERT_TRUE(std::all_of(samples.begin(), samples.end(), [&](int16_t s) { return s == flat; }))
          << variant.name << ": " << dc << " gives " << samples[0] << " and " << samples[63] << ", not " << flat;
    }
  }
  EXPECT_EQ(codec::FlatBlockSample(2), 0);
  EXPECT_EQ(codec::FlatBlockSample(6), 2);
  EXPECT_EQ(codec::FlatBlockSample(-2), 0);
  EXPECT_EQ(codec::FlatBlockSample(-6), -2);
  EXPECT_EQ(codec::FlatBlockSample(7), 2);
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

// The AVX2 transforms that pack their own samples: the bytes packSamples
// makes of the samples, signed and not, with saturating blocks among them,
// at a stride whose bytes between the rows stay as they were; the lapped
// transform's states as the sample transform leaves them.
TEST(LossyBlockTransform, PackingTransformsGiveThePackedSamples) {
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
    for (const bool lot : {false, true}) {
      Block samples = coefficients;
      if (lot) {
        codec::avx2::InverseLOT8x8Samples(tables, samples.data(), left.data(), upper.data());
      } else {
        codec::avx2::InverseDCT8x8Samples(tables, samples.data());
      }
      std::vector<uint8_t> expected(8 * kStride, 0xA5), bytes(8 * kStride, 0xA5);
      loops.packSamples(expected.data(), kStride, samples.data(), isSigned);
      if (lot) {
        codec::avx2::InverseLOT8x8Bytes(tables, coefficients.data(), leftBytes.data(), upperBytes.data(), bytes.data(),
                                        kStride, isSigned);
      } else {
        codec::avx2::InverseDCT8x8Bytes(tables, coefficients.data(), bytes.data(), kStride, isSigned);
      }
      ASSERT_EQ(bytes, expected) << (lot ? "lot" : "dct") << " trial " << trial;
    }
    ASSERT_EQ(leftBytes, left) << "trial " << trial;
    ASSERT_EQ(upperBytes, upper) << "trial " << trial;
  }
}

// The packing inverse DCT leaves out the float clamp, as its values are
// bounded: the magnitudes of the transform's factors add up to less than 32
// for every sample. The blocks that reach each sample's bound, coefficients
// at the 16-bit limits with the signs of their factors (and all negated),
// saturate to the same bytes as the clamped samples.
TEST(LossyBlockTransform, PackingInverseDCTAtTheBoundsOfItsSamples) {
  if (!codec::ProcessorRunsAVX2()) GTEST_SKIP() << "no AVX2 on this processor";
  ForcedProcessor forced(kSSE);
  const codec::TransformTables& tables = codec::GetTransformTables();
  float factors[64][64];  // factors[i][k]: sample k of coefficient i alone
  for (int i = 0; i < 64; ++i) {
    for (int k = 0; k < 64; ++k) factors[i][k] = i == k ? 1.0f : 0.0f;
    kavroInverseDCT8x8(factors[i]);
  }
  for (int k = 0; k < 64; ++k) {
    float sum = 0.0f;
    for (int i = 0; i < 64; ++i) sum += std::abs(factors[i][k]);
    EXPECT_LT(sum, 32.0f) << "sample " << k;
    for (const int sign : {1, -1}) {
      Block coefficients(64);
      for (int i = 0; i < 64; ++i)
        coefficients[i] = static_cast<int16_t>(factors[i][k] * static_cast<float>(sign) < 0.0f ? -32768 : 32767);
      for (const bool isSigned : {false, true}) {
        Block samples = coefficients;
        codec::avx2::InverseDCT8x8Samples(tables, samples.data());
        std::vector<uint8_t> expected(64), bytes(64);
        codec::kPortableLossyLoops.packSamples(expected.data(), 8, samples.data(), isSigned);
        codec::avx2::InverseDCT8x8Bytes(tables, coefficients.data(), bytes.data(), 8, isSigned);
        ASSERT_EQ(bytes, expected) << "sample " << k << " sign " << sign << (isSigned ? " signed" : "");
      }
    }
  }
}

// The packing lapped transform leaves out the float clamp as well, by the
// bound its rotations' factors give (at most 1 in magnitude). Runs of
// blocks at the 16-bit limits, with signs in patterns that feed each block
// the largest states the previous ones leave, give the bytes of the clamped
// samples, and no quarter of a sample the float transform gives comes near
// the bound of 2^26.
TEST(LossyBlockTransform, PackingInverseLOTAtTheBoundsOfItsValues) {
  if (!codec::ProcessorRunsAVX2()) GTEST_SKIP() << "no AVX2 on this processor";
  ForcedProcessor forced(kSSE);
  for (const auto& pair : codec::kLOTRotationPairs)
    for (const float factor : pair) ASSERT_LE(std::abs(factor), 1.0f);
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
