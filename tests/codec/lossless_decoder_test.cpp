// Lossless PXF frames built from their stored layout, decoded and compared
// with the pixels worked out by hand. Gamma-coded frames are written with the
// test's own bit writer; Huffman and arithmetic frames take their symbols
// from the base library's encode context, the frame around them is laid out
// here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../base/coder_test_support.h"
#include "base/arithmetic_model.h"
#include "base/encode_context.h"
#include "base/huffman_tree.h"
#include "base/memory_file.h"
#include "codec/kavro_decoder.h"
#include "codec/lossless_loops.h"
#include "frame_test_support.h"
#include "pxf_test_streams.h"
#include "test_support.h"

namespace {

using codec_test::BitWriter;
using codec_test::DecodeBody;
using codec_test::ForcedProcessor;
using codec_test::kVariants;
using codec_test::LosslessHeader;
using codec_test::RowOrder;
using codec_test::TestFrame;

struct Block {
  uint8_t operation;
  std::vector<int8_t> samples;
};

// The frame header's four bytes as one word, first byte on top.
constexpr uint32_t kGammaStart = 0x01000000, kHuffmanStart = 0x08000008, kArithmeticStart = 0x10000008;

// A gamma frame: header, zero bit, then per block its operation's low four
// bits (colour images only) and its samples as one gamma block.
std::vector<uint8_t> GammaFrame(const std::vector<Block>& blocks, bool colour, uint32_t start = kGammaStart) {
  BitWriter writer;
  writer.Bits(start, 32);
  writer.Bit(0);
  for (const Block& block : blocks) {
    if (colour) writer.Bits(block.operation & 15, 4);
    writer.GammaBlock(block.samples);
  }
  return writer.Bytes();
}

// A Huffman or arithmetic frame: the operation codes through a tree or model
// of their own, the samples through the context's byte coder; up front, all
// operation codes come before the zero bit.
std::vector<uint8_t> CodedFrame(int32_t codeType, const std::vector<Block>& blocks, bool colour, bool upFront = false) {
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), 0);
  KAVROEncodeContext encoder(4096);
  encoder.AttachOutputFile(&file);
  KAVROHuffmanTree tree;
  kavroInitializeHuffmanTree(&tree);
  KAVROFrequencyModel model;
  kavroInitFrequencyModel(&model);
  const bool huffman = codeType == KAVRO_CODE_HUFFMAN;
  encoder.OutNBits(huffman ? kHuffmanStart | (upFront ? 0x100 : 0) : kArithmeticStart, 32);
  if (upFront) {
    for (const Block& block : blocks) encoder.EncodeHuffmanSymbol(&tree, block.operation);
  }
  encoder.OutNBits(0, 1);
  if (huffman) {
    EXPECT_EQ(encoder.PrepareToEncodeHuffmanCode(1), 0);
  } else {
    EXPECT_EQ(encoder.PrepareToEncodeArithmeticCode(), 0);
  }
  for (const Block& block : blocks) {
    if (colour && !upFront) {
      if (huffman) {
        encoder.EncodeHuffmanSymbol(&tree, block.operation);
      } else {
        encoder.EncodeArithmeticSymbol(&model, block.operation);
      }
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.samples.data());
    const auto count = static_cast<uint32_t>(block.samples.size());
    EXPECT_EQ(huffman ? encoder.EncodeHuffmanBytes(bytes, count) : encoder.EncodeArithmeticBytes(bytes, count), count);
  }
  EXPECT_EQ(encoder.Finish(), 0);
  EXPECT_EQ(encoder.FlushBuffer(), 0);
  return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

std::vector<int8_t> Filled(size_t count, int8_t value) { return std::vector<int8_t>(count, value); }

std::vector<int8_t> Indexed(size_t count) {
  std::vector<int8_t> samples(count);
  for (size_t k = 0; k < count; ++k) samples[k] = static_cast<int8_t>(k);
  return samples;
}

std::unique_ptr<KAVRODecoder> Ready(const PXF_IMAGE_INFO& header) {
  auto decoder = std::make_unique<KAVRODecoder>();
  EXPECT_EQ(decoder->Initialize(&header), 0);
  return decoder;
}

// ---- the fixtures' bit writer ------------------------------------------------

TEST(LosslessStreams, BitWriterWritesTheCodersGammaBlock) {
  // 3, -1, then four zeros: flag 1, run 2, +3, -1, zero run 4.
  BitWriter writer;
  writer.GammaBlock({3, -1, 0, 0, 0, 0});
  EXPECT_EQ(writer.BitCount(), 15u);  // 1 100 0110 10 10100
  EXPECT_EQ(writer.Bytes(), (std::vector<uint8_t>{0xC6, 0xA8}));
}

// ---- gamma frames --------------------------------------------------------------

// Operation 0xC0 over all-ones samples: each line is 1, 2, 3 ... and every
// row adds the row above, so the first block holds (x + 1)(y + 1).
TEST(LosslessDecoder, BothPredictionsOverOnesGiveTheProductOfTheCoordinates) {
  KAVRODecoder decoder;
  const PXF_IMAGE_INFO header = LosslessHeader(8, 8, KRW_IMAGE_GREY, 8);
  ASSERT_EQ(decoder.Initialize(&header), 0);
  TestFrame image(8, 8, 8);
  ASSERT_EQ(DecodeBody(decoder, GammaFrame({{0, Filled(64, 1)}}, false), image.View(), 0), 0);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(*image.At(x, y), (x + 1) * (y + 1)) << x << "," << y;
  }
}

