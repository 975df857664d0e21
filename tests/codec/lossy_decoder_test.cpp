// Lossy PXF frames built from their stored layout and decoded. The frame is
// laid out here; its symbols go through the base library's encode context
// (Huffman symbols of a tree of our own, gamma blocks, Huffman bytes). DC-only
// blocks make the expected samples easy to work out: with table entries 3
// and parameter 0 the step is 32, a coefficient c dequantises to 4c, and the
// inverse DCT times a quarter gives back c in every sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/encode_context.h"
#include "base/huffman_tree.h"
#include "base/memory_file.h"
#include "codec/frame_image.h"
#include "codec/idct_fixed.h"
#include "codec/kavro_decoder.h"
#include "codec/lossy_loops.h"
#include "codec/lot8x8.h"
#include "frame_test_support.h"
#include "pxf_test_streams.h"
#include "test_support.h"

namespace {

using codec_test::Build;
using codec_test::DecodeBody;
using codec_test::LossyFrame;
using codec_test::LossyHeader;
using codec_test::ForcedProcessor;
using codec_test::kVariants;
using codec_test::RowOrder;
using codec_test::TestFrame;

std::unique_ptr<KAVRODecoder> Ready(const PXF_IMAGE_INFO& header) {
  auto decoder = std::make_unique<KAVRODecoder>();
  EXPECT_EQ(decoder->Initialize(&header), 0);
  return decoder;
}

int8_t Byte(int value) { return static_cast<int8_t>(value); }

// ---- key frames -------------------------------------------------------------------

// Quarters 10, 20, 30, 40 of one macroblock; blocks 1-3 store their DC as
// the difference from block 0's.
TEST(LossyDecoder, KeyFrameQuartersWithPredictedDC) {
  auto decoder = Ready(LossyHeader(16, 16, KRW_IMAGE_GREY, 8));
  LossyFrame frame(1, 4);
  frame.Coefficient(0, 0, 0) = 10;
  frame.Coefficient(0, 1, 0) = 10;
  frame.Coefficient(0, 2, 0) = 20;
  frame.Coefficient(0, 3, 0) = 30;
  TestFrame image(16, 16, 8);
  ASSERT_EQ(DecodeBody(*decoder, Build(frame), image.View(), 0), 0);
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(*image.At(x, y), 10 * (1 + (x / 8) + 2 * (y / 8))) << x << "," << y;
  }
}

// Y 100, U 20, V -10 over a 4:1:1 macroblock: B = 100 + (140 >> 2),
// G = 100 - ((60 - 60) >> 3), R = 100 + (-30 >> 1).
TEST(LossyDecoder, KeyFrameColourConversion) {
  struct Case {
    uint32_t sampling, blocks;
    int32_t bits;
    uint32_t flags;
  };
  const Case cases[] = {
      {KAVRO_SAMPLING_411, 6, 24, 0},
      {KAVRO_SAMPLING_411, 6, 32, KAVRO_DECODE_FAST},
      {KAVRO_SAMPLING_444, 12, 32, 0},
  };
  for (const Case& c : cases) {
    auto decoder = Ready(LossyHeader(20, 18, KRW_IMAGE_RGB, 24, c.sampling));
    // 2 x 2 macroblocks.
    LossyFrame frame(4, c.blocks);
    for (int32_t mb = 0; mb < 4; ++mb) {
      frame.Coefficient(mb, 0, 0) = 100;
      if (c.sampling == KAVRO_SAMPLING_411) {
        frame.Coefficient(mb, 4, 0) = 20;
        frame.Coefficient(mb, 5, 0) = -10;
      } else {
        frame.Coefficient(mb, 4, 0) = 20;
        frame.Coefficient(mb, 8, 0) = -10;
      }
    }
    TestFrame image(20, 18, c.bits);
    image.Fill(0xEE);
    ASSERT_EQ(DecodeBody(*decoder, Build(frame), image.View(), c.flags), 0) << c.blocks;
    for (int32_t y = 0; y < 18; ++y) {
      for (int32_t x = 0; x < 20; ++x) {
        const uint8_t* p = image.At(x, y);
        ASSERT_EQ(p[0], 135) << x << "," << y;
        ASSERT_EQ(p[1], 100) << x << "," << y;
        ASSERT_EQ(p[2], 85) << x << "," << y;
        if (c.bits == 32) {
          ASSERT_EQ(p[3], 0xEE) << "the fourth byte of an image without alpha is kept";
        }
      }
    }
  }
}

TEST(LossyDecoder, KeyFrameAlphaComesFromThePlaneAfterChroma) {
  for (uint32_t sampling : {KAVRO_SAMPLING_444, KAVRO_SAMPLING_411}) {
    const uint32_t blocks = sampling == KAVRO_SAMPLING_444 ? 16 : 10;
    auto decoder = Ready(LossyHeader(16, 16, KRW_IMAGE_RGB | KRW_IMAGE_ALPHA, 32, sampling));
    EXPECT_EQ(decoder->GetBlocksPerMacroblock(), blocks);
    LossyFrame frame(1, blocks);
    frame.Coefficient(0, 0, 0) = 50;                // Y, blocks 1-3 follow by prediction
    frame.Coefficient(0, blocks - 4, 0) = 120;      // first alpha block
    frame.Coefficient(0, blocks - 3, 0) = -100;     // second alpha block: 20
    TestFrame image(16, 16, 32);
    ASSERT_EQ(DecodeBody(*decoder, Build(frame), image.View(), 0), 0);
    EXPECT_EQ(image.Pixel32(3, 3), 0x78323232u) << sampling;
    EXPECT_EQ(image.Pixel32(12, 3), 0x14323232u) << sampling;
    EXPECT_EQ(image.Pixel32(12, 12), 0x78323232u) << sampling;
  }
}

