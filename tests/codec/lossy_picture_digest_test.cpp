// The full-HD picture of the codec bench, encoded lossy (LOT and DCT, 4:1:1)
// and decoded into every kind of destination; the digests of the decoded
// pixels were recorded from the plain decoder, so any change to the block
// transforms, the sample store, the colour conversion or the strip output
// that moves a single byte shows here. The stream's own digest is checked
// first: when the encoder changes, that is what fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "../base/coder_test_support.h"
#include "codec/kavro_decoder.h"
#include "codec/pxf_encoder.h"
#include "encoder_test_support.h"
#include "frame_test_support.h"
#include "pxf_test_streams.h"
#include "test_support.h"

namespace {

using codec_test::DecodeBody;
using codec_test::ForcedProcessor;
using codec_test::kSSE;
using codec_test::TestFrame;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// The bench's picture: a sky-like gradient, soft shapes, texture of varying
// strength and noise from a fixed seed, blue, green, red, top row first.
void PaintPicture(TestFrame& frame) {
  std::mt19937 random(20240611);
  std::normal_distribution<double> noise(0.0, 2.5);
  struct Blob {
    double x, y, radius, colour[3];
  };
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Blob> blobs(24);
  for (Blob& blob : blobs) {
    blob.x = unit(random) * kWidth;
    blob.y = unit(random) * kHeight;
    blob.radius = 60 + unit(random) * 260;
    for (double& c : blob.colour) c = unit(random) * 160 - 80;
  }
  for (int32_t y = 0; y < kHeight; ++y) {
    uint8_t* row = frame.Row(y);
    const double v = static_cast<double>(y) / kHeight;
    for (int32_t x = 0; x < kWidth; ++x) {
      const double u = static_cast<double>(x) / kWidth;
      const double strength = 0.5 + 0.5 * std::sin(5.0 * u + 3.0 * v) * std::cos(4.0 * v - 2.0 * u);
      const double texture = strength * (14.0 * std::sin(0.9 * x + 0.4 * y) * std::sin(0.35 * x - 0.8 * y) +
                                         9.0 * std::sin(0.21 * x + 1.7 * std::sin(0.05 * y)));
      double base[3] = {70 + 120 * v + 30 * u, 90 + 70 * v + 40 * std::sin(3.0 * u), 60 + 50 * u + 60 * (1 - v)};
      for (const Blob& blob : blobs) {
        const double dx = x - blob.x, dy = y - blob.y;
        const double weight = std::exp(-(dx * dx + dy * dy) / (2 * blob.radius * blob.radius));
        for (int c = 0; c < 3; ++c) base[c] += weight * blob.colour[c];
      }
      for (int c = 0; c < 3; ++c) {
        const double value = base[c] + texture * (1.0 - 0.2 * c) + noise(random);
        row[3 * x + c] = static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
      }
    }
  }
}

// FNV-1a, as the bench prints it.
uint64_t Digest(const uint8_t* bytes, size_t count) {
  uint64_t hash = 0xCBF29CE484222325u;
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3u;
  return hash;
}

uint64_t Digest(const std::vector<uint8_t>& bytes) { return Digest(bytes.data(), bytes.size()); }

uint64_t Digest(const TestFrame& frame) {
  const size_t line = static_cast<size_t>(frame.Width()) * static_cast<size_t>(frame.BytesPerPixel());
  uint64_t hash = 0xCBF29CE484222325u;
  for (int32_t y = 0; y < frame.Height(); ++y) {
    const uint8_t* row = frame.Row(y);
    for (size_t i = 0; i < line; ++i) hash = (hash ^ row[i]) * 0x100000001B3u;
  }
  return hash;
}

double PSNR(const TestFrame& a, const TestFrame& b) {
  double sum = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < 3 * a.Width(); ++x) {
      const double d = static_cast<double>(a.Row(y)[x]) - static_cast<double>(b.Row(y)[x]);
      sum += d * d;
    }
  return 10.0 * std::log10(255.0 * 255.0 * 3.0 * kWidth * kHeight / sum);
}

struct Destination {
  const char* name;
  int32_t bits;
  uint32_t format;
  uint32_t flags;
  int32_t reference;  // difference frames: the depth of the earlier frame, else 0
};

struct Setting {
  const char* name;
  uint32_t transformation;
  uint64_t stream;
  uint64_t decoded[5];  // one per destination
};

constexpr Destination kDestinations[] = {
    {"bgr24", 24, KRW_IMAGE_RGB, 0, 0},
    {"bgrx32", 32, KRW_IMAGE_RGB, 0, 0},
    {"bgr24 fast", 24, KRW_IMAGE_RGB, KAVRO_DECODE_FAST, 0},
    // Whole areas at half pixels, and the whole-pixel path.
    {"bgrx32 difference", 32, KRW_IMAGE_RGB, KAVRO_DECODE_DIFFERENCE, 32},
    {"bgr24 difference", 24, KRW_IMAGE_RGB, KAVRO_DECODE_DIFFERENCE, 24},
};

TEST(LossyPictureDigest, DecodedPixelsStayTheSame) {
  ForcedProcessor forced(kSSE);
  TestFrame picture(kWidth, kHeight, 24);
  PaintPicture(picture);
  const Setting settings[] = {
      {"lot",
       KAVRO_TRANSFORM_LOT,
       0x4700f910fd99c813u,
       {0x6a7fcd22e43e7346u, 0xddd2adc01bafd458u, 0x9bfd0782d7709981u, 0x45056de44727a38eu, 0x1c4f31d03ff022aeu}},
      {"dct",
       KAVRO_TRANSFORM_DCT,
       0x860a8a7eb1b294e9u,
       {0x82807ce824e5382eu, 0x9ba2881a1575bf1cu, 0x67cce0a6112ff088u, 0x2e9c9f7a45c87248u, 0x758f063aff4efbc4u}},
  };
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.name);
    const PXF_IMAGE_INFO header =
        encoder_test::LossyHeader(setting.transformation, KAVRO_SAMPLING_411, kWidth, kHeight, 24);
    KAVROEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&header), 0);
    coder_test::MemoryEncoder output(0x10000);
    ASSERT_EQ(encoder.EncodeImage(picture.View(), &output, 0), 0);
    EXPECT_EQ(Digest(output.output), setting.stream) << std::hex << Digest(output.output);

    KAVRODecoder decoder;
    ASSERT_EQ(decoder.Initialize(&header), 0);
    TestFrame decoded(kWidth, kHeight, 24), decoded32(kWidth, kHeight, 32);
    ASSERT_EQ(DecodeBody(decoder, output.output, decoded.View(), 0), 0);
    ASSERT_EQ(DecodeBody(decoder, output.output, decoded32.View(), 0), 0);
    EXPECT_GT(PSNR(picture, decoded), 37.0);
    for (size_t d = 0; d < std::size(kDestinations); ++d) {
      const Destination& destination = kDestinations[d];
      TestFrame image(kWidth, kHeight, destination.bits, destination.format);
      // A difference frame takes the key frame's samples as its residual,
      // added to the decoded picture as the earlier frame.
      if (destination.reference != 0) {
        const TestFrame& earlier = destination.reference == 32 ? decoded32 : decoded;
        decoder.SetReferences(earlier.View(), earlier.View());
      }
      ASSERT_EQ(DecodeBody(decoder, output.output, image.View(), destination.flags), 0) << destination.name;
      EXPECT_EQ(Digest(image), setting.decoded[d]) << destination.name << " " << std::hex << Digest(image);
    }
  }
}

}  // namespace