// One 1 in the first block's blue plane, copied to green and red by colour
// transform 7, runs right through the left edges and down through the upper
// edges: every channel is 1 from that sample to the right and below, in
// every block. 17 x 9 at 8 x 8 blocks is 3 x 2 blocks, the last column and
// row of blocks covering one pixel column and one row.
TEST(LosslessDecoder, EdgesCarryPredictionAcrossBlocksAndPartialBlocks) {
  KAVRODecoder decoder;
  const PXF_IMAGE_INFO header = LosslessHeader(17, 9, KRW_IMAGE_RGB, 24);
  ASSERT_EQ(decoder.Initialize(&header), 0);
  EXPECT_EQ(decoder.GetBlockColumns(), 3);
  EXPECT_EQ(decoder.GetBlockRows(), 2);
  std::vector<Block> blocks(6, {0xC0, Filled(192, 0)});
  blocks[0].operation = 0xC7;
  blocks[0].samples[6 * 8 + 5] = 1;  // channel 0, x 5, y 6
  TestFrame image(17, 9, 24);
  ASSERT_EQ(DecodeBody(decoder, GammaFrame(blocks, true), image.View(), 0), 0);
  for (int32_t y = 0; y < 9; ++y) {
    for (int32_t x = 0; x < 17; ++x) {
      const uint8_t expected = x >= 5 && y >= 6 ? 1 : 0;
      for (int k = 0; k < 3; ++k) ASSERT_EQ(image.At(x, y)[k], expected) << x << "," << y << " channel " << k;
    }
  }
}

// The four header bytes: kind, 0, flags, depth. The body is a gamma-coded
// grey block, which the decoder reads by the image header's code type
// whatever kind the frame names.
TEST(LosslessDecoder, FrameHeaderCombinations) {
  struct Case {
    uint32_t start;
    int32_t result;
  };
  const Case cases[] = {
      {0x01000000, 0}, {0x08000008, 0}, {0x08000108, 0}, {0x10000008, 0}, {0x10000108, 1},
      {0x01000008, 1}, {0x08000000, 1}, {0x08010008, 1}, {0x08000208, 1}, {0x02000000, 1},
      {0x00000000, 1}, {0x10000100, 1}, {0x28000008, 1},
  };
  for (const Case& c : cases) {
    KAVRODecoder decoder;
    const PXF_IMAGE_INFO header = LosslessHeader(8, 8, KRW_IMAGE_GREY, 8);
    ASSERT_EQ(decoder.Initialize(&header), 0);
    TestFrame image(8, 8, 8);
    EXPECT_EQ(DecodeBody(decoder, GammaFrame({{0, Filled(64, 1)}}, false, c.start), image.View(), 0), c.result)
        << std::hex << c.start;
    if (c.result == 0) {
      EXPECT_EQ(*image.At(7, 7), 64);
    }
  }
}

// A set zero bit after the header is refused.
TEST(LosslessDecoder, SetZeroBitIsRefused) {
  BitWriter writer;
  writer.Bits(kGammaStart, 32);
  writer.Bit(1);
  writer.GammaBlock(Filled(64, 1));
  auto decoder = Ready(LosslessHeader(8, 8, KRW_IMAGE_GREY, 8));
  TestFrame image(8, 8, 8);
  EXPECT_EQ(DecodeBody(*decoder, writer.Bytes(), image.View(), 0), 1);
}

// ---- operation codes -----------------------------------------------------------

// One 8 x 8 block of three channels (192 samples, planar p = y * 8 + x).
TEST(LosslessDecoder, OperationCodesUndoScanOrderColourTransformAndPrediction) {
  enum class Samples { Index, Ones };
  struct Case {
    uint8_t operation;
    Samples samples;
    std::function<int(int channel, int x, int y)> expected;
  };
  const Case cases[] = {
      {0x00, Samples::Index, [](int c, int x, int y) { return c * 64 + y * 8 + x; }},
      {0x10, Samples::Index, [](int c, int x, int y) { return c * 64 + x * 8 + y; }},
      {0x20, Samples::Index, [](int c, int x, int y) { return (y * 8 + x) * 3 + c; }},
      {0x30, Samples::Index, [](int c, int x, int y) { return (x * 8 + y) * 3 + c; }},
      {0x05, Samples::Index, [](int c, int x, int y) { return c * 64 + y * 8 + x + (c == 1 ? y * 8 + x : 0); }},
      {0x06, Samples::Index, [](int c, int x, int y) { return c * 64 + y * 8 + x + (c == 2 ? y * 8 + x : 0); }},
      {0x09, Samples::Index, [](int c, int x, int y) { return c * 64 + y * 8 + x + (c == 0 ? 64 + y * 8 + x : 0); }},
      {0x0B, Samples::Index, [](int c, int x, int y) { return c * 64 + y * 8 + x + (c != 1 ? 64 + y * 8 + x : 0); }},
      {0x0E, Samples::Index, [](int c, int x, int y) { return c * 64 + y * 8 + x + (c == 1 ? 128 + y * 8 + x : 0); }},
      {0x0F, Samples::Index, [](int c, int x, int y) { return c * 64 + y * 8 + x + (c != 2 ? 128 + y * 8 + x : 0); }},
      {0x0C, Samples::Index, [](int c, int x, int y) { return c * 64 + y * 8 + x; }},
      {0x03, Samples::Index, [](int c, int x, int y) { return c * 64 + y * 8 + x; }},
      {0x40, Samples::Ones, [](int, int x, int) { return x + 1; }},
      {0x80, Samples::Ones, [](int, int, int y) { return y + 1; }},
      // Interleaved by columns, then C1 += C0, then both predictions.
      {0xF5, Samples::Ones, [](int c, int x, int y) { return (c == 1 ? 2 : 1) * (x + 1) * (y + 1); }},
  };
  for (int32_t codeType : {KAVRO_CODE_HUFFMAN, KAVRO_CODE_ARITHMETIC}) {
    for (const Case& c : cases) {
      auto decoder = Ready(LosslessHeader(8, 8, KRW_IMAGE_RGB, 24, codeType));
      const Block block{c.operation, c.samples == Samples::Index ? Indexed(192) : Filled(192, 1)};
      TestFrame image(8, 8, 24);
      ASSERT_EQ(DecodeBody(*decoder, CodedFrame(codeType, {block}, true), image.View(), 0), 0)
          << std::hex << int{c.operation};
      for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
          for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(image.At(x, y)[k], static_cast<uint8_t>(c.expected(k, x, y)))
                << "code " << codeType << " operation " << std::hex << int{c.operation} << std::dec << " at " << x
                << "," << y << " channel " << k;
          }
        }
      }
    }
  }
}

