/*
 * Checks pixel conversion kernels against expected values worked out by hand or by a second
 * formula: tone tables, format and colour space conversion, mask combination, alpha splitting,
 * scaling by two, blending and rectangle duplication. A typical test builds small images, runs one
 * kernel, requires status 0 and then compares single pixels, while refused input is expected to
 * give a nonzero status or a null image. Several tests reuse an image that an earlier call filled,
 * so their statements depend on order. Where a kernel has a portable and an SSE route, both run on
 * the same random pixels and must agree byte for byte.
 */
#include "kernels/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "test_images.h"

namespace {

using namespace kernels_test;

TEST(ToneTable, BrightnessContrastAndOffset) {
  uint8_t table[256];
  // Brightness against the closed forms: towards white for level > 0,
  // towards black for level < 0.
  for (int32_t level = -256; level <= 256; ++level) {
    // Level 0 falls into the second branch of the formula below, i × 256 / 256, so it must give
    // the identity table.
    ASSERT_EQ(krwMakeToneTable(table, level, KRW_TONE_BRIGHTNESS), 0);
    for (int32_t i = 0; i < 256; ++i) {
      // Two traces: level 256 gives (255 × 256 + 0) / 256 = 255 for every entry, and level -128
      // gives entry 200 as 200 × 128 / 256 = 100. The division truncates, and the kernel has to
      // match that exactly.
      int32_t expected = level > 0 ? ((level - 1) * 256 + i * (256 - level)) / 256 : i * (256 + level) / 256;
      ASSERT_EQ(table[i], expected) << "level " << level << " entry " << i;
    }
  }
  krwMakeToneTable(table, 256, KRW_TONE_BRIGHTNESS);
  EXPECT_TRUE(std::all_of(table, table + 256, [](uint8_t v) { return v == 255; }));
  krwMakeToneTable(table, 100, KRW_TONE_BRIGHTNESS);
  // (99 × 256 + 255 × 156) / 256 = 65124 / 256 = 254.4, which truncates to 254. A positive level
  // below 256 can therefore darken pure white by a step.
  EXPECT_EQ(table[255], 254);  // kept as the level formula gives it
  krwMakeToneTable(table, 999, KRW_TONE_BRIGHTNESS);  // clamped to 256
  EXPECT_EQ(table[0], 255);

  struct Contrast {
    int32_t level;
    // Contrast runs from identity at -256 through flat 127 at 0 to full inversion at 256, where
    // entry 128 becomes 255 - 128 = 127. The level -9999 has to behave as -256.
    int32_t entry0, entry128, entry255;
  } contrasts[] = {{-256, 0, 128, 255}, {0, 127, 127, 127}, {256, 255, 127, 0}, {-9999, 0, 128, 255}};
  for (const Contrast& c : contrasts) {
    ASSERT_EQ(krwMakeToneTable(table, c.level, KRW_TONE_CONTRAST), 0);
    EXPECT_EQ(table[0], c.entry0) << c.level;
    EXPECT_EQ(table[128], c.entry128) << c.level;
    EXPECT_EQ(table[255], c.entry255) << c.level;
  }
  krwMakeToneTable(table, -256, KRW_TONE_CONTRAST);
  // Three probes can't prove an identity table, so all 256 entries are compared here.
  for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(table[i], i);

  krwMakeToneTable(table, 40, KRW_TONE_OFFSET);
  EXPECT_EQ(table[0], 40);
  // 215 + 40 is exactly 255 and 216 + 40 would be 256, so these two entries sit on both sides of
  // the saturation point. Below, 39 - 40 stops at 0 where 41 - 40 gives 1.
  EXPECT_EQ(table[215], 255);
  EXPECT_EQ(table[216], 255);
  krwMakeToneTable(table, -40, KRW_TONE_OFFSET);
  EXPECT_EQ(table[39], 0);
  EXPECT_EQ(table[41], 1);
  // A mode number the function doesn't know is reported as 1, not treated as one of the three
  // modes.
  EXPECT_EQ(krwMakeToneTable(table, 0, 3), 1);
}

TEST(ToneTable, ApplyPerByteAndInPlace) {
  // Four different tables make a channel mix-up visible: a table applied to the wrong byte would
  // change the expected pixel. They are passed in the order blue, green, red, alpha.
  uint8_t invert[256], half[256], zero[256], same[256];
  for (int i = 0; i < 256; ++i) {
    invert[i] = static_cast<uint8_t>(255 - i);
    half[i] = static_cast<uint8_t>(i / 2);
    zero[i] = 0;
    same[i] = static_cast<uint8_t>(i);
  }
  Image image = Create(KRW_IMAGE_ALPHA | KRW_IMAGE_RGB, 3, 2, 32);
  SetPixel32(image.get(), 1, 1, 0x40302010);
  EXPECT_EQ(krwApplyToneTables(image.get(), image.get(), invert, half, zero, same), 0);
  // Source and target are the same image. Byte by byte: 255 - 0x10 = 0xEF, 0x20 / 2 = 0x10, 0x30
  // becomes 0 and 0x40 stays.
  EXPECT_EQ(Pixel32(image.get(), 1, 1), 0x400010EFu);  // B inverted, G halved, R zeroed, A kept
  EXPECT_EQ(Pixel32(image.get(), 0, 0), 0x000000FFu);

  Image rgb = Create(KRW_IMAGE_RGB, 2, 1, 24), out = Create(KRW_IMAGE_RGB, 2, 1, 24);
  rgb->ptrPixels[3] = 200;
  // The levels follow the same blue, green, red, alpha order. Byte 3 is the blue of the second
  // 24-bit pixel, so 200 × 128 / 256 = 100, and byte 4 is its green, which level 256 drives to
  // 255.
  EXPECT_EQ(krwApplyBrightness(out.get(), rgb.get(), -128, 256, 0, 0), 0);
  EXPECT_EQ(out->ptrPixels[3], 100);
  EXPECT_EQ(out->ptrPixels[4], 255);
  Image small = Create(KRW_IMAGE_RGB, 1, 1, 24), four = Create(KRW_IMAGE_RGB, 2, 1, 4);
  // Both calls must be refused: first the images differ in width, then both are 4 bits deep, which
  // has no whole byte per channel to look up.
  EXPECT_EQ(krwApplyToneTables(small.get(), rgb.get(), same, same, same, same), 1);
  EXPECT_EQ(krwApplyToneTables(four.get(), four.get(), same, same, same, same), 1);
}

TEST(ConvertImageFormat, FiveFiveFiveRoundTrips) {
  Image words = Create(KRW_IMAGE_RGB, 34, 1, 16), rgb = Create(KRW_IMAGE_RGB, 34, 1, 24);
  // The same 5-bit value goes into all three fields, so pixels 0 to 31 cover every grey level of
  // the format. Pixels 32 and 33 add explicit white and black.
  for (int32_t v = 0; v < 32; ++v) krwSetImagePixel(words.get(), v, 0, v | v << 5 | v << 10);
  krwSetImagePixel(words.get(), 32, 0, 0x7FFF);
  krwSetImagePixel(words.get(), 33, 0, 0x0000);
  ASSERT_EQ(krwConvertImageFormat(rgb.get(), words.get(), 0), 0);
  for (int32_t v = 0; v < 32; ++v) {
    // Widening 5 bits to 8 repeats the top bits at the bottom, so the ends stay exact: 31 gives
    // 248 + 7 = 255 and 16 gives 128 + 4 = 132. Multiplying by 0x010101 then copies the level into
    // all three bytes.
    uint32_t level = v * 8 + v / 4;
    EXPECT_EQ(krwGetImagePixel(rgb.get(), v, 0), level * 0x010101u) << v;
  }
  EXPECT_EQ(krwGetImagePixel(rgb.get(), 32, 0), 0xFFFFFFu);
  EXPECT_EQ(krwGetImagePixel(rgb.get(), 33, 0), 0u);

  // White and black back to 16 bits never wrap, whatever the dither.
  Image back = Create(KRW_IMAGE_RGB, 34, 1, 16);
  ASSERT_EQ(krwConvertImageFormat(back.get(), rgb.get(), 0), 0);
  // White is the risky case: 255 / 8 is already 31 and its remainder of 7 often asks the dither
  // for one more, which would carry into the neighbouring field. Black has remainder 0 and is
  // never raised.
  EXPECT_EQ(krwGetImagePixel(back.get(), 32, 0), 0x7FFFu);
  EXPECT_EQ(krwGetImagePixel(back.get(), 33, 0), 0u);
}

TEST(ConvertImageFormat, DitherTo555FollowsItsGenerator) {
  Image rgb = Create(KRW_IMAGE_RGB, 40, 2, 32), words = Create(KRW_IMAGE_RGB, 40, 2, 16);
  std::mt19937 random(5);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 40; ++x) SetPixel32(rgb.get(), x, y, random());
  ASSERT_EQ(krwConvertImageFormat(words.get(), rgb.get(), 0), 0);
  // The generator state is part of the expected output. It advances once per channel, in the order
  // blue, green, red, and runs on from one row into the next, so a changed loop order or an extra
  // step alters the pixels after it.
  uint32_t state = 0x87654321u;
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      uint32_t colour = Pixel32(rgb.get(), x, y), expected = 0;
      for (int c = 0; c < 3; ++c) {
        uint32_t v = (colour >> (8 * c)) & 255;
        state = state * 9u - 0x7BC54AC7u;
        // The lower 3 bits set the chance of rounding up. For v = 13 the base level is 1 and the
        // remainder 5, so the level becomes 2 when the state lies below 5/8 of the 32-bit range.
        uint32_t level = v / 8 + (uint64_t{state} < (uint64_t{v & 7} << 29) ? 1 : 0);
        // Without the limit, v = 255 could reach 32 and set a bit of the next 5-bit field.
        expected |= std::min<uint32_t>(level, 31) << (5 * c);
      }
      ASSERT_EQ(krwGetImagePixel(words.get(), x, y), expected) << x << "," << y;
    }
}

