// The image encoder: set-up, parameters, lossless streams read back by a
// small reader written from the stream layout, lossy stream headers and
// quantisation tables, rate control.
#include "codec/pxf_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../base/coder_test_support.h"
#include "base/decode_context.h"
#include "encoder_test_support.h"
#include "kernels/image_buffer.h"

namespace {

using coder_test::Bytes;
using coder_test::MemoryDecoder;
using coder_test::MemoryEncoder;

using encoder_test::Image;
using encoder_test::LossyHeader;

// Smooth ramps with some noise, so that every transform and arrangement has
// something to win on, and the alpha byte differs from the colours.
Image MakeImage(uint32_t format, int32_t width, int32_t height, int32_t bits, uint32_t seed) {
  Image image(krwCreateImageBuffer(format, width, height, bits, 0));
  // A fixed seed and a plain modulo on mt19937 output give the same noise in every run and with
  // every standard library; a distribution class would not promise that.
  std::mt19937 random(seed);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image->ptrPixels + static_cast<ptrdiff_t>(y) * image->nLineBytes;
    // x counts bytes, not pixels, and stops at the pixel data, so padding up to nLineBytes keeps
    // what the buffer had. The extra 100 falls on the alpha byte only at 32 bits; at 24 bits byte
    // 3 is the first channel of pixel 1. Sums wrap modulo 256.
    for (int32_t x = 0; x < width * bits / 8; ++x)
      row[x] = static_cast<uint8_t>(3 * x + 5 * y + (random() % 7) + (x % 4 == 3 ? 100 : 0));
  }
  return image;
}

// Fields not set here stay zero. The version follows the code type because Initialize refuses
// Huffman and arithmetic coding under PXF_VERSION_1. Degree 3 means blocks of 8 x 8.
PXF_IMAGE_INFO LosslessHeader(uint32_t format, int32_t width, int32_t height, int32_t bits, int32_t code) {
  PXF_IMAGE_INFO header{};
  header.nVersion = code == KAVRO_CODE_GAMMA ? PXF_VERSION_1 : PXF_VERSION_ADAPTIVE;
  header.nTransformation = KAVRO_TRANSFORM_LOSSLESS;
  header.nCodeType = code;
  header.nFormat = format;
  header.nWidth = width;
  header.nHeight = height;
  header.nBitsPerPixel = static_cast<uint32_t>(bits);
  header.nBlockingDegree = 3;
  return header;
}

// A reader of gamma-coded lossless streams, written from the stream layout
// (not from the encoder): it restores the planar samples of every block and
// writes them back as pixels, and records the operation bytes.
struct GammaReadBack {
  // Stays false when the reader stops early, and pixels may then be missing or only partly filled,
  // so assert this before comparing anything.
  bool ok = false;
  // One byte per block, left to right and row by row. The low four bits are the colour transform;
  // the upper bits are filled in by the reader, since gamma streams do not carry them.
  std::vector<uint8_t> operations;
  std::vector<uint8_t> pixels;  // rows of width x bytes per pixel
};