// The left edge runs along a row of blocks and restarts with each row of
// blocks; the upper edge of a block column changes only under vertical
// prediction.
TEST(LosslessDecoder, EdgesFollowTheirBlocksOperations) {
  auto wide = Ready(LosslessHeader(16, 16, KRW_IMAGE_RGB, 24, KAVRO_CODE_HUFFMAN));
  TestFrame row(16, 16, 24);
  ASSERT_EQ(DecodeBody(*wide, CodedFrame(KAVRO_CODE_HUFFMAN, std::vector<Block>(4, {0x40, Filled(192, 1)}), true),
                       row.View(), 0),
            0);
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(row.At(x, y)[1], x + 1) << x << "," << y;
  }

  auto tall = Ready(LosslessHeader(8, 24, KRW_IMAGE_RGB, 24, KAVRO_CODE_HUFFMAN));
  const std::vector<Block> blocks = {{0x80, Filled(192, 1)}, {0x00, Filled(192, 0)}, {0x80, Filled(192, 1)}};
  TestFrame column(8, 24, 24);
  ASSERT_EQ(DecodeBody(*tall, CodedFrame(KAVRO_CODE_HUFFMAN, blocks, true), column.View(), 0), 0);
  for (int32_t y = 0; y < 24; ++y) {
    const int expected = y < 8 ? y + 1 : y < 16 ? 0 : y - 16 + 9;
    ASSERT_EQ(column.At(3, y)[2], expected) << "row " << y;
  }
}

// Flag bit 0 of the frame header: every block's code first. With gamma codes
// the samples of all blocks then follow as one gamma block; with arithmetic
// codes there is no tree for up-front codes and the frame is refused.
TEST(LosslessDecoder, UpFrontOperationCodes) {
  const std::vector<Block> blocks = {{0x00, Indexed(192)}, {0x10, Indexed(192)}, {0x20, Indexed(192)},
                                     {0x30, Indexed(192)}};
  auto check = [](const TestFrame& image) {
    for (int32_t by = 0; by < 2; ++by) {
      for (int32_t bx = 0; bx < 2; ++bx) {
        const int order = by * 2 + bx;
        const int x = 3, y = 5;  // inside each block
        const int expected[4] = {64 + y * 8 + x, 64 + x * 8 + y, (y * 8 + x) * 3 + 1, (x * 8 + y) * 3 + 1};
        EXPECT_EQ(image.At(bx * 8 + x, by * 8 + y)[1], expected[order]) << "block " << order;
      }
    }
  };
  auto huffman = Ready(LosslessHeader(16, 16, KRW_IMAGE_RGB, 24, KAVRO_CODE_HUFFMAN));
  TestFrame image(16, 16, 24);
  ASSERT_EQ(DecodeBody(*huffman, CodedFrame(KAVRO_CODE_HUFFMAN, blocks, true, true), image.View(), 0), 0);
  check(image);

  // Gamma: codes 0xC0 + 4 bits up front; ones everywhere give (x+1)(y+1)
  // per block row, the left edge carrying along the row of blocks.
  BitWriter writer;
  writer.Bits(0x01000100, 32);
  for (int i = 0; i < 4; ++i) writer.Bits(0, 4);
  writer.Bit(0);
  writer.GammaBlock(Filled(4 * 192, 1));
  auto gamma = Ready(LosslessHeader(16, 16, KRW_IMAGE_RGB, 24));
  TestFrame ones(16, 16, 24);
  ASSERT_EQ(DecodeBody(*gamma, writer.Bytes(), ones.View(), 0), 0);
  EXPECT_EQ(ones.At(15, 7)[0], 16 * 8);
  EXPECT_EQ(ones.At(15, 14)[2], 16 * 15);

  auto arithmetic = Ready(LosslessHeader(16, 16, KRW_IMAGE_RGB, 24, KAVRO_CODE_ARITHMETIC));
  // The frame header is a valid Huffman one: the image's code type decides.
  BitWriter refused;
  refused.Bits(0x08000108, 32);
  refused.Bits(0, 32);
  EXPECT_EQ(DecodeBody(*arithmetic, refused.Bytes(), image.View(), 0), 1);
}

