// The lapped transform of a macroblock straight from its symbols (AVX-512
// permutes): the pairs of dequantised blocks in their interleaved layout
// against the symbols placed one by one, and the transforms of those pairs,
// 4:1:1 chroma enlarged from the registers, against the SSE2 transform of
// each block with the portable packing and enlargement, bytes and states
// bit for bit along a grid of macroblocks. And whole lapped frames, where
// macroblocks with steps too large for it fall back to the block by block
// path, decode the same as without AVX-512.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "codec/kavro_decoder.h"
#include "codec/lossy_loops.h"
#include "codec/transform_tables.h"
#include "frame_test_support.h"
#include "pxf_test_streams.h"
#include "test_support.h"

namespace {

using codec_test::AVX512Allowed;
using codec_test::Build;
using codec_test::DecodeBody;
using codec_test::ForcedProcessor;
using codec_test::kSSE;
using codec_test::LossyFrame;
using codec_test::LossyHeader;
using codec_test::SameBits;
using codec_test::TestFrame;
using Bytes = std::vector<uint8_t>;
using States = std::vector<float>;
using Words = std::vector<int16_t>;

// The blocks of a macroblock's symbols in natural order, each symbol put
// in its place and dequantised on its own.
Words PlaceOneByOne(const Bytes& symbols, uint32_t blocks, const uint16_t* steps) {
  Words out(64 * blocks, 0);
  const codec::SymbolPlace* places = codec::SymbolPlaces(blocks);
  for (uint32_t i = 0; i < 64 * blocks; ++i)
    out[places[i].position] = codec::DequantiseCoefficient(static_cast<int8_t>(symbols[i]), steps[places[i].step]);
  return out;
}

// The same words in the layout of DequantisePairs: 128 a pair, 16 a row of
// the pair (eight of the first block, eight of the second).
Words Interleaved(const Words& natural, uint32_t blocks) {
  Words out(natural.size());
  for (uint32_t b = 0; b < blocks; ++b)
    for (uint32_t p = 0; p < 64; ++p) out[128 * (b / 2) + 16 * (p / 8) + 8 * (b % 2) + p % 8] = natural[64 * b + p];
  return out;
}

// Symbols of a macroblock: kind 0 all zero, 1-4 a share of random ones
// (a few to all), 5 every symbol -128 or 127, which with the largest
// unsaturated step gives the 16-bit limits.
Bytes Symbols(std::mt19937& random, uint32_t blocks, int kind) {
  static constexpr int kPercent[] = {0, 3, 12, 50, 100};
  Bytes symbols(64 * blocks, 0);
  for (uint8_t& s : symbols) {
    if (kind == 5) {
      s = random() % 2 == 0 ? 0x80 : 0x7F;
    } else if (static_cast<int>(random() % 100) < kPercent[kind]) {
      s = static_cast<uint8_t>(random());
    }
  }
  return symbols;
}
constexpr int kSymbolKinds = 6;

// Steps of both tables, different from each other so that a block read
// with the other table's steps shows; the largest unsaturated step
// everywhere for the limits.
void RandomSteps(std::mt19937& random, bool limits, uint16_t* steps) {
  std::uniform_int_distribution<int> step(0, codec::kLargestUnsaturatedStep);
  for (int i = 0; i < 128; ++i)
    steps[i] = static_cast<uint16_t>(limits ? codec::kLargestUnsaturatedStep : step(random));
}

TEST(LossySymbolPairs, DequantisedPairsAreTheSymbolsPlacedOneByOne) {
  if (!codec::ProcessorRunsAVX512Permutes()) GTEST_SKIP() << "the processor has no AVX-512 byte permutes";
  std::mt19937 random(20270102);
  for (uint32_t blocks = 2; blocks <= 16; blocks += 2) {
    for (int kind = 0; kind < kSymbolKinds; ++kind) {
      SCOPED_TRACE(testing::Message() << blocks << " blocks, kind " << kind);
      uint16_t steps[128], pairSteps[codec::avx512::kPairStepWords];
      RandomSteps(random, kind == 5, steps);
      codec::avx512::MakePairSteps(steps, pairSteps);
      const Bytes symbols = Symbols(random, blocks, kind);
      // Words past the macroblock's must keep their value.
      Words out(64 * blocks + 64, 0x5555);
      codec::avx512::DequantisePairs(symbols.data(), blocks, pairSteps, out.data());
      Words expected = Interleaved(PlaceOneByOne(symbols, blocks, steps), blocks);
      expected.resize(out.size(), 0x5555);
      EXPECT_EQ(out, expected);
    }
  }
  // Each symbol alone, so that a symbol gathered into a wrong place or
  // from a wrong window shows as a word of its own.
  uint16_t steps[128], pairSteps[codec::avx512::kPairStepWords];
  for (int i = 0; i < 128; ++i) steps[i] = static_cast<uint16_t>(8 + 3 * i);
  codec::avx512::MakePairSteps(steps, pairSteps);
  for (uint32_t blocks : {2u, 4u, 6u, 10u, 12u, 16u}) {
    for (uint32_t i = 0; i < 64 * blocks; ++i) {
      Bytes symbols(64 * blocks, 0);
      symbols[i] = 0xFF;  // -1
      Words out(64 * blocks);
      codec::avx512::DequantisePairs(symbols.data(), blocks, pairSteps, out.data());
      ASSERT_EQ(out, Interleaved(PlaceOneByOne(symbols, blocks, steps), blocks)) << blocks << " blocks, symbol " << i;
    }
  }
}

// A pair's bytes: 8 x 8 at a stride, or the 16 x 16 enlargement of a chroma
// block, with bytes between and after the rows that must keep their value.
struct Output {
  ptrdiff_t stride;
  int rows;
  Bytes bytes;
  Output(ptrdiff_t s, int r) : stride(s), rows(r), bytes(static_cast<size_t>(r * s + 16), 0xA5) {}
};

// The decoder's walk over a grid of macroblocks of 6 blocks (4:1:1 with
// luma pairs 0-1, 2-3 and the chroma pair 4-5) and of 10 (with alpha):
// the symbols' blocks, dequantised one symbol at a time, each through the
// SSE2 transform with its own states, packed and (chroma) enlarged by the
// portable loops, against DequantisePairs and the pair transforms with
// states of their own.
TEST(LossySymbolPairs, PairTransformsGiveTheBlockByBlockBytesAndStates) {
  if (!codec::ProcessorRunsAVX512Permutes()) GTEST_SKIP() << "the processor has no AVX-512 byte permutes";
  ForcedProcessor forced(kSSE);
  const codec::TransformTables& tables = codec::GetTransformTables();
  const codec::LossyLoops& portable = codec::kPortableLossyLoops;
  std::mt19937 random(20270103);
  for (const uint32_t blocks : {6u, 10u}) {
    for (const bool interpolate : {true, false}) {
      SCOPED_TRACE(testing::Message() << blocks << " blocks, interpolate " << interpolate);
      constexpr int kRows = 5, kColumns = 9;
      States upperPairs(64 * blocks * kColumns, 0.0f), upperBlocks = upperPairs;
      int trial = 0;
      for (int row = 0; row < kRows; ++row) {
        States leftPairs(64 * blocks, 0.0f), leftBlocks = leftPairs;
        for (int column = 0; column < kColumns; ++column, ++trial) {
          SCOPED_TRACE(testing::Message() << "macroblock " << row << "," << column);
          const int kind = trial % kSymbolKinds;
          uint16_t steps[128], pairSteps[codec::avx512::kPairStepWords];
          RandomSteps(random, kind == 5, steps);
          codec::avx512::MakePairSteps(steps, pairSteps);
          const Bytes symbols = Symbols(random, blocks, kind);
          const Words natural = PlaceOneByOne(symbols, blocks, steps);
          Words pairs(64 * blocks);
          codec::avx512::DequantisePairs(symbols.data(), blocks, pairSteps, pairs.data());
          const size_t upper = 64 * blocks * static_cast<size_t>(column);
          for (uint32_t b = 0; b < blocks; b += 2) {
            SCOPED_TRACE(testing::Message() << "blocks " << b << " and " << b + 1);
            const bool chroma = b == 4;
            // Strides and signs differ between the blocks of a pair.
            const ptrdiff_t strides[2] = {(chroma ? 16 : 8) + trial % 5, (chroma ? 17 : 11) + trial % 3};
            const bool signs[2] = {chroma || trial % 2 != 0, chroma || trial % 3 == 0};
            Output fused[2] = {Output(strides[0], chroma ? 16 : 8), Output(strides[1], chroma ? 16 : 8)};
            Output expected[2] = {fused[0], fused[1]};
            codec::LappedBlock lapped[2];
            for (uint32_t k = 0; k < 2; ++k) {
              const size_t at = 64 * (b + k);
              Words block(natural.begin() + static_cast<ptrdiff_t>(at),
                          natural.begin() + static_cast<ptrdiff_t>(at + 64));
              codec::sse2::InverseLOT8x8Samples(tables, block.data(), leftBlocks.data() + at,
                                                upperBlocks.data() + upper + at);
              if (chroma) {
                uint8_t samples[64];
                portable.packSamples(samples, 8, block.data(), true);
                portable.upsampleChroma(expected[k].bytes.data(), strides[k], samples, interpolate);
              } else {
                portable.packSamples(expected[k].bytes.data(), strides[k], block.data(), signs[k]);
              }
              lapped[k] = {nullptr,
                           leftPairs.data() + at,
                           upperPairs.data() + upper + at,
                           {fused[k].bytes.data(), strides[k], signs[k]}};
            }
            const int16_t* pair = pairs.data() + 64 * b;
            if (chroma) {
              codec::avx512::InverseLOT8x8ChromaPair(tables, pair, lapped[0], lapped[1], interpolate);
            } else {
              codec::avx512::InverseLOT8x8InterleavedPair(tables, pair, lapped[0], lapped[1]);
            }
            for (int k = 0; k < 2; ++k) ASSERT_EQ(fused[k].bytes, expected[k].bytes) << "block " << b + k;
          }
          ASSERT_TRUE(SameBits(leftPairs, leftBlocks)) << "left states";
          ASSERT_TRUE(SameBits(upperPairs, upperBlocks)) << "upper states";
        }
      }
      // The states must have moved away from zero, or they were never tested.
      EXPECT_FALSE(SameBits(upperPairs, States(upperPairs.size(), 0.0f)));
    }
  }
}

// Random lapped frames whose parameters mix macroblocks the symbol path
// takes with ones whose steps exceed kLargestUnsaturatedStep (which the
// block by block path saturates), so that both paths carry each other's
// states; sizes of no whole number of macroblocks; every sampling and
// plane count; key frames interpolating chroma and doubling it, and a
// difference frame. Decoded with AVX-512 and without, the same pixels.
TEST(LossySymbolPairs, LappedFramesDecodeTheSameWithoutAVX512) {
  if (!codec::ProcessorRunsAVX512Permutes()) GTEST_SKIP() << "the processor has no AVX-512 byte permutes";
  struct Case {
    uint32_t format;
    int32_t bits;
    uint32_t sampling;
    uint32_t blocks;
  };
  const Case cases[] = {
      {KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_411, 6},
      {KRW_IMAGE_RGB | KRW_IMAGE_ALPHA, 32, KAVRO_SAMPLING_411, 10},
      {KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_444, 12},
      {KRW_IMAGE_GREY, 8, KAVRO_SAMPLING_444, 4},
  };
  constexpr int32_t kWidth = 56, kHeight = 37;  // 4 x 3 areas, 5 x 4 macroblocks
  constexpr int32_t kMacroblocks = 5 * 4;
  std::mt19937 random(20270104);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blocks << " blocks");
    LossyFrame frame(kMacroblocks, c.blocks);
    for (auto& q : frame.quantisation) q = static_cast<uint8_t>(random() % 16);
    // Steps up to 16 << 7 = 2048 for parameters up to 8; 9 and 10 give
    // larger ones.
    frame.parameters.resize(2 * kMacroblocks);
    for (auto& p : frame.parameters) p = static_cast<int8_t>(static_cast<int>(random() % 14) - 3);
    int large = 0;
    for (int32_t m = 0; m < kMacroblocks; ++m) {
      bool any = false;
      for (int t = 0; t < 2; ++t)
        for (int j = 0; j < 64; ++j)
          any = any || codec::QuantisationStep(frame.quantisation[64 * static_cast<size_t>(t) + static_cast<size_t>(j)],
                                               frame.parameters[2 * static_cast<size_t>(m) + static_cast<size_t>(t)]) >
                           codec::kLargestUnsaturatedStep;
      large += any ? 1 : 0;
    }
    ASSERT_GT(large, 0);
    ASSERT_LT(large, kMacroblocks / 2);
    frame.Coefficient(0, 0, 0) = 0;
    for (auto& coefficient : frame.coefficients) {
      if (random() % 3 == 0) coefficient = static_cast<int8_t>(random());
    }
    const Bytes body = Build(frame);
    const PXF_IMAGE_INFO header = LossyHeader(kWidth, kHeight, c.format, c.bits, c.sampling, KAVRO_TRANSFORM_LOT);
    const int32_t bits = c.bits == 8 ? 8 : 32;
    TestFrame reference(kWidth, kHeight, bits);
    reference.FillRandom(random);
    const uint32_t flags[] = {0, KAVRO_DECODE_FAST, KAVRO_DECODE_DIFFERENCE};
    std::vector<std::unique_ptr<TestFrame>> decoded[2];
    for (const bool wide : {true, false}) {
      AVX512Allowed allowed(wide);
      KAVRODecoder decoder;
      ASSERT_EQ(decoder.Initialize(&header), 0);
      decoder.SetReferences(reference.View(), reference.View());
      for (const uint32_t f : flags) {
        decoded[wide ? 0 : 1].push_back(std::make_unique<TestFrame>(kWidth, kHeight, bits));
        ASSERT_EQ(DecodeBody(decoder, body, decoded[wide ? 0 : 1].back()->View(), f), 0) << "flags " << f;
      }
    }
    for (size_t f = 0; f < decoded[0].size(); ++f)
      EXPECT_TRUE(decoded[0][f]->SamePixels(*decoded[1][f])) << "flags " << flags[f];
    if (c.sampling == KAVRO_SAMPLING_411) {
      EXPECT_FALSE(decoded[0][0]->SamePixels(*decoded[0][1])) << "doubled chroma decoded as interpolated";
    }
  }
}

}  // namespace