// With the fast flag 4:1:1 chroma repeats over 2 x 2 pixels; otherwise it is
// interpolated, so a varying chroma block gives unequal neighbours.
TEST(LossyDecoder, FastDecodeDoublesChroma) {
  auto decoder = Ready(LossyHeader(16, 16, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_411));
  LossyFrame frame(1, 6);
  frame.Coefficient(0, 0, 0) = 100;
  frame.Coefficient(0, 4, 0) = 10;
  frame.Coefficient(0, 4, 1) = 40;  // horizontal frequency 1 in U
  frame.Coefficient(0, 5, 2) = 30;  // vertical frequency 1 in V
  const std::vector<uint8_t> body = Build(frame);
  TestFrame doubled(16, 16, 24), interpolated(16, 16, 24);
  ASSERT_EQ(DecodeBody(*decoder, body, doubled.View(), KAVRO_DECODE_FAST), 0);
  ASSERT_EQ(DecodeBody(*decoder, body, interpolated.View(), KAVRO_DECODE_FAST | KAVRO_DECODE_NOT_FAST), 0);
  int unequal = 0;
  for (int32_t y = 0; y < 16; y += 2) {
    for (int32_t x = 0; x < 16; x += 2) {
      for (int32_t k = 0; k < 3; ++k) {
        const uint8_t v = doubled.At(x, y)[k];
        ASSERT_EQ(doubled.At(x + 1, y)[k], v) << x << "," << y;
        ASSERT_EQ(doubled.At(x, y + 1)[k], v) << x << "," << y;
        ASSERT_EQ(doubled.At(x + 1, y + 1)[k], v) << x << "," << y;
        unequal += interpolated.At(x + 1, y + 1)[k] != interpolated.At(x, y)[k];
      }
    }
  }
  EXPECT_GT(unequal, 0);
}

// A flat picture through the transform library's forward lapped transform
// (each block slot lapped with the same slot of the macroblock to the left
// and above), quantised by rounding (table 0, parameter 0: c stays c), comes
// back flat, one macroblock up and to the left.
TEST(LossyDecoder, LappedTransformKeyFrameRestoresAFlatPicture) {
  const int32_t width = 40, height = 24;  // 3 x 2 areas, 4 x 3 macroblocks with the LOT
  const int32_t columns = 4, rows = 3;
  const float value = 20.0f;
  LossyFrame frame(columns * rows, 4);
  frame.quantisation.assign(128, 0);
  std::vector<float> upper(static_cast<size_t>(columns) * 4 * 64, 0.0f);
  for (int32_t row = 0; row < rows; ++row) {
    std::vector<float> left(4 * 64, 0.0f);
    for (int32_t column = 0; column < columns; ++column) {
      for (uint32_t b = 0; b < 4; ++b) {
        float block[64];
        for (float& v : block) v = value;
        kavroForwardLOT8x8(block, &left[64 * b], &upper[64 * (static_cast<size_t>(column) * 4 + b)]);
        for (int j = 0; j < 64; ++j) {
          const float coefficient = std::nearbyint(block[codec::kZigZag[j]] * 0.25f);
          ASSERT_LE(std::abs(coefficient), 127.0f);
          frame.Coefficient(row * columns + column, b, j) = Byte(static_cast<int>(coefficient));
        }
      }
    }
  }
  auto decoder = Ready(LossyHeader(width, height, KRW_IMAGE_GREY, 8, KAVRO_SAMPLING_444, KAVRO_TRANSFORM_LOT));
  EXPECT_EQ(decoder->GetBlockColumns(), columns);
  EXPECT_EQ(decoder->GetBlockRows(), rows);
  TestFrame image(width, height, 8);
  image.Fill(0);
  ASSERT_EQ(DecodeBody(*decoder, Build(frame), image.View(), 0), 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) EXPECT_NEAR(*image.At(x, y), 20, 1) << x << "," << y;
  }

  // The override byte makes the same header decode a DCT frame.
  LossyFrame dct(3 * 2, 4);
  dct.override = 1;
  for (int32_t mb = 0; mb < 6; ++mb) dct.Coefficient(mb, 0, 0) = 33;
  TestFrame overridden(width, height, 8);
  ASSERT_EQ(DecodeBody(*decoder, Build(dct), overridden.View(), 0), 0);
  EXPECT_EQ(*overridden.At(39, 23), 33);
}

// ---- dequantisation -----------------------------------------------------------------

TEST(LossyDequantisation, StepsAndSaturation) {
  struct Case {
    uint32_t q;
    int32_t p;
    uint16_t step;
  };
  const Case cases[] = {
      {3, 0, 32},       {255, 0, 2048},   {3, 1, 48},     {255, 1, 3072},  {3, -8, 2},     {255, -8, 128},
      {9, -1, 60},      {3, -2, 16},      {255, -20, 2},  {255, -21, 1},   {255, -22, 1},  {255, -24, 0},
      {255, -128, 0},   {0, 25, 0xC000},  {0, 26, 0},     {0, 27, 0x8000}, {1, 27, 0},     {255, 25, 0},
      {3, 127, 0},      {0, 2, 16},
  };
  for (const Case& c : cases) EXPECT_EQ(codec::QuantisationStep(c.q, c.p), c.step) << c.q << " " << c.p;
  // A whole table at once gives each entry's step, for every parameter byte.
  uint8_t table[64];
  for (int p = -128; p < 128; ++p) {
    for (int first = 0; first < 256; first += 64) {
      for (int j = 0; j < 64; ++j) table[j] = static_cast<uint8_t>(first + j);
      uint16_t steps[64];
      codec::QuantisationSteps(steps, table, p);
      for (int j = 0; j < 64; ++j) ASSERT_EQ(steps[j], codec::QuantisationStep(table[j], p)) << table[j] << " " << p;
    }
  }
  EXPECT_EQ(codec::DequantiseCoefficient(127, 4096), 32767);
  EXPECT_EQ(codec::DequantiseCoefficient(-128, 4096), -32768);
  EXPECT_EQ(codec::DequantiseCoefficient(-3, 8), -3);
  EXPECT_EQ(codec::DequantiseCoefficient(-1, 4), -1);  // -4 >> 3 rounds down
  EXPECT_EQ(codec::DequantiseCoefficient(5, 0), 0);
}

