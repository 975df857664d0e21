// Images through the encoder and back through the decoder: lossless streams
// of every pixel format and code must give the pixels back exactly; lossy
// streams must come back within the quality each setting is known to reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../base/coder_test_support.h"
#include "base/memory_file.h"
#include "codec/kavro_decoder.h"
#include "codec/pxf_encoder.h"
#include "encoder_test_support.h"
#include "frame_test_support.h"
#include "pxf_test_streams.h"
#include "test_support.h"

namespace {

using codec_test::DecodeBody;
using codec_test::ForcedProcessor;
using codec_test::kVariants;
using codec_test::TestFrame;
using coder_test::MemoryEncoder;

// Smooth gradients, a sharp edge and some noise in every byte, so that each
// prediction, colour transform and arrangement has something to win on.
void Paint(TestFrame& frame, uint32_t seed, bool smooth) {
  std::mt19937 random(seed);
  const int32_t bytes = frame.BytesPerPixel();
  for (int32_t y = 0; y < frame.Height(); ++y) {
    uint8_t* row = frame.Row(y);
    for (int32_t x = 0; x < frame.Width(); ++x) {
      for (int32_t k = 0; k < bytes; ++k) {
        const double wave = 90.0 * std::sin((x + 3 * k) / 6.0) * std::cos((y + 5 * k) / 9.0);
        const double ramp = 2.0 * x + 3.0 * y + 40.0 * k;
        const double edge = x > frame.Width() / 2 ? 60.0 : 0.0;
        const int32_t noise = smooth ? static_cast<int32_t>(random() % 5) : static_cast<int32_t>(random() % 64);
        const double value = 128.0 + wave + std::fmod(ramp, 60.0) - 30.0 + edge + noise;
        row[x * bytes + k] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
      }
    }
  }
}

// Clears bit 15 of every 16-bit pixel: the 5:5:5 format has no use for it.
void Clear16BitTop(TestFrame& frame) {
  for (int32_t y = 0; y < frame.Height(); ++y)
    for (int32_t x = 0; x < frame.Width(); ++x) frame.At(x, y)[1] &= 0x7F;
}

std::vector<uint8_t> Encode(const PXF_IMAGE_INFO& header, const KAVROEncoder::Parameters* parameters,
                            const KRW_IMAGE_VIEW* image, uint32_t flags) {
  KAVROEncoder encoder;
  EXPECT_EQ(encoder.Initialize(&header), 0);
  if (parameters != nullptr) encoder.SetParameters(parameters);
  MemoryEncoder context;
  EXPECT_EQ(encoder.EncodeImage(image, &context, flags), 0);
  return context.output;
}

struct Format {
  const char* name;
  uint32_t format;
  uint32_t bits;
};

constexpr Format kFormats[] = {
    {"palette8", KRW_IMAGE_RGB | KRW_IMAGE_PALETTE, 8},
    {"grey8", KRW_IMAGE_GREY, 8},
    {"rgb16", KRW_IMAGE_RGB, 16},
    {"rgb24", KRW_IMAGE_RGB, 24},
    {"rgb32", KRW_IMAGE_RGB, 32},
    {"rgba32", KRW_IMAGE_RGB | KRW_IMAGE_ALPHA, 32},
};

struct Code {
  const char* name;
  int32_t code;
};

constexpr Code kCodes[] = {
    {"gamma", KAVRO_CODE_GAMMA},
    {"huffman", KAVRO_CODE_HUFFMAN},
    {"arithmetic", KAVRO_CODE_ARITHMETIC},
};

// The colour bytes of a pixel the decoder writes: a 32-bit image without
// alpha keeps its fourth byte.
bool SameColours(const TestFrame& a, const TestFrame& b, uint32_t format, std::string* where) {
  const bool keepsFourth = a.BytesPerPixel() == 4 && (format & KRW_IMAGE_ALPHA) == 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      for (int32_t k = 0; k < a.BytesPerPixel(); ++k) {
        if (keepsFourth && k == 3) continue;
        if (a.At(x, y)[k] != b.At(x, y)[k]) {
          *where = "pixel " + std::to_string(x) + "," + std::to_string(y) + " byte " + std::to_string(k);
          return false;
        }
      }
  return true;
}

TEST(PXFRoundTripTest, LosslessGivesEveryFormatAndCodeBackExactly) {
  // Sizes that leave partial blocks at the right and bottom, and both row
  // orders (a negative height stores the rows top-down).
  struct Size {
    int32_t width, height;
    uint32_t degree;
  };
  constexpr Size kSizes[] = {{17, 9, 3}, {40, -23, 3}, {13, 30, 2}, {37, -19, 4}, {7, 5, 1}, {70, -9, 6}};
  for (const Format& format : kFormats) {
    for (const Code& code : kCodes) {
      for (const Size& size : kSizes) {
        for (const bool smooth : {true, false}) {
          SCOPED_TRACE(std::string(format.name) + " " + code.name + " " + std::to_string(size.width) + "x" +
                       std::to_string(size.height) + " degree " + std::to_string(size.degree) +
                       (smooth ? " smooth" : " noisy"));
          const int32_t height = std::abs(size.height);
          TestFrame source(size.width, height, static_cast<int32_t>(format.bits), format.format);
          Paint(source, 11u * size.width + static_cast<uint32_t>(height), smooth);
          if (format.bits == 16) Clear16BitTop(source);
          const PXF_IMAGE_INFO header =
              codec_test::LosslessHeader(size.width, size.height, format.format, format.bits, code.code, size.degree);
          const std::vector<uint8_t> body = Encode(header, nullptr, source.View(), 0);
          ASSERT_FALSE(body.empty());

          KAVRODecoder decoder;
          ASSERT_EQ(decoder.Initialize(&header), 0);
          TestFrame decoded(size.width, height, static_cast<int32_t>(format.bits), format.format);
          decoded.Fill(0xA5);
          ASSERT_EQ(DecodeBody(decoder, body, decoded.View(), 0), 0);
          std::string where;
          EXPECT_TRUE(SameColours(source, decoded, format.format, &where)) << where;
          if (format.bits == 32 && (format.format & KRW_IMAGE_ALPHA) == 0) {
            for (int32_t y = 0; y < height; ++y)
              for (int32_t x = 0; x < size.width; ++x) ASSERT_EQ(decoded.At(x, y)[3], 0xA5);
          }
        }
      }
    }
  }
}

TEST(PXFRoundTripTest, LosslessSearchLimitsStillRoundTrip) {
  // The quick searches pick other transforms and arrangements; the decoder
  // must undo whichever the operation byte names.
  for (const uint32_t flags : {0x10u, 0x20u, 0x30u}) {
    for (const Code& code : kCodes) {
      for (const Format& format : {kFormats[3], kFormats[5]}) {
        SCOPED_TRACE(std::string(format.name) + " " + code.name + " flags " + std::to_string(flags));
        TestFrame source(29, 21, static_cast<int32_t>(format.bits), format.format);
        Paint(source, flags, false);
        const PXF_IMAGE_INFO header = codec_test::LosslessHeader(29, 21, format.format, format.bits, code.code, 3);
        const std::vector<uint8_t> body = Encode(header, nullptr, source.View(), flags);
        KAVRODecoder decoder;
        ASSERT_EQ(decoder.Initialize(&header), 0);
        TestFrame decoded(29, 21, static_cast<int32_t>(format.bits), format.format);
        ASSERT_EQ(DecodeBody(decoder, body, decoded.View(), 0), 0);
        std::string where;
        EXPECT_TRUE(SameColours(source, decoded, format.format, &where)) << where;
      }
    }
  }
}

TEST(PXFRoundTripTest, LosslessDifferenceFrameRestoresTheNextFrame) {
  // The residual (next - previous, byte by byte) coded as a difference
  // frame and added to the previous frame gives the next frame.
  for (const Code& code : kCodes) {
    for (const Format& format : {kFormats[3], kFormats[5]}) {
      SCOPED_TRACE(std::string(format.name) + " " + code.name);
      const int32_t bits = static_cast<int32_t>(format.bits);
      TestFrame previous(35, 18, bits, format.format), next(35, 18, bits, format.format);
      TestFrame residual(35, 18, bits, format.format);
      Paint(previous, 3, true);
      Paint(next, 4, false);
      for (int32_t y = 0; y < 18; ++y)
        for (size_t i = 0; i < residual.RowBytes(); ++i)
          residual.Row(y)[i] = static_cast<uint8_t>(next.Row(y)[i] - previous.Row(y)[i]);
      const PXF_IMAGE_INFO header = codec_test::LosslessHeader(35, 18, format.format, format.bits, code.code, 3);
      const std::vector<uint8_t> body = Encode(header, nullptr, residual.View(), KAVRO_ENCODE_DIFFERENCE);
      KAVRODecoder decoder;
      ASSERT_EQ(decoder.Initialize(&header), 0);
      TestFrame decoded(35, 18, bits, format.format);
      decoder.SetReferences(previous.View(), nullptr);
      ASSERT_EQ(DecodeBody(decoder, body, decoded.View(), KAVRO_DECODE_DIFFERENCE), 0);
      EXPECT_TRUE(decoded.SamePixels(next));
    }
  }
}

TEST(PXFRoundTripTest, LosslessThumbnailTakesEachBlocksFirstPixel) {
  // One pixel a block: the block's top-left pixel, whatever the operation
  // the encoder chose for it.
  constexpr int32_t kWidth = 37, kHeight = 21, kSide = 8;
  constexpr int32_t kColumns = (kWidth + kSide - 1) / kSide, kRows = (kHeight + kSide - 1) / kSide;
  for (const Code& code : kCodes) {
    for (const Format& format : {kFormats[1], kFormats[3], kFormats[5]}) {
      SCOPED_TRACE(std::string(format.name) + " " + code.name);
      const int32_t bits = static_cast<int32_t>(format.bits);
      TestFrame source(kWidth, kHeight, bits, format.format);
      Paint(source, 17, false);
      const PXF_IMAGE_INFO header = codec_test::LosslessHeader(kWidth, kHeight, format.format, format.bits, code.code, 3);
      const std::vector<uint8_t> body = Encode(header, nullptr, source.View(), 0);
      KAVRODecoder decoder;
      ASSERT_EQ(decoder.Initialize(&header), 0);
      TestFrame thumbnail(kColumns, kRows, bits, format.format);
      ASSERT_EQ(DecodeBody(decoder, body, thumbnail.View(), KAVRO_DECODE_THUMBNAIL), 0);
      for (int32_t y = 0; y < kRows; ++y)
        for (int32_t x = 0; x < kColumns; ++x)
          EXPECT_EQ(std::memcmp(thumbnail.At(x, y), source.At(x * kSide, y * kSide), static_cast<size_t>(bits / 8)), 0)
              << x << "," << y;
    }
  }
}

// ---- lossy -----------------------------------------------------------------------

PXF_IMAGE_INFO LossyHeader(uint32_t format, int32_t width, int32_t height, uint32_t bits, uint32_t transformation,
                           uint32_t sampling) {
  PXF_IMAGE_INFO header =
      encoder_test::LossyHeader(transformation, sampling, width, height, static_cast<int32_t>(bits));
  header.nFormat = format;
  return header;
}

// Peak signal-to-noise ratio in dB over the colour bytes (and alpha when the
// format has it); infinity for identical images.
double PSNR(const TestFrame& a, const TestFrame& b, uint32_t format) {
  const int32_t bytes = a.BytesPerPixel();
  const int32_t compared = bytes == 4 && (format & KRW_IMAGE_ALPHA) == 0 ? 3 : bytes;
  double sum = 0;
  size_t count = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      for (int32_t k = 0; k < compared; ++k) {
        const double d = static_cast<double>(a.At(x, y)[k]) - static_cast<double>(b.At(x, y)[k]);
        sum += d * d;
        ++count;
      }
  if (sum == 0) return INFINITY;
  return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
}

// Quality settings: the encoder's levels scaled (a larger level is a finer
// step), with everything else at its default.
KAVROEncoder::Parameters Quality(float scale) {
  KAVROEncoder::Parameters parameters;
  parameters.rLumaLow *= scale;
  parameters.rChromaLow *= scale;
  parameters.rLumaMiddle *= scale;
  parameters.rChromaMiddle *= scale;
  parameters.rLumaHigh *= scale;
  parameters.rChromaHigh *= scale;
  return parameters;
}

TEST(PXFRoundTripTest, LossyReachesTheQualityOfEachSetting) {
  struct Case {
    const char* name;
    uint32_t transformation;
    uint32_t sampling;
    float scale;     // of the default levels
    // PSNR in dB for rgb24, rgba32 and grey8, a little below what was
    // measured (the 4:1:1 colour figures are held down by the test image's
    // colour detail, which the halved chroma cannot carry).
    double minimum[3];
  };
  constexpr Case kCases[] = {
      {"dct 444 x16", KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_444, 16.0f, {40.9, 40.3, 41.8}},
      {"dct 444 x4", KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_444, 4.0f, {38.1, 37.6, 39.1}},
      {"dct 444 x1", KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_444, 1.0f, {33.8, 33.5, 34.6}},
      {"dct 444 x0.25", KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_444, 0.25f, {29.7, 30.5, 33.5}},
      {"dct 444 x0.05", KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_444, 0.05f, {24.0, 24.6, 26.7}},
      {"dct 411 x16", KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_411, 16.0f, {29.0, 30.1, 41.8}},
      {"dct 411 x4", KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_411, 4.0f, {28.8, 29.8, 39.1}},
      {"dct 411 x1", KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_411, 1.0f, {28.1, 28.9, 34.6}},
      {"dct 411 x0.25", KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_411, 0.25f, {26.6, 27.6, 33.5}},
      {"dct 411 x0.05", KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_411, 0.05f, {21.2, 22.0, 26.7}},
      {"lot 444 x16", KAVRO_TRANSFORM_LOT, KAVRO_SAMPLING_444, 16.0f, {41.1, 40.8, 42.2}},
      {"lot 444 x4", KAVRO_TRANSFORM_LOT, KAVRO_SAMPLING_444, 4.0f, {39.9, 39.5, 40.2}},
      {"lot 444 x1", KAVRO_TRANSFORM_LOT, KAVRO_SAMPLING_444, 1.0f, {36.3, 35.5, 35.6}},
      {"lot 444 x0.25", KAVRO_TRANSFORM_LOT, KAVRO_SAMPLING_444, 0.25f, {33.1, 33.5, 34.4}},
      {"lot 444 x0.05", KAVRO_TRANSFORM_LOT, KAVRO_SAMPLING_444, 0.05f, {24.5, 25.0, 25.9}},
      {"lot 411 x16", KAVRO_TRANSFORM_LOT, KAVRO_SAMPLING_411, 16.0f, {29.0, 30.1, 42.2}},
      {"lot 411 x4", KAVRO_TRANSFORM_LOT, KAVRO_SAMPLING_411, 4.0f, {29.0, 30.1, 40.2}},
      {"lot 411 x1", KAVRO_TRANSFORM_LOT, KAVRO_SAMPLING_411, 1.0f, {28.4, 29.3, 35.6}},
      {"lot 411 x0.25", KAVRO_TRANSFORM_LOT, KAVRO_SAMPLING_411, 0.25f, {27.1, 28.0, 34.4}},
      {"lot 411 x0.05", KAVRO_TRANSFORM_LOT, KAVRO_SAMPLING_411, 0.05f, {21.9, 22.7, 25.9}},
  };
  constexpr int32_t kWidth = 72, kHeight = 40;
  for (const Case& test : kCases) {
    const Format formats[3] = {kFormats[3], kFormats[5], kFormats[1]};
    for (int f = 0; f < 3; ++f) {
      const Format& format = formats[f];
      const int32_t bits = static_cast<int32_t>(format.bits);
      TestFrame source(kWidth, kHeight, bits, format.format);
      Paint(source, 7, true);
      const PXF_IMAGE_INFO header =
          LossyHeader(format.format, kWidth, kHeight, format.bits, test.transformation, test.sampling);
      const KAVROEncoder::Parameters parameters = Quality(test.scale);
      const std::vector<uint8_t> body = Encode(header, &parameters, source.View(), 0);
      for (const auto& variant : kVariants) {
        SCOPED_TRACE(std::string(test.name) + " " + format.name + " " + variant.name);
        ForcedProcessor forced(variant);
        KAVRODecoder decoder;
        ASSERT_EQ(decoder.Initialize(&header), 0);
        TestFrame decoded(kWidth, kHeight, bits, format.format);
        ASSERT_EQ(DecodeBody(decoder, body, decoded.View(), 0), 0);
        const double psnr = PSNR(source, decoded, format.format);
        EXPECT_GE(psnr, test.minimum[f]) << body.size() << " bytes";
      }
    }
  }
}

// The sum of byte k over the 16 x 16 macroblock at (row, column).
uint32_t MacroblockSum(const TestFrame& frame, int32_t row, int32_t column, int32_t k) {
  uint32_t sum = 0;
  for (int32_t y = 16 * row; y < 16 * row + 16; ++y)
    for (int32_t x = 16 * column; x < 16 * column + 16; ++x) sum += frame.At(x, y)[k];
  return sum;
}

TEST(PXFRoundTripTest, LappedGridIsCompletedWithTheMeansOfTheEdgeMacroblocks) {
  // The lapped grid has one macroblock column and row beyond the picture,
  // which the encoder fills, in every channel, with the mean of the
  // macroblock beside it (to the left, above, or on the diagonal for the
  // corner). A picture that is given that column and row as pixels of its
  // own therefore codes the first macroblocks with the same coefficients and
  // decodes to the same pixels. Every edge macroblock is nudged to a sum that
  // is a multiple of 256, so that its mean is a whole byte value.
  constexpr int32_t kColumns = 3, kRows = 2, kWidth = 16 * kColumns, kHeight = 16 * kRows;
  const Format formats[3] = {kFormats[3], kFormats[5], kFormats[1]};
  for (const Format& format : formats) {
    const int32_t bits = static_cast<int32_t>(format.bits);
    const int32_t channels = format.bits == 32 ? 4 : format.bits / 8;
    TestFrame picture(kWidth, kHeight, bits, format.format);
    Paint(picture, 31, false);
    // Strong right and bottom edges, which a repeated edge pixel would carry
    // into the extra macroblocks.
    for (int32_t y = 0; y < kHeight; ++y) std::memset(picture.At(kWidth - 1, y), 250, static_cast<size_t>(channels));
    std::memset(picture.Row(kHeight - 1), 3, picture.RowBytes());
    for (int32_t row = 0; row < kRows; ++row)
      for (int32_t column = 0; column < kColumns; ++column) {
        if (row != kRows - 1 && column != kColumns - 1) continue;
        for (int32_t k = 0; k < channels; ++k) {
          uint32_t missing = (256 - MacroblockSum(picture, row, column, k) % 256) % 256;
          for (int32_t i = 0; i < 256 * 256 && missing != 0; ++i) {
            uint8_t& byte = picture.At(16 * column + i % 16, 16 * row + i / 16 % 16)[k];
            if (byte < 255) {
              ++byte;
              --missing;
            }
          }
          ASSERT_EQ(missing, 0u);
        }
      }
    TestFrame completed(kWidth + 16, kHeight + 16, bits, format.format);
    for (int32_t y = 0; y < kHeight + 16; ++y)
      for (int32_t x = 0; x < kWidth + 16; ++x) {
        const int32_t row = y / 16, column = x / 16;
        if (row < kRows && column < kColumns) {
          std::memcpy(completed.At(x, y), picture.At(x, y), static_cast<size_t>(channels));
          continue;
        }
        const int32_t from_row = std::min(row, kRows - 1), from_column = std::min(column, kColumns - 1);
        for (int32_t k = 0; k < channels; ++k)
          completed.At(x, y)[k] = static_cast<uint8_t>(MacroblockSum(picture, from_row, from_column, k) / 256);
      }

    for (const uint32_t sampling : {KAVRO_SAMPLING_444, KAVRO_SAMPLING_411}) {
      const PXF_IMAGE_INFO header =
          LossyHeader(format.format, kWidth, kHeight, format.bits, KAVRO_TRANSFORM_LOT, sampling);
      const PXF_IMAGE_INFO completed_header =
          LossyHeader(format.format, kWidth + 16, kHeight + 16, format.bits, KAVRO_TRANSFORM_LOT, sampling);
      const std::vector<uint8_t> body = Encode(header, nullptr, picture.View(), 0);
      const std::vector<uint8_t> completed_body = Encode(completed_header, nullptr, completed.View(), 0);
      for (const auto& variant : kVariants) {
        SCOPED_TRACE(std::string(format.name) + (sampling == KAVRO_SAMPLING_444 ? " 444 " : " 411 ") + variant.name);
        ForcedProcessor forced(variant);
        KAVRODecoder decoder, completed_decoder;
        ASSERT_EQ(decoder.Initialize(&header), 0);
        ASSERT_EQ(completed_decoder.Initialize(&completed_header), 0);
        TestFrame decoded(kWidth, kHeight, bits, format.format);
        TestFrame completed_decoded(kWidth + 16, kHeight + 16, bits, format.format);
        ASSERT_EQ(DecodeBody(decoder, body, decoded.View(), 0), 0);
        ASSERT_EQ(DecodeBody(completed_decoder, completed_body, completed_decoded.View(), 0), 0);
        for (int32_t y = 0; y < kHeight; ++y)
          ASSERT_EQ(std::memcmp(decoded.Row(y), completed_decoded.Row(y), decoded.RowBytes()), 0) << "row " << y;
        EXPECT_GE(PSNR(picture, decoded, format.format), sampling == KAVRO_SAMPLING_444 ? 30.0 : 20.0);
      }
    }
  }
}

// A frame moved by (dx, dy) from the source, its uncovered edge repeated,
// with a square of new content that no reference holds.
void Moved(TestFrame& out, const TestFrame& source, int32_t dx, int32_t dy, bool patch) {
  const int32_t bytes = source.BytesPerPixel();
  for (int32_t y = 0; y < out.Height(); ++y)
    for (int32_t x = 0; x < out.Width(); ++x) {
      const int32_t sx = std::clamp(x - dx, 0, source.Width() - 1), sy = std::clamp(y - dy, 0, source.Height() - 1);
      std::memcpy(out.At(x, y), source.At(sx, sy), static_cast<size_t>(bytes));
      if (patch && x >= 20 && x < 36 && y >= 8 && y < 24)
        for (int32_t k = 0; k < bytes; ++k) out.At(x, y)[k] = static_cast<uint8_t>((x * 37 + y * 11 + k * 90) & 0xFF);
    }
}

TEST(PXFRoundTripTest, LossyDifferenceFramesFollowTheMotion) {
  // The motion analysis rewrites the frame into residuals, the encoder codes
  // them with the block types and vectors, and the decoder predicts from the
  // same references and adds the residual back. Widths of a multiple of 16
  // take the decoder's area-wise output, others the whole-frame one.
  struct Case {
    const char* name;
    int32_t width;
    int32_t bits;
    int32_t dx, dy;  // the motion from the earlier reference
    bool patch;      // new content that no reference holds
    bool bidirectional;
    uint32_t transformation;  // of the header; difference frames are coded with the DCT
    uint32_t sampling;
    double minimum;           // PSNR in dB, a little below what was measured
  };
  constexpr uint32_t DCT = KAVRO_TRANSFORM_DCT, LOT = KAVRO_TRANSFORM_LOT;
  constexpr uint32_t S444 = KAVRO_SAMPLING_444, S411 = KAVRO_SAMPLING_411;
  constexpr Case kCases[] = {
      // An unchanged frame predicts every area from the same place with a
      // zero residual and comes back exactly.
      {"64 rgb32 still", 64, 32, 0, 0, false, false, DCT, S444, INFINITY},
      {"72 rgb24 still", 72, 24, 0, 0, false, true, DCT, S444, INFINITY},
      {"64 rgb32 still lot", 64, 32, 0, 0, false, false, LOT, S444, INFINITY},
      {"64 rgb32 forward", 64, 32, 3, 2, true, false, DCT, S444, 31.5},
      {"64 rgb32 forward lot", 64, 32, 3, 2, true, false, LOT, S444, 31.5},
      {"64 rgb32 both", 64, 32, 3, 2, true, true, DCT, S444, 31.9},
      {"72 rgb32 forward", 72, 32, 3, 2, true, false, DCT, S444, 29.1},
      {"72 rgb24 forward", 72, 24, 3, 2, true, false, DCT, S444, 29.3},
      {"72 rgb24 both", 72, 24, 3, 2, true, true, LOT, S444, 28.9},
      {"64 rgb32 still 411", 64, 32, 0, 0, false, true, DCT, S411, INFINITY},
      {"64 rgb32 forward 411", 64, 32, 3, 2, true, false, DCT, S411, 21.0},
      {"72 rgb24 both 411", 72, 24, 3, 2, true, true, DCT, S411, 21.3},
  };
  constexpr int32_t kHeight = 40;
  for (const Case& test : kCases) {
    for (const auto& variant : kVariants) {
      SCOPED_TRACE(std::string(test.name) + " " + variant.name);
      ForcedProcessor forced(variant);
      TestFrame previous(test.width, kHeight, test.bits), frame(test.width, kHeight, test.bits);
      TestFrame later(test.width, kHeight, test.bits), residual(test.width, kHeight, test.bits);
      Paint(previous, 5, true);
      Moved(frame, previous, test.dx, test.dy, test.patch);
      Moved(later, previous, 6, 4, false);
      residual.CopyPixelsFrom(frame);
      const PXF_IMAGE_INFO header =
          LossyHeader(KRW_IMAGE_RGB, test.width, kHeight, static_cast<uint32_t>(test.bits), test.transformation,
                      test.sampling);
      KAVROEncoder encoder;
      ASSERT_EQ(encoder.Initialize(&header), 0);
      int32_t measure = -1;
      ASSERT_EQ(encoder.AnalyzeFrameMotion(residual.View(), previous.View(), &measure,
                                           test.bidirectional ? later.View() : nullptr),
                0);
      EXPECT_LT(encoder.GetIntraCount(), encoder.GetMotionCount());
      if (test.minimum == INFINITY) {
        EXPECT_EQ(encoder.GetIntraCount(), 0u);
      }
      MemoryEncoder context;
      ASSERT_EQ(encoder.EncodeImage(residual.View(), &context, KAVRO_ENCODE_DIFFERENCE), 0);

      KAVRODecoder decoder;
      ASSERT_EQ(decoder.Initialize(&header), 0);
      decoder.SetReferences(previous.View(), test.bidirectional ? later.View() : nullptr);
      TestFrame decoded(test.width, kHeight, test.bits);
      ASSERT_EQ(DecodeBody(decoder, context.output, decoded.View(), KAVRO_DECODE_DIFFERENCE), 0);
      const double psnr = PSNR(frame, decoded, KRW_IMAGE_RGB);
      EXPECT_GE(psnr, test.minimum) << context.output.size() << " bytes";
    }
  }
}

TEST(PXFRoundTripTest, LossyPresetsDecode) {
  // The preset rows bring the starting scale classes, fewer kept
  // coefficients, rate control and the smoothing requests (bit 0 a smoothed
  // copy for a second output, bit 1 smoothing of the intra areas in place,
  // all of them in a key frame).
  // PSNR in dB per row, a little below what was measured. The lapped rows 5
  // and 6 keep 28 coefficients at coarse levels, which costs the small test
  // image far more than the plain transform's rows.
  constexpr double kMinimum[7] = {34.0, 27.0, 27.5, 27.9, 27.4, 20.9, 20.4};
  constexpr int32_t kWidth = 72, kHeight = 40;
  for (int32_t n = 0; n < 7; ++n) {
    SCOPED_TRACE("preset " + std::to_string(n));
    KAVROEncoder::Parameters parameters;
    PXF_IMAGE_INFO preset{};
    ASSERT_EQ(parameters.SetPreset(n, &preset), 0);
    const PXF_IMAGE_INFO header =
        LossyHeader(KRW_IMAGE_RGB, kWidth, kHeight, 32, preset.nTransformation, preset.nSampling);
    TestFrame source(kWidth, kHeight, 32);
    Paint(source, 9, true);
    const std::vector<uint8_t> body = Encode(header, &parameters, source.View(), 0);
    KAVRODecoder decoder;
    ASSERT_EQ(decoder.Initialize(&header), 0);
    TestFrame decoded(kWidth, kHeight, 32), second(kWidth, kHeight, 32);
    decoder.SetSecondOutput(second.View());
    ASSERT_EQ(DecodeBody(decoder, body, decoded.View(), 0), 0);
    const double psnr = PSNR(source, decoded, KRW_IMAGE_RGB);
    EXPECT_GE(psnr, kMinimum[n]) << body.size() << " bytes";
    // Only the rows asking for the smoothed copy keep the second output.
    EXPECT_EQ(decoder.GetSecondOutput() != nullptr, (parameters.nSmoothing & 1) != 0);
  }
}

TEST(PXFRoundTripTest, LossyRowOrderFollowsTheHeader) {
  // A negative height stores the rows top-down: the stream of an image is
  // the stream of the image turned upside down under a positive height, and
  // it decodes back into the caller's order.
  constexpr int32_t kWidth = 40, kHeight = 37;
  for (const uint32_t transformation : {KAVRO_TRANSFORM_DCT, KAVRO_TRANSFORM_LOT}) {
    SCOPED_TRACE(transformation);
    TestFrame source(kWidth, kHeight, 24), turned(kWidth, kHeight, 24);
    Paint(source, 21, true);
    for (int32_t y = 0; y < kHeight; ++y) std::memcpy(turned.Row(kHeight - 1 - y), source.Row(y), source.RowBytes());
    const PXF_IMAGE_INFO down = LossyHeader(KRW_IMAGE_RGB, kWidth, -kHeight, 24, transformation, KAVRO_SAMPLING_411);
    const PXF_IMAGE_INFO up = LossyHeader(KRW_IMAGE_RGB, kWidth, kHeight, 24, transformation, KAVRO_SAMPLING_411);
    const std::vector<uint8_t> body = Encode(down, nullptr, source.View(), 0);
    EXPECT_EQ(body, Encode(up, nullptr, turned.View(), 0));

    KAVRODecoder downDecoder, upDecoder;
    ASSERT_EQ(downDecoder.Initialize(&down), 0);
    ASSERT_EQ(upDecoder.Initialize(&up), 0);
    TestFrame decoded(kWidth, kHeight, 24), decodedTurned(kWidth, kHeight, 24);
    ASSERT_EQ(DecodeBody(downDecoder, body, decoded.View(), 0), 0);
    ASSERT_EQ(DecodeBody(upDecoder, body, decodedTurned.View(), 0), 0);
    for (int32_t y = 0; y < kHeight; ++y)
      ASSERT_EQ(std::memcmp(decoded.Row(y), decodedTurned.Row(kHeight - 1 - y), decoded.RowBytes()), 0) << y;
    EXPECT_GT(PSNR(source, decoded, KRW_IMAGE_RGB), 25.0);
  }
}

}  // namespace