// Runs of the gamma code written by hand, as no encoder writes them: values
// past a byte wrap around (a magnitude of 300 stores 44), codes longer than
// any lookup, and runs that go on from one block into the next when the
// samples of all blocks are one gamma block.
TEST(LosslessDecoder, GammaRunsWrapAndCarryAcrossBlocks) {
  // A palette image (operation 0: samples are the pixels), 16 x 8: two blocks.
  const PXF_IMAGE_INFO header = LosslessHeader(16, 8, KRW_IMAGE_PALETTE | 1, 8);
  std::vector<uint8_t> expected(128, 0);
  expected[0] = 300 & 0xFF;
  expected[1] = static_cast<uint8_t>(0u - 257u);
  expected[2] = 5;
  for (size_t k = 73; k < 128; ++k) expected[k] = k % 2 == 0 ? 1000 & 0xFF : static_cast<uint8_t>(0u - 70000u);
  auto values = [&](BitWriter& writer, size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      const bool negative = k == 1 || (k >= 73 && k % 2 == 1);
      const uint32_t magnitude = k == 0 ? 300 : k == 1 ? 257 : k == 2 ? 5 : k % 2 == 0 ? 1000 : 70000;
      writer.Bit(negative);
      writer.Gamma(magnitude);
    }
  };
  auto check = [&](const std::vector<uint8_t>& body, const char* name) {
    for (uint32_t pieceBytes : {0x400u, 4u}) {
      auto decoder = Ready(header);
      TestFrame image(16, 8, 8);
      image.Fill(0x77);
      coder_test::MemoryDecoder pieces(body, 3, pieceBytes);
      ASSERT_EQ(decoder->DecodeImage(image.View(), &pieces, 0), 0) << name;
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x)
          ASSERT_EQ(image.At(x, y)[0], expected[(x / 8) * 64 + y * 8 + x % 8]) << name << " " << x << "," << y;
      // Cut at a whole word short of its end, the frame is refused (a cut
      // within a word is padded with zero bits, which are codes of +1).
      for (size_t length = 0; length + 4 <= body.size(); length += 4) {
        const std::vector<uint8_t> cut(body.begin(), body.begin() + static_cast<ptrdiff_t>(length));
        EXPECT_EQ(DecodeBody(*decoder, cut, image.View(), 0), 1) << name << " cut at " << length;
      }
    }
  };

  // One gamma block (3 values, 70 zeros into the second block, 55 values),
  // or a gamma block per block: there the zero run stops at the first
  // block's end and the second block's flag bit starts it with zeros again.
  for (const bool single : {true, false}) {
    BitWriter writer;
    writer.Bits(single ? 0x01000100 : 0x01000000, 32);
    writer.Bit(0);
    writer.Bit(1);
    writer.Gamma(3);
    values(writer, 0, 3);
    if (single) {
      writer.Gamma(70);
    } else {
      writer.Gamma(61);
      writer.Bit(0);
      writer.Gamma(9);
    }
    writer.Gamma(55);
    values(writer, 73, 128);
    check(writer.Bytes(), single ? "one gamma block" : "a gamma block per block");
  }
}

// A source that delivers its bytes in pieces of one size (a multiple of 4;
// the last piece may be short), so that codes and refills meet the ends of
// the pieces at every offset.
class PieceSource : public KAVRODecodeContext {
 public:
  PieceSource(std::vector<uint8_t> bytes, uint32_t piece)
      : KAVRODecodeContext(4096), m_bytes(std::move(bytes)), m_piece(piece) {}
  uint32_t ReadNextData(void* buffer, uint32_t size) override {
    const size_t take = std::min<size_t>({m_bytes.size() - m_position, m_piece, size});
    std::copy_n(m_bytes.begin() + static_cast<ptrdiff_t>(m_position), take, static_cast<uint8_t*>(buffer));
    m_position += take;
    return static_cast<uint32_t>(take);
  }

 private:
  std::vector<uint8_t> m_bytes;
  uint32_t m_piece;
  size_t m_position = 0;
};

// One gamma block of values of any magnitude: as BitWriter::GammaBlock, but a
// magnitude past a byte is written whole (the decoder keeps its low byte).
void WideGammaBlock(BitWriter& writer, const std::vector<int32_t>& values) {
  writer.Bit(values[0] != 0);
  for (size_t i = 0; i < values.size();) {
    const bool zeros = values[i] == 0;
    size_t end = i;
    while (end < values.size() && (values[end] == 0) == zeros) ++end;
    writer.Gamma(static_cast<uint32_t>(end - i));
    for (size_t k = i; k < end && !zeros; ++k) {
      writer.Bit(values[k] < 0);
      writer.Gamma(static_cast<uint32_t>(values[k] < 0 ? -values[k] : values[k]));
    }
    i = end;
  }
}