// Coefficients after the first dequantise without saturating while every
// step is at most 2048 (the products fit 16 bits, -128 to -32768 at the
// limit) and saturate once a step is larger: a block with one horizontal
// frequency decodes as the inverse DCT of the saturated coefficient does,
// whose sign a wrapped product would flip.
TEST(LossyDecoder, DetailCoefficientsSaturateOnlyWithLargeSteps) {
  struct Case {
    int8_t parameter, coefficient;
    uint16_t step;
  };
  const Case cases[] = {{0, -128, 2048}, {0, 127, 2048}, {-2, 101, 1024}, {1, 127, 3072},
                        {2, -128, 4096}, {2, 127, 4096}, {4, -3, 8192}};
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "parameter " << int{c.parameter} << ", coefficient " << int{c.coefficient});
      ASSERT_EQ(codec::QuantisationStep(255, c.parameter), c.step);
      auto decoder = Ready(LossyHeader(16, 16, KRW_IMAGE_GREY, 8));
      LossyFrame frame(1, 4);
      frame.quantisation.assign(128, 255);
      frame.parameters = {c.parameter, 0};
      frame.Coefficient(0, 0, 0) = 60;             // a mid grey under the pattern
      frame.Coefficient(0, 0, 1) = c.coefficient;  // horizontal frequency 1
      TestFrame image(16, 16, 8);
      ASSERT_EQ(DecodeBody(*decoder, Build(frame), image.View(), 0), 0);
      int16_t coefficients[64] = {};
      coefficients[0] = codec::DequantiseCoefficient(60, c.step);
      coefficients[1] = codec::DequantiseCoefficient(c.coefficient, c.step);
      uint8_t expected[64];
      codec::FixedInverseDCT8x8Bytes(coefficients, expected, 8, false);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(*image.At(i % 8, i / 8), expected[i]) << "sample " << i;
    }
  }
}

// The parameter bytes reach each macroblock's two tables: luma and alpha
// blocks take the first, chroma the second.
TEST(LossyDecoder, ParametersScaleTheirMacroblocks) {
  auto decoder = Ready(LossyHeader(32, 16, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_411));
  LossyFrame frame(2, 6);
  frame.quantisation.assign(128, 255);  // steps 2048 << ...
  frame.parameters = {-8, -8, 0, -8};   // Y steps 128 and 2048; chroma 128
  frame.Coefficient(0, 0, 0) = 10;      // 10 * 128 / 8 / 4 = 40
  frame.Coefficient(1, 0, 0) = 1;       // 1 * 2048 / 8 / 4 = 64
  frame.Coefficient(1, 4, 0) = 4;       // U 4 * 128 / 32 = 16: B + 28
  TestFrame image(32, 16, 24);
  ASSERT_EQ(DecodeBody(*decoder, Build(frame), image.View(), 0), 0);
  EXPECT_EQ(image.At(5, 5)[0], 40);
  EXPECT_EQ(image.At(21, 5)[0], 64 + 28);
  EXPECT_EQ(image.At(21, 5)[1], 64 - 6);  // G = Y - ((3 * 16) >> 3)
}

// The chroma parameter scales the chroma blocks of 4:4:4 too (blocks 4-11
// of 12 or 16), and the luma one the alpha blocks (12-15).
TEST(LossyDecoder, ParametersOfFourFourFourPlanes) {
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "with alpha" : "colour");
    auto decoder = Ready(LossyHeader(16, 16, alpha ? KRW_IMAGE_RGB | KRW_IMAGE_ALPHA : KRW_IMAGE_RGB, alpha ? 32 : 24,
                                     KAVRO_SAMPLING_444));
    LossyFrame frame(1, alpha ? 16 : 12);
    frame.quantisation.assign(128, 255);
    frame.parameters = {-8, 0};        // luma and alpha steps 128, chroma 2048
    frame.Coefficient(0, 0, 0) = 10;   // Y 10 * 128 / 8 / 4 = 40
    frame.Coefficient(0, 7, 0) = 1;    // U bottom right 2048 / 8 / 4 = 64
    frame.Coefficient(0, 11, 0) = -1;  // V bottom right -64
    if (alpha) frame.Coefficient(0, 12, 0) = 30;  // 30 * 128 / 8 / 4 = 120
    TestFrame image(16, 16, alpha ? 32 : 24);
    ASSERT_EQ(DecodeBody(*decoder, Build(frame), image.View(), 0), 0);
    EXPECT_EQ(image.At(2, 2)[0], 40);
    EXPECT_EQ(image.At(2, 2)[2], 40);
    // The Y blocks' first coefficients are differences from block 0's: Y is
    // 40 at the bottom right too; U 64 and V -64 there.
    EXPECT_EQ(image.At(12, 12)[0], 40 + 112);      // B = Y + ((7 U) >> 2)
    EXPECT_EQ(image.At(12, 12)[1], 40 + 24);       // G = Y - ((3 U + 6 V) >> 3)
    EXPECT_EQ(image.At(12, 12)[2], 0);             // R = Y + ((3 V) >> 1) saturates
    if (alpha) {
      EXPECT_EQ(image.At(2, 2)[3], 120);
    }
  }
}

// ---- difference frames -------------------------------------------------------------

// A picture whose bytes all differ, so that every displacement shows.
void FillRamp(TestFrame& image) {
  for (int32_t y = 0; y < image.Height(); ++y) {
    for (int32_t x = 0; x < image.Width(); ++x) {
      for (int32_t k = 0; k < image.BytesPerPixel(); ++k)
        image.At(x, y)[k] = static_cast<uint8_t>(x * 5 + y * 11 + k * 60);
    }
  }
}

int32_t MacroblocksOf(int32_t width, int32_t height) { return ((width + 15) / 16) * ((height + 15) / 16); }

