// The widest lapped transforms against the narrower ones they stand for: on
// a processor with AVX-512 the AVX2 entry points hand every block on, so
// each is run with that turned off as well, and all must give the SSE2
// transform's samples, packed, and its states bit for bit; and whole
// frames decode to the same pixels either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "../../bench/pxf_picture.h"
#include "../base/coder_test_support.h"
#include "codec/kavro_decoder.h"
#include "codec/lossy_loops.h"
#include "codec/pxf_encoder.h"
#include "codec/transform_tables.h"
#include "encoder_test_support.h"
#include "frame_test_support.h"
#include "pxf_test_streams.h"
#include "test_support.h"

namespace {

using codec_test::AVX512Allowed;
using codec_test::DecodeBody;
using codec_test::ForcedProcessor;
using codec_test::kSSE;
using codec_test::SameBits;
using codec_test::TestFrame;
using Block = std::vector<int16_t>;
using States = std::vector<float>;

// Coefficients as dequantised blocks hold them: mostly in the first rows
// and columns, some blocks all zero, some dense, some at the 16-bit limits
// so that samples and bytes saturate.
Block Coefficients(std::mt19937& random, int trial) {
  Block block(64, 0);
  const int kind = trial % 5;
  if (kind == 0) return block;
  std::uniform_int_distribution<int> small(-400, 400), any(-32768, 32767);
  const int rows = 1 + static_cast<int>(random() % 8), columns = 1 + static_cast<int>(random() % 8);
  for (int i = 0; i < 64; ++i) {
    if (kind != 4 && (i / 8 >= rows || i % 8 >= columns || random() % 3 == 0)) continue;
    block[static_cast<size_t>(i)] = static_cast<int16_t>(kind == 4 ? any(random) : small(random));
  }
  if (kind == 3) block[0] = static_cast<int16_t>(random() % 2 == 0 ? 32767 : -32768);
  return block;
}

// One way of running the packing lapped transform, with its own pair of
// states.
struct Runner {
  const char* name;
  bool wide;  // AVX-512 allowed
  void (*lot)(const codec::TransformTables&, const int16_t*, float*, float*, uint8_t*, ptrdiff_t, bool);
};

constexpr Runner kRunners[] = {
    {"avx512", true, codec::avx512::InverseLOT8x8Bytes},
    {"avx2 handing on", true, codec::avx2::InverseLOT8x8Bytes},
    {"avx2", false, codec::avx2::InverseLOT8x8Bytes},
};

// A grid of blocks, a row of macroblocks of two blocks after another, as the
// decoder runs them: each runner's bytes (signed and not, at a stride with
// bytes between the rows that must stay) against the SSE2 transform's
// samples packed, and its states against the SSE2 transform's own.
TEST(WideBlockTransform, BytesAndStatesAreTheSSE2Ones) {
  if (!codec::ProcessorRunsAVX512()) GTEST_SKIP() << "no AVX-512 on this processor";
  ForcedProcessor forced(kSSE);
  const codec::TransformTables& tables = codec::GetTransformTables();
  const codec::LossyLoops& loops = codec::kPortableLossyLoops;
  constexpr int kRows = 10, kColumns = 14, kBlocks = 2;
  constexpr ptrdiff_t kStride = 11;
  std::mt19937 random(83);
  const size_t runners = std::size(kRunners);
  States upper(64 * kBlocks * kColumns, 0.0f);
  std::vector<States> uppers(runners, upper);
  int trial = 0;
  for (int row = 0; row < kRows; ++row) {
    States left(64 * kBlocks, 0.0f);
    std::vector<States> lefts(runners, left);
    for (int column = 0; column < kColumns; ++column) {
      for (int b = 0; b < kBlocks; ++b, ++trial) {
        const Block coefficients = Coefficients(random, trial);
        const bool isSigned = trial % 2 != 0;
        const size_t at = 64 * static_cast<size_t>(kBlocks * column + b);
        Block lot = coefficients;
        codec::sse2::InverseLOT8x8Samples(tables, lot.data(), left.data() + 64 * b, upper.data() + at);
        for (size_t r = 0; r < runners; ++r) {
          const Runner& runner = kRunners[r];
          SCOPED_TRACE(runner.name);
          AVX512Allowed allowed(runner.wide);
          float* leftState = lefts[r].data() + 64 * b;
          float* upperState = uppers[r].data() + at;
          std::vector<uint8_t> expected(8 * kStride, 0xA5), bytes(8 * kStride, 0xA5);
          loops.packSamples(expected.data(), kStride, lot.data(), isSigned);
          runner.lot(tables, coefficients.data(), leftState, upperState, bytes.data(), kStride, isSigned);
          ASSERT_EQ(bytes, expected) << "lot at " << row << "," << column << "," << b;
        }
        for (size_t r = 0; r < runners; ++r) {
          ASSERT_TRUE(SameBits(lefts[r], left)) << kRunners[r].name << " left state at " << row << "," << column;
          ASSERT_TRUE(SameBits(uppers[r], upper)) << kRunners[r].name << " upper state at " << row << "," << column;
        }
      }
    }
  }
}

// Frames of the bench's picture, a size that is no whole number of
// macroblocks, through the decoder with AVX-512 and without: key frames into
// three- and four-byte pixels and a difference frame on top of the key
// frame, for both transforms and both samplings.
TEST(WideBlockTransform, FramesDecodeTheSameWithoutAVX512) {
  if (!codec::ProcessorRunsAVX512()) GTEST_SKIP() << "no AVX-512 on this processor";
  ForcedProcessor forced(kSSE);
  constexpr int32_t kWidth = 200, kHeight = 120;
  TestFrame picture(kWidth, kHeight, 24);
  bench::PaintPxfPicture(picture.Row(0), kWidth, kHeight, picture.View()->nLineBytes);
  for (const uint32_t transformation : {KAVRO_TRANSFORM_LOT, KAVRO_TRANSFORM_DCT}) {
    for (const uint32_t sampling : {KAVRO_SAMPLING_411, KAVRO_SAMPLING_444}) {
      SCOPED_TRACE(testing::Message() << "transformation " << transformation << " sampling " << sampling);
      const PXF_IMAGE_INFO header = encoder_test::LossyHeader(transformation, sampling, kWidth, kHeight, 24);
      KAVROEncoder encoder;
      ASSERT_EQ(encoder.Initialize(&header), 0);
      coder_test::MemoryEncoder output(0x10000);
      ASSERT_EQ(encoder.EncodeImage(picture.View(), &output, 0), 0);
      std::vector<std::vector<uint8_t>> decoded[2];
      for (const bool wide : {true, false}) {
        AVX512Allowed allowed(wide);
        KAVRODecoder decoder;
        ASSERT_EQ(decoder.Initialize(&header), 0);
        TestFrame key24(kWidth, kHeight, 24), key32(kWidth, kHeight, 32), difference(kWidth, kHeight, 24);
        ASSERT_EQ(DecodeBody(decoder, output.output, key24.View(), 0), 0);
        ASSERT_EQ(DecodeBody(decoder, output.output, key32.View(), 0), 0);
        decoder.SetReferences(key24.View(), key24.View());
        ASSERT_EQ(DecodeBody(decoder, output.output, difference.View(), KAVRO_DECODE_DIFFERENCE), 0);
        for (const TestFrame* frame : {&key24, &key32, &difference}) {
          const size_t line = static_cast<size_t>(kWidth) * static_cast<size_t>(frame->BytesPerPixel());
          std::vector<uint8_t> pixels;
          for (int32_t y = 0; y < kHeight; ++y) pixels.insert(pixels.end(), frame->Row(y), frame->Row(y) + line);
          decoded[wide ? 0 : 1].push_back(std::move(pixels));
        }
      }
      ASSERT_EQ(decoded[0].size(), 3u);
      for (size_t f = 0; f < decoded[0].size(); ++f) EXPECT_EQ(decoded[0][f], decoded[1][f]) << "frame " << f;
      EXPECT_NE(decoded[0][0], std::vector<uint8_t>(decoded[0][0].size(), 0)) << "the key frame is black";
    }
  }
}

// The wide key-frame conversions (sixteen pixels a step with AVX2,
// sixty-four with AVX-512) store past the caches where their destination
// starts aligned, and as usual where it does not: every start within 64
// bytes, pixel counts around whole steps, the portable bytes and nothing
// written beyond them; and the residual conversion the same.
TEST(WideColourConversion, EveryDestinationAlignmentGivesThePortableBytes) {
  if (!codec::ProcessorRunsAVX2()) GTEST_SKIP() << "no AVX2 on this processor";
  const codec::LossyLoops& portable = codec::kPortableLossyLoops;
  struct Table {
    const char* name;
    const codec::LossyLoops* loops;
  };
  std::vector<Table> tables = {{"avx2", &codec::avx2::WideLossyLoops()}};
  if (codec::ProcessorRunsAVX512Permutes()) tables.push_back({"avx512", &codec::avx512::WideLossyLoops()});
  std::mt19937 random(89);
  constexpr size_t kPlane = 208;
  std::vector<uint8_t> samples(4 * kPlane);
  for (uint8_t& byte : samples) byte = static_cast<uint8_t>(random());
  enum Kind { kBGR, kBGRA, kResidual };
  for (const Table& table : tables) {
    SCOPED_TRACE(table.name);
    const codec::LossyLoops& wide = *table.loops;
    for (const size_t pixels : {size_t{16}, size_t{45}, size_t{63}, size_t{64}, size_t{129}, size_t{160}, size_t{208}}) {
      for (size_t offset = 0; offset < 64; ++offset) {
        for (const Kind kind : {kBGR, kBGRA, kResidual}) {
          alignas(64) uint8_t expected[4 * kPlane + 128], got[4 * kPlane + 128];
          std::fill(std::begin(expected), std::end(expected), 0x5A);
          std::fill(std::begin(got), std::end(got), 0x5A);
          if (kind == kBGR) {
            portable.convertKeyPixelsToBGR(expected + offset, samples.data(), kPlane, pixels);
            wide.convertKeyPixelsToBGR(got + offset, samples.data(), kPlane, pixels);
          } else if (kind == kBGRA) {
            portable.convertKeyPixels(expected + offset, samples.data(), kPlane, pixels);
            wide.convertKeyPixels(got + offset, samples.data(), kPlane, pixels);
          } else {
            portable.convertResidualPixels(expected + offset, samples.data(), kPlane, pixels);
            wide.convertResidualPixels(got + offset, samples.data(), kPlane, pixels);
          }
          ASSERT_TRUE(std::equal(std::begin(expected), std::end(expected), std::begin(got)))
              << pixels << " pixels of kind " << kind << " at offset " << offset;
        }
      }
    }
  }
}

}  // namespace