// Random runs of every shape the sample loop treats apart: zero runs of one
// sample up to past a block, value runs of one to four values (shorter than
// what one lookup holds) and long ones, magnitudes whose codes fill the
// lookup or are longer than it (up to 46 bits with the sign, several in a
// row), runs that end exactly at a block end and runs that go on into the
// next block (one gamma block for all). Each frame must give its samples
// back, whatever the pieces its bytes come in (a register filled to the
// last bit by a short piece, then a long piece), and be refused when cut a
// word or more short.
TEST(LosslessDecoder, GammaRunsOfEveryShapeGiveTheirSamples) {
  constexpr int32_t kWidth = 64, kHeight = 16, kBlockColumns = kWidth / 8;
  constexpr size_t kSamples = static_cast<size_t>(kWidth) * kHeight;
  const PXF_IMAGE_INFO header = LosslessHeader(kWidth, kHeight, KRW_IMAGE_PALETTE | 1, 8);
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](std::initializer_list<int32_t> choices) {
      return *(choices.begin() + std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random));
    };
    // Samples in block order (block by block, each planar by rows).
    std::vector<int32_t> samples;
    bool zeros = seed % 2 == 0;
    while (samples.size() < kSamples) {
      const int32_t length = zeros ? pick({1, 1, 1, 2, 3, 7, 8, 9, 63, 64, 65, 70})
                                   : pick({1, 2, 3, 4, 5, 6, 13, 31, 64, 65, 100, 130});
      const int32_t scale = pick({1, 3, 15, 31, 63, 127, 128, 128, 300, 70000, 5000000});
      for (int32_t k = 0; k < length && samples.size() < kSamples; ++k) {
        const int32_t value = zeros ? 0 : std::uniform_int_distribution<int32_t>(1, scale)(random);
        samples.push_back(random() % 2 != 0 ? -value : value);
      }
      // Now and then a run goes on to end right at a block end.
      if (seed % 3 == 0 && samples.size() % 64 > 56)
        samples.resize(std::min(kSamples, samples.size() / 64 * 64 + 64), zeros ? 0 : 5);
      zeros = !zeros;
    }
    for (const bool single : {false, true}) {
      BitWriter writer;
      writer.Bits(single ? kGammaStart | 0x100 : kGammaStart, 32);
      writer.Bit(0);
      if (single) {
        WideGammaBlock(writer, samples);
      } else {
        for (size_t block = 0; block < kSamples / 64; ++block)
          WideGammaBlock(writer, std::vector<int32_t>(samples.begin() + static_cast<ptrdiff_t>(block * 64),
                                                      samples.begin() + static_cast<ptrdiff_t>(block * 64 + 64)));
      }
      const std::vector<uint8_t> body = writer.Bytes();
      const std::string name = "seed " + std::to_string(seed) + (single ? ", one gamma block" : ", block by block");
      for (const uint32_t piece : {4u, 8u, 12u, 36u, 0x10000u}) {
        auto decoder = Ready(header);
        TestFrame image(kWidth, kHeight, 8);
        PieceSource source(body, piece);
        ASSERT_EQ(decoder->DecodeImage(image.View(), &source, 0), 0) << name << ", pieces of " << piece;
        for (int32_t y = 0; y < kHeight; ++y) {
          for (int32_t x = 0; x < kWidth; ++x) {
            const size_t k = static_cast<size_t>((y / 8) * kBlockColumns + x / 8) * 64 + (y % 8) * 8 + x % 8;
            ASSERT_EQ(image.At(x, y)[0], static_cast<uint8_t>(samples[k]))
                << name << ", pieces of " << piece << " at " << x << "," << y;
          }
        }
      }
      auto decoder = Ready(header);
      TestFrame image(kWidth, kHeight, 8);
      for (size_t length = 4; length + 4 <= body.size(); length += 4) {
        PieceSource cut(std::vector<uint8_t>(body.begin(), body.begin() + static_cast<ptrdiff_t>(length)), 12);
        EXPECT_EQ(decoder->DecodeImage(image.View(), &cut, 0), 1) << name << " cut at " << length;
      }
    }
  }
}

// ---- output procedures ---------------------------------------------------------

TEST(LosslessDecoder, OutputProceduresPerDepth) {
  struct Case {
    uint32_t format;
    int32_t bits;
    uint32_t flags;
    // The bytes of pixel (x, y) for planar samples c * 64 + p, p = y * 8 + x,
    // over a destination whose bytes were all 0xE0 before.
    std::function<std::vector<uint8_t>(int p)> expected;
  };
  auto byte = [](int v) { return static_cast<uint8_t>(v); };
  const Case cases[] = {
      {KRW_IMAGE_RGB, 8, 0, [&](int p) { return std::vector<uint8_t>{byte(p)}; }},
      {KRW_IMAGE_RGB, 16, 0,
       [&](int p) {
         const int word = (p & 31) | ((64 + p) & 31) << 5 | ((128 + p) & 31) << 10;
         return std::vector<uint8_t>{byte(word), byte(word >> 8)};
       }},
      {KRW_IMAGE_RGB, 16, KAVRO_DECODE_DIFFERENCE,
       [&](int p) {
         const int word = (p & 31) | ((64 + p) & 31) << 5 | ((128 + p) & 31) << 10;
         return std::vector<uint8_t>{byte(word), byte(word >> 8)};
       }},
      {KRW_IMAGE_RGB, 24, 0, [&](int p) { return std::vector<uint8_t>{byte(p), byte(64 + p), byte(128 + p)}; }},
      {KRW_IMAGE_RGB, 24, KAVRO_DECODE_DIFFERENCE,
       [&](int p) { return std::vector<uint8_t>{byte(0xE0 + p), byte(0xE0 + 64 + p), byte(0xE0 + 128 + p)}; }},
      {KRW_IMAGE_RGB, 32, 0,
       [&](int p) { return std::vector<uint8_t>{byte(p), byte(64 + p), byte(128 + p), 0xE0}; }},
      {KRW_IMAGE_RGB, 32, KAVRO_DECODE_DIFFERENCE,
       [&](int p) { return std::vector<uint8_t>{byte(0xE0 + p), byte(0xE0 + 64 + p), byte(0xE0 + 128 + p), 0xE0}; }},
      {KRW_IMAGE_RGB | KRW_IMAGE_ALPHA, 32, 0,
       [&](int p) { return std::vector<uint8_t>{byte(p), byte(64 + p), byte(128 + p), byte(192 + p)}; }},
      {KRW_IMAGE_RGB | KRW_IMAGE_ALPHA, 32, KAVRO_DECODE_DIFFERENCE,
       [&](int p) {
         return std::vector<uint8_t>{byte(0xE0 + p), byte(0xE0 + 64 + p), byte(0xE0 + 128 + p), byte(0xE0 + 192 + p)};
       }},
  };
  for (const Case& c : cases) {
    const bool alpha = (c.format & KRW_IMAGE_ALPHA) != 0;
    auto decoder = Ready(LosslessHeader(8, 8, c.format, 32, KAVRO_CODE_HUFFMAN));
    TestFrame image(8, 8, c.bits);
    image.Fill(0xE0);
    const Block block{0x00, Indexed(alpha ? 256 : 192)};
    ASSERT_EQ(DecodeBody(*decoder, CodedFrame(KAVRO_CODE_HUFFMAN, {block}, true), image.View(), c.flags), 0)
        << c.bits << " bits, flags " << c.flags;
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        const std::vector<uint8_t> expected = c.expected(y * 8 + x);
        const std::vector<uint8_t> actual(image.At(x, y), image.At(x, y) + image.BytesPerPixel());
        ASSERT_EQ(actual, expected) << c.bits << " bits, flags " << c.flags << " at " << x << "," << y;
      }
    }
  }
}