// Forward prediction with zero vectors and zero residual gives the earlier
// reference back, through the half-pixel path (32 bits, width of whole
// areas) and the whole-pixel one (24 bits, or a partial last area); without
// an earlier reference the destination is its own.
TEST(LossyDecoder, DifferenceOfZerosReproducesTheEarlierReference) {
  struct Case {
    int32_t width, height, bits;
    bool motionData;
  };
  const Case cases[] = {
      {32, 32, 32, false}, {32, 32, 32, true}, {32, 20, 24, false}, {24, 20, 32, true}, {48, 17, 32, false},
  };
  for (const Case& c : cases) {
    auto decoder = Ready(LossyHeader(c.width, c.height, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_411));
    const int32_t areas = MacroblocksOf(c.width, c.height);
    LossyFrame frame(areas, 6);
    if (c.motionData) {
      frame.flags = 1;
      frame.modes.assign(static_cast<size_t>(areas), 1);
      frame.vectors.assign(4 * static_cast<size_t>(areas), 0);
      frame.areaColumns = (c.width + 15) / 16;
    }
    const std::vector<uint8_t> body = Build(frame);
    TestFrame reference(c.width, c.height, c.bits, KRW_IMAGE_RGB, RowOrder::BottomUp);
    FillRamp(reference);
    TestFrame image(c.width, c.height, c.bits);
    decoder->SetReferences(reference.View(), nullptr);
    ASSERT_EQ(DecodeBody(*decoder, body, image.View(), KAVRO_DECODE_DIFFERENCE), 0) << c.width << "x" << c.height;
    EXPECT_TRUE(image.SamePixels(reference)) << c.width << "x" << c.height << " " << c.bits;

    TestFrame own(c.width, c.height, c.bits);
    FillRamp(own);
    decoder->SetReferences(nullptr, nullptr);
    ASSERT_EQ(DecodeBody(*decoder, body, own.View(), KAVRO_DECODE_DIFFERENCE), 0);
    EXPECT_TRUE(own.SamePixels(reference)) << "own reference " << c.width << "x" << c.height;
  }
}

// Vectors in half pixels on a 48 x 48 picture (3 x 3 areas). One that moves
// its area, or the extra column or row a half-pixel fetch reads, outside
// the picture is ignored: the area copies its own place.
TEST(LossyDecoder, MotionVectorsAndTheirLimits) {
  struct Area {
    int8_t dx, dy;
    int32_t shiftX, shiftY;  // whole pixels the area takes from
    uint32_t halfPixel;      // what the half-pixel path adds
  };
  const Area areas[9] = {
      {2, 0, 1, 0, 0},    {-2, -2, 0, 0, 0},  {2, 0, 0, 0, 0},     // right edge: ignored
      {0, 0, 0, 0, 0},    {-3, 1, -2, 0, 3},  {0, 2, 0, 1, 0},     //
      {1, 0, 0, 0, 1},    {0, 1, 0, 0, 0},    {0, -32, 0, -16, 0},  // bottom row of areas: dy 1 is ignored
  };
  auto decoder = Ready(LossyHeader(48, 48, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_411));
  LossyFrame frame(9, 6);
  frame.flags = 1;
  frame.modes.assign(9, 1);
  frame.areaColumns = 3;
  for (const Area& a : areas) frame.vectors.insert(frame.vectors.end(), {a.dx, a.dy, 0, 0});
  const std::vector<uint8_t> body = Build(frame);
  for (int32_t bits : {32, 24}) {
    for (uint32_t flags : {0u, unsigned{KAVRO_DECODE_FAST}}) {
      TestFrame reference(48, 48, bits);
      FillRamp(reference);
      TestFrame image(48, 48, bits);
      decoder->SetReferences(reference.View(), nullptr);
      ASSERT_EQ(DecodeBody(*decoder, body, image.View(), KAVRO_DECODE_DIFFERENCE | flags), 0);
      const bool halfPixels = bits == 32 && flags == 0;
      for (int32_t y = 0; y < 48; ++y) {
        for (int32_t x = 0; x < 48; ++x) {
          const Area& a = areas[(y / 16) * 3 + x / 16];
          const int32_t sx = x + a.shiftX, sy = y + a.shiftY;
          for (int32_t k = 0; k < 3; ++k) {
            auto at = [&](int32_t px, int32_t py) { return int{reference.At(px, py)[k]}; };
            int expected = at(sx, sy);
            if (halfPixels && a.halfPixel == 1) expected = (at(sx, sy) + at(sx + 1, sy) + 1) / 2;
            if (halfPixels && a.halfPixel == 3) {
              const int top = (at(sx, sy) + at(sx + 1, sy) + 1) / 2;
              const int bottom = (at(sx, sy + 1) + at(sx + 1, sy + 1) + 1) / 2;
              expected = (top + bottom + 1) / 2;
            }
            ASSERT_EQ(image.At(x, y)[k], expected)
                << bits << " bits, flags " << flags << " at " << x << "," << y << " channel " << k;
          }
        }
      }
    }
  }
}

// Modes: 0 intra (black prediction), 1 earlier, -1 later, 2 the average of
// both: rounded up at half pixels, down at whole pixels.
TEST(LossyDecoder, PredictionModes) {
  for (int32_t bits : {32, 24}) {
    auto decoder = Ready(LossyHeader(64, 16, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_411));
    LossyFrame frame(4, 6);
    frame.flags = 1;
    frame.modes = {0, 1, -1, 2};
    frame.vectors.assign(16, 0);
    frame.areaColumns = 4;
    TestFrame earlier(64, 16, bits), later(64, 16, bits), image(64, 16, bits);
    earlier.Fill(10);
    later.Fill(21);
    decoder->SetReferences(earlier.View(), later.View());
    ASSERT_EQ(DecodeBody(*decoder, Build(frame), image.View(), KAVRO_DECODE_DIFFERENCE), 0);
    const uint8_t expected[4] = {0, 10, 21, static_cast<uint8_t>(bits == 32 ? 16 : 15)};
    for (int32_t area = 0; area < 4; ++area) {
      EXPECT_EQ(image.At(16 * area + 7, 9)[1], expected[area]) << bits << " bits, area " << area;
    }
  }
}