TEST(ConvertImageFormat, GreyAndPaletteAndTrueColour) {
  Image rgb = Create(KRW_IMAGE_RGB, 2, 1, 24), grey = Create(KRW_IMAGE_GREY, 2, 1, 8);
  krwSetImagePixel(rgb.get(), 0, 0, 0x1EC80A);  // R 30, G 200, B 10
  krwSetImagePixel(rgb.get(), 1, 0, 0xFFFFFF);
  ASSERT_EQ(krwConvertImageFormat(grey.get(), rgb.get(), 0), 0);
  // The weights are blue 1, green 3, red 2, and 10922 / 65536 stands in for a division by 6. Here
  // 670 × 10922 + 0x8000, shifted down by 16, gives 112. White gives 1530 × 10922 and still lands
  // on 255.
  EXPECT_EQ(grey->ptrPixels[0], ((10 + 600 + 60) * 10922 + 0x8000) >> 16);
  EXPECT_EQ(grey->ptrPixels[1], 255);

  // The three pixels cover an ordinary entry, the key index and an entry left at zero. Palette
  // entries carry 0 in their top byte, so the 255 alpha expected below must come from the
  // conversion.
  Image indexed = Create(KRW_IMAGE_PALETTE | KRW_IMAGE_COLOR_KEY | KRW_IMAGE_RGB, 3, 1, 8);
  indexed->ptrPalette[5] = 0x00123456;
  indexed->ptrPalette[9] = 0x00ABCDEF;
  indexed->nColorKey = 9;
  indexed->ptrPixels[0] = 5;
  indexed->ptrPixels[1] = 9;
  indexed->ptrPixels[2] = 0;
  Image alpha = Create(KRW_IMAGE_ALPHA | KRW_IMAGE_RGB, 3, 1, 32);
  ASSERT_EQ(krwConvertImageFormat(alpha.get(), indexed.get(), 0), 0);
  EXPECT_EQ(Pixel32(alpha.get(), 0, 0), 0xFF123456u);
  EXPECT_EQ(Pixel32(alpha.get(), 1, 0), 0u);  // the key becomes transparent
  EXPECT_EQ(Pixel32(alpha.get(), 2, 0), 0xFF000000u);
  Image rgb24 = Create(KRW_IMAGE_RGB, 3, 1, 24);
  ASSERT_EQ(krwConvertImageFormat(rgb24.get(), indexed.get(), 0), 0);
  EXPECT_EQ(krwGetImagePixel(rgb24.get(), 1, 0), 0xABCDEFu);  // no alpha: the entry itself
  // The view is a copy, so clearing its palette pointer leaves the indexed image intact for its
  // owner.
  KRW_IMAGE_VIEW no_palette = *indexed;
  no_palette.ptrPalette = nullptr;
  EXPECT_EQ(krwConvertImageFormat(alpha.get(), &no_palette, 0), 1);

  // 24 → 32 adds alpha 255; 32 with alpha → 32 keeps it; 32 → 24 drops it.
  Image argb = Create(KRW_IMAGE_ALPHA | KRW_IMAGE_RGB, 3, 1, 32), plain32 = Create(KRW_IMAGE_RGB, 3, 1, 32);
  // Pixel 1 of rgb24 still holds 0xABCDEF from the palette conversion above. The target has no
  // alpha flag, yet its top byte is expected to be 255.
  ASSERT_EQ(krwConvertImageFormat(plain32.get(), rgb24.get(), 0), 0);
  EXPECT_EQ(Pixel32(plain32.get(), 1, 0), 0xFFABCDEFu);
  SetPixel32(argb.get(), 0, 0, 0x80102030);
  ASSERT_EQ(krwConvertImageFormat(alpha.get(), argb.get(), 0), 0);
  EXPECT_EQ(Pixel32(alpha.get(), 0, 0), 0x80102030u);
  ASSERT_EQ(krwConvertImageFormat(rgb24.get(), argb.get(), 0), 0);
  EXPECT_EQ(krwGetImagePixel(rgb24.get(), 0, 0), 0x102030u);

  // A palette target gets the nearest entry (a distance far above the
  // dither's 18 bits is never swapped for the second).
  Image target = Create(KRW_IMAGE_PALETTE | KRW_IMAGE_RGB, 3, 1, 8);
  // Entries 0 to 2 end up black, red and green. The rest stay black too, but lie beyond
  // nPaletteCount, and a black pixel must still give index 0.
  for (uint32_t i = 0; i < 256; ++i) target->ptrPalette[i] = 0;
  target->ptrPalette[1] = 0xFF0000;
  target->ptrPalette[2] = 0x00FF00;
  target->nPaletteCount = 3;
  krwSetImagePixel(rgb24.get(), 0, 0, 0xFF0000);
  krwSetImagePixel(rgb24.get(), 1, 0, 0x00FF00);
  krwSetImagePixel(rgb24.get(), 2, 0, 0x000000);
  ASSERT_EQ(krwConvertImageFormat(target.get(), rgb24.get(), 0), 0);
  EXPECT_EQ(target->ptrPixels[0], 1);
  EXPECT_EQ(target->ptrPixels[1], 2);
  EXPECT_EQ(target->ptrPixels[2], 0);

  // 1-bit sources through the palette, key index transparent.
  Image bits = Create(KRW_IMAGE_PALETTE | KRW_IMAGE_COLOR_KEY | KRW_IMAGE_RGB, 3, 1, 1);
  // Only the middle pixel is set to index 1. The first keeps index 0, which is the key, and so
  // becomes fully transparent.
  bits->ptrPalette[1] = 0x00FF8000;
  bits->nColorKey = 0;
  krwSetImagePixel(bits.get(), 1, 0, 1);
  ASSERT_EQ(krwConvertImageFormat(alpha.get(), bits.get(), 0), 0);
  EXPECT_EQ(Pixel32(alpha.get(), 0, 0), 0u);
  EXPECT_EQ(Pixel32(alpha.get(), 1, 0), 0xFFFF8000u);

  Image other = Create(KRW_IMAGE_RGB, 4, 1, 32);
  EXPECT_EQ(krwConvertImageFormat(other.get(), rgb24.get(), 0), 1);  // sizes differ
}

