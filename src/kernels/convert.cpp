// Format conversion, level tables, mask compositing, alpha splitting and
// resampling by two.
#include "kernels/convert.h"

#include <algorithm>
#include <cstring>

#include "base/processor.h"
#include "kernels/numeric.h"
#include "kernels/simd.h"

namespace kernels {
namespace {

uint32_t Kind(const KRW_IMAGE_VIEW* image) { return image->nFormat & KRW_IMAGE_KIND_MASK; }
bool IsTrueColour(const KRW_IMAGE_VIEW* image) { return image->nBitsPerPixel == 24 || image->nBitsPerPixel == 32; }
bool HasAlpha(const KRW_IMAGE_VIEW* image) { return (image->nFormat & KRW_IMAGE_ALPHA) != 0; }
bool HasKey(const KRW_IMAGE_VIEW* image) { return (image->nFormat & KRW_IMAGE_COLOR_KEY) != 0; }
bool SameSize(const KRW_IMAGE_VIEW* a, const KRW_IMAGE_VIEW* b) {
  return a->nWidth == b->nWidth && a->nHeight == b->nHeight;
}
// The product is taken at pointer width, so on a 64-bit build the offset of a late row in a large
// image does not overflow 32 bits.
uint8_t* Row(const KRW_IMAGE_VIEW* image, int32_t y) {
  return image->ptrPixels + static_cast<ptrdiff_t>(y) * image->nLineBytes;
}
// The first byte lands in the lowest bits, so a pixel reads as blue, green, red from the bottom
// up. The 3-byte form leaves the top byte 0, which is why callers that need an opaque pixel OR in
// 0xFF000000.
uint32_t ReadColour(const uint8_t* p, int32_t bytes) {
  return bytes == 4 ? uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24
                    : uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}
// With three bytes per pixel the top byte of the value is dropped and p[3] is left alone, since it
// already belongs to the next pixel. Callers can therefore set alpha without checking the target's
// size.
void WriteColour(uint8_t* p, int32_t bytes, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  if (bytes == 4) p[3] = static_cast<uint8_t>(value >> 24);
}
int32_t Clamp255(int32_t v) { return std::clamp(v, 0, 255); }
int32_t RoundDiv256(int32_t v) { return (v + 128) >> 8; }

// ------------------------------------------------------------ dithering

// The 16-bit target's dither: x ← x × 9 − 0x7BC54AC7 per channel, started
// at 0x87654321 per conversion; the bit is set when x falls below the
// fraction whose top three bits are the channel's dropped bits.
struct Dither555 {
  uint32_t x = 0x87654321u;
  // For v = 13 the base level is 1 and the dropped bits are 5, so x must fall below 0xA0000000 and
  // about five draws in eight give 2. A multiple of 8 has threshold 0 and is not raised. The limit
  // of 31 matters for v = 249 to 255, where a raised 31 would spill into the next channel's bits.
  uint32_t Channel(uint32_t v) {
    x = x * 9u - 0x7BC54AC7u;
    uint32_t d = x < ((v & 7u) << 29) ? 1u : 0u;
    return std::min<uint32_t>(v / 8 + d, 31);
  }
  uint32_t Pixel(uint32_t colour) {
    // Each declarator finishes before the next one starts, so the generator is drawn in the order
    // blue, green, red. Another order gives other output for the same image.
    uint32_t b = Channel(colour & 255), g = Channel((colour >> 8) & 255), r = Channel((colour >> 16) & 255);
    return b | g << 5 | r << 10;
  }
};
// The top bits of each channel are repeated below it so that the range is filled: 31 becomes 248 +
// 7 = 255, 16 becomes 132 and 0 stays 0. Bit 15 of the word is ignored.
uint32_t Expand555(uint32_t word) {
  auto expand = [](uint32_t v) { return v * 8 + v / 4; };
  return expand(word & 31) | expand((word >> 5) & 31) << 8 | expand((word >> 10) & 31) << 16;
}

// The nearest of a palette's entries, or the second nearest when the low
// 18 bits of x ← x × 5 + 890907123 (from 0) fall below the nearest distance.
struct NearestPalette {
  uint32_t x = 0;
  // One pass keeps the two smallest squared distances. The comparisons are strict, so of equal
  // entries the one with the lower index wins. With a count of 0 the result is index 0.
  uint32_t Index(const uint32_t* palette, uint32_t count, uint32_t colour) {
    int32_t b = colour & 255, g = (colour >> 8) & 255, r = (colour >> 16) & 255;
    uint32_t best = 0, second = 0;
    int64_t best_distance = INT64_MAX, second_distance = INT64_MAX;
    for (uint32_t i = 0; i < count; ++i) {
      int32_t db = b - int32_t(palette[i] & 255), dg = g - int32_t((palette[i] >> 8) & 255),
              dr = r - int32_t((palette[i] >> 16) & 255);
      int64_t distance = int64_t{db} * db + int64_t{dg} * dg + int64_t{dr} * dr;
      if (distance < best_distance) {
        // The old best must move down to second before it is overwritten, or the runner-up would
        // be lost whenever a better entry turns up late in the palette.
        second = best;
        second_distance = best_distance;
        best = i;
        best_distance = distance;
      } else if (distance < second_distance) {
        second = i;
        second_distance = distance;
      }
    }
    x = x * 5u + 890907123u;
    // An exact match has distance 0 and is never swapped, because no draw is below 0. Otherwise
    // the chance of the second entry is about the distance over 262144: a distance of 65536 swaps
    // one pixel in four. The count test keeps a one-entry palette from using a runner-up that does
    // not exist.
    if (count > 1 && int64_t{x & 0x3FFFF} < best_distance) return second;
    return best;
  }
};

// ------------------------------------------------------------ conversions

int32_t GreyFromRgb(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src) {
  int32_t bytes = src->nBitsPerPixel / 8;
  for (int32_t y = 0; y < src->nHeight; ++y) {
    const uint8_t* s = Row(src, y);
    uint8_t* d = Row(dst, y);
    for (int32_t x = 0; x < src->nWidth; ++x, s += bytes) {
      // Blue, green and red weigh 1, 3 and 2, and 10922 / 65536 stands in for one sixth. White
      // sums to 1530 and comes out as 255; pure green sums to 765 and gives 127. PixelByPixel uses
      // other factors for its grey, so the two paths can differ slightly.
      uint32_t sum = s[0] + 3u * s[1] + 2u * s[2];
      d[x] = static_cast<uint8_t>((sum * 10922u + 0x8000u) >> 16);
    }
  }
  return 0;
}

int32_t ColourSpace(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src) {
  void (*transform)(const uint8_t*, uint8_t*) = nullptr;
  // The target is tested first, and the last branch takes what is left. This relies on the caller
  // having checked that one side is RGB and the other is one of the two other spaces.
  if (Kind(dst) == KRW_IMAGE_YCBCR) transform = RgbToYcbcr;
  else if (Kind(dst) == KRW_IMAGE_HLS) transform = RgbToHls;
  else if (Kind(src) == KRW_IMAGE_YCBCR) transform = YcbcrToRgb;
  else transform = HlsToRgb;
  int32_t sb = src->nBitsPerPixel / 8, db = dst->nBitsPerPixel / 8;
  for (int32_t y = 0; y < src->nHeight; ++y) {
    const uint8_t* s = Row(src, y);
    uint8_t* d = Row(dst, y);
    for (int32_t x = 0; x < src->nWidth; ++x, s += sb, d += db) {
      // The pixel is copied out before the transform, so a transform may write its output while
      // still reading its input. Only three bytes are stored; a fourth byte in the target keeps
      // its old value.
      uint8_t in[3] = {s[0], s[1], s[2]}, out[3];
      transform(in, out);
      d[0] = out[0];
      d[1] = out[1];
      d[2] = out[2];
    }
  }
  return 0;
}

int32_t PaletteToTrueColour(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src) {
  if (src->ptrPalette == nullptr) return 1;
  int32_t db = dst->nBitsPerPixel / 8;
  bool alpha_target = db == 4 && HasAlpha(dst);
  bool keyed = HasKey(src);
  for (int32_t y = 0; y < src->nHeight; ++y) {
    const uint8_t* s = Row(src, y);
    uint8_t* d = Row(dst, y);
    for (int32_t x = 0; x < src->nWidth; ++x, d += db) {
      uint32_t index = s[x];
      // An index past the end of the palette becomes black instead of reading beyond the table.
      // The palette's own top byte is masked off so that it cannot pass for alpha.
      uint32_t colour = index < src->nPaletteCount ? src->ptrPalette[index] & 0xFFFFFF : 0;
      // A keyed pixel becomes 0 in all four bytes, fully transparent with no colour left in it.
      // Without an alpha target the key has no effect here and the pixel gets its palette colour.
      if (alpha_target) colour = keyed && index == src->nColorKey ? 0 : colour | 0xFF000000u;
      WriteColour(d, db, colour);
    }
  }
  return 0;
}

int32_t From555(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src) {
  int32_t db = dst->nBitsPerPixel / 8;
  for (int32_t y = 0; y < src->nHeight; ++y) {
    const uint8_t* s = Row(src, y);
    uint8_t* d = Row(dst, y);
    for (int32_t x = 0; x < src->nWidth; ++x, d += db)
      WriteColour(d, db, Expand555(s[2 * x] | uint32_t{s[2 * x + 1]} << 8) | 0xFF000000u);
  }
  return 0;
}

int32_t To555(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src) {
  // One generator serves the whole image, so the noise runs on from row to row. Each pixel's
  // result depends on how many came before it, which means that rows cannot be converted
  // separately or in another order with the same output.
  Dither555 dither;
  int32_t sb = src->nBitsPerPixel / 8;
  for (int32_t y = 0; y < src->nHeight; ++y) {
    const uint8_t* s = Row(src, y);
    uint8_t* d = Row(dst, y);
    for (int32_t x = 0; x < src->nWidth; ++x, s += sb) {
      uint32_t word = dither.Pixel(ReadColour(s, 3));
      d[2 * x] = static_cast<uint8_t>(word);
      d[2 * x + 1] = static_cast<uint8_t>(word >> 8);
    }
  }
  return 0;
}

int32_t FromFewBits(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src) {
  bool keyed = HasKey(src);
  bool colour_target = dst->nBitsPerPixel >= 24;
  bool alpha_target = dst->nBitsPerPixel == 32 && HasAlpha(dst);
  for (int32_t y = 0; y < src->nHeight; ++y)
    for (int32_t x = 0; x < src->nWidth; ++x) {
      uint32_t index = krwGetImagePixel(src, x, y);
      uint32_t value = index;
      // The key is compared with the raw index, before any palette lookup, so a palette colour
      // that merely looks the same is not affected.
      if (keyed && index == src->nColorKey) {
        value = 0;
      } else if (colour_target) {
        value = src->ptrPalette != nullptr && index < src->nPaletteCount ? src->ptrPalette[index] & 0xFFFFFF : 0;
        if (alpha_target) value |= 0xFF000000u;
      }
      krwSetImagePixel(dst, x, y, value);
    }
  return 0;
}

// Each pixel is first brought to a common 32-bit colour and then reduced to the target's form. By
// the order of tests in krwConvertImageFormat, 1-bit and 4-bit sources are handled before this, so
// the source here has 8, 16, 24 or 32 bits.
int32_t PixelByPixel(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src) {
  bool keyed = HasKey(src);
  bool src_palette = src->nBitsPerPixel <= 8 && src->ptrPalette != nullptr;
  bool grey_target = dst->nFormat == KRW_IMAGE_GREY;
  bool palette_target = dst->nBitsPerPixel <= 8 && dst->ptrPalette != nullptr && dst->nPaletteCount != 0;
  // Both generators live outside the loops and advance only for pixels that reach them. A keyed
  // pixel is skipped early and draws nothing, so it does not shift the pattern of the pixels after
  // it.
  NearestPalette nearest;
  Dither555 dither;
  for (int32_t y = 0; y < src->nHeight; ++y)
    for (int32_t x = 0; x < src->nWidth; ++x) {
      uint32_t value = krwGetImagePixel(src, x, y);
      uint32_t colour;
      if (keyed && value == src->nColorKey) {
        krwSetImagePixel(dst, x, y, 0);
        continue;
      }
      if (src_palette) {
        colour = value < src->nPaletteCount ? (src->ptrPalette[value] & 0xFFFFFF) | 0xFF000000u : 0;
      } else if (src->nBitsPerPixel == 16) {
        colour = Expand555(value) | 0xFF000000u;
      } else if (src->nBitsPerPixel <= 8) {
        // Without a palette the value is taken as a grey level and repeated in all three channels:
        // 0x80 becomes 0x808080.
        colour = value * 0x010101u | 0xFF000000u;
      } else {
        colour = HasAlpha(src) && src->nBitsPerPixel == 32 ? value : value | 0xFF000000u;
      }
      uint32_t out;
      if (grey_target) {
        uint32_t b = colour & 255, g = (colour >> 8) & 255, r = (colour >> 16) & 255;
        // The factors add up to 258, not 256, so white gives 65790 / 256 = 256 and needs the limit
        // to stay within a byte.
        out = std::min<uint32_t>((129 * g + 86 * r + 43 * b) / 256, 255);
      } else if (palette_target) {
        // The search stops at the number of entries the target's pixels can address. A 4-bit
        // target with 256 palette entries considers only the first 16, so the index found fits in
        // the pixel.
        out = nearest.Index(dst->ptrPalette, std::min<uint32_t>(dst->nPaletteCount, 1u << dst->nBitsPerPixel), colour);
      } else if (dst->nBitsPerPixel == 16) {
        out = dither.Pixel(colour);
      } else {
        out = colour;
      }
      krwSetImagePixel(dst, x, y, out);
    }
  return 0;
}

int32_t TrueColourCopy(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src) {
  int32_t sb = src->nBitsPerPixel / 8, db = dst->nBitsPerPixel / 8;
  // Only a 32-bit source flagged as having alpha keeps its top byte; in other sources that byte is
  // missing or not marked as meaningful, so the pixel is made opaque.
  uint32_t force = sb == 4 && HasAlpha(src) ? 0 : 0xFF000000u;
  for (int32_t y = 0; y < src->nHeight; ++y) {
    const uint8_t* s = Row(src, y);
    uint8_t* d = Row(dst, y);
    // With force at 0 the source has four bytes per pixel, so the block copy is taken only from 32
    // bits to 32 bits. Equal 24-bit formats go through the loop below, where WriteColour drops the
    // forced alpha.
    if (sb == db && force == 0) {
      std::memmove(d, s, static_cast<size_t>(src->nWidth) * sb);
      continue;
    }
    for (int32_t x = 0; x < src->nWidth; ++x, s += sb, d += db) WriteColour(d, db, ReadColour(s, sb) | force);
  }
  return 0;
}

}  // namespace

// c × (A + 1) / 256 for B, G and R; alpha kept.
void PremultiplyRow(uint8_t* row, int32_t width) {
  if (UseSse2()) {
    sse::PremultiplyRow(row, width);
    return;
  }
  for (int32_t x = 0; x < width; ++x, row += 4) {
    // Adding 1 makes alpha 255 a factor of 256, which leaves the colour exactly as it was, while
    // alpha 0 gives a factor of 1 and the shift clears the colour. At alpha 127 a value of 200
    // becomes 100.
    uint32_t factor = row[3] + 1u;
    for (int c = 0; c < 3; ++c) row[c] = static_cast<uint8_t>(row[c] * factor >> 8);
  }
}

// ------------------------------------------------------------ colour spaces

// The 16-bit multiply-high form: values shifted left by 7 times Q14
// coefficients, the high halves summed, then shifted right by 5.
void RgbToYcbcr(const uint8_t* in, uint8_t* out) {
  static constexpr int32_t kCoefficients[3][3] = {
      {2048, 9557, 4779}, {8192, -5461, -2731}, {-1365, -6372, 7737}};
  static constexpr int32_t kOffsets[3] = {0, 128, 128};
  for (int c = 0; c < 3; ++c) {
    int32_t sum = 0;
    // Input runs blue, green, red, as do the columns of the table. Each product is shifted on its
    // own, so its fraction is lost before the sum: white gives 1020 + 4759 + 2380 = 8159 and an
    // output of 254, not 255. Shifting the sum once instead would change results.
    for (int k = 0; k < 3; ++k) sum += (int32_t{in[k]} << 7) * kCoefficients[c][k] >> 16;
    out[c] = SaturateByte((sum >> 5) + kOffsets[c]);
  }
}

// The factors are 1.5 for red, 0.75 and 0.375 for green and 1.75 for blue, built from shifts that
// round negative values down. The single-bit terms put back what a shift cut off: for cr = 129, c
// is 3 >> 1 = 1 and the odd bit adds 1, so red is y + 2. With cb and cr both 128 all three
// channels equal y.
void YcbcrToRgb(const uint8_t* in, uint8_t* out) {
  int32_t y = in[0], cb = in[1], cr = in[2];
  int32_t c = (3 * cr - 384) >> 1;
  int32_t e = 3 * cb - 384;
  int32_t r = y + c + (cr & 1);
  int32_t g = y - (c >> 1) - (c & 1) - (e >> 3) - ((e >> 2) & 1);
  int32_t b = y + ((7 * cb - 896) >> 2) + ((-cb >> 1) & 1);
  out[0] = static_cast<uint8_t>(Clamp255(b));
  out[1] = static_cast<uint8_t>(Clamp255(g));
  out[2] = static_cast<uint8_t>(Clamp255(r));
}

void RgbToHls(const uint8_t* in, uint8_t* out) {
  int32_t v[3] = {in[2], in[1], in[0]};  // R, G, B
  int32_t mx = std::max({v[0], v[1], v[2]}), mn = std::min({v[0], v[1], v[2]});
  // The largest and smallest channels weigh 128 and 127, and dividing by 255 gives the lightness.
  // 32640 is 255 × 128, so pure red falls in the darker branch with lightness 128 and saturation
  // 128 × 255 / 128 = 255.
  int32_t g = mx * 128 + mn * 127;
  int32_t lightness, saturation;
  if (g <= 32640) {
    lightness = (g * 257 + 32768) >> 16;
    saturation = (lightness != 0 && mx != mn) ? (lightness - mn) * 255 / lightness : 0;
  } else {
    // The brighter half is measured down from white: g2 is 0 for white (65025) and negative below
    // it. The test for 0 two lines on guards the division by g2.
    int32_t g2 = ((g - 65025) * 128) / 32385;
    lightness = g2 + 255;
    saturation = (g2 != 0 && mx != mn) ? ((mn * 128 - lightness * 127) * 256) / (g2 * 128) : 0;
  }
  lightness = Clamp255(lightness);
  saturation = Clamp255(saturation);
  int32_t hue = 0;
  // White, black and greys have no hue; the normalisations below would
  // divide by zero for them.
  if (saturation > 0 && lightness > 0 && lightness < 255) {
    // Two stretches undo first the lightness and then the saturation, so the channels end up near
    // the full range 0 to 255, whatever the colour's strength. After that only their proportions,
    // and so the hue, remain.
    for (int32_t& c : v) {
      if (lightness <= 128) {
        int32_t k = (0x8000 + lightness / 2) / lightness;
        c = Clamp255((c * k) >> 8);
      } else {
        int32_t k = (0x8000 + (255 - lightness) / 2) / (255 - lightness);
        c = Clamp255(255 - (((255 - c) * k) >> 8));
      }
      int32_t k = (65280 + saturation / 2) / saturation;
      c = Clamp255(128 + (((c - 128) * k) >> 8));
    }
    static constexpr int32_t kBase[3] = {0, 85, 171};
    int32_t top = 0;
    // The comparison is strict, so on a tie the earlier channel leads. Yellow has red and green at
    // 255, and red is chosen as the top.
    for (int i = 1; i < 3; ++i)
      if (v[i] > v[top]) top = i;
    int32_t next = (top + 1) % 3, previous = (top + 2) % 3;
    // The middle channel pulls the hue toward its own sector.
    int32_t middle = v[next] >= v[previous] ? next : previous;
    int32_t delta = (v[middle] * 43 + 128) >> 8;
    // The offset is positive toward the next channel and negative toward the previous one. Yellow
    // gives 0 + 43 = 43; magenta gives 0 - 43, which the mask wraps to 213.
    hue = (kBase[top] + (middle == next ? delta : -delta)) & 255;
  }
  out[0] = static_cast<uint8_t>(lightness);
  out[1] = static_cast<uint8_t>(saturation);
  out[2] = static_cast<uint8_t>(hue);
}

void HlsToRgb(const uint8_t* in, uint8_t* out) {
  int32_t lightness = in[0], saturation = in[1], hue = in[2];
  static constexpr int32_t kCentre[3] = {0, 85, 170};  // R, G, B
  int32_t rgb[3];
  for (int i = 0; i < 3; ++i) {
    int32_t x = hue - kCentre[i];
    // Hue is a circle and red sits at its seam. Hue 213 is 43 steps below red, not 213 above, so
    // the distance is wrapped. The other two centres lie far enough inside the range to need no
    // wrapping.
    if (i == 0 && x > 128) x -= 256;
    // A channel is at full level within 42 steps of its centre, falls off from there and reaches 0
    // at 86 steps.
    int32_t level = Clamp255(((86 - (x < 0 ? -x : x)) * 1518) / 256);
    int32_t v = ((level - 128) * saturation) >> 8;
    // Darker colours scale from black and brighter ones from white, so lightness 0 gives black and
    // 255 gives white for every hue. Rounding makes the trip back inexact: 128, 255, 0 gives red
    // 254, green 5 and blue 0.
    rgb[i] = lightness > 128 ? (((v - 127) * (255 - lightness)) >> 7) + 255 : ((v + 128) * lightness) >> 7;
    rgb[i] = Clamp255(rgb[i]);
  }
  out[0] = static_cast<uint8_t>(rgb[2]);
  out[1] = static_cast<uint8_t>(rgb[1]);
  out[2] = static_cast<uint8_t>(rgb[0]);
}

}  // namespace kernels

