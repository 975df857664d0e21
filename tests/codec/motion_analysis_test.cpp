// Motion analysis of lossy difference frames: block types, half-pixel
// vectors (stored as differences), the frame replaced by halved residuals,
// and the measure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/pxf_encoder.h"
#include "encoder_test_support.h"
#include "kernels/image_buffer.h"

namespace {

using encoder_test::Image;

// A smooth texture sampled at an offset, so that a shifted copy is found.
uint8_t Texture(int32_t x, int32_t y, uint32_t channel) {
  return static_cast<uint8_t>(128 + 60 * std::sin(x * 0.35 + channel) + 50 * std::cos(y * 0.27 + 2 * channel));
}

Image MakeFrame(int32_t width, int32_t height, int32_t shift_x, int32_t shift_y) {
  Image image(krwCreateImageBuffer(KRW_IMAGE_RGB, width, height, 24, 0));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < 3; ++c)
        image->ptrPixels[y * image->nLineBytes + 3 * x + c] = Texture(x + shift_x, y + shift_y, c);
  return image;
}

Image MakeNoise(int32_t width, int32_t height, uint32_t seed) {
  Image image(krwCreateImageBuffer(KRW_IMAGE_RGB, width, height, 24, 0));
  std::mt19937 random(seed);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < 3 * width; ++x) image->ptrPixels[y * image->nLineBytes + x] = static_cast<uint8_t>(random());
  return image;
}

PXF_IMAGE_INFO Header(int32_t width, int32_t height) {
  return encoder_test::LossyHeader(KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_411, width, height, 24);
}

// The vectors as absolute values again, undone the way a reader does:
// running sums down the columns, then along the rows.
std::vector<int8_t> Undifference(const int8_t* vectors, uint32_t columns, uint32_t rows) {
  std::vector<int8_t> v(vectors, vectors + 4 * columns * rows);
  for (uint32_t row = 1; row < rows; ++row)
    for (uint32_t i = 0; i < 4 * columns; ++i)
      v[4 * row * columns + i] = static_cast<int8_t>(v[4 * row * columns + i] + v[4 * (row - 1) * columns + i]);
  for (uint32_t row = 0; row < rows; ++row)
    for (uint32_t column = 1; column < columns; ++column)
      for (uint32_t b = 0; b < 4; ++b) {
        size_t at = 4 * (row * columns + column) + b;
        v[at] = static_cast<int8_t>(v[at] + v[at - 4]);
      }
  return v;
}

TEST(MotionAnalysisTest, IdenticalFramesArePredictedWithZeroVectors) {
  const PXF_IMAGE_INFO header = Header(40, 24);
  KAVROEncoder encoder;
  ASSERT_EQ(encoder.Initialize(&header), 0);
  Image frame = MakeFrame(40, 24, 0, 0), previous = MakeFrame(40, 24, 0, 0);
  int32_t measure = -1;
  ASSERT_EQ(encoder.AnalyzeFrameMotion(frame.get(), previous.get(), &measure, nullptr), 0);
  EXPECT_EQ(measure, 0);
  EXPECT_EQ(encoder.GetMotionCount(), 6u);
  EXPECT_EQ(encoder.GetIntraCount(), 0u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(encoder.GetBlockTypes()[i], KAVRO_BLOCK_FORWARD);
  for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(encoder.GetMotionVectors()[i], 0);
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 120; ++x) ASSERT_EQ(frame->ptrPixels[y * frame->nLineBytes + x], 0);
}

TEST(MotionAnalysisTest, AShiftedPictureIsFoundAtHalfPixels) {
  // frame(x, y) = previous(x + 5, y + 3): the coarse grid has odd offsets,
  // so the inner macroblocks find (5, 3), ten and six half pixels.
  const PXF_IMAGE_INFO header = Header(72, 56);
  KAVROEncoder encoder;
  ASSERT_EQ(encoder.Initialize(&header), 0);
  Image frame = MakeFrame(72, 56, 5, 3), previous = MakeFrame(72, 56, 0, 0);
  int32_t measure = -1;
  ASSERT_EQ(encoder.AnalyzeFrameMotion(frame.get(), previous.get(), &measure, nullptr), 0);
  const uint32_t columns = 5, rows = 4;
  std::vector<int8_t> vectors = Undifference(encoder.GetMotionVectors(), columns, rows);
  // Macroblocks whose displaced block stays inside the reference.
  for (uint32_t row = 0; row < 2; ++row)
    for (uint32_t column = 0; column < 3; ++column) {
      SCOPED_TRACE(testing::Message() << "macroblock " << row << "," << column);
      const uint32_t index = row * columns + column;
      EXPECT_EQ(encoder.GetBlockTypes()[index], KAVRO_BLOCK_FORWARD);
      EXPECT_EQ(vectors[4 * index], 10);
      EXPECT_EQ(vectors[4 * index + 1], 6);
      EXPECT_EQ(vectors[4 * index + 2], 0);
      EXPECT_EQ(vectors[4 * index + 3], 0);
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 48; ++x)
          ASSERT_EQ(frame->ptrPixels[(row * 16 + y) * frame->nLineBytes + column * 48 + x], 0);
    }
  // The last column is cut (72 = 4 x 16 + 8): its vectors stay 0.
  for (uint32_t row = 0; row < rows; ++row) {
    EXPECT_EQ(vectors[4 * (row * columns + 4)], 0);
    EXPECT_EQ(vectors[4 * (row * columns + 4) + 1], 0);
  }
  EXPECT_GE(measure, 0);
  EXPECT_LT(measure, 0x7FFFFFFF);
}