TEST(LosslessDecoder, DestinationsThatDoNotFitAreRefused) {
  const std::vector<uint8_t> body = GammaFrame({{0, Filled(64, 1)}}, false);
  struct Case {
    uint32_t format;
    int32_t width, height, bits;
  };
  const Case cases[] = {
      {KRW_IMAGE_GREY, 7, 8, 8}, {KRW_IMAGE_GREY, 8, 9, 8}, {KRW_IMAGE_GREY, 8, 8, 24},  // grey has no colour
      {KRW_IMAGE_GREY, 8, 8, 32}, {KRW_IMAGE_GREY, 8, 8, 4},
  };
  for (const Case& c : cases) {
    auto decoder = Ready(LosslessHeader(8, 8, c.format, 8));
    TestFrame image(c.width, c.height, c.bits < 8 ? 8 : c.bits);
    KRW_IMAGE_VIEW view = *image.View();
    view.nBitsPerPixel = c.bits;
    EXPECT_EQ(DecodeBody(*decoder, body, &view, 0), 1) << c.width << "x" << c.height << "x" << c.bits;
  }
  KAVRODecoder unready;
  TestFrame image(8, 8, 8);
  EXPECT_EQ(DecodeBody(unready, body, image.View(), 0), 1);
}

// ---- difference frames, thumbnails, row order --------------------------------

// All-zero samples added to a copy of the earlier reference give it back; the
// reference serves one frame only.
TEST(LosslessDecoder, DifferenceFrameOfZerosReproducesTheReference) {
  for (int32_t bits : {24, 32}) {
    std::mt19937 random(static_cast<uint32_t>(bits));
    TestFrame reference(17, 9, bits, KRW_IMAGE_RGB, RowOrder::BottomUp);
    reference.FillRandom(random);
    auto decoder = Ready(LosslessHeader(17, 9, KRW_IMAGE_RGB, 24));
    const std::vector<uint8_t> zeros = GammaFrame(std::vector<Block>(6, {0xC0, Filled(192, 0)}), true);
    TestFrame image(17, 9, bits);
    decoder->SetReferences(reference.View(), nullptr);
    ASSERT_EQ(DecodeBody(*decoder, zeros, image.View(), KAVRO_DECODE_DIFFERENCE), 0);
    EXPECT_TRUE(image.SamePixels(reference)) << bits;

    TestFrame next(17, 9, bits);
    ASSERT_EQ(DecodeBody(*decoder, zeros, next.View(), KAVRO_DECODE_DIFFERENCE), 0);
    EXPECT_TRUE(next.SamePixels(TestFrame(17, 9, bits))) << bits << ": the reference was used twice";

    TestFrame small(16, 9, bits);
    decoder->SetReferences(small.View(), nullptr);
    EXPECT_EQ(DecodeBody(*decoder, zeros, image.View(), KAVRO_DECODE_DIFFERENCE), 1) << bits;
  }
}

// One pixel per block, its first sample of each channel, into a destination
// of ceil(17 / 8) x ceil(9 / 8).
TEST(LosslessDecoder, ThumbnailTakesTheFirstSampleOfEachBlock) {
  std::vector<Block> blocks;
  for (int i = 0; i < 6; ++i) {
    std::vector<int8_t> samples(192, 0);
    for (int k = 0; k < 3; ++k) samples[static_cast<size_t>(k) * 64] = static_cast<int8_t>(10 * i + k);
    blocks.push_back({0x00, samples});
  }
  auto decoder = Ready(LosslessHeader(17, 9, KRW_IMAGE_RGB, 32, KAVRO_CODE_HUFFMAN));
  TestFrame thumbnail(3, 2, 32);
  thumbnail.Fill(0x99);
  ASSERT_EQ(DecodeBody(*decoder, CodedFrame(KAVRO_CODE_HUFFMAN, blocks, true), thumbnail.View(), KAVRO_DECODE_THUMBNAIL),
            0);
  for (int i = 0; i < 6; ++i) {
    const uint8_t* p = thumbnail.At(i % 3, i / 3);
    EXPECT_EQ(p[0], 10 * i);
    EXPECT_EQ(p[1], 10 * i + 1);
    EXPECT_EQ(p[2], 10 * i + 2);
    EXPECT_EQ(p[3], 0x99);
  }
  TestFrame full(17, 9, 32);
  EXPECT_EQ(DecodeBody(*decoder, CodedFrame(KAVRO_CODE_HUFFMAN, blocks, true), full.View(), KAVRO_DECODE_THUMBNAIL), 1);
}

// A negative header height into a plain buffer equals a positive one decoded
// with the reversed flag: the stored first row goes to the last row.
TEST(LosslessDecoder, RowOrderFollowsHeaderSignAndReversedFlag) {
  const std::vector<uint8_t> body = GammaFrame({{0, Filled(64, 1)}}, false);
  struct Case {
    int32_t height;
    uint32_t flags;
    bool reversed;
  };
  const Case cases[] = {{8, 0, false}, {-8, 0, true}, {8, KAVRO_DECODE_REVERSED, true}, {-8, KAVRO_DECODE_REVERSED, false}};
  for (const Case& c : cases) {
    auto decoder = Ready(LosslessHeader(8, c.height, KRW_IMAGE_GREY, 8));
    TestFrame image(8, 8, 8);
    ASSERT_EQ(DecodeBody(*decoder, body, image.View(), c.flags), 0);
    for (int32_t y = 0; y < 8; ++y) {
      const int stored = c.reversed ? 7 - y : y;
      EXPECT_EQ(*image.At(2, y), 3 * (stored + 1)) << c.height << " flags " << c.flags << " row " << y;
    }
  }
}