// channels is the number of coded planes and can be less than the bytes per pixel, as for 32-bit
// colour without alpha (3 planes, 4 bytes). palette must come from the caller, because a one-plane
// stream holds no operation bits that would tell it from grey.
GammaReadBack ReadGammaStream(const Bytes& stream, const PXF_IMAGE_INFO& header, uint32_t channels, bool palette) {
  GammaReadBack result;
  MemoryDecoder decoder(stream, 7);
  uint32_t word = kavroReadBits(&decoder, 32);
  // The 32-bit frame word and one clear flag bit stand before the first block. Reading them here
  // leaves the decoder at the first operation.
  if (word != 0x01000000 || kavroReadBit(&decoder) != 0) return result;
  // s is the block side, a the samples in a plane, c the planes and n the samples in a block:
  // degree 3 with three channels gives 8, 64, 3 and 192.
  const uint32_t s = 1u << header.nBlockingDegree, a = s * s, c = channels, n = a * c;
  // A negative height counts rows the same way. Rows are returned in stream order, so a top-down
  // header yields them reversed against the image buffer.
  const uint32_t width = static_cast<uint32_t>(header.nWidth), height = static_cast<uint32_t>(std::abs(header.nHeight));
  const uint32_t bpp = header.nBitsPerPixel / 8;
  // Rounds up so that cut blocks count: 17 x 9 pixels in blocks of 8 give 3 columns and 2 rows.
  const uint32_t columns = (width + s - 1) / s, rows = (height + s - 1) / s;
  result.pixels.assign(static_cast<size_t>(width) * height * bpp, 0);
  // upper keeps the bottom line of each plane for every block column and lives across block rows;
  // left keeps the last sample of each line of the previous block. Both start at zero, so blocks
  // on the top and left edges are predicted from 0.
  std::vector<uint8_t> upper(columns * c * s, 0), left(c * s), coded(n), block(n);
  for (uint32_t row = 0; row < rows; ++row) {
    // The first block of a row has no left neighbour, so its prediction restarts at 0. upper must
    // not be cleared here, as it holds the block row above.
    std::fill(left.begin(), left.end(), 0);
    for (uint32_t column = 0; column < columns; ++column) {
      // 0xC0 asks for both horizontal and vertical differences; palette indexes are coded without
      // either.
      uint32_t operation = palette ? 0 : 0xC0;
      if (c >= 3) operation = kavroReadBits(&decoder, 4) + 0xC0;
      result.operations.push_back(static_cast<uint8_t>(operation));
      // With three or more planes the operation bits precede the block's gamma codes, so the
      // decoder is prepared only after they are read.
      decoder.PrepareGammaCode();
      if (decoder.DecodeSymbols(coded.data(), n) != n) return result;
      // Bits 4 and 5 name the arrangement: 1 swaps rows and columns in a plane, 2 interleaves the
      // planes, 3 does both. With s = 8 and three planes, k = 1 lands at 8 under order 1, and k =
      // 4 at 65 under order 2.
      const uint32_t order = (operation >> 4) & 3;
      for (uint32_t k = 0; k < n; ++k) {
        uint32_t at;
        if (order == 0) at = k;
        else if (order == 1) at = (k / a) * a + ((k % a) % s) * s + (k % a) / s;
        else if (order == 2) at = (k % c) * a + k / c;
        else at = (k % c) * a + ((k / c) % s) * s + (k / c) / s;
        block[at] = coded[k];
      }
      // base is the one-based plane that was subtracted, and bits 0 and 1 say from which of the
      // other two. 7 adds plane 0 to planes 1 and 2; 9 adds plane 1 to plane 0 only. This is
      // undone before the differences because left and upper hold restored planes, and the next
      // block may use another transform.
      const uint32_t t = operation & 15, base = t >> 2;
      if (c >= 3 && base != 0) {
        uint32_t others[2], m = 0;
        for (uint32_t k = 0; k < 3; ++k)
          if (k != base - 1) others[m++] = k;
        // The base plane itself is not changed, so the two additions do not affect each other.
        // They wrap modulo 256, which exactly reverses a byte subtraction.
        for (uint32_t bit = 0; bit < 2; ++bit)
          if (t & (1u << bit))
            for (uint32_t i = 0; i < a; ++i) block[others[bit] * a + i] += block[(base - 1) * a + i];
      }
      // Planes lie one after another, so a single loop over c * s lines covers them all.
      for (uint32_t line = 0; line < c * s; ++line) {
        uint8_t* p = block.data() + line * s;
        if (operation & 0x40) {
          p[0] += left[line];
          // A running sum across the line: with left at 10, the differences 1, 2, 3 become 11, 13,
          // 16.
          for (uint32_t x = 1; x < s; ++x) p[x] += p[x - 1];
        }
        // Saved before the vertical sums below, so left carries samples that are still vertical
        // differences. Saving it afterwards would feed finished samples into the next block's
        // horizontal sum.
        left[line] = p[s - 1];
      }
      if (operation & 0x80)
        for (uint32_t k = 0; k < c; ++k) {
          uint8_t* plane = block.data() + k * a;
          uint8_t* above = upper.data() + (column * c + k) * s;
          for (uint32_t x = 0; x < s; ++x) plane[x] += above[x];
          // Goes from top to bottom, since each line adds the one just restored; the first line
          // has already taken the bottom line of the block above.
          for (uint32_t r = 1; r < s; ++r)
            for (uint32_t x = 0; x < s; ++x) plane[r * s + x] += plane[(r - 1) * s + x];
          // The finished bottom line replaces the old one only after that was used, ready for the
          // same column in the next block row.
          std::memcpy(above, plane + (s - 1) * s, s);
        }
      // Samples beyond the right or lower edge are decoded and take part in prediction but are not
      // written. At width 17 the third block column supplies one pixel per row.
      for (uint32_t y = 0; y < s && row * s + y < height; ++y)
        for (uint32_t x = 0; x < s && column * s + x < width; ++x) {
          uint8_t* pixel = result.pixels.data() + ((row * s + y) * width + column * s + x) * bpp;
          const uint32_t at = y * s + x;
          if (bpp == 2) {
            // Plane 0 goes into the lowest five bits and bit 15 stays clear. Samples 3, 5 and 1
            // give 3 + 160 + 1024 = 0x04A3, stored as A3 04.
            uint32_t value = (block[at] & 0x1F) | (block[a + at] & 0x1F) << 5 | (block[2 * a + at] & 0x1F) << 10;
            pixel[0] = static_cast<uint8_t>(value);
            pixel[1] = static_cast<uint8_t>(value >> 8);
          } else {
            // With three planes in a 32-bit pixel the fourth byte keeps the zero from assign,
            // matching what StoredPixels puts there.
            for (uint32_t k = 0; k < std::min(bpp, c); ++k) pixel[k] = block[k * a + at];
          }
        }
    }
  }
  result.ok = true;
  return result;
}