// The residual is converted like a key frame but signed, then doubled and
// added with saturation.
TEST(LossyDecoder, ResidualIsDoubledAndSaturated) {
  struct Case {
    int8_t y, u, v;
    uint8_t prediction;
    uint8_t b, g, r;
  };
  const Case cases[] = {
      {10, 0, 0, 100, 120, 120, 120},
      {-60, 0, 0, 100, 0, 0, 0},
      {20, 8, -4, 200, 255, 240, 228},  // B 20 + 14 = 34, G 20 - 0 = 20, R 20 - 6 = 14
      {-128, -128, -128, 255, 0, 255, 0},  // B and R saturate at -128, G = -128 + 144
  };
  for (const Case& c : cases) {
    for (int32_t bits : {32, 24}) {
      auto decoder = Ready(LossyHeader(16, 16, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_411));
      LossyFrame frame(1, 6);
      frame.Coefficient(0, 0, 0) = c.y;
      frame.Coefficient(0, 4, 0) = c.u;
      frame.Coefficient(0, 5, 0) = c.v;
      TestFrame reference(16, 16, bits), image(16, 16, bits);
      reference.Fill(c.prediction);
      decoder->SetReferences(reference.View(), nullptr);
      ASSERT_EQ(DecodeBody(*decoder, Build(frame), image.View(), KAVRO_DECODE_DIFFERENCE), 0);
      const uint8_t* p = image.At(9, 9);
      EXPECT_EQ(p[0], c.b) << int{c.y} << " " << bits;
      EXPECT_EQ(p[1], c.g) << int{c.y} << " " << bits;
      EXPECT_EQ(p[2], c.r) << int{c.y} << " " << bits;
    }
  }
  // 8 bits: twice the luma residual onto what the destination holds.
  auto grey = Ready(LossyHeader(16, 16, KRW_IMAGE_GREY, 8));
  LossyFrame frame(1, 4);
  frame.Coefficient(0, 0, 0) = -30;
  TestFrame image(16, 16, 8);
  image.Fill(100);
  ASSERT_EQ(DecodeBody(*grey, Build(frame), image.View(), KAVRO_DECODE_DIFFERENCE), 0);
  EXPECT_EQ(*image.At(15, 15), 40);
}

// References are addressed in the header's row order: with a negative
// height into a plain buffer one stored row down is one picture row up.
TEST(LossyDecoder, ReferencesFollowTheDestinationsRowOrder) {
  auto decoder = Ready(LossyHeader(16, -32, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_411));
  LossyFrame frame(2, 6);
  frame.flags = 1;
  frame.modes = {1, 1};
  frame.vectors = {0, 2, 0, 0, 0, 2, 0, 0};
  frame.areaColumns = 1;
  TestFrame reference(16, 32, 32), image(16, 32, 32);
  FillRamp(reference);
  decoder->SetReferences(reference.View(), nullptr);
  ASSERT_EQ(DecodeBody(*decoder, Build(frame), image.View(), KAVRO_DECODE_DIFFERENCE), 0);
  for (int32_t y = 0; y < 32; ++y) {
    const int32_t source = y >= 16 ? y - 1 : y;  // stored area row 0 is picture rows 16-31
    EXPECT_EQ(image.Pixel32(4, y), reference.Pixel32(4, source)) << y;
  }
}

// ---- second output, frame header, progress ---------------------------------------

TEST(LossyDecoder, SecondOutputAndSmoothing) {
  auto decoder = Ready(LossyHeader(32, 32, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_411));
  LossyFrame frame(4, 6);
  for (int32_t mb = 0; mb < 4; ++mb) {
    frame.Coefficient(mb, 0, 0) = static_cast<int8_t>(20 * mb);
    frame.Coefficient(mb, 0, 3) = 9;
  }
  LossyFrame plain = frame, toSecond = frame, inPlace = frame;
  toSecond.flags = 4;
  inPlace.flags = 8;
  TestFrame expected(32, 32, 32);
  ASSERT_EQ(DecodeBody(*decoder, Build(plain), expected.View(), 0), 0);
  EXPECT_EQ(decoder->GetSecondOutput(), nullptr);

  TestFrame image(32, 32, 32), second(32, 32, 32), smoothed(32, 32, 32);
  smoothed.CopyPixelsFrom(expected);
  kavroFilterFrameImage(smoothed.View(), nullptr, nullptr, 16);
  decoder->SetSecondOutput(second.View());
  ASSERT_EQ(DecodeBody(*decoder, Build(toSecond), image.View(), 0), 0);
  EXPECT_TRUE(image.SamePixels(expected));
  EXPECT_TRUE(second.SamePixels(smoothed));
  EXPECT_NE(decoder->GetSecondOutput(), nullptr);

  // Skipping frames never writes it; the plain frame clears it unless asked.
  TestFrame untouched(32, 32, 32);
  decoder->SetSecondOutput(untouched.View());
  ASSERT_EQ(DecodeBody(*decoder, Build(toSecond), image.View(), KAVRO_DECODE_FAST), 0);
  EXPECT_EQ(decoder->GetSecondOutput(), nullptr);
  EXPECT_TRUE(untouched.SamePixels(TestFrame(32, 32, 32)));
  decoder->SetSecondOutput(untouched.View());
  ASSERT_EQ(DecodeBody(*decoder, Build(plain), image.View(), KAVRO_DECODE_ALWAYS_SECOND_OUTPUT), 0);
  EXPECT_NE(decoder->GetSecondOutput(), nullptr);

  // Bit 3 smooths the intra areas in place, each row of areas on its own.
  TestFrame banded(32, 32, 32);
  banded.CopyPixelsFrom(expected);
  const uint8_t intra[4] = {0, 0, 0, 0};
  kavroFilterFrameImage(banded.View(), nullptr, intra, 16);
  decoder->SetSecondOutput(second.View());
  ASSERT_EQ(DecodeBody(*decoder, Build(inPlace), image.View(), 0), 0);
  EXPECT_TRUE(image.SamePixels(banded));
  EXPECT_EQ(decoder->GetSecondOutput(), nullptr);
}

TEST(LossyDecoder, RefusedFramesAndDestinations) {
  auto decoder = Ready(LossyHeader(16, 16, KRW_IMAGE_RGB, 24));
  LossyFrame good(1, 12);
  LossyFrame badMark = good, setZeroBit = good;
  badMark.mark = 41;
  setZeroBit.zeroBit = 1;
  TestFrame image(16, 16, 24), wrongSize(16, 15, 24), sixteen(16, 16, 16);
  EXPECT_EQ(DecodeBody(*decoder, Build(good), image.View(), 0), 0);
  EXPECT_EQ(DecodeBody(*decoder, Build(badMark), image.View(), 0), 1);
  EXPECT_EQ(DecodeBody(*decoder, Build(setZeroBit), image.View(), 0), 1);
  EXPECT_EQ(DecodeBody(*decoder, Build(good), wrongSize.View(), 0), 1);
  EXPECT_EQ(DecodeBody(*decoder, Build(good), sixteen.View(), 0), 1);
  TestFrame small(8, 16, 24);
  decoder->SetReferences(small.View(), nullptr);
  EXPECT_EQ(DecodeBody(*decoder, Build(good), image.View(), KAVRO_DECODE_DIFFERENCE), 1);
}

