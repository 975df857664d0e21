// The decoder's integer inverse DCT: its factors and bounds, every variant
// against the portable code bit for bit, and its accuracy against the
// exact transform next to the float transform's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "codec/dct8x8.h"
#include "codec/idct_fixed.h"
#include "codec/lossy_loops.h"
#include "codec/sample_conversion.h"
#include "codec/transform_tables.h"
#include "test_support.h"

namespace {

using Block = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;

const auto& kColumnFactor = codec::kFixedIDCTColumnFactors.at;
const auto& kRowFactor = codec::kFixedIDCTRowFactors.at;

// ---- blocks -----------------------------------------------------------------

// The kinds of coefficient blocks the tests draw: ranges up to the 16-bit
// limits, sparse blocks as coded pictures hold (a few low frequencies), and
// blocks whose columns' magnitudes add up to just the bound of the 16-bit
// kernels or just past it.
struct Kind {
  const char* name;
  bool coded;  // within the ranges of coded pictures' blocks
  Block (*make)(std::mt19937&);
};

Block Uniform(std::mt19937& random, int low, int high) {
  std::uniform_int_distribution<int> value(low, high);
  Block block(64);
  for (int16_t& c : block) c = static_cast<int16_t>(value(random));
  return block;
}

// count coefficients among the first `rows` rows and columns, in range.
Block Sparse(std::mt19937& random, int count, int rows, int range) {
  std::uniform_int_distribution<int> place(0, rows - 1), value(-range, range);
  Block block(64, 0);
  block[0] = static_cast<int16_t>(std::uniform_int_distribution<int>(0, 1020)(random));
  for (int k = 0; k < count; ++k) block[8 * place(random) + place(random)] = static_cast<int16_t>(value(random));
  return block;
}

// Every column's magnitudes adding up to exactly sum, the first
// coefficient left out, which is first; random signs.
Block ColumnSums(std::mt19937& random, int sum, int first) {
  Block block(64, 0);
  for (int c = 0; c < 8; ++c) {
    int left = sum;
    for (int r = c == 0 ? 1 : 0; r < 8; ++r) {
      const int magnitude = r == 7 ? left : std::uniform_int_distribution<int>(0, left)(random);
      left -= magnitude;
      block[8 * r + c] = static_cast<int16_t>(random() % 2 == 0 ? magnitude : -magnitude);
    }
  }
  block[0] = static_cast<int16_t>(random() % 2 == 0 ? first : -first);
  return block;
}

const Kind kKinds[] = {
    {"uniform -16 .. 16", true, [](std::mt19937& r) { return Uniform(r, -16, 16); }},
    {"uniform -256 .. 255", true, [](std::mt19937& r) { return Uniform(r, -256, 255); }},
    {"uniform -2048 .. 2047", false, [](std::mt19937& r) { return Uniform(r, -2048, 2047); }},
    {"uniform -32768 .. 32767", false, [](std::mt19937& r) { return Uniform(r, -32768, 32767); }},
    {"limits -32768 / 32767", false, [](std::mt19937& r) {
       Block block(64);
       for (int16_t& c : block) c = static_cast<int16_t>(r() % 2 == 0 ? -32768 : 32767);
       return block;
     }},
    {"sparse 3 in 3 x 3, -300 .. 300", true, [](std::mt19937& r) { return Sparse(r, 3, 3, 300); }},
    {"sparse 25 in 5 x 5, -120 .. 120", true, [](std::mt19937& r) { return Sparse(r, 25, 5, 120); }},
    {"sparse 8 in 5 x 5, -1024 .. 1024", true, [](std::mt19937& r) { return Sparse(r, 8, 5, 1024); }},
    {"sparse 2 anywhere, at the limits", false, [](std::mt19937& r) { return Sparse(r, 2, 8, 32767); }},
    {"at the column and first bounds", true, [](std::mt19937& r) {
       return ColumnSums(r, codec::kFixedIDCTColumnBound, codec::kFixedIDCTFirstBound);
     }},
    {"past the column bound", true, [](std::mt19937& r) {
       return ColumnSums(r, codec::kFixedIDCTColumnBound + 1, codec::kFixedIDCTFirstBound);
     }},
    {"past the first bound", true, [](std::mt19937& r) {
       return ColumnSums(r, codec::kFixedIDCTColumnBound, codec::kFixedIDCTFirstBound + 1);
     }},
};

// ---- the transforms -------------------------------------------------------------

// A quarter of the two-dimensional inverse DCT in double precision.
std::vector<double> ExactSamples(const Block& coefficients) {
  double basis[8][8];
  for (int u = 0; u < 8; ++u)
    for (int n = 0; n < 8; ++n) basis[u][n] = u == 0 ? 1.0 : std::cos((2 * n + 1) * u * std::numbers::pi / 16);
  std::vector<double> samples(64);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double sum = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) sum += coefficients[8 * v + u] * basis[v][y] * basis[u][x];
      samples[8 * y + x] = 0.25 * sum;
    }
  return samples;
}