// The image's pixels as the reader lays them out (rows of width x bytes),
// keeping only what the format stores.
std::vector<uint8_t> StoredPixels(const KRW_IMAGE_INFO& image, uint32_t channels) {
  const uint32_t bpp = static_cast<uint32_t>(image.nBitsPerPixel) / 8;
  std::vector<uint8_t> pixels(static_cast<size_t>(image.nWidth) * image.nHeight * bpp);
  for (int32_t y = 0; y < image.nHeight; ++y)
    for (int32_t x = 0; x < image.nWidth; ++x)
      for (uint32_t k = 0; k < bpp; ++k) {
        // The source is stepped by nLineBytes but the result is packed, so row padding cannot take
        // part in the comparison.
        uint8_t value = image.ptrPixels[static_cast<ptrdiff_t>(y) * image.nLineBytes + x * bpp + k];
        if (bpp == 2 && k == 1) value &= 0x7F;  // bit 15 is not stored
        if (bpp == 4 && k == 3 && channels == 3) value = 0;
        pixels[(static_cast<size_t>(y) * image.nWidth + x) * bpp + k] = value;
      }
  return pixels;
}

TEST(KAVROEncoderTest, InitializeTakesOnlyWhatTheStreamsCanCarry) {
  struct Case {
    const char* name;
    PXF_IMAGE_INFO header;
    int32_t expected;
    uint32_t channels;
  };
  // Takes the header by value, so each row changes its own copy and the two base headers stay as
  // they are.
  auto with = [](PXF_IMAGE_INFO header, auto change) {
    change(header);
    return header;
  };
  const PXF_IMAGE_INFO lossless = LosslessHeader(KRW_IMAGE_RGB, 16, 16, 24, KAVRO_CODE_GAMMA);
  const PXF_IMAGE_INFO lossy = LossyHeader(KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_411, 16, 16, 24);
  // Each refused row differs in one field from a header that is accepted, so a failure points to a
  // single rule. Refused headers must also report 0 channels, and a palette image counts as one
  // channel despite its RGB flag.
  const Case cases[] = {
      {"lossless gamma", lossless, 0, 3},
      {"lossless alpha", with(lossless, [](auto& h) { h.nFormat = KRW_IMAGE_ALPHA | KRW_IMAGE_RGB; h.nBitsPerPixel = 32; }), 0, 4},
      {"lossless grey", with(lossless, [](auto& h) { h.nFormat = KRW_IMAGE_GREY; h.nBitsPerPixel = 8; }), 0, 1},
      {"lossless palette", with(lossless, [](auto& h) { h.nFormat = KRW_IMAGE_PALETTE | KRW_IMAGE_RGB; h.nBitsPerPixel = 8; }), 0, 1},
      {"Huffman with the adaptive version", LosslessHeader(KRW_IMAGE_RGB, 16, 16, 24, KAVRO_CODE_HUFFMAN), 0, 3},
      {"arithmetic with the adaptive version", LosslessHeader(KRW_IMAGE_RGB, 16, 16, 24, KAVRO_CODE_ARITHMETIC), 0, 3},
      {"Huffman without the operation tree", with(LosslessHeader(KRW_IMAGE_RGB, 16, 16, 24, KAVRO_CODE_HUFFMAN), [](auto& h) { h.nVersion = PXF_VERSION_1; }), 1, 0},
      {"arithmetic without the operation model", with(LosslessHeader(KRW_IMAGE_RGB, 16, 16, 24, KAVRO_CODE_ARITHMETIC), [](auto& h) { h.nVersion = PXF_VERSION_1; }), 1, 0},
      {"unknown code type", with(lossless, [](auto& h) { h.nCodeType = -2; }), 1, 0},
      {"blocking degree 0", with(lossless, [](auto& h) { h.nBlockingDegree = 0; }), 1, 0},
      {"unknown colour kind", with(lossless, [](auto& h) { h.nFormat = 3; }), 1, 0},
      {"width 0", with(lossless, [](auto& h) { h.nWidth = 0; }), 1, 0},
      {"height of the most negative value", with(lossless, [](auto& h) { h.nHeight = INT32_MIN; }), 1, 0},
      {"width beyond the limit", with(lossless, [](auto& h) { h.nWidth = 40000; }), 1, 0},
      {"negative height (top-down rows)", with(lossless, [](auto& h) { h.nHeight = -16; }), 0, 3},
      {"lossy DCT", lossy, 0, 3},
      {"lossy LOT 4:4:4", with(lossy, [](auto& h) { h.nTransformation = KAVRO_TRANSFORM_LOT; h.nSampling = KAVRO_SAMPLING_444; }), 0, 3},
      {"lossy Huffman code type", with(lossy, [](auto& h) { h.nCodeType = KAVRO_CODE_HUFFMAN; }), 1, 0},
      {"lossy blocking degree 4", with(lossy, [](auto& h) { h.nBlockingDegree = 4; }), 1, 0},
      {"lossy unknown sampling", with(lossy, [](auto& h) { h.nSampling = 0x00040202; }), 1, 0},
      {"unknown transformation", with(lossy, [](auto& h) { h.nTransformation = 2; }), 1, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh encoder per row, so a channel count left from an earlier success cannot hide a
    // failure.
    KAVROEncoder encoder;
    EXPECT_EQ(encoder.Initialize(&test.header), test.expected);
    EXPECT_EQ(encoder.GetChannels(), test.channels);
  }
}

TEST(KAVROEncoderTest, EncodeRefusesImagesThatDoNotMatchTheHeader) {
  KAVROEncoder encoder;
  const PXF_IMAGE_INFO header = LosslessHeader(KRW_IMAGE_RGB, 16, 16, 24, KAVRO_CODE_GAMMA);
  ASSERT_EQ(encoder.Initialize(&header), 0);
  // Too narrow, too low, then the wrong pixel depth. Only the first entry names std::tuple; the
  // list's element type is deduced from it, which lets the others be bare braces.
  for (auto [width, height, bits] : {std::tuple{8, 16, 24}, {16, 8, 24}, {16, 16, 32}}) {
    Image small = MakeImage(KRW_IMAGE_RGB, width, height, bits, 1);
    MemoryEncoder context;
    EXPECT_EQ(encoder.EncodeImage(small.get(), &context, 0), 1) << width << "x" << height << "x" << bits;
  }
  // Without a successful Initialize even an image of fitting size has to be refused.
  KAVROEncoder uninitialised;
  Image image = MakeImage(KRW_IMAGE_RGB, 16, 16, 24, 1);
  MemoryEncoder context;
  EXPECT_EQ(uninitialised.EncodeImage(image.get(), &context, 0), 1);
}

TEST(KAVROEncoderTest, GammaStreamsReadBackToIdenticalPixels) {
  struct Case {
    const char* name;
    uint32_t format;
    int32_t width, height, bits;
    uint32_t degree, flags;
    bool palette;
  };
  const Case cases[] = {
      {"24-bit colour, cut blocks", KRW_IMAGE_RGB, 17, 9, 24, 3, 0, false},
      {"32-bit with alpha", KRW_IMAGE_ALPHA | KRW_IMAGE_RGB, 20, 12, 32, 3, 0, false},
      {"32-bit without alpha", KRW_IMAGE_RGB, 13, 8, 32, 3, 0, false},
      {"16-bit colour", KRW_IMAGE_RGB, 11, 10, 16, 3, 0, false},
      {"8-bit grey", KRW_IMAGE_GREY, 19, 7, 8, 3, 0, false},
      {"8-bit palette", KRW_IMAGE_PALETTE | KRW_IMAGE_RGB, 9, 9, 8, 3, 0, true},
      {"blocks of 2", KRW_IMAGE_RGB, 7, 5, 24, 1, 0, false},
      {"blocks of 16", KRW_IMAGE_RGB, 33, 17, 24, 4, 0, false},
      {"quick transforms", KRW_IMAGE_RGB, 24, 16, 24, 3, 0x10, false},
      {"no search", KRW_IMAGE_RGB, 24, 16, 24, 3, 0x30, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    PXF_IMAGE_INFO header = LosslessHeader(test.format, test.width, test.height, test.bits, KAVRO_CODE_GAMMA);
    // Must be set before Initialize, and the reader gets the same header, so both sides use the
    // same block size.
    header.nBlockingDegree = test.degree;
    KAVROEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&header), 0);
    Image image = MakeImage(test.format, test.width, test.height, test.bits, 11);
    MemoryEncoder context;
    ASSERT_EQ(encoder.EncodeImage(image.get(), &context, test.flags), 0);
    // The plane count comes from the encoder: 32-bit colour is read as four planes with alpha and
    // three without.
    GammaReadBack back = ReadGammaStream(context.output, header, encoder.GetChannels(), test.palette);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.pixels, StoredPixels(*image, encoder.GetChannels()));
    for (uint8_t operation : back.operations) EXPECT_EQ(operation & 0xF0, test.palette ? 0x00 : 0xC0);
  }
}

