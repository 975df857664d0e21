// The full-HD picture of the codec bench, encoded lossy (LOT and DCT, 4:1:1)
// and decoded into every kind of destination; the digests of the decoded
// pixels were recorded from the plain decoder (the DCT's since its inverse
// transform is the integer one), so any change to the block transforms,
// the sample store, the colour conversion or the strip output that moves a
// single byte shows here. The stream's own digest is checked
// first: when the encoder changes, that is what fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "../../bench/pxf_picture.h"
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

// FNV-1a, as the bench prints it, continued from hash.
uint64_t Digest(const uint8_t* bytes, size_t count, uint64_t hash = 0xCBF29CE484222325u) {
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3u;
  return hash;
}

uint64_t Digest(const std::vector<uint8_t>& bytes) { return Digest(bytes.data(), bytes.size()); }

uint64_t Digest(const TestFrame& frame) {
  const size_t line = static_cast<size_t>(frame.Width()) * static_cast<size_t>(frame.BytesPerPixel());
  uint64_t hash = 0xCBF29CE484222325u;
  for (int32_t y = 0; y < frame.Height(); ++y) hash = Digest(frame.Row(y), line, hash);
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
  bench::PaintPxfPicture(picture.Row(0), kWidth, kHeight, picture.View()->nLineBytes);
  const Setting settings[] = {
      {"lot",
       KAVRO_TRANSFORM_LOT,
       0x4700f910fd99c813u,
       {0xb89811ef578b1d3du, 0x42be0628b555da65u, 0x1cd08017e0a076a7u, 0x48d045227ab83db5u, 0x24b26ed65f1e3c1du}},
      {"dct",
       KAVRO_TRANSFORM_DCT,
       0x860a8a7eb1b294e9u,
       {0xfe35bd1a695c38e8u, 0xc8b31e1838097e68u, 0x8d5bcb7c52cad351u, 0x32705921093f630cu, 0xd74dce6b2b657b00u}},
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
