// The AVX-512 dequantisation of a whole macroblock against the symbols
// placed one by one through SymbolPlaces: the same coefficients in every
// position of every block, and the same blocks with detail, for every block
// count, symbols from all zero to all set (the extremes included) and
// steps up to the largest that needs no saturation. Also the AVX2 masks of
// the non-zero symbols against the symbols looked at one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/lossy_loops.h"

namespace {

struct Expected {
  std::vector<int16_t> blocks;
  uint32_t detailed = 0;
};

Expected PlaceOneByOne(const std::vector<uint8_t>& symbols, uint32_t blocks, const uint16_t* steps) {
  Expected expected;
  expected.blocks.assign(64 * blocks, 0);
  const codec::SymbolPlace* places = codec::SymbolPlaces(blocks);
  for (uint32_t i = 0; i < 64 * blocks; ++i) {
    const auto c = static_cast<int8_t>(symbols[i]);
    expected.blocks[places[i].position] = codec::DequantiseCoefficient(c, steps[places[i].step]);
    if (i >= blocks && c != 0) expected.detailed |= 1u << places[i].block;
  }
  return expected;
}

TEST(LossyDequantiseBlocks, MatchesSymbolsPlacedOneByOne) {
  if (!codec::ProcessorRunsAVX512Permutes()) GTEST_SKIP() << "the processor has no AVX-512 byte permutes";
  std::mt19937 random(20261231);
  std::uniform_int_distribution<int> byte(0, 255), percent(0, 99);
  std::uniform_int_distribution<int> step(0, codec::kLargestUnsaturatedStep);
  for (uint32_t blocks = 1; blocks <= 16; ++blocks) {
    // Density of non-zero symbols in percent; 100 with extreme values.
    for (int density : {0, 2, 10, 50, 100, 101}) {
      uint16_t steps[128];
      for (uint16_t& s : steps) s = static_cast<uint16_t>(density == 101 ? codec::kLargestUnsaturatedStep : step(random));
      std::vector<uint8_t> symbols(64 * blocks);
      for (uint8_t& s : symbols) {
        if (density == 101) {
          s = percent(random) < 50 ? 0x80 : 0x7F;
        } else {
          s = percent(random) < density ? static_cast<uint8_t>(byte(random)) : 0;
        }
      }
      // First coefficients of their own, which take the place of the first
      // symbols (0x80 and 0x7F at the limits).
      std::vector<uint8_t> firsts(blocks);
      for (uint8_t& f : firsts)
        f = density == 101 ? (percent(random) < 50 ? 0x80 : 0x7F) : static_cast<uint8_t>(byte(random));
      std::vector<uint8_t> placed = symbols;
      std::copy(firsts.begin(), firsts.end(), placed.begin());
      const Expected expected = PlaceOneByOne(placed, blocks, steps);
      std::vector<int16_t> out(64 * blocks, 0x5555);
      const uint32_t detailed =
          codec::avx512::DequantiseBlocks(symbols.data(), firsts.data(), blocks, steps, out.data());
      EXPECT_EQ(out, expected.blocks) << blocks << " blocks, density " << density;
      EXPECT_EQ(detailed, expected.detailed) << blocks << " blocks, density " << density;
    }
  }
}

// Each block alone with detail in one position: the bit of that block only,
// for every position after the first, and none for the first.
TEST(LossyDequantiseBlocks, DetailOfEachBlockAndPosition) {
  if (!codec::ProcessorRunsAVX512Permutes()) GTEST_SKIP() << "the processor has no AVX-512 byte permutes";
  uint16_t steps[128];
  for (int i = 0; i < 128; ++i) steps[i] = static_cast<uint16_t>(8 + i);
  for (uint32_t blocks : {1u, 4u, 6u, 10u, 12u, 16u}) {
    for (uint32_t i = 0; i < 64 * blocks; ++i) {
      std::vector<uint8_t> symbols(64 * blocks, 0);
      symbols[i] = 0xFF;  // -1
      std::vector<int16_t> out(64 * blocks);
      const uint32_t detailed =
          codec::avx512::DequantiseBlocks(symbols.data(), symbols.data(), blocks, steps, out.data());
      const Expected expected = PlaceOneByOne(symbols, blocks, steps);
      ASSERT_EQ(out, expected.blocks) << blocks << " blocks, symbol " << i;
      ASSERT_EQ(detailed, i < blocks ? 0u : 1u << (i % blocks)) << blocks << " blocks, symbol " << i;
    }
  }
}

// Every chunk count, densities from none to all, and each position alone
// with the values whose bits a compare could get wrong (1, 0x7F, 0x80, 0xFF).
TEST(LossyNonZeroSymbols, AVX2MasksMatchSymbolsOneByOne) {
  if (!codec::ProcessorRunsAVX2()) GTEST_SKIP() << "the processor has no AVX2";
  auto expectedMasks = [](const std::vector<uint8_t>& symbols) {
    std::vector<uint64_t> masks(symbols.size() / 64, 0);
    for (size_t i = 0; i < symbols.size(); ++i)
      if (symbols[i] != 0) masks[i / 64] |= uint64_t{1} << (i % 64);
    return masks;
  };
  std::mt19937 random(20270101);
  std::uniform_int_distribution<int> byte(1, 255), percent(0, 99);
  for (uint32_t chunks = 1; chunks <= 16; ++chunks) {
    for (int density : {0, 3, 50, 100}) {
      std::vector<uint8_t> symbols(64 * chunks);
      for (uint8_t& s : symbols) s = percent(random) < density ? static_cast<uint8_t>(byte(random)) : 0;
      std::vector<uint64_t> masks(chunks + 1, 0x5555);
      codec::avx2::NonZeroSymbols(symbols.data(), chunks, masks.data());
      EXPECT_EQ(masks[chunks], 0x5555u) << chunks << " chunks: a mask past the last";
      masks.pop_back();
      EXPECT_EQ(masks, expectedMasks(symbols)) << chunks << " chunks, density " << density;
    }
  }
  for (uint32_t i = 0; i < 128; ++i) {
    for (uint8_t value : {uint8_t{0x01}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF}}) {
      std::vector<uint8_t> symbols(128, 0);
      symbols[i] = value;
      std::vector<uint64_t> masks(2);
      codec::avx2::NonZeroSymbols(symbols.data(), 2, masks.data());
      ASSERT_EQ(masks, expectedMasks(symbols)) << "symbol " << i << " value " << int{value};
    }
  }
}

}  // namespace