TEST(KAVROEncoderTest, TopDownHeaderCodesTheLastRowFirst) {
  PXF_IMAGE_INFO header = LosslessHeader(KRW_IMAGE_RGB, 8, 5, 24, KAVRO_CODE_GAMMA);
  // Only the header is top-down; the image below is created with height 5, so its buffer rows keep
  // their normal order.
  header.nHeight = -5;
  KAVROEncoder encoder;
  ASSERT_EQ(encoder.Initialize(&header), 0);
  Image image = MakeImage(KRW_IMAGE_RGB, 8, 5, 24, 3);
  MemoryEncoder context;
  ASSERT_EQ(encoder.EncodeImage(image.get(), &context, 0), 0);
  GammaReadBack back = ReadGammaStream(context.output, header, 3, false);
  ASSERT_TRUE(back.ok);
  std::vector<uint8_t> stored = StoredPixels(*image, 3);
  // A row is 24 bytes, 8 pixels of 3. Row 0 read from the stream must be buffer row 4, row 1
  // buffer row 3, and so on.
  for (int y = 0; y < 5; ++y)
    EXPECT_TRUE(std::equal(back.pixels.begin() + y * 24, back.pixels.begin() + y * 24 + 24, stored.begin() + (4 - y) * 24))
        << "row " << y;
}