TEST(ConvertImageFormat, ColourSpaces) {
  // RGB → YCbCr against the multiply-high form written out in floating point.
  auto term = [](int v, int coefficient) { return static_cast<int>(std::floor((v * 128.0 * coefficient) / 65536.0)); };
  // Black, white, the primaries and a mid grey reach the ends of the formulas, and the last two
  // are mixed colours. The HLS table below refers to these by index, so their order matters.
  struct Sample {
    uint32_t rgb;
  } samples[] = {{0x000000}, {0xFFFFFF}, {0xFF0000}, {0x00FF00}, {0x0000FF}, {0x808080}, {0x123456}, {0xC0FFEE}};
  Image rgb = Create(KRW_IMAGE_RGB, 8, 1, 24), ycc = Create(KRW_IMAGE_YCBCR, 8, 1, 24),
        back = Create(KRW_IMAGE_RGB, 8, 1, 24), hls = Create(KRW_IMAGE_HLS, 8, 1, 32),
        back2 = Create(KRW_IMAGE_RGB, 8, 1, 24);
  for (int i = 0; i < 8; ++i) krwSetImagePixel(rgb.get(), i, 0, samples[i].rgb);
  ASSERT_EQ(krwConvertImageFormat(ycc.get(), rgb.get(), 0), 0);
  ASSERT_EQ(krwConvertImageFormat(back.get(), ycc.get(), 0), 0);
  ASSERT_EQ(krwConvertImageFormat(hls.get(), rgb.get(), 0), 0);
  ASSERT_EQ(krwConvertImageFormat(back2.get(), hls.get(), 0), 0);
  for (int i = 0; i < 8; ++i) {
    int b = samples[i].rgb & 255, g = (samples[i].rgb >> 8) & 255, r = samples[i].rgb >> 16;
    // The coefficients add up to 16384, but each term is rounded down on its own. White sums to
    // 1020 + 4759 + 2380 = 8159, and 8159 >> 5 is 254, so the expected luma of white is 254 and
    // not 255.
    int y = (term(b, 2048) + term(g, 9557) + term(r, 4779)) >> 5;
    // The coefficients sum to 0, so greys should sit at 128. Rounding down pulls them one lower:
    // for 0x808080 the terms are 2048 - 1366 - 683 = -1, the shift keeps -1, and the result is
    // 127. This is why term uses floor; truncating towards zero would give other values.
    int cb = ((term(b, 8192) + term(g, -5461) + term(r, -2731)) >> 5) + 128;
    int cr = ((term(b, -1365) + term(g, -6372) + term(r, 7737)) >> 5) + 128;
    uint32_t v = krwGetImagePixel(ycc.get(), i, 0);
    EXPECT_EQ(v & 255, static_cast<uint32_t>(std::clamp(y, 0, 255))) << i;
    EXPECT_EQ((v >> 8) & 255, static_cast<uint32_t>(std::clamp(cb, 0, 255))) << i;
    EXPECT_EQ((v >> 16) & 255, static_cast<uint32_t>(std::clamp(cr, 0, 255))) << i;
    uint32_t round_trip = krwGetImagePixel(back.get(), i, 0);
    // The rounding above loses information, so the way back is only held to within 4 per channel.
    for (int c = 0; c < 3; ++c)
      EXPECT_LE(std::abs(int((round_trip >> (8 * c)) & 255) - int((samples[i].rgb >> (8 * c)) & 255)), 4)
          << "YCbCr sample " << i << " channel " << c;
  }
  // HLS: greys have no saturation and keep their level; the primaries sit
  // on their sectors; white and black convert without dividing by zero.
  struct Hls {
    // Lightness is the low byte, saturation the next, hue the third. The hue circle has 256 steps,
    // so green at one third is 85 and blue at two thirds rounds to 171. A primary has lightness
    // 255 / 2, rounded up to 128.
    int index, lightness, saturation, hue;
  } expected[] = {{0, 0, 0, 0}, {1, 255, 0, 0}, {2, 128, 255, 0}, {3, 128, 255, 85}, {4, 128, 255, 171}, {5, 128, 0, 0}};
  for (const Hls& e : expected) {
    uint32_t v = krwGetImagePixel(hls.get(), e.index, 0);
    EXPECT_EQ(int(v & 255), e.lightness) << e.index;
    EXPECT_EQ(int((v >> 8) & 255), e.saturation) << e.index;
    EXPECT_EQ(int((v >> 16) & 255), e.hue) << e.index;
  }
  for (int i = 0; i < 8; ++i) {
    uint32_t round_trip = krwGetImagePixel(back2.get(), i, 0);
    for (int c = 0; c < 3; ++c)
      EXPECT_LE(std::abs(int((round_trip >> (8 * c)) & 255) - int((samples[i].rgb >> (8 * c)) & 255)), 12)
          << "HLS sample " << i << " channel " << c;
  }
  // The tolerance of 12 above is for saturated colours. Greys have to survive HLS exactly.
  EXPECT_EQ(krwGetImagePixel(back2.get(), 0, 0), 0u);
  EXPECT_EQ(krwGetImagePixel(back2.get(), 1, 0), 0xFFFFFFu);
  EXPECT_EQ(krwGetImagePixel(back2.get(), 5, 0), 0x808080u);
}