using namespace kernels;

// ---------------------------------------------------------------- tables

int32_t krwMakeToneTable(uint8_t* table, int32_t level, int32_t mode) {
  if (mode == KRW_TONE_OFFSET) {
    for (int32_t i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(Clamp255(i + level));
    return 0;
  }
  if (mode != KRW_TONE_BRIGHTNESS && mode != KRW_TONE_CONTRAST) return 1;
  // The bound keeps the arithmetic below in range: at -256 or 256 the brightness step has just
  // reached 0. Offset mode has already returned and takes its level as given.
  level = std::clamp(level, -256, 256);
  uint32_t sum, step;
  if (mode == KRW_TONE_BRIGHTNESS) {
    // The table is a straight line in 8.8 fixed point. Level 0 starts at 0 with step 256 and maps
    // each value to itself. Level 128 starts at 127 with a half step and ends at 254; level -128
    // halves each value; level 256 gives 255 throughout.
    sum = level > 0 ? static_cast<uint32_t>((level - 1) * 256) : 0;
    step = static_cast<uint32_t>(level > 0 ? 256 - level : 256 + level);
  } else {
    // The line pivots around the middle. Level -256 starts at 0 and rises by 256, which leaves
    // values unchanged; level 0 is flat at 127; level 256 starts at 255 and falls to 0, which
    // inverts the image. The negative step relies on unsigned wrap-around in the sum.
    sum = static_cast<uint32_t>(((level >> 1) + 128 - (level >= 0 ? 1 : 0)) * 256);
    step = static_cast<uint32_t>(-level);
  }
  for (int32_t i = 0; i < 256; ++i, sum += step) table[i] = static_cast<uint8_t>(sum >> 8);
  return 0;
}

int32_t krwApplyToneTables(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src, const uint8_t* table0,
                           const uint8_t* table1, const uint8_t* table2, const uint8_t* table3) {
  if (dst == nullptr || src == nullptr || !SameSize(dst, src) || dst->nBitsPerPixel != src->nBitsPerPixel) return 1;
  int32_t bytes = src->nBitsPerPixel / 8;
  if (src->nBitsPerPixel != 8 && src->nBitsPerPixel != 24 && src->nBitsPerPixel != 32) return 1;
  const uint8_t* tables[4] = {table0, table1, table2, table3};
  // Only the tables for channels that exist are required: an 8-bit image needs table0 alone, and a
  // 24-bit one may pass null for table3.
  for (int32_t i = 0; i < bytes; ++i)
    if (tables[i] == nullptr) return 1;
  for (int32_t y = 0; y < src->nHeight; ++y) {
    const uint8_t* s = Row(src, y);
    uint8_t* d = Row(dst, y);
    for (int32_t x = 0; x < src->nWidth * bytes; ++x) d[x] = tables[x % bytes][s[x]];
  }
  return 0;
}

int32_t krwApplyBrightness(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src, int32_t level0, int32_t level1,
                           int32_t level2, int32_t level3) {
  uint8_t tables[4][256];
  int32_t levels[4] = {level0, level1, level2, level3};
  // On a 32-bit image the fourth table changes the fourth byte too; a level3 of 0 makes an
  // identity table and leaves that byte as it is.
  for (int i = 0; i < 4; ++i) krwMakeToneTable(tables[i], levels[i], KRW_TONE_BRIGHTNESS);
  return krwApplyToneTables(dst, src, tables[0], tables[1], tables[2], tables[3]);
}

// The tests run from special to general, and their order matters. A change of colour space must be
// caught before TrueColourCopy, which would copy the bytes untransformed, and few-bit sources
// before PixelByPixel. An 8-bit source going to true colour needs a palette, or the conversion
// returns 1.
int32_t krwConvertImageFormat(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src, uint32_t) {
  if (dst == nullptr || src == nullptr || !SameSize(dst, src)) return 1;
  if (dst->ptrPixels == nullptr || src->ptrPixels == nullptr) return 1;
  int32_t sbits = src->nBitsPerPixel, dbits = dst->nBitsPerPixel;
  if (Kind(dst) == KRW_IMAGE_GREY && dbits == 8 && Kind(src) == KRW_IMAGE_RGB && IsTrueColour(src))
    return GreyFromRgb(dst, src);
  auto other_space = [](uint32_t kind) { return kind == KRW_IMAGE_YCBCR || kind == KRW_IMAGE_HLS; };
  if (IsTrueColour(src) && IsTrueColour(dst) &&
      ((Kind(src) == KRW_IMAGE_RGB && other_space(Kind(dst))) || (Kind(dst) == KRW_IMAGE_RGB && other_space(Kind(src)))))
    return ColourSpace(dst, src);
  if (sbits == 8 && IsTrueColour(dst)) return PaletteToTrueColour(dst, src);
  if (sbits == 16 && IsTrueColour(dst)) return From555(dst, src);
  if (IsTrueColour(src) && dbits == 16) return To555(dst, src);
  if (sbits == 1 || sbits == 4) return FromFewBits(dst, src);
  if (!(IsTrueColour(src) && IsTrueColour(dst))) return PixelByPixel(dst, src);
  return TrueColourCopy(dst, src);
}

// ---------------------------------------------------------------- masks

int32_t krwCombineImageWithMask(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* colour, const KRW_IMAGE_VIEW* mask,
                                uint32_t flags, int32_t offset, int32_t scale) {
  if (dst == nullptr || dst->nBitsPerPixel != 32) return 1;
  // If either the colour or the mask is null, the target itself is the input and its own alpha is
  // multiplied into it in place. Its format must match exactly, with no further flags set.
  if (colour == nullptr || mask == nullptr) {
    if (dst->nFormat != (KRW_IMAGE_ALPHA | KRW_IMAGE_RGB)) return 1;
    for (int32_t y = 0; y < dst->nHeight; ++y) PremultiplyRow(Row(dst, y), dst->nWidth);
    return 0;
  }
  if (mask->nBitsPerPixel != 8 || !IsTrueColour(colour)) return 1;
  // Only the top left area common to all three images is written. Target pixels outside it keep
  // their values, although the format set below applies to the whole image.
  int32_t width = std::min({dst->nWidth, colour->nWidth, mask->nWidth});
  int32_t height = std::min({dst->nHeight, colour->nHeight, mask->nHeight});
  dst->nFormat = KRW_IMAGE_ALPHA | KRW_IMAGE_RGB;
  int32_t cb = colour->nBitsPerPixel / 8;
  bool colour_alpha = cb == 4 && HasAlpha(colour);
  bool adjusted = (flags & (KRW_MASK_OFFSET | KRW_MASK_SCALE)) != 0;
  int32_t add = (flags & KRW_MASK_OFFSET) ? offset : 0;
  int64_t factor = (flags & KRW_MASK_SCALE) ? scale : 16;
  auto adjust = [&](int32_t m) {
    // The scale is in sixteenths, so the default of 16 means unchanged. A mask value of 100 with
    // scale 24 and offset 10 gives 150 and then 160. The work is done in 64 bits because a large
    // scale would overflow 32.
    int64_t scaled = (int64_t{m} * factor + 8) >> 4;
    return static_cast<int32_t>(std::clamp<int64_t>(scaled + add, 0, 255));
  };
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* c = Row(colour, y);
    const uint8_t* m = Row(mask, y);
    uint8_t* d = Row(dst, y);
    for (int32_t x = 0; x < width; ++x, c += cb, d += 4) {
      uint32_t pixel = ReadColour(c, cb);
      uint32_t b = pixel & 255, g = (pixel >> 8) & 255, r = (pixel >> 16) & 255;
      uint32_t out;
      // This branch multiplies by the mask whether or not KRW_MASK_PREMULTIPLY is set. The colour
      // is scaled by the mask only, not by its own alpha, which suits colour that already has its
      // alpha multiplied in.
      if (colour_alpha || adjusted) {
        int32_t mm = adjust(m[x]);
        if (mm == 0) {
          out = 0;
        } else if (mm == 255) {
          out = colour_alpha ? pixel : (pixel & 0xFFFFFF) | 0xFF000000u;
        } else {
          auto mul = [&](uint32_t v) { return static_cast<uint32_t>(RoundDiv256(static_cast<int32_t>(v) * mm)); };
          uint32_t a = colour_alpha ? ((pixel >> 24) * mm + 127) / 255 : static_cast<uint32_t>(mm);
          out = mul(b) | mul(g) << 8 | mul(r) << 16 | a << 24;
        }
      } else if (flags & KRW_MASK_PREMULTIPLY) {
        uint32_t mm = m[x];
        if (mm == 0) {
          out = 0;
        } else if (mm == 255) {
          out = (pixel & 0xFFFFFF) | 0xFF000000u;
        } else if (cb == 4) {
          // The 32-bit colour form: c × (m + 1) / 256.
          out = (b * (mm + 1) >> 8) | (g * (mm + 1) >> 8) << 8 | (r * (mm + 1) >> 8) << 16 | mm << 24;
        } else {
          // This form divides by 255 with rounding and can differ from the 32-bit one above: for a
          // colour of 20 and a mask of 20 it gives 2, where 20 × 21 / 256 gives 1.
          auto mul = [&](uint32_t v) { return (v * mm * 257 + 32768) >> 16; };
          out = mul(b) | mul(g) << 8 | mul(r) << 16 | mm << 24;
        }
      } else {
        out = (pixel & 0xFFFFFF) | uint32_t{m[x]} << 24;
      }
      WriteColour(d, 4, out);
    }
  }
  return 0;
}