TEST(KAVROEncoderTest, OperationChoiceFollowsTheCandidateOrder) {
  // Equal colour planes: transform 7 is the first to zero two planes, 11 and
  // 15 only tie with it (the differenced plane starts and ends non-zero, so
  // where the zero planes lie does not change the code length).
  Image grey_in_colour = MakeImage(KRW_IMAGE_RGB, 8, 8, 24, 5);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t* pixel = grey_in_colour->ptrPixels + y * grey_in_colour->nLineBytes + 3 * x;
      // Overwrites all the generated pixels. The x * x term keeps horizontal differences from
      // being constant, and the largest value, 84 at (7,7), fits a byte without wrapping.
      pixel[0] = pixel[1] = pixel[2] = static_cast<uint8_t>(10 + x * x + 3 * y + (x * y) % 5);
    }
  // Only the green plane varies: every transform that subtracts it changes
  // a zero plane, so the untransformed block stays.
  Image green_only = MakeImage(KRW_IMAGE_RGB, 8, 8, 24, 5);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t* pixel = green_only->ptrPixels + y * green_only->nLineBytes + 3 * x;
      pixel[0] = pixel[2] = 0;
      pixel[1] = static_cast<uint8_t>(x * x + 3 * y + (x * y) % 5);
    }
  struct Case {
    const char* name;
    const KRW_IMAGE_INFO* image;
    uint32_t flags;
    uint32_t transform;
  };
  // The same picture gives 7 with flags 0 and 0x10 but 0 with 0x30, so it is the flags that switch
  // the search off and not the content.
  const Case cases[] = {
      {"equal planes", grey_in_colour.get(), 0, 7},
      {"equal planes, quick", grey_in_colour.get(), 0x10, 7},
      {"equal planes, no search", grey_in_colour.get(), 0x30, 0},
      {"one plane", green_only.get(), 0, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const PXF_IMAGE_INFO header = LosslessHeader(KRW_IMAGE_RGB, 8, 8, 24, KAVRO_CODE_GAMMA);
    KAVROEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&header), 0);
    MemoryEncoder context;
    ASSERT_EQ(encoder.EncodeImage(test.image, &context, test.flags), 0);
    GammaReadBack back = ReadGammaStream(context.output, header, 3, false);
    ASSERT_TRUE(back.ok);
    // An 8 x 8 image at degree 3 is exactly one block, hence one operation byte.
    ASSERT_EQ(back.operations.size(), 1u);
    EXPECT_EQ(back.operations[0] & 15, test.transform);
  }
}