// The codec's float transform, as the decoder took it before (its SSE
// arithmetic, which the caller forces): a quarter of each result rounded
// and saturated to 16 bits.
Block FloatSamples(const Block& coefficients) {
  float values[64];
  for (int i = 0; i < 64; ++i) values[i] = coefficients[static_cast<size_t>(i)];
  kavroInverseDCT8x8(values);
  kavroScaleFloats(values, 0.25f, 64);
  Block samples(64);
  kavroStoreFloatsAsInt16(samples.data(), 1, values, 64);
  return samples;
}

Block FixedSamples(const Block& coefficients) {
  Block samples = coefficients;
  codec::FixedInverseDCT8x8Samples(samples.data());
  return samples;
}

// The byte transforms of each instruction set this processor runs, the
// pair taking the block in its first or its second half.
struct ByteTransform {
  std::string name;
  void (*bytes)(const int16_t*, uint8_t*, ptrdiff_t, bool);
};

std::vector<ByteTransform> RunnableByteTransforms() {
  std::vector<ByteTransform> transforms = {{"portable", codec::FixedInverseDCT8x8Bytes},
                                           {"sse2", codec::sse2::FixedInverseDCT8x8Bytes}};
  if (codec::ProcessorRunsAVX2()) transforms.push_back({"avx2", codec::avx2::FixedInverseDCT8x8Bytes});
  return transforms;
}

constexpr ptrdiff_t kStride = 11;

// A block's bytes at a stride, the bytes between the rows kept at 0xA5.
Bytes BytesOf(void (*transform)(const int16_t*, uint8_t*, ptrdiff_t, bool), const Block& block, bool isSigned,
              ptrdiff_t stride = kStride) {
  Bytes bytes(8 * static_cast<size_t>(stride), 0xA5);
  transform(block.data(), bytes.data(), stride, isSigned);
  return bytes;
}

// ---- tests ----------------------------------------------------------------------

// The factors are the cosines to 14 and 13 bits, with the signs and
// magnitudes the symmetries of the cosine give. Within the bounds the
// column values fit 16 bits and the row sums 32 (the SIMD kernels'
// registers); outside them the portable code's values and samples fit its
// 32-bit integers.
TEST(FixedIDCT, FactorsAndBounds) {
  struct Direction {
    const char* name;
    const int16_t* cosines;
    const codec::FixedIDCTFactors& factors;
    double scale;
  };
  const Direction directions[] = {
      {"columns", codec::kFixedIDCTColumnCosines, codec::kFixedIDCTColumnFactors, 16384},
      {"rows", codec::kFixedIDCTRowCosines, codec::kFixedIDCTRowFactors, 8192},
  };
  int64_t largest[2] = {0, 0};
  for (int d = 0; d < 2; ++d) {
    const Direction& direction = directions[d];
    SCOPED_TRACE(direction.name);
    for (int k = 0; k < 8; ++k)
      EXPECT_EQ(direction.cosines[k], std::lround(direction.scale * std::cos(k * std::numbers::pi / 16))) << k;
    for (int n = 0; n < 8; ++n) {
      int64_t magnitudes = 0;
      for (int u = 0; u < 8; ++u) {
        const double cosine = u == 0 ? 1.0 : std::cos((2 * n + 1) * u * std::numbers::pi / 16);
        EXPECT_EQ(direction.factors.at[u][n], std::lround(direction.scale * cosine)) << "frequency " << u << " sample " << n;
        magnitudes += std::abs(direction.factors.at[u][n]);
      }
      largest[d] = std::max(largest[d], magnitudes);
    }
  }
  EXPECT_EQ(largest[0], 91366);
  EXPECT_EQ(largest[1], 45683);
  const int64_t columnRounding = 1 << (codec::kFixedIDCTColumnShift - 1);
  const int64_t rowRounding = 1 << (codec::kFixedIDCTRowShift - 1);
  // The first coefficient's share of column 0 is a whole multiple, and it
  // carries through the rows to a quarter of itself.
  EXPECT_EQ(codec::kFixedIDCTColumnCosines[0] % (1 << codec::kFixedIDCTColumnShift), 0);
  EXPECT_EQ(int64_t{codec::kFixedIDCTColumnCosines[0]} * codec::kFixedIDCTRowCosines[0],
            int64_t{1} << (codec::kFixedIDCTColumnShift + codec::kFixedIDCTRowShift - 2));
  // Within the bounds: the largest column value, and the largest row sum.
  const int64_t columnSum = int64_t{codec::kFixedIDCTColumnCosines[0]} * codec::kFixedIDCTColumnBound;
  const int64_t value = (columnSum + columnRounding) >> codec::kFixedIDCTColumnShift;
  EXPECT_LE(value, 32767);
  EXPECT_GE((-columnSum + columnRounding) >> codec::kFixedIDCTColumnShift, -32768);
  const int64_t firstShare = int64_t{codec::kFixedIDCTFirstBound} << (codec::kFixedIDCTRowShift - 2);
  EXPECT_LT(value * largest[1] + firstShare + rowRounding, int64_t{1} << 31);
  // Outside them: the portable code's column values and samples.
  const int64_t largestValue = (32768 * largest[0] + columnRounding) >> codec::kFixedIDCTColumnShift;
  EXPECT_LT(largestValue, int64_t{1} << 31);
  EXPECT_LT((largestValue * largest[1] + rowRounding) >> codec::kFixedIDCTRowShift, int64_t{1} << 31);
}