// A texture without a period in reach of the search, so that only the true
// offset matches; it can be sampled between pixels.
uint8_t Chirp(double x, double y, uint32_t channel) {
  return static_cast<uint8_t>(128 + 50 * std::sin(0.15 * x + 0.0008 * x * x + 0.07 * y + channel) +
                              45 * std::cos(0.17 * y + 0.0009 * y * y - 0.05 * x + 2 * channel));
}

TEST(MotionAnalysisTest, AHalfPixelShiftIsFoundAsAHalfPixelStep) {
  // The frame is the texture moved by (vx / 2, vy / 2) pixels. The coarse
  // search lands on the odd whole-pixel offset half a pixel from it, the
  // neighbour on the other side is about as good, and the vector takes the
  // half step toward that neighbour: its prediction is the average of the
  // two whole-pixel blocks, so only rounding is left in the residual.
  struct Case {
    int32_t vx, vy;
  };
  constexpr Case kCases[] = {{7, 2}, {6, 3}, {-5, -2}, {2, -3}, {-9, 6}, {10, 5}};
  constexpr int32_t kWidth = 80, kHeight = 64;
  const uint32_t columns = 5, rows = 4;
  const PXF_IMAGE_INFO header = Header(kWidth, kHeight);
  for (const Case& test : kCases) {
    SCOPED_TRACE(testing::Message() << "vector " << test.vx << "," << test.vy);
    Image previous(krwCreateImageBuffer(KRW_IMAGE_RGB, kWidth, kHeight, 24, 0));
    Image frame(krwCreateImageBuffer(KRW_IMAGE_RGB, kWidth, kHeight, 24, 0));
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x)
        for (uint32_t c = 0; c < 3; ++c) {
          previous->ptrPixels[y * previous->nLineBytes + 3 * x + c] = Chirp(x, y, c);
          frame->ptrPixels[y * frame->nLineBytes + 3 * x + c] = Chirp(x + test.vx / 2.0, y + test.vy / 2.0, c);
        }
    KAVROEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&header), 0);
    int32_t measure = -1;
    ASSERT_EQ(encoder.AnalyzeFrameMotion(frame.get(), previous.get(), &measure, nullptr), 0);
    std::vector<int8_t> vectors = Undifference(encoder.GetMotionVectors(), columns, rows);
    // The inner macroblocks, whose search stays inside the reference.
    for (uint32_t row = 1; row < 3; ++row)
      for (uint32_t column = 1; column < 4; ++column) {
        SCOPED_TRACE(testing::Message() << "macroblock " << row << "," << column);
        const uint32_t index = row * columns + column;
        EXPECT_EQ(encoder.GetBlockTypes()[index], KAVRO_BLOCK_FORWARD);
        EXPECT_EQ(vectors[4 * index], test.vx);
        EXPECT_EQ(vectors[4 * index + 1], test.vy);
        for (int32_t y = 0; y < 16; ++y)
          for (int32_t x = 0; x < 48; ++x) {
            const auto residual = static_cast<int8_t>(frame->ptrPixels[(row * 16 + y) * frame->nLineBytes + column * 48 + x]);
            ASSERT_LE(std::abs(residual), 2) << x << "," << y;
          }
      }
  }
}