class CountingDecoder : public KAVRODecoder {
 public:
  int32_t OnDecodingProgress(int32_t row, int32_t column, const KAVRO_DECODE_POSITION& position) override {
    ++calls;
    EXPECT_EQ(position.nBlockColumns, 2);
    return row == 1 && column == 1 ? 9 : 0;
  }
  int calls = 0;
};

TEST(LossyDecoder, ProgressAfterEveryMacroblock) {
  CountingDecoder decoder;
  const PXF_IMAGE_INFO header = LossyHeader(32, 48, KRW_IMAGE_GREY, 8);
  ASSERT_EQ(decoder.Initialize(&header), 0);
  TestFrame image(32, 48, 8);
  EXPECT_EQ(DecodeBody(decoder, Build(LossyFrame(6, 4)), image.View(), 0), 9);
  EXPECT_EQ(decoder.calls, 4);
}

TEST(LossyDecoder, InitializeChecksTheHeader) {
  struct Case {
    const char* name;
    std::function<void(PXF_IMAGE_INFO&)> change;
    int32_t result;
    uint32_t blocks;
  };
  const Case cases[] = {
      {"4:4:4 colour", [](PXF_IMAGE_INFO&) {}, 0, 12},
      {"4:4:4 alpha", [](PXF_IMAGE_INFO& h) { h.nFormat |= KRW_IMAGE_ALPHA; }, 0, 16},
      {"4:4:4 grey", [](PXF_IMAGE_INFO& h) { h.nFormat = KRW_IMAGE_GREY; }, 0, 4},
      {"4:1:1 colour", [](PXF_IMAGE_INFO& h) { h.nSampling = KAVRO_SAMPLING_411; }, 0, 6},
      {"4:1:1 alpha",
       [](PXF_IMAGE_INFO& h) {
         h.nSampling = KAVRO_SAMPLING_411;
         h.nFormat |= KRW_IMAGE_ALPHA;
       },
       0, 10},
      {"4:1:1 palette",
       [](PXF_IMAGE_INFO& h) {
         h.nSampling = KAVRO_SAMPLING_411;
         h.nBitsPerPixel = 8;
       },
       0, 4},
      {"Huffman code type", [](PXF_IMAGE_INFO& h) { h.nCodeType = KAVRO_CODE_HUFFMAN; }, 0, 12},
      {"degree 4", [](PXF_IMAGE_INFO& h) { h.nBlockingDegree = 4; }, 1, 0},
      {"degree 2", [](PXF_IMAGE_INFO& h) { h.nBlockingDegree = 2; }, 1, 0},
      {"sampling 4:2:2", [](PXF_IMAGE_INFO& h) { h.nSampling = 0x00040202; }, 1, 0},
      {"format kind 6", [](PXF_IMAGE_INFO& h) { h.nFormat = KRW_IMAGE_HLS; }, 1, 0},
      {"width above the limit", [](PXF_IMAGE_INFO& h) { h.nWidth = 1 << 20; }, 1, 0},
  };
  for (const Case& c : cases) {
    PXF_IMAGE_INFO header = LossyHeader(40, 24, KRW_IMAGE_RGB, 24);
    c.change(header);
    KAVRODecoder decoder;
    EXPECT_EQ(decoder.Initialize(&header), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(decoder.GetBlocksPerMacroblock(), c.blocks) << c.name;
      EXPECT_EQ(decoder.GetBlockColumns(), 3) << c.name;
      EXPECT_EQ(decoder.GetBlockRows(), 2) << c.name;
    }
  }
}

// ---- bad input and processor variants ---------------------------------------------

LossyFrame RandomFrame(std::mt19937& random, int32_t macroblocks, uint32_t blocks, int32_t areaColumns,
                       bool motion) {
  LossyFrame frame(macroblocks, blocks);
  for (auto& q : frame.quantisation) q = static_cast<uint8_t>(random() % 16);
  frame.parameters.resize(2 * static_cast<size_t>(macroblocks));
  for (auto& p : frame.parameters) p = static_cast<int8_t>(static_cast<int>(random() % 7) - 3);
  frame.Coefficient(0, 0, 0) = 0;
  for (size_t i = 0; i < frame.coefficients.size(); ++i) {
    if (random() % 4 == 0) frame.coefficients[i] = static_cast<int8_t>(static_cast<int>(random() % 41) - 20);
  }
  if (motion) {
    frame.flags = 1 | 8;
    frame.areaColumns = areaColumns;
    for (int32_t i = 0; i < macroblocks; ++i) {
      const int8_t modes[4] = {0, 1, -1, 2};
      frame.modes.push_back(modes[random() % 4]);
      for (int k = 0; k < 4; ++k) frame.vectors.push_back(static_cast<int8_t>(static_cast<int>(random() % 9) - 4));
    }
  }
  return frame;
}

TEST(LossyDecoder, CutAndCorruptedFramesFailCleanly) {
  std::mt19937 random(41);
  struct Stream {
    PXF_IMAGE_INFO header;
    uint32_t flags;
    std::vector<uint8_t> body;
  };
  std::vector<Stream> streams;
  streams.push_back({LossyHeader(40, 24, KRW_IMAGE_RGB | KRW_IMAGE_ALPHA, 32, KAVRO_SAMPLING_411), 0,
                     Build(RandomFrame(random, 6, 10, 3, false))});
  streams.push_back({LossyHeader(40, 24, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_444, KAVRO_TRANSFORM_LOT), 0,
                     Build(RandomFrame(random, 12, 12, 4, false))});
  streams.push_back({LossyHeader(48, 32, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_411), KAVRO_DECODE_DIFFERENCE,
                     Build(RandomFrame(random, 6, 6, 3, true))});
  for (const Stream& stream : streams) {
    auto decoder = Ready(stream.header);
    const int32_t width = stream.header.nWidth, height = stream.header.nHeight;
    TestFrame image(width, height, 32, KRW_IMAGE_RGB, RowOrder::BottomUp);
    TestFrame earlier(width, height, 32), later(width, height, 32), second(width, height, 32);
    auto decode = [&](const std::vector<uint8_t>& body, uint32_t flags) {
      decoder->SetReferences(earlier.View(), later.View());
      decoder->SetSecondOutput(second.View());
      return DecodeBody(*decoder, body, image.View(), flags | KAVRO_DECODE_ALWAYS_SECOND_OUTPUT);
    };
    ASSERT_EQ(decode(stream.body, stream.flags), 0);
    for (size_t length = 0; length < stream.body.size(); ++length) {
      const std::vector<uint8_t> cut(stream.body.begin(), stream.body.begin() + static_cast<ptrdiff_t>(length));
      const int32_t result = decode(cut, stream.flags);
      if (length < stream.body.size() / 2) {
        EXPECT_EQ(result, 1) << "cut at " << length;
      } else {
        EXPECT_TRUE(result == 0 || result == 1) << "cut at " << length;
      }
    }
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<uint8_t> corrupted = stream.body;
      corrupted[random() % corrupted.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
      const int32_t result = decode(corrupted, stream.flags ^ (trial % 2 == 0 ? 0u : uint32_t{KAVRO_DECODE_DIFFERENCE}));
      EXPECT_TRUE(result == 0 || result == 1) << "trial " << trial;
    }
  }
}