// ---- progress, initialisation, bad input ----------------------------------------

class StoppingDecoder : public KAVRODecoder {
 public:
  int32_t OnDecodingProgress(int32_t row, int32_t column, const KAVRO_DECODE_POSITION& position) override {
    calls.push_back({row, column});
    EXPECT_EQ(position.nBlockColumns, 3);
    EXPECT_EQ(position.nBlockRows, 2);
    return row == 1 && column == 0 ? 7 : 0;
  }
  std::vector<std::pair<int32_t, int32_t>> calls;
};

TEST(LosslessDecoder, ProgressIsToldEveryBlockAndMayStopTheDecode) {
  StoppingDecoder decoder;
  const PXF_IMAGE_INFO header = LosslessHeader(17, 9, KRW_IMAGE_RGB, 24);
  ASSERT_EQ(decoder.Initialize(&header), 0);
  std::vector<Block> blocks(6, {0xC0, Filled(192, 1)});
  TestFrame image(17, 9, 24);
  EXPECT_EQ(DecodeBody(decoder, GammaFrame(blocks, true), image.View(), 0), 7);
  const std::vector<std::pair<int32_t, int32_t>> expected = {{0, 0}, {0, 1}, {0, 2}, {1, 0}};
  EXPECT_EQ(decoder.calls, expected);
  EXPECT_EQ(image.At(16, 7)[0], 17 * 8);  // the first row of blocks is written
  EXPECT_EQ(image.At(16, 8)[0], 0);       // block (1, 2) never was
}

TEST(LosslessDecoder, InitializeChecksTheHeader) {
  struct Case {
    const char* name;
    std::function<void(PXF_IMAGE_INFO&)> change;
    int32_t result;
  };
  const Case cases[] = {
      {"as written", [](PXF_IMAGE_INFO&) {}, 0},
      {"degree 0", [](PXF_IMAGE_INFO& h) { h.nBlockingDegree = 0; }, 1},
      {"degree 1", [](PXF_IMAGE_INFO& h) { h.nBlockingDegree = 1; }, 0},
      {"degree 9", [](PXF_IMAGE_INFO& h) { h.nBlockingDegree = 9; }, 1},
      {"degree 40", [](PXF_IMAGE_INFO& h) { h.nBlockingDegree = 40; }, 1},
      {"width 0", [](PXF_IMAGE_INFO& h) { h.nWidth = 0; }, 1},
      {"width -5", [](PXF_IMAGE_INFO& h) { h.nWidth = -5; }, 1},
      {"width above the limit", [](PXF_IMAGE_INFO& h) { h.nWidth = KAVRO_MAX_IMAGE_SIDE + 1; }, 1},
      {"height 0", [](PXF_IMAGE_INFO& h) { h.nHeight = 0; }, 1},
      {"height INT32_MIN", [](PXF_IMAGE_INFO& h) { h.nHeight = INT32_MIN; }, 1},
      {"height -limit", [](PXF_IMAGE_INFO& h) { h.nHeight = -KAVRO_MAX_IMAGE_SIDE; }, 0},
      {"code type -2", [](PXF_IMAGE_INFO& h) { h.nCodeType = -2; }, 1},
      {"first version, Huffman", [](PXF_IMAGE_INFO& h) { h.nCodeType = KAVRO_CODE_HUFFMAN; }, 1},
      {"first version, arithmetic", [](PXF_IMAGE_INFO& h) { h.nCodeType = KAVRO_CODE_ARITHMETIC; }, 1},
      {"adaptive version, gamma", [](PXF_IMAGE_INFO& h) { h.nVersion = PXF_VERSION_ADAPTIVE; }, 0},
      {"adaptive version, Huffman",
       [](PXF_IMAGE_INFO& h) {
         h.nVersion = PXF_VERSION_ADAPTIVE;
         h.nCodeType = KAVRO_CODE_HUFFMAN;
       },
       0},
      {"version 0x00020300", [](PXF_IMAGE_INFO& h) { h.nVersion = 0x00020300; }, 1},
      {"transformation 2", [](PXF_IMAGE_INFO& h) { h.nTransformation = 2; }, 1},
      {"format kind 4", [](PXF_IMAGE_INFO& h) { h.nFormat = KRW_IMAGE_YCBCR; }, 1},
  };
  for (const Case& c : cases) {
    PXF_IMAGE_INFO header = LosslessHeader(17, 9, KRW_IMAGE_RGB, 24);
    c.change(header);
    KAVRODecoder decoder;
    EXPECT_EQ(decoder.Initialize(&header), c.result) << c.name;
    EXPECT_EQ(decoder.IsReady(), c.result == 0) << c.name;
  }
  KAVRODecoder decoder;
  EXPECT_EQ(decoder.Initialize(nullptr), 1);
}

