// The packing lapped transform of two blocks a call against two calls of
// one block each: the same bytes (and nothing written around them) and the
// same states bit for bit, for every instruction set this processor runs,
// along a grid of macroblocks as the decoder walks them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/lossy_loops.h"
#include "codec/transform_tables.h"
#include "test_support.h"

namespace {

using codec_test::AVX512Allowed;
using codec_test::SameBits;

using Block = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;
using States = std::vector<float>;

// One instruction set of the packing transform: AVX-512 where the
// processor has it, and the AVX2 code with AVX-512 turned off.
struct InstructionSet {
  const char* name;
  bool avx512;
};

constexpr InstructionSet kInstructionSets[] = {{"avx512", true}, {"avx2", false}};

bool Runs(const InstructionSet& set) {
  codec::AllowAVX512(true);
  return set.avx512 ? codec::ProcessorRunsAVX512() : codec::ProcessorRunsAVX2();
}

// Coefficients of the kinds decoded blocks hold, chosen so that the two
// blocks of a pair often differ in kind: all zero, only the first, a few in
// the first rows or columns, dense, at the 16-bit limits so that bytes
// saturate, and every coefficient at a limit with signs alternating along
// the rows or the columns, the patterns that grow the most through the
// steps (the largest values the packing transform has to convert).
Block Coefficients(std::mt19937& random, int kind) {
  Block block(64, 0);
  std::uniform_int_distribution<int> small(-400, 400), any(-32768, 32767);
  switch (kind) {
    case 0:
      break;
    case 1:
      block[0] = static_cast<int16_t>(small(random));
      break;
    case 2:
    case 3: {
      // Rows 0-3 only, or columns 0-3 only.
      for (int i = 0; i < 64; ++i) {
        const bool inside = kind == 2 ? i / 8 < 4 : i % 8 < 4;
        if (inside && random() % 2 == 0) block[static_cast<size_t>(i)] = static_cast<int16_t>(small(random));
      }
      break;
    }
    case 4:
      for (int16_t& c : block) c = static_cast<int16_t>(small(random));
      break;
    case 5: {
      const bool alongRows = random() % 2 == 0;
      for (int i = 0; i < 64; ++i) {
        const bool negative = ((alongRows ? i % 8 : i / 8) + (random() % 4 == 0 ? 1 : 0)) % 2 != 0;
        block[static_cast<size_t>(i)] = static_cast<int16_t>(negative ? -32768 : 32767);
      }
      break;
    }
    default:
      for (int16_t& c : block) c = static_cast<int16_t>(any(random));
      block[0] = static_cast<int16_t>(random() % 2 == 0 ? 32767 : -32768);
      break;
  }
  return block;
}
constexpr int kKinds = 7;

// A block's bytes at a stride of its own, with bytes between the rows that
// must keep their value.
struct Output {
  ptrdiff_t stride;
  bool isSigned;
  Bytes bytes;
  codec::BlockBytes Place() { return {bytes.data(), stride, isSigned}; }
};

Output MakeOutput(ptrdiff_t stride, bool isSigned) { return {stride, isSigned, Bytes(8 * static_cast<size_t>(stride), 0xA5)}; }

// Rows of macroblocks of two blocks each, their states kept once for the
// pair calls and once for the single calls; every pair of kinds comes up.
TEST(BlockTransformPair, GivesTheBytesAndStatesOfTwoSingleCalls) {
  const codec::TransformTables& tables = codec::GetTransformTables();
  int tested = 0;
  for (const InstructionSet& set : kInstructionSets) {
    if (!Runs(set)) continue;
    SCOPED_TRACE(set.name);
    AVX512Allowed allowed(set.avx512);
    ++tested;
    // 98 macroblocks: every pair of kinds at least twice.
    constexpr int kRows = 7, kColumns = 14, kBlocks = 2;
    std::mt19937 random(97);
    States upperPairs(64 * kBlocks * kColumns, 0.0f), upperSingles = upperPairs;
    int trial = 0;
    for (int row = 0; row < kRows; ++row) {
      States leftPairs(64 * kBlocks, 0.0f), leftSingles = leftPairs;
      for (int column = 0; column < kColumns; ++column, ++trial) {
        SCOPED_TRACE(testing::Message() << "macroblock " << row << "," << column);
        const int pairKind = trial % (kKinds * kKinds);
        const Block first = Coefficients(random, pairKind / kKinds), second = Coefficients(random, pairKind % kKinds);
        const size_t at = 64 * static_cast<size_t>(kBlocks * column);
        // Strides and signs differ between the blocks of a pair.
        const ptrdiff_t strides[2] = {8 + trial % 5, 11 + trial % 3};
        const bool signs[2] = {trial % 2 != 0, trial % 3 == 0};

        Output lotPair[2] = {MakeOutput(strides[0], signs[0]), MakeOutput(strides[1], signs[1])};
        Output lotSingle[2] = {lotPair[0], lotPair[1]};
        codec::avx2::InverseLOT8x8BytesPair(
            tables, {first.data(), leftPairs.data(), upperPairs.data() + at, lotPair[0].Place()},
            {second.data(), leftPairs.data() + 64, upperPairs.data() + at + 64, lotPair[1].Place()});
        codec::avx2::InverseLOT8x8Bytes(tables, first.data(), leftSingles.data(), upperSingles.data() + at,
                                        lotSingle[0].bytes.data(), strides[0], signs[0]);
        codec::avx2::InverseLOT8x8Bytes(tables, second.data(), leftSingles.data() + 64, upperSingles.data() + at + 64,
                                        lotSingle[1].bytes.data(), strides[1], signs[1]);
        for (int b = 0; b < 2; ++b) ASSERT_EQ(lotPair[b].bytes, lotSingle[b].bytes) << "lot block " << b;
        ASSERT_TRUE(SameBits(leftPairs, leftSingles)) << "left states";
        ASSERT_TRUE(SameBits(upperPairs, upperSingles)) << "upper states";
      }
    }
    // The states must have moved away from zero, or they were never tested.
    EXPECT_FALSE(SameBits(upperPairs, States(upperPairs.size(), 0.0f)));
  }
  if (tested == 0) GTEST_SKIP() << "no AVX2 on this processor";
}

}  // namespace