// Each SIMD table this processor runs against the portable one.
class LossyLoopsVariants : public ::testing::TestWithParam<const char*> {
 protected:
  static const codec::LossyLoops* Table(const std::string& name) {
    if (name == "sse2") return &codec::sse2::kLossyLoops;
    if (name == "avx512") return codec::ProcessorRunsAVX512Permutes() ? &codec::avx512::WideLossyLoops() : nullptr;
    return codec::ProcessorRunsAVX2() ? &codec::avx2::WideLossyLoops() : nullptr;
  }
};

TEST_P(LossyLoopsVariants, GiveThePortableBytes) {
  const codec::LossyLoops* table = Table(GetParam());
  if (table == nullptr) GTEST_SKIP() << "the processor does not run " << GetParam();
  std::mt19937 random(43);
  auto bytes = [&](size_t count) {
    std::vector<uint8_t> v(count);
    for (auto& b : v) b = static_cast<uint8_t>(random());
    return v;
  };
  const codec::LossyLoops& portable = codec::kPortableLossyLoops;
  const codec::LossyLoops& simd = *table;
  for (size_t pixels : {0, 1, 7, 8, 9, 15, 16, 17, 31, 48, 64}) {
    // Four planes with a gap between them.
    const size_t planeBytes = pixels + 5;
    const std::vector<uint8_t> samples = bytes(4 * planeBytes);
    std::vector<uint8_t> a(4 * pixels), b(4 * pixels);
    portable.convertKeyPixels(a.data(), samples.data(), planeBytes, pixels);
    simd.convertKeyPixels(b.data(), samples.data(), planeBytes, pixels);
    ASSERT_EQ(a, b) << "key " << pixels;
    if (pixels > 0) {
      EXPECT_EQ(b[4 * pixels - 1], samples[3 * planeBytes + pixels - 1]) << "alpha " << pixels;
    }
    portable.convertResidualPixels(a.data(), samples.data(), planeBytes, pixels);
    simd.convertResidualPixels(b.data(), samples.data(), planeBytes, pixels);
    ASSERT_EQ(a, b) << "residual " << pixels;

    const std::vector<uint8_t> prediction = bytes(4 * pixels), residual = bytes(4 * pixels);
    a = b = bytes(4 * pixels);
    portable.averageBytes(a.data(), prediction.data(), 4 * pixels);
    simd.averageBytes(b.data(), prediction.data(), 4 * pixels);
    ASSERT_EQ(a, b) << "average " << pixels;
    portable.addResidual(a.data(), prediction.data(), residual.data(), 4 * pixels);
    simd.addResidual(b.data(), prediction.data(), residual.data(), 4 * pixels);
    ASSERT_EQ(a, b) << "residual add " << pixels;
  }
  // 17 x 17 pixels of source: a 16 x 16 fetch with the extra column and row.
  const std::vector<uint8_t> source = bytes(17 * 17 * 4);
  for (uint32_t code = 0; code < 4; ++code) {
    std::vector<uint8_t> a(16 * 64), b(16 * 64);
    portable.fetchPrediction(a.data(), source.data(), 17 * 4, 16, code);
    simd.fetchPrediction(b.data(), source.data(), 17 * 4, 16, code);
    ASSERT_EQ(a, b) << "fetch " << code;
  }
  for (bool interpolate : {false, true}) {
    // Random blocks, and one of the extremes of the signed samples side by
    // side, where the averages of flipped samples reach both ends.
    std::vector<std::vector<uint8_t>> blocks = {bytes(64), bytes(64), bytes(64)};
    blocks.emplace_back(64);
    for (size_t i = 0; i < 64; ++i) blocks.back()[i] = (i + i / 8) % 2 == 0 ? 0x7F : 0x80;
    for (const std::vector<uint8_t>& chroma : blocks) {
      // Rows of 16 at a stride of 24; the bytes between stay.
      std::vector<uint8_t> a(16 * 24, 0xA5), b(16 * 24, 0xA5);
      portable.upsampleChroma(a.data(), 24, chroma.data(), interpolate);
      simd.upsampleChroma(b.data(), 24, chroma.data(), interpolate);
      EXPECT_EQ(b[24 * 3 + 20], 0xA5);
      ASSERT_EQ(a, b) << "chroma " << interpolate;
    }
  }
  // Samples past both byte ranges, into an 8-byte and a 16-byte stride.
  for (bool isSigned : {false, true}) {
    int16_t samples[64];
    for (int16_t& s : samples) s = static_cast<int16_t>(static_cast<int>(random() % 801) - 400);
    for (ptrdiff_t stride : {8, 16}) {
      std::vector<uint8_t> a(8 * stride, 0xA5), b(8 * stride, 0xA5);
      portable.packSamples(a.data(), stride, samples, isSigned);
      simd.packSamples(b.data(), stride, samples, isSigned);
      ASSERT_EQ(a, b) << "pack " << isSigned << " " << stride;
    }
  }
  for (size_t pixels : {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 33, 47, 50}) {
    const size_t planeBytes = pixels + 3;
    const std::vector<uint8_t> samples = bytes(4 * planeBytes);
    std::vector<uint8_t> bgra(4 * pixels);
    portable.convertKeyPixels(bgra.data(), samples.data(), planeBytes, pixels);
    // One spare byte after each destination shows a store past the end.
    std::vector<uint8_t> a(3 * pixels + 1, 0xA5), b(3 * pixels + 1, 0xA5);
    portable.convertKeyPixelsToBGR(a.data(), samples.data(), planeBytes, pixels);
    simd.convertKeyPixelsToBGR(b.data(), samples.data(), planeBytes, pixels);
    ASSERT_EQ(a, b) << "bgr " << pixels;
    EXPECT_EQ(b.back(), 0xA5) << pixels;
    for (size_t i = 0; i < 3 * pixels; ++i) ASSERT_EQ(b[i], bgra[4 * (i / 3) + i % 3]) << "bgr " << pixels;
    a = b = bytes(4 * pixels + 1);
    const std::vector<uint8_t> before = a;
    portable.convertKeyPixelsKeepingFourth(a.data(), samples.data(), planeBytes, pixels);
    simd.convertKeyPixelsKeepingFourth(b.data(), samples.data(), planeBytes, pixels);
    ASSERT_EQ(a, b) << "bgrx " << pixels;
    for (size_t i = 0; i < 4 * pixels + 1; ++i)
      ASSERT_EQ(b[i], i % 4 == 3 || i == 4 * pixels ? before[i] : bgra[i]) << "bgrx " << pixels;
  }
}