// Every cut of valid frames and random bit flips in them give 0 or 1 and
// never a write outside the destination (which ends at a guard page).
TEST(LosslessDecoder, CutAndCorruptedFramesFailCleanly) {
  std::mt19937 random(17);
  std::vector<Block> blocks;
  for (int i = 0; i < 6; ++i) {
    std::vector<int8_t> samples(192);
    for (auto& s : samples) s = static_cast<int8_t>(random() % 7 - 3);
    blocks.push_back({static_cast<uint8_t>(0xC0 | (i * 5 % 16)), samples});
  }
  struct Stream {
    int32_t codeType;
    std::vector<uint8_t> body;
  };
  const Stream streams[] = {
      {KAVRO_CODE_GAMMA, GammaFrame(blocks, true)},
      {KAVRO_CODE_HUFFMAN, CodedFrame(KAVRO_CODE_HUFFMAN, blocks, true)},
      {KAVRO_CODE_ARITHMETIC, CodedFrame(KAVRO_CODE_ARITHMETIC, blocks, true)},
  };
  for (const Stream& stream : streams) {
    auto decoder = Ready(LosslessHeader(17, 9, KRW_IMAGE_RGB, 24, stream.codeType));
    TestFrame image(17, 9, 24, KRW_IMAGE_RGB, RowOrder::BottomUp);
    ASSERT_EQ(DecodeBody(*decoder, stream.body, image.View(), 0), 0) << stream.codeType;
    for (size_t length = 0; length < stream.body.size(); ++length) {
      const std::vector<uint8_t> cut(stream.body.begin(), stream.body.begin() + static_cast<ptrdiff_t>(length));
      const int32_t result = DecodeBody(*decoder, cut, image.View(), 0);
      // Zero padding can stand in for the last few bytes, never for half.
      if (length < stream.body.size() / 2) {
        EXPECT_EQ(result, 1) << stream.codeType << " cut at " << length;
      } else {
        EXPECT_TRUE(result == 0 || result == 1) << stream.codeType << " cut at " << length;
      }
    }
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<uint8_t> corrupted = stream.body;
      corrupted[random() % corrupted.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
      const int32_t result = DecodeBody(*decoder, corrupted, image.View(), KAVRO_DECODE_DIFFERENCE);
      EXPECT_TRUE(result == 0 || result == 1) << stream.codeType << " trial " << trial;
    }
  }
}

// ---- processor variants ------------------------------------------------------------

TEST(LosslessDecoder, VariantsGiveThePortableBytes) {
  std::mt19937 random(29);
  for (size_t count = 0; count < 70; ++count) {
    std::vector<uint8_t> a(count), b(count);
    for (auto& v : a) v = static_cast<uint8_t>(random());
    for (auto& v : b) v = static_cast<uint8_t>(random());
    std::vector<uint8_t> portable = a, simd = a;
    codec::kPortableLosslessLoops.addBytes(portable.data(), b.data(), count);
    codec::sse2::kLosslessLoops.addBytes(simd.data(), b.data(), count);
    ASSERT_EQ(portable, simd) << count;
  }
  // Interleaved pixels: every byte of each pixel, and none past the last
  // (the destination's bytes after the pixels keep their value).
  for (size_t count = 0; count < 41; ++count) {
    std::vector<uint8_t> planes(3 * count);
    for (auto& v : planes) v = static_cast<uint8_t>(random());
    const uint8_t* c0 = planes.data();
    const uint8_t *c1 = c0 + count, *c2 = c1 + count;
    std::vector<uint8_t> portable(3 * count + 8, 0xEE), simd = portable;
    codec::kPortableLosslessLoops.storeThreeChannels(portable.data(), c0, c1, c2, count);
    codec::sse2::kLosslessLoops.storeThreeChannels(simd.data(), c0, c1, c2, count);
    ASSERT_EQ(portable, simd) << count;
    for (size_t x = 0; x < count; ++x) {
      ASSERT_EQ(portable[3 * x], c0[x]) << count;
      ASSERT_EQ(portable[3 * x + 1], c1[x]) << count;
      ASSERT_EQ(portable[3 * x + 2], c2[x]) << count;
    }
    for (size_t k = 3 * count; k < portable.size(); ++k) ASSERT_EQ(simd[k], 0xEE) << count;
  }
  // The prediction passes of 8 x 8 blocks, for every channel count and both
  // prediction bits: the block and both edges.
  for (uint32_t channels = 1; channels <= 4; ++channels) {
    for (uint8_t operation : {0x00, 0x40, 0x80, 0xC0}) {
      std::vector<uint8_t> block(64 * channels), left(8 * channels), upper(8 * channels);
      for (auto* bytes : {&block, &left, &upper})
        for (auto& v : *bytes) v = static_cast<uint8_t>(random());
      std::vector<uint8_t> portable[3] = {block, left, upper}, simd[3] = {block, left, upper};
      codec::kPortableLosslessLoops.predictEight(portable[0].data(), channels, operation, portable[1].data(),
                                                 portable[2].data());
      codec::sse2::kLosslessLoops.predictEight(simd[0].data(), channels, operation, simd[1].data(), simd[2].data());
      for (int k = 0; k < 3; ++k) ASSERT_EQ(portable[k], simd[k]) << channels << " " << int{operation} << " " << k;
    }
  }
  // A whole frame through every operation, 16 x 16 blocks.
  std::vector<Block> blocks;
  for (int i = 0; i < 16; ++i) {
    std::vector<int8_t> samples(4 * 256);
    for (auto& s : samples) s = static_cast<int8_t>(random());
    blocks.push_back({static_cast<uint8_t>(i * 17), samples});
  }
  const PXF_IMAGE_INFO header =
      LosslessHeader(61, 50, KRW_IMAGE_RGB | KRW_IMAGE_ALPHA, 32, KAVRO_CODE_HUFFMAN, 4);
  const std::vector<uint8_t> body = CodedFrame(KAVRO_CODE_HUFFMAN, blocks, true);
  std::vector<std::unique_ptr<TestFrame>> images;
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    auto decoder = Ready(header);
    images.push_back(std::make_unique<TestFrame>(61, 50, 32));
    ASSERT_EQ(DecodeBody(*decoder, body, images.back()->View(), 0), 0) << variant.name;
  }
  for (size_t v = 1; v < images.size(); ++v) EXPECT_TRUE(images[v]->SamePixels(*images[0])) << kVariants[v].name;
}

}  // namespace