TEST(KAVROEncoderTest, AdaptiveCodesStartWithTheirFrameHeader) {
  for (auto [code, first] : {std::pair{KAVRO_CODE_HUFFMAN, 0x08}, {KAVRO_CODE_ARITHMETIC, 0x10}}) {
    SCOPED_TRACE(code);
    const PXF_IMAGE_INFO header = LosslessHeader(KRW_IMAGE_RGB, 17, 9, 24, code);
    KAVROEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&header), 0);
    Image image = MakeImage(KRW_IMAGE_RGB, 17, 9, 24, 2);
    MemoryEncoder context;
    ASSERT_EQ(encoder.EncodeImage(image.get(), &context, 0), 0);
    // Guards the indexing below: four header bytes plus the byte whose top bit is checked.
    ASSERT_GE(context.output.size(), 5u);
    // Only the first byte depends on the code type; the other three are the same for both.
    EXPECT_EQ(context.output[0], first);
    EXPECT_EQ(context.output[1], 0);
    EXPECT_EQ(context.output[2], 0);
    EXPECT_EQ(context.output[3], 8);
    EXPECT_EQ(context.output[4] & 0x80, 0) << "the bit after the frame header";
  }
}

TEST(KAVROEncoderTest, WriteFailuresAndAbortsAreReported) {
  const PXF_IMAGE_INFO header = LosslessHeader(KRW_IMAGE_RGB, 64, 64, 24, KAVRO_CODE_GAMMA);
  Image image = MakeImage(KRW_IMAGE_RGB, 64, 64, 24, 9);
  KAVROEncoder encoder;
  ASSERT_EQ(encoder.Initialize(&header), 0);
  MemoryEncoder refusing(64);
  refusing.refuse_after = 100;
  // Any non-zero result will do; the test does not fix which error a refused write gives.
  EXPECT_NE(encoder.EncodeImage(image.get(), &refusing, 0), 0);

  struct Aborting : KAVROEncoder {
    // Called once per encoded block. A non-zero return stops the encoding and comes back unchanged
    // from EncodeImage, as the 7 checked below shows.
    int32_t OnEncodedBlock(int32_t row, int32_t column) override {
      ++calls;
      return row == 1 && column == 2 ? 7 : 0;
    }
    int calls = 0;
  } aborting;
  ASSERT_EQ(aborting.Initialize(&header), 0);
  MemoryEncoder context;
  EXPECT_EQ(aborting.EncodeImage(image.get(), &context, 0), 7);
  // 64 pixels make 8 blocks per row: all 8 of row 0, then columns 0 to 2 of row 1. A larger count
  // would mean that blocks were still encoded after the abort.
  EXPECT_EQ(aborting.calls, 8 + 3);
}