INSTANTIATE_TEST_SUITE_P(LossyLoops, LossyLoopsVariants, ::testing::Values("sse2", "avx2", "avx512"));

TEST(LossyLoops, ChromaInterpolation) {
  uint8_t chroma[64];
  for (int i = 0; i < 64; ++i) chroma[i] = static_cast<uint8_t>(-100 + 3 * i);  // signed samples
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    uint8_t out[256];
    codec::SelectedLossyLoops().upsampleChroma(out, 16, chroma, true);
    auto sample = [&](int i) { return static_cast<int8_t>(chroma[i]) + 128; };  // unsigned domain
    auto back = [](int v) { return static_cast<uint8_t>(v - 128); };
    EXPECT_EQ(out[0], chroma[0]) << variant.name;
    EXPECT_EQ(out[1], chroma[0]) << variant.name;  // the first repeats
    EXPECT_EQ(out[2], chroma[1]) << variant.name;
    EXPECT_EQ(out[3], back((sample(0) + sample(1) + 1) / 2)) << variant.name;
    EXPECT_EQ(out[16], back((sample(0) + sample(8) + 1) / 2)) << variant.name;
    EXPECT_EQ(out[15 * 16 + 14], chroma[63]) << variant.name;
    EXPECT_EQ(out[14 * 16 + 14], chroma[63]) << variant.name;
  }
}

TEST(LossyDecoder, WholeFramesAreTheSameInEveryVariant) {
  std::mt19937 random(47);
  struct Case {
    PXF_IMAGE_INFO header;
    int32_t macroblocks;
    uint32_t blocks;
    int32_t areaColumns;
    bool difference;
  };
  const Case cases[] = {
      {LossyHeader(48, 40, KRW_IMAGE_RGB | KRW_IMAGE_ALPHA, 32, KAVRO_SAMPLING_411), 9, 10, 3, false},
      {LossyHeader(48, 40, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_444), 9, 12, 3, true},
      {LossyHeader(48, 40, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_411), 9, 6, 3, true},
      // The lapped grid has one more macroblock row and column.
      {LossyHeader(48, 40, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_411, KAVRO_TRANSFORM_LOT), 16, 6, 4, false},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> body = Build(RandomFrame(random, c.macroblocks, c.blocks, c.areaColumns, c.difference));
    TestFrame earlier(48, 40, 32), later(48, 40, 32);
    earlier.FillRandom(random);
    later.FillRandom(random);
    std::vector<std::unique_ptr<TestFrame>> images;
    for (const auto& variant : kVariants) {
      ForcedProcessor forced(variant);
      auto decoder = Ready(c.header);
      images.push_back(std::make_unique<TestFrame>(48, 40, 32));
      decoder->SetReferences(earlier.View(), later.View());
      ASSERT_EQ(DecodeBody(*decoder, body, images.back()->View(), c.difference ? uint32_t{KAVRO_DECODE_DIFFERENCE} : 0u), 0);
    }
    for (size_t v = 1; v < images.size(); ++v) EXPECT_TRUE(images[v]->SamePixels(*images[0])) << kVariants[v].name;
  }
}

// A decoder's arrays come from the global heap, which hands a new decoder
// of the same size the memory the last one gave back. The strip plane that
// a picture without alpha never writes must still read as zero when that
// memory held another picture's alpha: a difference frame into 32-bit
// pixels, whose fourth bytes add that plane, decodes the same after a
// decoder with alpha as after one without.
TEST(LossyDecoder, PlanesAPictureLacksReadZeroOnMemoryOfAnotherPicture) {
  std::mt19937 random(53);
  const PXF_IMAGE_INFO withAlpha = LossyHeader(48, 40, KRW_IMAGE_RGB | KRW_IMAGE_ALPHA, 32, KAVRO_SAMPLING_411);
  const PXF_IMAGE_INFO withoutAlpha = LossyHeader(48, 40, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_411);
  const std::vector<uint8_t> alphaBody = Build(RandomFrame(random, 9, 10, 3, true));
  const std::vector<uint8_t> body = Build(RandomFrame(random, 9, 6, 3, true));
  TestFrame earlier(48, 40, 32), later(48, 40, 32);
  earlier.FillRandom(random);
  later.FillRandom(random);
  auto decode = [&](const PXF_IMAGE_INFO& header, const std::vector<uint8_t>& frame, TestFrame& image) {
    auto decoder = Ready(header);
    decoder->SetReferences(earlier.View(), later.View());
    ASSERT_EQ(DecodeBody(*decoder, frame, image.View(), KAVRO_DECODE_DIFFERENCE), 0);
  };
  TestFrame scratch(48, 40, 32), afterOwnKind(48, 40, 32), afterAlpha(48, 40, 32);
  decode(withoutAlpha, body, scratch);
  decode(withoutAlpha, body, afterOwnKind);
  decode(withAlpha, alphaBody, scratch);
  decode(withoutAlpha, body, afterAlpha);
  EXPECT_TRUE(afterAlpha.SamePixels(afterOwnKind));
}

}  // namespace