TEST(MotionAnalysisTest, TheFourthByteCountsOnlyInFramesWithAlpha) {
  // The earlier reference has the frame's colours and a different fourth
  // byte; the later one is one step off in every colour and has the frame's
  // fourth byte. Without alpha the fourth byte is not compared, so every
  // macroblock is forward; with alpha the later reference is the closer one.
  constexpr int32_t kSize = 32;
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "alpha" : "no alpha");
    const uint32_t format = alpha ? KRW_IMAGE_RGB | KRW_IMAGE_ALPHA : KRW_IMAGE_RGB;
    PXF_IMAGE_INFO header = encoder_test::LossyHeader(KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_444, kSize, kSize, 32);
    header.nFormat = format;
    Image frame(krwCreateImageBuffer(format, kSize, kSize, 32, 0));
    Image previous(krwCreateImageBuffer(format, kSize, kSize, 32, 0));
    Image next(krwCreateImageBuffer(format, kSize, kSize, 32, 0));
    for (int32_t y = 0; y < kSize; ++y)
      for (int32_t x = 0; x < kSize; ++x) {
        uint8_t* f = frame->ptrPixels + y * frame->nLineBytes + 4 * x;
        uint8_t* p = previous->ptrPixels + y * previous->nLineBytes + 4 * x;
        uint8_t* n = next->ptrPixels + y * next->nLineBytes + 4 * x;
        for (uint32_t c = 0; c < 3; ++c) {
          f[c] = p[c] = Chirp(x, y, c);
          n[c] = static_cast<uint8_t>(f[c] + 1);
        }
        f[3] = n[3] = 0;
        p[3] = 255;
      }
    KAVROEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&header), 0);
    int32_t measure = -1;
    ASSERT_EQ(encoder.AnalyzeFrameMotion(frame.get(), previous.get(), &measure, next.get()), 0);
    for (uint32_t i = 0; i < 4; ++i)
      EXPECT_EQ(encoder.GetBlockTypes()[i], alpha ? KAVRO_BLOCK_BACKWARD : KAVRO_BLOCK_FORWARD) << i;
  }
}

TEST(MotionAnalysisTest, SceneCutsAndBidirectionalFrames) {
  const PXF_IMAGE_INFO header = Header(32, 32);
  {
    KAVROEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&header), 0);
    Image frame = MakeNoise(32, 32, 1), previous = MakeNoise(32, 32, 2);
    Image original = MakeNoise(32, 32, 1);
    int32_t measure = 0;
    ASSERT_EQ(encoder.AnalyzeFrameMotion(frame.get(), previous.get(), &measure, nullptr), 0);
    EXPECT_EQ(measure, 0x7FFFFFFF);
    EXPECT_EQ(encoder.GetIntraCount(), 4u);
    // Intra pixels are halved.
    for (int32_t x = 0; x < 96; ++x) EXPECT_EQ(frame->ptrPixels[x], original->ptrPixels[x] >> 1);
  }
  {
    // The same noise as the next frame: no intra macroblock, each taken
    // backward from where it matches.
    KAVROEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&header), 0);
    Image frame = MakeNoise(32, 32, 1), previous = MakeNoise(32, 32, 2), next = MakeNoise(32, 32, 1);
    int32_t measure = 0;
    ASSERT_EQ(encoder.AnalyzeFrameMotion(frame.get(), previous.get(), &measure, next.get()), 0);
    EXPECT_EQ(encoder.GetIntraCount(), 0u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(encoder.GetBlockTypes()[i], KAVRO_BLOCK_BACKWARD);
    EXPECT_EQ(measure, 0);
  }
}

TEST(MotionAnalysisTest, MismatchedFramesAreRefused) {
  const PXF_IMAGE_INFO header = Header(32, 32);
  KAVROEncoder encoder;
  ASSERT_EQ(encoder.Initialize(&header), 0);
  Image frame = MakeFrame(32, 32, 0, 0), narrow = MakeFrame(16, 32, 0, 0), other = MakeFrame(48, 48, 0, 0);
  int32_t measure = 0;
  EXPECT_EQ(encoder.AnalyzeFrameMotion(frame.get(), narrow.get(), &measure, nullptr), 1);
  EXPECT_EQ(encoder.AnalyzeFrameMotion(other.get(), other.get(), &measure, nullptr), 1) << "not the header's size";
  EXPECT_EQ(encoder.AnalyzeFrameMotion(frame.get(), frame.get(), &measure, narrow.get()), 1);
}

TEST(MotionAnalysisTest, TheNextLossyImageCarriesTheMotionDataOnce) {
  const PXF_IMAGE_INFO header = Header(32, 32);
  KAVROEncoder encoder;
  ASSERT_EQ(encoder.Initialize(&header), 0);
  Image frame = MakeFrame(32, 32, 1, 0), previous = MakeFrame(32, 32, 0, 0);
  int32_t measure = 0;
  ASSERT_EQ(encoder.AnalyzeFrameMotion(frame.get(), previous.get(), &measure, nullptr), 0);
  for (int pass = 0; pass < 2; ++pass) {
    {
      struct Output : KAVROEncodeContext {
        Output() : KAVROEncodeContext(4096) {}
        uint32_t WriteNextData(const void* data, uint32_t count) override {
          bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
          return count;
        }
        std::vector<uint8_t> bytes;
      } output;
      ASSERT_EQ(encoder.EncodeImage(frame.get(), &output, KAVRO_ENCODE_DIFFERENCE), 0);
      ASSERT_GE(output.bytes.size(), 3u);
      EXPECT_EQ(output.bytes[1], pass == 0 ? 0x01 : 0x00) << "motion data flag";
      EXPECT_EQ(output.bytes[2], 0x01) << "difference frames use the DCT";
    }
  }
  EXPECT_EQ(encoder.GetMotionCount(), 0u);
}

}  // namespace