TEST(KAVROEncoderTest, ParametersAndPresets) {
  KAVROEncoder::Parameters defaults;
  EXPECT_EQ(defaults.nSmoothing, 0);
  EXPECT_FLOAT_EQ(defaults.rLumaLow, 0.5f);
  EXPECT_FLOAT_EQ(defaults.rChromaLow, 0.3f);
  EXPECT_FLOAT_EQ(defaults.rLumaMiddle, 0.25f);
  EXPECT_FLOAT_EQ(defaults.rChromaHigh, 0.2f);
  EXPECT_EQ(defaults.nLumaCoefficients, 64);
  EXPECT_EQ(defaults.nDifferenceLimit, 288);
  EXPECT_FLOAT_EQ(defaults.rBidirectionalFactor, 0.9f);
  EXPECT_EQ(defaults.nUpperSize, 0);
  EXPECT_EQ(defaults.nLowerSize, 0);

  // Row 5 exercises every column: the LOT, sizes, classes and counts.
  KAVROEncoder::Parameters preset;
  PXF_IMAGE_INFO header{};
  // One call fills both the encoder parameters and the coding fields of the header, so the two are
  // checked together.
  ASSERT_EQ(preset.SetPreset(5, &header), 0);
  EXPECT_EQ(header.nVersion, 0x00020300u);
  EXPECT_EQ(header.nTransformation, KAVRO_TRANSFORM_LOT);
  EXPECT_EQ(header.nCodeType, KAVRO_CODE_GAMMA);
  EXPECT_EQ(header.nSampling, KAVRO_SAMPLING_411);
  EXPECT_EQ(header.nBlockingDegree, 3u);
  EXPECT_EQ(preset.nSmoothing, 3);
  EXPECT_FLOAT_EQ(preset.rLumaLow, 0.12f);
  EXPECT_FLOAT_EQ(preset.rLumaMiddle, 0.02f);
  EXPECT_FLOAT_EQ(preset.rLumaHigh, 0.01f);
  EXPECT_FLOAT_EQ(preset.rChromaLow, 0.09f);
  EXPECT_FLOAT_EQ(preset.rDifferenceFactor, 0.9f);
  EXPECT_FLOAT_EQ(preset.rBidirectionalFactor, 0.6f);
  EXPECT_EQ(preset.nUpperSize, 4000);
  EXPECT_EQ(preset.nLowerSize, 3000);
  EXPECT_EQ(preset.nLumaScaleClass, 1);
  EXPECT_EQ(preset.nChromaCoefficients, 28);
  EXPECT_EQ(preset.nDifferenceLimit, 384);
  // Applied to the objects that already hold preset 5, so it must overwrite the sampling and the
  // transformation, not merely fill empty fields.
  ASSERT_EQ(preset.SetPreset(0, &header), 0);
  EXPECT_EQ(header.nSampling, KAVRO_SAMPLING_444);
  EXPECT_EQ(header.nTransformation, KAVRO_TRANSFORM_DCT);
  EXPECT_EQ(preset.SetPreset(7, &header), 1);
  EXPECT_EQ(preset.SetPreset(-1, &header), 1);
}