int32_t krwSplitAlpha(KRW_IMAGE_VIEW* colourOut, KRW_IMAGE_VIEW* alphaOut, const KRW_IMAGE_VIEW* src,
                      uint32_t flags) {
  if (src == nullptr || src->nBitsPerPixel != 32) return 1;
  if (alphaOut != nullptr && (alphaOut->nBitsPerPixel != 8 || !SameSize(alphaOut, src))) return 1;
  if (colourOut != nullptr && (!IsTrueColour(colourOut) || !SameSize(colourOut, src))) return 1;
  // 2^24 / A: the colour times it, shifted down by 16, is c × 256 / A.
  uint32_t reciprocal[256];
  reciprocal[0] = 0;
  // For alpha 128 the entry is 131072, and a colour of 100 becomes 200. The largest product, 255 ×
  // 2^24 for alpha 1, still fits in 32 unsigned bits. A colour equal to or above its alpha can
  // come out past 255, hence the limit where the table is used.
  for (uint32_t a = 1; a < 256; ++a) reciprocal[a] = (1u << 24) / a;
  int32_t cb = colourOut != nullptr ? colourOut->nBitsPerPixel / 8 : 0;
  for (int32_t y = 0; y < src->nHeight; ++y) {
    const uint8_t* s = Row(src, y);
    for (int32_t x = 0; x < src->nWidth; ++x) {
      const uint8_t* p = s + 4 * x;
      if (alphaOut != nullptr) Row(alphaOut, y)[x] = p[3];
      if (colourOut == nullptr) continue;
      uint8_t* d = Row(colourOut, y) + static_cast<ptrdiff_t>(x) * cb;
      for (int c = 0; c < 3; ++c) {
        uint32_t v = p[c];
        // Alpha 0 has no colour to recover: written as 0.
        if (flags & KRW_SPLIT_UNMULTIPLY) v = std::min<uint32_t>(v * reciprocal[p[3]] >> 16, 255);
        d[c] = static_cast<uint8_t>(v);
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------- resampling

int32_t krwScaleUp2(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src) {
  if (dst == nullptr || src == nullptr || dst->nBitsPerPixel != src->nBitsPerPixel) return 3;
  // The target must be exactly twice the source in both directions. The doubling is done in 64
  // bits so that a huge width cannot overflow and match by accident.
  if (int64_t{dst->nWidth} != 2 * int64_t{src->nWidth} || int64_t{dst->nHeight} != 2 * int64_t{src->nHeight}) return 3;
  bool average = src->nBitsPerPixel == 32;
  // The first pass fills only the even target rows. The second builds the odd rows from them, so
  // it has to run after this one is complete.
  for (int32_t y = 0; y < src->nHeight; ++y) {
    if (average) {
      const uint8_t* s = Row(src, y);
      uint8_t* d = Row(dst, 2 * y);
      for (int32_t x = 0; x < src->nWidth; ++x) {
        // The last column has no right-hand neighbour and is averaged with itself, which repeats
        // it.
        const uint8_t* next = x + 1 < src->nWidth ? s + 4 * (x + 1) : s + 4 * x;
        for (int c = 0; c < 4; ++c) {
          d[8 * x + c] = s[4 * x + c];
          d[8 * x + 4 + c] = static_cast<uint8_t>((s[4 * x + c] + next[c] + 1) >> 1);
        }
      }
    } else {
      for (int32_t x = 0; x < src->nWidth; ++x) {
        uint32_t v = krwGetImagePixel(src, x, y);
        krwSetImagePixel(dst, 2 * x, 2 * y, v);
        krwSetImagePixel(dst, 2 * x + 1, 2 * y, v);
      }
    }
  }
  size_t row_bytes = (static_cast<size_t>(dst->nWidth) * dst->nBitsPerPixel + 7) / 8;
  for (int32_t y = 1; y < dst->nHeight; y += 2) {
    const uint8_t* above = Row(dst, y - 1);
    uint8_t* d = Row(dst, y);
    // The target height is even, so its last row is odd and has nothing below it; it repeats the
    // row above, as do all odd rows of images that are not averaged.
    if (!average || y + 1 >= dst->nHeight) {
      if (dst->nBitsPerPixel >= 8) {
        std::memcpy(d, above, row_bytes);
      } else {
        for (int32_t x = 0; x < dst->nWidth; ++x) krwSetImagePixel(dst, x, y, krwGetImagePixel(dst, x, y - 1));
      }
      continue;
    }
    const uint8_t* below = Row(dst, y + 1);
    // A pixel odd in both directions is an average of averages, rounded up at each step: source
    // values 0, 0 over 0, 1 give 0 and 1, and then 1.
    for (size_t i = 0; i < row_bytes; ++i) d[i] = static_cast<uint8_t>((above[i] + below[i] + 1) >> 1);
  }
  return 0;
}

int32_t krwScaleDown2(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src) {
  if (dst == nullptr || src == nullptr || dst->nBitsPerPixel != src->nBitsPerPixel) return 3;
  if (int64_t{src->nWidth} != 2 * int64_t{dst->nWidth} || int64_t{src->nHeight} != 2 * int64_t{dst->nHeight}) return 3;
  // Images that are not averaged take the top left pixel of each block of four. Blending would be
  // meaningless for palette indices, or for a number that spans several bytes.
  bool average = src->nBitsPerPixel == 32 && src->nFormat != KRW_IMAGE_DEPTH;
  for (int32_t y = 0; y < dst->nHeight; ++y) {
    if (average) {
      const uint8_t* s0 = Row(src, 2 * y);
      const uint8_t* s1 = Row(src, 2 * y + 1);
      uint8_t* d = Row(dst, y);
      if (UseSse2()) {
        sse::AverageQuadsRow(d, s0, s1, dst->nWidth);
        continue;
      }
      // The sum of four is cut, not rounded: 1, 1, 1 and 0 give 3 >> 2 = 0.
      for (int32_t x = 0; x < dst->nWidth; ++x)
        for (int c = 0; c < 4; ++c)
          d[4 * x + c] = static_cast<uint8_t>((s0[8 * x + c] + s0[8 * x + 4 + c] + s1[8 * x + c] + s1[8 * x + 4 + c]) >> 2);
    } else {
      for (int32_t x = 0; x < dst->nWidth; ++x) krwSetImagePixel(dst, x, y, krwGetImagePixel(src, 2 * x, 2 * y));
    }
  }
  return 0;
}

// The colour of the upper pixel is added unscaled, so it must already be multiplied by its alpha.
// With 0x80404040 over 0xFFC8C8C8 the inverse is 127, the lower 200 shrinks to 99, and the sum is
// 64 + 99 = 163. The limit keeps a sum above 255 from carrying into the next channel.
uint32_t krwBlendPixel(uint32_t under, uint32_t over) {
  uint32_t inverse = 255 - (over >> 24);
  uint32_t result = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t c = ((over >> shift) & 255) + ((((under >> shift) & 255) * inverse + 128) >> 8);
    result |= std::min<uint32_t>(c, 255) << shift;
  }
  // Transparency is multiplied instead of alpha, so an opaque lower pixel stays at exactly 255
  // whatever lies over it.
  uint32_t alpha = 255 - (((255 - (under >> 24)) * inverse + 128) >> 8);
  return result | alpha << 24;
}