// Every variant gives the portable bytes, signed and not, writing nothing
// between the rows; the SSE2 samples are the portable samples; the pair
// gives each block the bytes of a single call, whichever half it is in and
// whatever the other block and its sign are.
TEST(FixedIDCT, EveryVariantGivesThePortableBytes) {
  std::mt19937 random(101);
  const std::vector<ByteTransform> transforms = RunnableByteTransforms();
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    for (int trial = 0; trial < 400; ++trial) {
      const Block block = kind.make(random);
      Block samples = block;
      codec::sse2::FixedInverseDCT8x8Samples(samples.data());
      ASSERT_EQ(samples, FixedSamples(block)) << "sse2 samples, trial " << trial;
      for (const bool isSigned : {false, true}) {
        const Bytes expected = BytesOf(codec::FixedInverseDCT8x8Bytes, block, isSigned);
        for (const ByteTransform& transform : transforms)
          ASSERT_EQ(BytesOf(transform.bytes, block, isSigned), expected) << transform.name << " trial " << trial;
        if (!codec::ProcessorRunsAVX2()) continue;
        // The other block of the pair from another kind, with the other sign
        // half of the time.
        const Block other = kKinds[trial % std::size(kKinds)].make(random);
        const bool otherSigned = trial % 2 == 0 ? isSigned : !isSigned;
        const Bytes otherExpected = BytesOf(codec::FixedInverseDCT8x8Bytes, other, otherSigned, kStride + 3);
        for (const bool blockFirst : {true, false}) {
          Bytes bytes(8 * kStride, 0xA5), otherBytes(8 * (kStride + 3), 0xA5);
          const codec::BlockBytes place{bytes.data(), kStride, isSigned};
          const codec::BlockBytes otherPlace{otherBytes.data(), kStride + 3, otherSigned};
          if (blockFirst) {
            codec::avx2::FixedInverseDCT8x8BytesPair(block.data(), place, other.data(), otherPlace);
          } else {
            codec::avx2::FixedInverseDCT8x8BytesPair(other.data(), otherPlace, block.data(), place);
          }
          ASSERT_EQ(bytes, expected) << "pair, " << (blockFirst ? "first" : "second") << " trial " << trial;
          ASSERT_EQ(otherBytes, otherExpected) << "pair's other block, trial " << trial;
        }
      }
    }
  }
}

// The largest error and the mean square error of results against the
// exact ones.
struct Errors {
  int largest = 0;
  double squares = 0;
  int64_t count = 0;
  void Add(double result, double exact) {
    const double error = result - exact;
    largest = std::max(largest, static_cast<int>(std::abs(error)));
    squares += error * error;
    ++count;
  }
  double MeanSquare() const { return squares / static_cast<double>(count); }
};

