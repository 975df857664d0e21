/*
 * Checks the parsing of fixed byte layouts into header structures, and the channel count derived
 * from an image's format and depth. Hand-written little-endian bytes go through the readers, and
 * each decoded field is compared with a known value. The image header is also written back and
 * compared byte for byte, so reader and writer are held to one layout. The tests share only the
 * constant image body, so they can run in any order.
 */
#include "codec/pxf_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kernels/image_buffer.h"

namespace {

// An "ImageInf" body as a writer stores it: a lossy 4:1:1 image 640 wide,
// 480 high stored top-down, with both encoder statistics above 32 bits.
constexpr uint8_t kLossyInfo[PXF_IMAGE_INFO_SIZE] = {
    0x00, 0x01, 0x02, 0x00,  // version 0x00020100
    0x01, 0x00, 0x00, 0x00,  // DCT
    0xFF, 0xFF, 0xFF, 0xFF,  // code type -1
    0x01, 0x00, 0x00, 0x04,  // colour with alpha
    0x80, 0x02, 0x00, 0x00,  // width 640
    0x20, 0xFE, 0xFF, 0xFF,  // height -480
    0x20, 0x00, 0x00, 0x00,  // 32 bits
    0x78, 0x56, 0x34, 0x12,  // clipped pixel
    0x01, 0x01, 0x04, 0x00,  // 4:1:1
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // quantised bits
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,  // allotted bits
    0x03, 0x00, 0x00, 0x00,  // blocking degree 3
    0x00, 0x00, 0x00, 0x00,  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

TEST(PXFImageInfo, ReadsEveryFieldAtItsOffsetAndWritesTheSameBytes) {
  PXF_IMAGE_INFO info;
  kavroReadImageInfo(&info, kLossyInfo);
  EXPECT_EQ(info.nVersion, PXF_VERSION_1);
  EXPECT_EQ(info.nTransformation, KAVRO_TRANSFORM_DCT);
  EXPECT_EQ(info.nCodeType, KAVRO_CODE_GAMMA);
  EXPECT_EQ(info.nFormat, KRW_IMAGE_RGB | KRW_IMAGE_ALPHA);
  EXPECT_EQ(info.nWidth, 640);
  // The sign has to survive the read: the stored bytes form 0xFFFFFE20, which is -480 as a signed
  // 32-bit value.
  EXPECT_EQ(info.nHeight, -480);
  EXPECT_EQ(info.nBitsPerPixel, 32u);
  EXPECT_EQ(info.nClippedPixel, 0x12345678u);
  EXPECT_EQ(info.nSampling, KAVRO_SAMPLING_411);
  // Eight distinct bytes expose a swapped or truncated half, which a small count would hide.
  EXPECT_EQ(info.nQuantisedBits, 0x0807060504030201u);
  EXPECT_EQ(info.nAllottedBits, 0x1817161514131211u);
  EXPECT_EQ(info.nBlockingDegree, 3u);
  EXPECT_EQ(info.nLappedBlock, 0u);

  uint8_t written[PXF_IMAGE_INFO_SIZE];
  // The nonzero fill makes any byte the writer skips show up as a mismatch, including those whose
  // expected value is zero.
  std::memset(written, 0xCC, sizeof written);
  kavroWriteImageInfo(written, info);
  EXPECT_EQ(0, std::memcmp(written, kLossyInfo, sizeof written));
}

TEST(PXFSoundHeaders, ReadTheFieldsTheCodecUses) {
  // Zeroing the whole body lets the lines below set only the nonzero low bytes of each field.
  uint8_t soundInfo[PXF_SOUND_INFO_SIZE] = {};
  soundInfo[12] = 2;                                     // channels
  // Low byte first: 0xAC44 is 44100.
  soundInfo[16] = 0x44, soundInfo[17] = 0xAC;            // 44100 Hz
  soundInfo[28] = 0xFF;                                  // total samples: not read
  soundInfo[36] = 16;                                    // bits per sample
  PXF_SOUND_FORMAT format;
  kavroReadSoundFormat(&format, soundInfo);
  EXPECT_EQ(format.nChannels, 2u);
  EXPECT_EQ(format.nFrequency, 44100u);
  EXPECT_EQ(format.nBitsPerSample, 16u);

  const uint8_t block[PXF_SOUND_BLOCK_HEADER_SIZE] = {1, 1, 0, 0, 0x00, 0x10, 0x01, 0x00};
  PXF_SOUND_BLOCK_HEADER header;
  kavroReadSoundBlockHeader(&header, block);
  EXPECT_EQ(header.nKind, PXF_SOUND_BLOCK_KIND);
  EXPECT_EQ(header.nFlags & PXF_SOUND_SEEK_POINT, PXF_SOUND_SEEK_POINT);
  // The last four bytes, 00 10 01 00, read as 0x00011000, so a 16-bit read would give 0x1000 and
  // fail.
  EXPECT_EQ(header.nSamples, 0x11000u);
}

TEST(PXFImageInfo, ChannelsFollowFormatAndDepth) {
  struct Case {
    uint32_t format, bits, channels;
  };
  // Depth alone does not decide the count: 32 bits gives 3, 4, 1 or 0 depending on the format
  // flags, and colour at 4 bits gives 1 even without the palette flag.
  const Case cases[] = {
      {KRW_IMAGE_RGB, 24, 3},
      {KRW_IMAGE_RGB, 32, 3},
      {KRW_IMAGE_RGB | KRW_IMAGE_ALPHA, 32, 4},
      {KRW_IMAGE_RGB | KRW_IMAGE_ALPHA, 16, 4},
      {KRW_IMAGE_RGB | KRW_IMAGE_PALETTE, 8, 1},
      {KRW_IMAGE_RGB, 4, 1},
      {KRW_IMAGE_GREY, 8, 1},
      {KRW_IMAGE_GREY | KRW_IMAGE_ALPHA, 32, 1},
      {KRW_IMAGE_YCBCR, 24, 0},
      {0, 32, 0},
  };
  for (const Case& c : cases) {
    // The stream stays in hex once switched, so it is set back to decimal before the depth is
    // printed.
    EXPECT_EQ(kavroGetImageChannels(c.format, c.bits), c.channels) << std::hex << c.format << " " << std::dec << c.bits;
  }
}

}  // namespace