TEST(CombineImageWithMask, EachFlagCombination) {
  Image colour32 = Create(KRW_IMAGE_RGB, 4, 1, 32), colour24 = Create(KRW_IMAGE_RGB, 4, 1, 24);
  Image alpha_colour = Create(KRW_IMAGE_ALPHA | KRW_IMAGE_RGB, 4, 1, 32);
  Image mask = Create(KRW_IMAGE_GREY, 4, 1, 8), out = Create(KRW_IMAGE_RGB, 4, 1, 32);
  const uint8_t masks[4] = {0, 255, 100, 1};
  for (int x = 0; x < 4; ++x) {
    mask->ptrPixels[x] = masks[x];
    SetPixel32(colour32.get(), x, 0, 0x00C86432);  // R 200, G 100, B 50
    // All three sources hold the same colour and differ just in depth and alpha, so differing
    // results below come from the route taken through the kernel.
    krwSetImagePixel(colour24.get(), x, 0, 0xC86432);
    SetPixel32(alpha_colour.get(), x, 0, 0xC8C86432);  // alpha 200
  }
  auto pixel = [&](int x) { return Pixel32(out.get(), x, 0); };
  auto argb = [](uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; };

  ASSERT_EQ(krwCombineImageWithMask(out.get(), colour32.get(), mask.get(), 0, 0, 0), 0);
  // The target was created without alpha; the call itself has to mark it as carrying alpha.
  EXPECT_EQ(out->nFormat, KRW_IMAGE_ALPHA | KRW_IMAGE_RGB);
  EXPECT_EQ(pixel(2), argb(100, 200, 100, 50));  // not premultiplied

  ASSERT_EQ(krwCombineImageWithMask(out.get(), colour32.get(), mask.get(), KRW_MASK_PREMULTIPLY, 0, 0), 0);
  EXPECT_EQ(pixel(0), 0u);
  EXPECT_EQ(pixel(1), argb(255, 200, 100, 50));
  // A 32-bit source is scaled by (m + 1) / 256 and truncated: mask 100 turns 200, 100, 50 into 78,
  // 39, 19.
  EXPECT_EQ(pixel(2), argb(100, 200 * 101 / 256, 100 * 101 / 256, 50 * 101 / 256));
  ASSERT_EQ(krwCombineImageWithMask(out.get(), colour24.get(), mask.get(), KRW_MASK_PREMULTIPLY, 0, 0), 0);
  // The 24-bit source rounds instead. With mask 100, blue 50 becomes 1317768 / 65536 = 20, where
  // the 32-bit route gave 19, so the two formulas can't be merged.
  auto rounded = [](uint32_t c, uint32_t m) { return (c * m * 257 + 32768) / 65536; };
  EXPECT_EQ(pixel(2), argb(100, rounded(200, 100), rounded(100, 100), rounded(50, 100)));

  // Offset and scale: m' = clamp(round(m × scale / 16) + offset).
  ASSERT_EQ(krwCombineImageWithMask(out.get(), colour24.get(), mask.get(), KRW_MASK_OFFSET | KRW_MASK_SCALE, 10, 8), 0);
  // Scaling comes before the offset: mask 255 becomes round(127.5) + 10 = 138. The colour is
  // multiplied by the adjusted mask even though the premultiply flag isn't passed; 200 with mask
  // 10 gives 8.
  EXPECT_EQ(pixel(0), argb(10, (200 * 10 + 128) / 256, (100 * 10 + 128) / 256, (50 * 10 + 128) / 256));
  EXPECT_EQ(pixel(1), argb(138, (200 * 138 + 128) / 256, (100 * 138 + 128) / 256, (50 * 138 + 128) / 256));
  ASSERT_EQ(krwCombineImageWithMask(out.get(), colour24.get(), mask.get(), KRW_MASK_OFFSET, 300, 0), 0);
  EXPECT_EQ(pixel(0), argb(255, 200, 100, 50));  // clamped to 255: the colour itself

  // A colour with alpha scales its own alpha: A = round(200 × m / 255).
  ASSERT_EQ(krwCombineImageWithMask(out.get(), alpha_colour.get(), mask.get(), 0, 0, 0), 0);
  // The colour is multiplied by the mask only, not by its own alpha of 200: at mask 100 the pixel
  // is alpha 78 with red 78, green 39, blue 20. Mask 255 leaves the pixel unchanged.
  EXPECT_EQ(pixel(0), 0u);
  EXPECT_EQ(pixel(1), 0xC8C86432u);
  EXPECT_EQ(pixel(2), argb((200 * 100 + 127) / 255, (200 * 100 + 128) / 256, (100 * 100 + 128) / 256,
                           (50 * 100 + 128) / 256));

  // In place, without colour or mask: only an exactly 0x4000001 image.
  SetPixel32(out.get(), 3, 0, 0x80FF4020);
  // Relies on the alpha format that the earlier calls left on the target. The image is then
  // premultiplied by its own alpha, here with factor 129 / 256: 255 becomes 128, 0x40 becomes 32
  // and 0x20 becomes 16.
  ASSERT_EQ(krwCombineImageWithMask(out.get(), nullptr, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(pixel(3), argb(0x80, 255 * 129 / 256, 0x40 * 129 / 256, 0x20 * 129 / 256));
  out->nFormat = KRW_IMAGE_RGB;
  EXPECT_EQ(krwCombineImageWithMask(out.get(), nullptr, nullptr, 0, 0, 0), 1);
  EXPECT_EQ(krwCombineImageWithMask(out.get(), colour32.get(), colour32.get(), 0, 0, 0), 1);  // mask not 8-bit
}

TEST(CombineImageWithMask, PremultiplyRowSseMatchesPortable) {
  std::mt19937 random(77);
  // The widths lie below, on and just past multiples of four, the number of 32-bit pixels in an
  // SSE register, so whole blocks and leftover pixels are both compared.
  for (int32_t width : {1, 3, 4, 7, 64, 65}) {
    std::vector<uint8_t> a(width * 4), b;
    for (auto& v : a) v = static_cast<uint8_t>(random());
    // The copy must be taken before either run, because PremultiplyRow overwrites its input. The
    // inner blocks destroy the first flags object before the second is made.
    b = a;
    {
      ProcessorFlags flags(kPortableFlags);
      kernels::PremultiplyRow(a.data(), width);
    }
    {
      ProcessorFlags flags(kSseFlags);
      kernels::PremultiplyRow(b.data(), width);
    }
    EXPECT_EQ(a, b) << width;
  }
}

TEST(SplitAlpha, PlanesAndUnmultiply) {
  Image src = Create(KRW_IMAGE_ALPHA | KRW_IMAGE_RGB, 3, 1, 32);
  Image colour = Create(KRW_IMAGE_RGB, 3, 1, 24), alpha = Create(KRW_IMAGE_GREY, 3, 1, 8);
  SetPixel32(src.get(), 0, 0, 0x80402010);
  SetPixel32(src.get(), 1, 0, 0x00102030);
  SetPixel32(src.get(), 2, 0, 0x10FF2008);
  ASSERT_EQ(krwSplitAlpha(colour.get(), alpha.get(), src.get(), KRW_SPLIT_UNMULTIPLY), 0);
  EXPECT_EQ(alpha->ptrPixels[0], 0x80);
  EXPECT_EQ(alpha->ptrPixels[2], 0x10);
  EXPECT_EQ(krwGetImagePixel(colour.get(), 0, 0), 0x804020u);  // c × 256 / 128
  EXPECT_EQ(krwGetImagePixel(colour.get(), 1, 0), 0u);         // alpha 0: nothing to recover
  // Alpha 16 means a factor of 16: 0xFF and 0x20 both pass 255 and are capped, while 0x08 becomes
  // 0x80.
  EXPECT_EQ(krwGetImagePixel(colour.get(), 2, 0), 0xFFFF80u);  // capped at 255
  // Either output may be null when only the other plane is wanted. Without the flag the colour
  // comes out as stored, still premultiplied.
  ASSERT_EQ(krwSplitAlpha(colour.get(), nullptr, src.get(), 0), 0);
  EXPECT_EQ(krwGetImagePixel(colour.get(), 2, 0), 0xFF2008u);
  Image wrong = Create(KRW_IMAGE_GREY, 2, 1, 8);
  // The alpha plane is 2 pixels wide against 3 in the source, and is checked although no colour
  // plane is passed.
  EXPECT_EQ(krwSplitAlpha(nullptr, wrong.get(), src.get(), 0), 1);
}

TEST(ScaleByTwo, SizesAveragesAndDepthImages) {
  // Halving 5 gives 2 in integer division, but the source has to be exactly twice the target, so
  // this is refused with 3.
  Image five = Create(KRW_IMAGE_RGB, 5, 5, 32), two = Create(KRW_IMAGE_RGB, 2, 2, 32);
  EXPECT_EQ(krwScaleDown2(two.get(), five.get()), 3);
  Image eight = Create(KRW_IMAGE_RGB, 8, 8, 8);
  EXPECT_EQ(krwScaleDown2(two.get(), eight.get()), 3);  // depths differ

  Image src = Create(KRW_IMAGE_RGB, 4, 2, 32), half = Create(KRW_IMAGE_RGB, 2, 1, 32);
  SetPixel32(src.get(), 0, 0, 0x04030201);
  SetPixel32(src.get(), 1, 0, 0x08070605);
  SetPixel32(src.get(), 0, 1, 0xFFFFFFFF);
  SetPixel32(src.get(), 1, 1, 0x00000003);
  for (uint32_t flags : {kPortableFlags, kSseFlags}) {
    ProcessorFlags forced(flags);
    ASSERT_EQ(krwScaleDown2(half.get(), src.get()), 0);
    // Each byte is averaged on its own and truncated: green is 263 / 4 = 65.75, giving 0x41, and
    // no carry reaches the next channel.
    EXPECT_EQ(Pixel32(half.get(), 0, 0), 0x42424142u);  // (1+5+255+3)/4 = 66, (2+6+255+0)/4 = 65, ...
    // Only the format changes, not the pixels. The result must now be the top left pixel of the 2
    // × 2 block, since averaged depth bits would mean nothing.
    src->nFormat = KRW_IMAGE_DEPTH;
    ASSERT_EQ(krwScaleDown2(half.get(), src.get()), 0);
    EXPECT_EQ(Pixel32(half.get(), 0, 0), 0x04030201u);  // depth images are point-sampled
    // The second pass over the flags expects averaging again, so the format has to go back.
    src->nFormat = KRW_IMAGE_RGB;
  }
  // Random images: the streaming average equals the plain one.
  std::mt19937 random(3);
  for (int32_t w : {1, 2, 3, 9}) {
    Image big = Create(KRW_IMAGE_RGB, 2 * w, 6, 32), a = Create(KRW_IMAGE_RGB, w, 3, 32), b = Create(KRW_IMAGE_RGB, w, 3, 32);
    FillRandom(big.get(), random);
    {
      ProcessorFlags forced(kPortableFlags);
      krwScaleDown2(a.get(), big.get());
    }
    {
      ProcessorFlags forced(kSseFlags);
      krwScaleDown2(b.get(), big.get());
    }
    EXPECT_TRUE(SameBytes(a.get(), b.get())) << w;
  }

  Image up = Create(KRW_IMAGE_RGB, 4, 4, 32), small = Create(KRW_IMAGE_RGB, 2, 2, 32);
  // Source pixels land on even columns and rows, and the positions between them are averaged,
  // rounding up. Blue only varies along x and red only along y, so each direction can be checked
  // alone.
  SetPixel32(small.get(), 0, 0, 0x00000000);
  SetPixel32(small.get(), 1, 0, 0x000000FF);
  SetPixel32(small.get(), 0, 1, 0x00FF0000);
  SetPixel32(small.get(), 1, 1, 0x00FF00FF);
  ASSERT_EQ(krwScaleUp2(up.get(), small.get()), 0);
  EXPECT_EQ(Pixel32(up.get(), 1, 0), 0x00000080u);  // (0 + 255 + 1) / 2
  EXPECT_EQ(Pixel32(up.get(), 3, 0), 0x000000FFu);  // no right neighbour
  EXPECT_EQ(Pixel32(up.get(), 0, 1), 0x00800000u);  // odd row: average of its neighbours
  EXPECT_EQ(Pixel32(up.get(), 2, 2), 0x00FF00FFu);
  EXPECT_EQ(Pixel32(up.get(), 2, 3), 0x00FF00FFu);  // the last odd row repeats the row above
  Image up8 = Create(KRW_IMAGE_GREY, 4, 2, 8), small8 = Create(KRW_IMAGE_GREY, 2, 1, 8);
  small8->ptrPixels[0] = 10;
  small8->ptrPixels[1] = 30;
  ASSERT_EQ(krwScaleUp2(up8.get(), small8.get()), 0);
  // 8-bit images are doubled by repetition. Averaging would have put 20 in the second byte.
  EXPECT_EQ(std::vector<uint8_t>(up8->ptrPixels, up8->ptrPixels + 4), (std::vector<uint8_t>{10, 10, 30, 30}));
  EXPECT_EQ(Row(up8.get(), 1)[3], 30);
  EXPECT_EQ(krwScaleUp2(up.get(), five.get()), 3);
}

TEST(BlendPixel, PremultipliedOver) {
  struct Case {
    uint32_t under, over, expected;
  } cases[] = {
      {0xFF102030, 0xFF405060, 0xFF405060},  // opaque over: the over pixel
      {0x80102030, 0x00000000, 0x80102030},  // nothing over: the under pixel
      {0x00000000, 0x80404040, 0x80404040},
      {0xFFFFFFFF, 0x80FF8000, 0xFFFFFF7F},  // saturated, 255 − round(0 × 127 / 256)
      // Inverse 191: c = 32 + round(128 × 191 / 256) = 128; A = 255 − round(191 × 191 / 256) = 112.
      {0x40808080, 0x40202020, 0x70808080},
  };
  for (const Case& c : cases) EXPECT_EQ(krwBlendPixel(c.under, c.over), c.expected) << std::hex << c.under << " " << c.over;
}

TEST(DuplicateImageRect, SharesThirtyTwoBitsAndConvertsTheRest) {
  // Plain pointers are used in place of the owning Image, because the order of the two releases is
  // what gets tested.
  KRW_IMAGE_INFO* source = krwCreateImageBuffer(KRW_IMAGE_RGB, 6, 4, 32, 0);
  ASSERT_NE(source, nullptr);
  SetPixel32(source, 2, 1, 0x11223344);
  // Right and bottom are inclusive, so 2 to 2 is one column and 1 to 2 is two rows.
  KRW_RECT rect{2, 1, 2, 2};  // 1 × 2
  KRW_IMAGE_INFO* shared = krwDuplicateImageRect(source, &rect, 0);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->nInfoSize, 72u);
  EXPECT_EQ(shared->nWidth, 1);
  EXPECT_EQ(shared->nHeight, 2);
  // Sharing means pointing into the source: row 1, then 2 pixels of 4 bytes. The line table is
  // offset in the same way.
  EXPECT_EQ(shared->ptrPixels, Row(source, 1) + 8);
  EXPECT_EQ(shared->ptrLines[1], Row(source, 2) + 8);
  // The duplicate holds the source: releasing the source first leaves its
  // pixels readable (a freed block shows under the address sanitizer).
  krwReleaseImageBuffer(source);
  EXPECT_EQ(Pixel32(shared, 0, 0), 0x11223344u);
  krwReleaseImageBuffer(shared);

  Image indexed = Create(KRW_IMAGE_PALETTE | KRW_IMAGE_COLOR_KEY | KRW_IMAGE_RGB, 4, 3, 8);
  indexed->ptrPalette[7] = 0x00ABCDEF;
  indexed->nColorKey = 0;
  Row(indexed.get(), 2)[3] = 7;
  // The rectangle is cut to the 4 × 3 source, leaving columns 1 to 3 and rows 1 to 2. Source pixel
  // (3, 2) therefore appears at (2, 1) of the copy.
  KRW_RECT corner{1, 1, 10, 10};
  Image copy(krwDuplicateImageRect(indexed.get(), &corner, 0));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->nFormat, KRW_IMAGE_ALPHA | KRW_IMAGE_RGB);
  EXPECT_EQ(copy->nBitsPerPixel, 32);
  EXPECT_EQ(copy->nWidth, 3);
  EXPECT_EQ(copy->nHeight, 2);
  EXPECT_EQ(Pixel32(copy.get(), 2, 1), 0xFFABCDEFu);
  EXPECT_EQ(Pixel32(copy.get(), 0, 0), 0u);  // key index 0 transparent
  // A null rectangle takes the whole image, and the flag keeps the 8-bit pixels shared where the
  // default above converted them to 32 bits.
  Image forced(krwDuplicateImageRect(indexed.get(), nullptr, KRW_DUPLICATE_SHARE));
  ASSERT_NE(forced, nullptr);
  EXPECT_EQ(forced->ptrPixels, indexed->ptrPixels);

  // One rectangle ends left of column 0, the other has its right and bottom edges before its left
  // and top. Neither leaves a pixel, so the result is null.
  KRW_RECT left_of{-5, 0, -1, 2}, empty{2, 2, 1, 1};
  EXPECT_EQ(krwDuplicateImageRect(indexed.get(), &left_of, 0), nullptr);
  EXPECT_EQ(krwDuplicateImageRect(indexed.get(), &empty, 0), nullptr);
  EXPECT_EQ(krwDuplicateImageRect(nullptr, nullptr, 0), nullptr);
}

}  // namespace