// Against the exact transform rounded to nearest, for each kind of block,
// the integer transform and the float one side by side: their samples
// saturated to 16 bits, and the bytes the decoder stores (both ranges).
// Within the ranges of coded pictures' blocks the integer samples are off
// by at most one, with a mean square error of a hundredth or so where the
// float one is near zero. Past them, with coefficients in the thousands
// all over the block, the factors' rounding leaves errors of a few units
// in samples that are thousands themselves, and most of them saturate as
// bytes.
TEST(FixedIDCT, AccuracyAgainstTheExactTransform) {
  codec_test::ForcedProcessor forced(codec_test::kSSE);
  std::mt19937 random(103);
  std::printf("%-36s %27s %27s\n", "", "samples: largest / mse", "bytes: largest / mse");
  std::printf("%-36s %13s %13s %13s %13s\n", "coefficients", "integer", "float", "integer", "float");
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    Errors samples[2], bytes[2];
    for (int trial = 0; trial < 2000; ++trial) {
      const Block block = kind.make(random);
      const std::vector<double> exact = ExactSamples(block);
      const Block results[2] = {FixedSamples(block), FloatSamples(block)};
      for (int i = 0; i < 64; ++i) {
        const double rounded = std::clamp(std::floor(exact[static_cast<size_t>(i)] + 0.5), -32768.0, 32767.0);
        for (int t = 0; t < 2; ++t) {
          const double result = results[t][static_cast<size_t>(i)];
          samples[t].Add(result, rounded);
          bytes[t].Add(std::clamp(result, 0.0, 255.0), std::clamp(rounded, 0.0, 255.0));
          bytes[t].Add(std::clamp(result, -128.0, 127.0), std::clamp(rounded, -128.0, 127.0));
        }
      }
    }
    std::printf("%-36s %4d / %6.4f %4d / %6.4f %4d / %6.4f %4d / %6.4f\n", kind.name, samples[0].largest,
                samples[0].MeanSquare(), samples[1].largest, samples[1].MeanSquare(), bytes[0].largest,
                bytes[0].MeanSquare(), bytes[1].largest, bytes[1].MeanSquare());
    if (kind.coded) {
      EXPECT_LE(samples[0].largest, 1);
      EXPECT_LT(samples[0].MeanSquare(), 0.02);
      EXPECT_LE(bytes[0].largest, 1);
    } else {
      EXPECT_LE(samples[0].largest, 16);
    }
    EXPECT_LT(bytes[0].MeanSquare(), 0.02);
  }
}

// For each sample, the coefficients at the 16-bit limits with the signs of
// its factors (and all negated) give the largest magnitude that sample can
// take, far past the bytes: every variant saturates it to the right end,
// which a wrapped sum would not.
TEST(FixedIDCT, LargestSamplesSaturateToTheirEnd) {
  const std::vector<ByteTransform> transforms = RunnableByteTransforms();
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      for (const int sign : {1, -1}) {
        Block block(64);
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u)
            block[8 * v + u] =
                static_cast<int16_t>(kColumnFactor[v][y] * kRowFactor[u][x] * sign < 0 ? -32768 : 32767);
        const int16_t sample = FixedSamples(block)[8 * y + x];
        EXPECT_EQ(sample, sign > 0 ? 32767 : -32768) << y << "," << x;
        for (const bool isSigned : {false, true}) {
          const uint8_t end = sign > 0 ? (isSigned ? 127 : 255) : (isSigned ? 0x80 : 0);
          for (const ByteTransform& transform : transforms)
            ASSERT_EQ(BytesOf(transform.bytes, block, isSigned)[static_cast<size_t>(y * kStride + x)], end)
                << transform.name << " sample " << y << "," << x << " sign " << sign;
        }
      }
    }
  }
}

// The decoder fills a block whose only non-zero coefficient is the first
// with FlatBlockSample, a quarter rounded to nearest, ties to even: that is
// what the transform gives for every value (ties: 2 -> 0, 6 -> 2, -2 -> 0).
TEST(FixedIDCT, FlatBlocksNeedNoTransform) {
  EXPECT_EQ(codec::FlatBlockSample(2), 0);
  EXPECT_EQ(codec::FlatBlockSample(6), 2);
  EXPECT_EQ(codec::FlatBlockSample(-2), 0);
  EXPECT_EQ(codec::FlatBlockSample(-6), -2);
  EXPECT_EQ(codec::FlatBlockSample(7), 2);
  const std::vector<ByteTransform> transforms = RunnableByteTransforms();
  for (int32_t dc = -32768; dc <= 32767; ++dc) {
    Block block(64, 0);
    block[0] = static_cast<int16_t>(dc);
    const int16_t flat = codec::FlatBlockSample(static_cast<int16_t>(dc));
    ASSERT_EQ(FixedSamples(block), Block(64, flat)) << dc;
    for (const bool isSigned : {false, true}) {
      Bytes expected(8 * kStride, 0xA5);
      const int32_t low = isSigned ? -128 : 0, high = isSigned ? 127 : 255;
      for (int r = 0; r < 8; ++r)
        std::fill_n(expected.begin() + r * kStride, 8, static_cast<uint8_t>(std::clamp<int32_t>(flat, low, high)));
      for (const ByteTransform& transform : transforms)
        ASSERT_EQ(BytesOf(transform.bytes, block, isSigned), expected) << transform.name << " " << dc;
    }
  }
}

}  // namespace
