// The bench's full-HD picture through the lossless encoder and decoder, for
// each code: the decoded pixels must be the picture, into a 24-bit and a
// 32-bit destination, and the thumbnail must keep its recorded digest. The
// digests were taken from the decoder before its fast paths were written, so
// any change of a decoded byte shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../../bench/pxf_picture.h"
#include "../base/coder_test_support.h"
#include "codec/kavro_decoder.h"
#include "codec/pxf_encoder.h"
#include "frame_test_support.h"
#include "pxf_test_streams.h"

namespace {

using codec_test::DecodeBody;
using codec_test::LosslessHeader;
using codec_test::TestFrame;
using coder_test::MemoryDecoder;
using coder_test::MemoryEncoder;

constexpr int32_t kWidth = 1920, kHeight = 1080;

uint64_t Fingerprint(const TestFrame& frame) {
  uint64_t hash = 0xCBF29CE484222325u;
  for (int32_t y = 0; y < frame.Height(); ++y) {
    const uint8_t* row = frame.Row(y);
    for (size_t i = 0; i < frame.RowBytes(); ++i) hash = (hash ^ row[i]) * 0x100000001B3u;
  }
  return hash;
}

// One code per test, so that the three can run side by side.
class LosslessBenchPicture : public testing::TestWithParam<int32_t> {};

TEST_P(LosslessBenchPicture, GivesThePictureBackAndItsThumbnail) {
  const std::vector<uint8_t> picture = bench::MakePxfPicture(kWidth, kHeight);
  TestFrame source(kWidth, kHeight, 24);
  for (int32_t y = 0; y < kHeight; ++y)
    std::copy_n(picture.data() + static_cast<size_t>(y) * kWidth * 3, kWidth * 3, source.Row(y));
  // The generator itself: a changed picture would make the rest meaningless.
  constexpr uint64_t kPicture = 0x0FD07BCB49674E44u, kWide = 0x786C8C592C7E8DEAu, kThumbnail = 0x2961C3270AF00A9Eu;
  ASSERT_EQ(Fingerprint(source), kPicture);

  const int32_t code = GetParam();
  const PXF_IMAGE_INFO header = LosslessHeader(kWidth, kHeight, KRW_IMAGE_RGB, 24, code);
  KAVROEncoder encoder;
  ASSERT_EQ(encoder.Initialize(&header), 0) << code;
  MemoryEncoder output;
  ASSERT_EQ(encoder.EncodeImage(source.View(), &output, 0), 0) << code;
  const std::vector<uint8_t>& body = output.output;

  KAVRODecoder decoder;
  ASSERT_EQ(decoder.Initialize(&header), 0) << code;
  TestFrame decoded(kWidth, kHeight, 24);
  decoded.Fill(0x5A);
  ASSERT_EQ(DecodeBody(decoder, body, decoded.View(), 0), 0) << code;
  EXPECT_EQ(Fingerprint(decoded), kPicture) << code;

  // The same stream delivered in pieces of random sizes.
  decoded.Fill(0x5A);
  MemoryDecoder pieces(body, 41, 0x400);
  ASSERT_EQ(decoder.DecodeImage(decoded.View(), &pieces, 0), 0) << code;
  EXPECT_EQ(Fingerprint(decoded), kPicture) << code;

  // 32-bit pixels take the three channels and keep their fourth byte.
  TestFrame wide(kWidth, kHeight, 32);
  wide.Fill(0xA7);
  ASSERT_EQ(DecodeBody(decoder, body, wide.View(), 0), 0) << code;
  EXPECT_EQ(Fingerprint(wide), kWide) << code;

  TestFrame thumbnail(decoder.GetBlockColumns(), decoder.GetBlockRows(), 24);
  ASSERT_EQ(DecodeBody(decoder, body, thumbnail.View(), KAVRO_DECODE_THUMBNAIL), 0) << code;
  EXPECT_EQ(Fingerprint(thumbnail), kThumbnail) << code;
}

INSTANTIATE_TEST_SUITE_P(Codes, LosslessBenchPicture,
                         testing::Values(KAVRO_CODE_GAMMA, KAVRO_CODE_HUFFMAN, KAVRO_CODE_ARITHMETIC),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return info.param == KAVRO_CODE_GAMMA     ? std::string("Gamma")
                                  : info.param == KAVRO_CODE_HUFFMAN ? std::string("Huffman")
                                                                     : std::string("Arithmetic");
                         });

}  // namespace