TEST(KAVROEncoderTest, LossyFrameHeaderAndQuantisationTables) {
  struct Case {
    const char* name;
    uint32_t transformation;
    int32_t smoothing;
    uint8_t flags_byte, transform_byte;
  };
  // Smoothing is a set of bits: bit 0 gives flag 0x04 and bit 1 gives 0x08. With both set only
  // 0x04 may appear, not 0x0C.
  const Case cases[] = {
      {"DCT", KAVRO_TRANSFORM_DCT, 0, 0x00, 0x01},
      {"LOT", KAVRO_TRANSFORM_LOT, 0, 0x00, 0x00},
      {"smoothed copy", KAVRO_TRANSFORM_DCT, 1, 0x04, 0x01},
      {"smoothed intra", KAVRO_TRANSFORM_DCT, 2, 0x08, 0x01},
      {"bit 0 wins", KAVRO_TRANSFORM_DCT, 3, 0x04, 0x01},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const PXF_IMAGE_INFO header = LossyHeader(test.transformation, KAVRO_SAMPLING_411, 40, 24, 24);
    KAVROEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&header), 0);
    KAVROEncoder::Parameters parameters;
    parameters.nSmoothing = test.smoothing;
    // Set after Initialize and before EncodeImage, the order used throughout these tests.
    encoder.SetParameters(&parameters);
    Image image = MakeImage(KRW_IMAGE_RGB, 40, 24, 24, 4);
    MemoryEncoder context;
    ASSERT_EQ(encoder.EncodeImage(image.get(), &context, 0), 0);
    ASSERT_GE(context.output.size(), 5u);
    EXPECT_EQ(context.output[0], 0x28);
    EXPECT_EQ(context.output[1], test.flags_byte);
    EXPECT_EQ(context.output[2], test.transform_byte);
    EXPECT_EQ(context.output[3], 8);
    EXPECT_EQ(context.output[4] & 0x80, 0);
    // Width 40 fills 3 macroblocks of 16 pixels, the last one partly; the LOT is expected to take
    // one more per row.
    EXPECT_EQ(encoder.GetMacroblocksPerRow(), test.transformation == KAVRO_TRANSFORM_LOT ? 4u : 3u);
    EXPECT_EQ(encoder.GetQuantisationPasses(), 1u) << "no rate control with both bounds 0";
  }

  // Default levels, steps worked out from the table formula: position
  // (row, column) (0,0) q = 0.5; (0,1) 0.5 - 0.25 (1/6)^0.7 = 0.4287; (1,1)
  // (0.5 - 0.25 (2/6)^0.7) / 2 = 0.1921; (7,7) 0.25 / 2; colour (0,0) 0.3.
  const PXF_IMAGE_INFO header = LossyHeader(KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_444, 16, 16, 24);
  KAVROEncoder encoder;
  ASSERT_EQ(encoder.Initialize(&header), 0);
  Image image = MakeImage(KRW_IMAGE_RGB, 16, 16, 24, 4);
  MemoryEncoder context;
  // The tables are read after encoding. Default parameters leave both size bounds at 0, so there
  // is one pass and the steps are those of the formula, not altered by rate control.
  ASSERT_EQ(encoder.EncodeImage(image.get(), &context, 0), 0);
  const uint8_t* luma = encoder.GetQuantisationTable(0);
  const uint8_t* chroma = encoder.GetQuantisationTable(1);
  // A table byte is the step minus one, and the step is 1 / q rounded: q = 0.5 gives step 2 and
  // byte 1, q = 0.1921 gives 5.21, step 5 and byte 4.
  EXPECT_EQ(luma[0], 1);   // step 2
  EXPECT_EQ(luma[1], 1);   // zigzag 1 = (0,1): step round(2.33) = 2
  EXPECT_EQ(luma[4], 4);   // zigzag 4 = (1,1): step round(5.21) = 5
  EXPECT_EQ(luma[63], 7);  // (7,7): step 8
  EXPECT_EQ(chroma[0], 2); // step round(3.33) = 3
}

TEST(KAVROEncoderTest, RateControlRunsASecondPassOutsideTheBounds) {
  struct Case {
    const char* name;
    int32_t upper, lower;
    uint32_t passes;
  };
  // Rate control needs lower < upper. The last row would miss its bound of 10 bytes just as the
  // first misses 20, yet it must stay at one pass because the bounds are equal.
  const Case cases[] = {
      {"far too large", 20, 10, 2},
      {"far too small", 2000000, 1000000, 2},
      {"within", 2000000, 1, 1},
      {"lower not below upper", 10, 10, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const PXF_IMAGE_INFO header = LossyHeader(KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_411, 48, 32, 24);
    KAVROEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&header), 0);
    KAVROEncoder::Parameters parameters;
    parameters.nUpperSize = test.upper;
    parameters.nLowerSize = test.lower;
    encoder.SetParameters(&parameters);
    Image image = MakeImage(KRW_IMAGE_RGB, 48, 32, 24, 6);
    MemoryEncoder context;
    ASSERT_EQ(encoder.EncodeImage(image.get(), &context, 0), 0);
    EXPECT_EQ(encoder.GetQuantisationPasses(), test.passes);
  }
  // A smaller upper bound gives a smaller stream.
  size_t sizes[2];
  for (int i = 0; i < 2; ++i) {
    const PXF_IMAGE_INFO header = LossyHeader(KAVRO_TRANSFORM_DCT, KAVRO_SAMPLING_411, 48, 32, 24);
    KAVROEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&header), 0);
    KAVROEncoder::Parameters parameters;
    parameters.nUpperSize = i == 0 ? 100000 : 50;
    // Keeps lower below upper in both runs, so rate control is active in each and only the upper
    // bound differs.
    parameters.nLowerSize = 1;
    encoder.SetParameters(&parameters);
    // Same size and seed each time, so the two streams come from identical pixels.
    Image image = MakeImage(KRW_IMAGE_RGB, 48, 32, 24, 6);
    MemoryEncoder context;
    ASSERT_EQ(encoder.EncodeImage(image.get(), &context, 0), 0);
    sizes[i] = context.output.size();
  }
  // Only the ordering is checked; the second stream is not required to fit into 50 bytes.
  EXPECT_LT(sizes[1], sizes[0]);
}

}  // namespace
