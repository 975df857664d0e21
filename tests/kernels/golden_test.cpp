// Golden draws: every case runs through the draw context and through a
// small reference compositor written here from the drawing rules (it calls
// nothing of the code under test), and the two pixel areas are compared by
// checksum, padding and spare row included. Each target has a clip smaller
// than the image, so a write outside the clip changes the checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernels/draw_context.h"
#include "test_images.h"

namespace {

using namespace kernels_test;

// ---------------------------------------------------------------- reference

namespace ref {

// Caps a channel at 255. The argument is unsigned, so a difference that went below zero would wrap
// and come out as 255; callers subtract only where the result can't be negative.
uint32_t Sat(uint32_t v) { return v > 255 ? 255 : v; }
// Channel k counts bytes from the low end, so k = 3 is the alpha byte: B(0xC0804020, 3) is 0xC0.
uint32_t B(uint32_t p, int k) { return (p >> (8 * k)) & 255; }
// The channels aren't masked here. A value above 255 would spill into the next channel, so callers
// must cap or scale each one first.
uint32_t Pack(const uint32_t c[4]) { return c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24; }

// The row offset is worked out in ptrdiff_t before the multiplication, so large images don't
// overflow int. Whole pixels need a depth of at least 8 bits.
uint8_t* At(const KRW_IMAGE_INFO* image, int x, int y) {
  return image->ptrPixels + static_cast<ptrdiff_t>(y) * image->nLineBytes + static_cast<ptrdiff_t>(x) * image->nBitsPerPixel / 8;
}
// Gives the stored bytes as one number, low byte first, with no palette lookup or alpha added. An
// 8-bit pixel comes back as its index, and the top byte is zero below 32 bits.
uint32_t Read(const KRW_IMAGE_INFO* image, int x, int y) {
  const uint8_t* p = At(image, x, y);
  switch (image->nBitsPerPixel) {
    case 8: return p[0];
    case 16: return p[0] | p[1] << 8;
    case 24: return p[0] | p[1] << 8 | p[2] << 16;
    // The top byte is widened to unsigned before the shift, because 255 << 24 doesn't fit a signed
    // int.
    default: return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
  }
}
// Stores only as many low bytes as the target pixel has. A 24-bit target therefore drops the alpha
// byte, and an 8-bit one keeps only channel 0, so callers needn't mask.
void Write(KRW_IMAGE_INFO* image, int x, int y, uint32_t v) {
  uint8_t* p = At(image, x, y);
  for (int k = 0; k < image->nBitsPerPixel / 8; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

// The input of one reference draw. The position may be negative, as Run clips it. The low bits of
// flags select modes, bits 16 to 23 the filter and bits 24 to 31 the blend operation.
struct Draw {
  uint32_t flags = 0, transparency = 0, filter = 0, depth_value = 0, colour1 = 0, colour2 = 0;
  int x = 0, y = 0;
};

// The fetch rules: a 32-bit premultiplied work pixel for source (x, y).
uint32_t Fetch(const KRW_IMAGE_INFO* s, int x, int y, const uint32_t* tone) {
  uint32_t v = Read(s, x, y);
  switch (s->nBitsPerPixel) {
    case 8:
      // A tone table replaces both colour key and palette, since the byte is then a coverage
      // value. Its entries are already premultiplied.
      if (tone != nullptr) return tone[v];
      // A keyed pixel becomes all zero, which Over leaves without effect: the target is multiplied
      // by 256 / 256 and nothing is added.
      if ((s->nFormat & KRW_IMAGE_COLOR_KEY) && v == s->nColorKey) return 0;
      // An index at or past the palette count gives opaque black instead of reading beyond the
      // valid entries.
      return (v < s->nPaletteCount ? s->ptrPalette[v] & 0xFFFFFF : 0) | 0xFF000000u;
    case 16: {
      // Five bits widen to eight by × 255 / 31, so 31 gives 255 and 16 gives 131. The top bit of
      // the 16-bit pixel is ignored and the result is opaque.
      uint32_t c[4] = {(v & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, ((v >> 10) & 31) * 255 / 31, 255};
      return Pack(c);
    }
    case 24: return v | 0xFF000000u;
    // Without the alpha format flag the stored top byte means nothing, so it is replaced by 255.
    default: return (s->nFormat & KRW_IMAGE_ALPHA) ? v : v | 0xFF000000u;
  }
}
// Fades all four channels together, which keeps the pixel premultiplied. With t = 128 a channel of
// 200 becomes 100, and t = 0 changes nothing. t must not exceed 256, or the unsigned factor wraps.
uint32_t L1(uint32_t p, uint32_t t) {
  uint32_t c[4];
  for (int k = 0; k < 4; ++k) c[k] = B(p, k) * (256 - t) / 256;
  return Pack(c);
}
// Premultiplied over for 24 and 32-bit targets.
uint32_t Over(uint32_t d, uint32_t s, bool alpha_byte) {
  uint32_t a = s >> 24, c[4];
  for (int k = 0; k < 3; ++k) c[k] = Sat(B(d, k) * (256 - a) / 256 + B(s, k));
  // Alpha is combined through its complement: the uncovered part, 255 − A, shrinks by the same
  // factor. For target alpha 0 and a = 128 that gives 255 − 127 = 128. When alpha_byte is false
  // the target's top byte is kept.
  c[3] = alpha_byte ? 255 - (255 - B(d, 3)) * (256 - a) / 256 : B(d, 3);
  return Pack(c);
}
// Changes a fetched pixel before it is blended. op is the filter byte without its top bit, and an
// unlisted op returns the pixel unchanged.
uint32_t Filter(uint32_t p, uint32_t op, uint32_t f) {
  uint32_t c[4] = {B(p, 0), B(p, 1), B(p, 2), B(p, 3)};
  uint32_t a = c[3];
  switch (op) {
    case 0:
      if (a == 0) return p;
      // The added colour is weighted by the pixel's alpha to stay premultiplied: at a = 127 a
      // filter channel of 64 adds 64 × 128 / 256 = 32. Alpha itself doesn't change.
      for (int k = 0; k < 3; ++k) c[k] = Sat(c[k] + (a == 255 ? B(f, k) : B(f, k) * (a + 1) / 256));
      return Pack(c);
    case 2:
      // Adding 1 to the channel makes a filter byte of 255 neutral: 100 gives 101 × 255 / 256 =
      // 100. Alpha is multiplied as well.
      for (int k = 0; k < 4; ++k) c[k] = (c[k] + 1) * B(f, k) / 256;
      return Pack(c);
    case 8:
      if (a == 0) return 0;
      if (a == 255) return p;
      // Turns straight colour into premultiplied colour: 200 at a = 127 becomes 100. Alpha stays
      // as it was, and the two ends, 0 and 255, have been handled above.
      for (int k = 0; k < 3; ++k) c[k] = c[k] * (a + 1) / 256;
      return Pack(c);
    // The whole 32-bit value must match, alpha included, for the pixel to become empty.
    case 9: return p == f ? 0 : p;
    default: return p;
  }
}
// Combines one channel of target d with source s. The order matters for subtraction, where the
// source is taken from the target and the result stops at 0.
uint32_t BlendOp(uint32_t op, uint32_t d, uint32_t s) {
  switch (op) {
    case 0: return Sat(d + s);
    case 1: return d > s ? d - s : 0;
    // With s = 255 the target is unchanged, and with s = 0 every byte becomes 0.
    case 2: return (s + 1) * d / 256;
    // The quotient is a factor in 1/64 steps, close to 256 / (255 − s). s = 0 gives 64 and keeps
    // d; s = 128 gives 129, so d = 100 becomes 201. s = 255 has its own factor to avoid dividing
    // by zero, and there any d above 0 saturates.
    case 3: return Sat(d * (s < 255 ? 16384 / (255 - s) : 16384) / 64);
    case 4: return std::max(d, s);
    default: return std::min(d, s);
  }
}

// Draws one image into t and, where the depth test is on, updates depth. Plain copies and palette
// draws are tried first and return early, then the tone draws that need their own rounding; what
// remains goes through the general loop at the end. Modes are settled by editing the local flags
// on the way, so the order of these blocks matters.
void Run(KRW_IMAGE_INFO* t, const KRW_IMAGE_INFO* s, KRW_IMAGE_INFO* depth, const KRW_RECT& clip, Draw d) {
  uint32_t tr = d.transparency, flags = d.flags;
  if (tr >= 256) return;
  // Clearing the depth bit here lets the tests below rely on the flag without a depth image.
  if (depth == nullptr) flags &= ~4u;
  uint32_t fb = (flags >> 16) & 255, bb = (flags >> 24) & 255;
  // This filter produces empty pixels. They leave the target alone only when blended by alpha; a
  // plain write would store zeros.
  if (fb == 0x89) flags |= 1;
  bool salpha = (s->nFormat & KRW_IMAGE_ALPHA) != 0, talpha = t->nBitsPerPixel == 32 && (t->nFormat & KRW_IMAGE_ALPHA);
  bool keyed = (s->nFormat & KRW_IMAGE_COLOR_KEY) != 0;
  int sb = s->nBitsPerPixel, tb = t->nBitsPerPixel;
  int x0 = std::max(d.x, clip.left), y0 = std::max(d.y, clip.top);
  // The clip's right and bottom are inclusive, hence the − 1 on the image's far edge. If nothing
  // overlaps, x1 < x0 or y1 < y0 and the loops don't run.
  int x1 = std::min(d.x + s->nWidth - 1, clip.right), y1 = std::min(d.y + s->nHeight - 1, clip.bottom);
  // Calls f with the target position and the matching source position. Drawn at x = −4 with a clip
  // starting at 3, the first source column is 3 − (−4) = 7.
  auto each = [&](auto f) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) f(x, y, x - d.x, y - d.y);
  };
  if (!fb && !bb && !(flags & 2)) {
    // Without source alpha there is nothing to blend by. With it, a target that has no alpha of
    // its own always gets a blend, even if the caller didn't ask for one.
    if (!salpha) flags &= ~1u;
    else if (!talpha) flags |= 1;
    if (sb == 8 && tb == 8) {
      // Palette indices can't be mixed, so they are copied as they are and transparency has no
      // effect.
      each([&](int x, int y, int u, int v) {
        uint32_t i = Read(s, u, v);
        if (!(keyed && i == s->nColorKey)) Write(t, x, y, i);
      });
      return;
    }
    if (sb == 8 && tb >= 24) {
      each([&](int x, int y, int u, int v) {
        uint32_t i = Read(s, u, v);
        if (keyed && i == s->nColorKey) return;
        uint32_t e = i < s->nPaletteCount ? s->ptrPalette[i] & 0xFFFFFF : 0;
        if (tr >= 1 && tr <= 255) {
          uint32_t dst = Read(t, x, y), c[4] = {0, 0, 0, B(dst, 3)};
          // Each product is rounded down on its own. Two channels of 255 at tr = 128 give 127 +
          // 127 = 254, so the sum can't pass 255. The target's top byte is kept.
          for (int k = 0; k < 3; ++k) c[k] = B(e, k) * (256 - tr) / 256 + B(dst, k) * tr / 256;
          Write(t, x, y, tb == 32 ? Pack(c) : Pack(c) & 0xFFFFFF);
        } else {
          Write(t, x, y, e | 0xFF000000u);
        }
      });
      return;
    }
    // A straight copy is right only with no transparency, no alpha blend and no depth test. Other
    // draws fall through to the general loop.
    if (tr == 0 && !(flags & 5)) {
      if (sb == tb) {
        // At equal depths the raw pixel is copied, so a 32-bit source hands over its top byte
        // unchanged, even in a format without alpha. Copies between 24 and 32 bits store 255 there
        // instead.
        each([&](int x, int y, int u, int v) { Write(t, x, y, Read(s, u, v)); });
        return;
      }
      if (sb >= 24 && tb >= 24) {
        each([&](int x, int y, int u, int v) {
          uint32_t p = Read(s, u, v);
          Write(t, x, y, sb == 32 && salpha ? p : p | 0xFF000000u);
        });
        return;
      }
    }
  }
  uint32_t tone[256];
  bool has_tone = (flags & 2) != 0;
  if (has_tone) {
    // Builds the premultiplied colour for each coverage value, with transparency already included.
    // For i = 128, tr = 0 and a channel running from 96 to 208, ch is 152, weight is 32768, and
    // the entry holds 76 with alpha 128.
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t weight = i * (256 - tr), c[4];
      for (int k = 0; k < 3; ++k) {
        int32_t c1 = int32_t(B(d.colour1, k)), c2 = int32_t(B(d.colour2, k));
        // Worked out in signed numbers because c2 may be below c1. The step is i / 256, so
        // coverage 255 stops just short of colour2.
        uint32_t ch = uint32_t((c1 * 256 + int32_t(i) * (c2 - c1)) >> 8) & 255;
        c[k] = (ch * weight + 32768) >> 16;
      }
      c[3] = weight / 256;
      tone[i] = Pack(c);
    }
    bool over_alpha = ((flags & 1) && tb == 32) || talpha;
    // These targets don't go through Over because the rounding differs: with d = 200 and alpha 128
    // the kept part is (200 × 127 + 127) / 256 = 99, where Over keeps 100. Coverage 0 is skipped,
    // as the formula would darken the target slightly.
    if (tb >= 24 && !over_alpha) {
      each([&](int x, int y, int u, int v) {
        uint32_t i = Read(s, u, v);
        if (i == 0) return;
        uint32_t dst = Read(t, x, y), c[4] = {0, 0, 0, B(dst, 3)};
        for (int k = 0; k < 3; ++k)
          c[k] = (flags & 1) ? Sat((B(dst, k) * (255 - (tone[i] >> 24)) + 127) / 256 + B(tone[i], k))
                             : Sat(B(dst, k) + B(tone[i], k));
        Write(t, x, y, Pack(c));
      });
      return;
    }
    // An additive tone gets the same result from the general loop by clearing the table's alpha:
    // Over then keeps the whole target and adds the colour.
    if (!(flags & 1)) {
      for (uint32_t& e : tone) e &= 0xFFFFFF;
      flags |= 1;
    }
    // The table already carries the fade, so leaving tr set would apply it twice.
    tr = 0;
  } else {
    // Repeats the alpha rules of the plain branch, which filtered and blended draws never enter.
    if (!salpha) flags &= ~1u;
    if (salpha && !talpha) flags |= 1;
  }
  uint32_t fop = fb ? fb & 0x7F : 0xFF;
  uint32_t combine_tr = tr;
  bool scale = false;
  // With one of these filters and no blend operation, the fade is applied by its own step after
  // the filter. combine_tr goes to 0 so that it isn't applied again, and alpha blending is
  // switched on because a faded pixel must mix with the target.
  if (!bb && fb && tr > 0 && (fop == 0 || fop == 2 || fop == 8 || fop == 9)) {
    scale = true;
    combine_tr = 0;
    flags |= 1;
  }
  each([&](int x, int y, int u, int v) {
    uint32_t p = Fetch(s, u, v, has_tone ? tone : nullptr);
    if (fb) p = Filter(p, fop, d.filter);
    uint32_t* z = depth != nullptr && (flags & 4) ? reinterpret_cast<uint32_t*>(At(depth, x, y)) : nullptr;
    // Equal depth passes: a draw at 1100 is hidden where the buffer holds 1099 and shown where it
    // holds 1100.
    bool fails = z != nullptr && d.depth_value > *z;
    if (bb) {
      uint32_t op = bb & 0x7F;
      if (tr > 0) {
        uint32_t c[4];
        // Transparency moves the source towards the value that has no effect. For multiplication
        // that is 255, so 55 at tr = 128 becomes 255 − 100 = 155. The other operations fade
        // towards 0.
        for (int k = 0; k < 4; ++k) c[k] = op == 2 ? 255 - (255 - B(p, k)) * (256 - tr) / 256 : B(p, k) * (256 - tr) / 256;
        p = Pack(c);
      }
      if (fails) return;
      // Starting from the target's channels keeps its alpha byte for the operations that set only
      // the three colours.
      uint32_t dst = Read(t, x, y), c[4] = {B(dst, 0), B(dst, 1), B(dst, 2), B(dst, 3)};
      // An 8-bit target takes the source's lowest channel as it is, not a grey average as in the
      // unblended case.
      if (tb == 8) {
        Write(t, x, y, BlendOp(op, dst, B(p, 0)));
        return;
      }
      if (op == 8) {
        // The source was already scaled by (256 − tr) / 256 above, so this completes a cross-fade
        // over all four channels. With tr = 0 the source replaces the target.
        for (int k = 0; k < 4; ++k) c[k] = Sat(B(dst, k) * tr / 256 + B(p, k));
      } else if (op == 9) {
        // Here source alpha says how much of the target passes through: 255 keeps it whole, 0
        // removes it, and the source colour is added on top.
        for (int k = 0; k < 3; ++k) c[k] = Sat(B(dst, k) * (B(p, 3) + 1) / 256 + B(p, k));
        c[3] = B(dst, 3) * (B(p, 3) + 1) / 256;
      } else {
        for (int k = 0; k < 3; ++k) c[k] = BlendOp(op, B(dst, k), B(p, k));
      }
      Write(t, x, y, Pack(c));
      // The remaining blend operations are tested against depth but leave the buffer unchanged.
      if ((op == 8 || op == 9) && z != nullptr) *z = d.depth_value;
      return;
    }
    if (scale) p = L1(p, tr);
    if (fails) return;
    uint32_t dst = Read(t, x, y);
    if (tb == 8) {
      uint32_t q = combine_tr > 0 || z != nullptr ? L1(p, combine_tr) : p;
      // Colour is reduced to grey with weights 1, 2, 1. The (dst + 1) makes an empty source
      // neutral: 255 × (dst + 1) / 256 gives dst back for every byte. This path doesn't write
      // depth.
      Write(t, x, y, Sat((255 - (q >> 24)) * (dst + 1) / 256 + (B(q, 0) + 2 * B(q, 1) + B(q, 2)) / 4));
      return;
    }
    // With the depth test on, the pixel is blended by alpha whether or not the alpha flag is set.
    if (z != nullptr) {
      uint32_t q = L1(p, combine_tr);
      Write(t, x, y, Over(dst, q, tb == 32));
      // A 32-bit target records depth only for fully opaque pixels. Any fade caps alpha at 255 ×
      // 255 / 256 = 254, so a transparent draw never updates it there. A 24-bit target records
      // depth for any alpha above 0.
      if (tb == 32 ? (q >> 24) == 255 : (q >> 24) != 0) *z = d.depth_value;
    } else if (combine_tr > 0) {
      Write(t, x, y, Over(dst, L1(p, combine_tr), tb == 32));
    } else if (flags & 1) {
      Write(t, x, y, Over(dst, p, tb == 32));
    } else {
      Write(t, x, y, p);
    }
  });
}

}  // namespace ref

// ---------------------------------------------------------------- cases

struct Case {
  const char* name;
  int source_bits;
  uint32_t source_format;
  int target_bits;
  uint32_t target_format;
  uint32_t flags;
  uint32_t transparency;
  uint32_t filter = 0;
  bool depth = false;
};

constexpr uint32_t A = KRW_IMAGE_ALPHA | KRW_IMAGE_RGB;
constexpr uint32_t P = KRW_IMAGE_PALETTE | KRW_IMAGE_RGB;
constexpr uint32_t K = KRW_IMAGE_PALETTE | KRW_IMAGE_COLOR_KEY | KRW_IMAGE_RGB;
constexpr uint32_t RGB = KRW_IMAGE_RGB;

// One random generator runs through the cases in this order, so inserting or moving an entry
// changes the images of those after it. The last two fields, filter and depth, may be left out.
const Case kCases[] = {
    // Format pairs and the fast loops.
    {"32 alpha over 32", 32, A, 32, RGB, 0, 0},
    {"32 alpha over 32 t128", 32, A, 32, RGB, 0, 128},
    {"32 alpha over 32 t255", 32, A, 32, RGB, 0, 255},
    {"32 alpha over 32 alpha", 32, A, 32, A, KRW_DRAW_ALPHA, 0},
    {"32 alpha over 32 alpha t128", 32, A, 32, A, KRW_DRAW_ALPHA, 128},
    {"32 alpha copied onto 32 alpha", 32, A, 32, A, 0, 0},
    {"32 opaque copy", 32, RGB, 32, RGB, 0, 0},
    {"32 opaque t128", 32, RGB, 32, RGB, 0, 128},
    {"32 opaque t255", 32, RGB, 32, A, 0, 255},
    {"32 to 24", 32, RGB, 24, RGB, 0, 0},
    {"24 to 32", 24, RGB, 32, A, 0, 0},
    {"24 to 24", 24, RGB, 24, RGB, 0, 0},
    {"24 to 24 t128", 24, RGB, 24, RGB, 0, 128},
    {"32 alpha over 24", 32, A, 24, RGB, 0, 0},
    {"32 alpha over 24 t255", 32, A, 24, RGB, 0, 255},
    {"16 to 32", 16, RGB, 32, RGB, 0, 0},
    {"16 to 24 t128", 16, RGB, 24, RGB, 0, 128},
    {"8 to 8", 8, P, 8, P, 0, 0},
    {"8 keyed to 8", 8, K, 8, P, 0, 128},
    {"8 to 32", 8, P, 32, A, 0, 0},
    {"8 keyed to 32", 8, K, 32, RGB, 0, 0},
    {"8 to 32 t128", 8, P, 32, RGB, 0, 128},
    {"8 keyed to 24 t255", 8, K, 24, RGB, 0, 255},
    {"24 to 8", 24, RGB, 8, P, 0, 0},
    {"32 alpha to 8 t128", 32, A, 8, P, 0, 128},
    // Depth test.
    {"32 alpha over 32, depth", 32, A, 32, RGB, KRW_DRAW_DEPTH_TEST, 0, 0, true},
    {"32 alpha over 32, depth t128", 32, A, 32, A, KRW_DRAW_DEPTH_TEST, 128, 0, true},
    {"32 alpha over 24, depth", 32, A, 24, RGB, KRW_DRAW_DEPTH_TEST, 0, 0, true},
    {"8 alpha over 8, depth", 32, A, 8, P, KRW_DRAW_DEPTH_TEST, 0, 0, true},
    // Tone colouring of 8-bit coverage.
    {"tone add 32", 8, RGB, 32, RGB, KRW_DRAW_TONE, 0},
    {"tone add 24 t128", 8, RGB, 24, RGB, KRW_DRAW_TONE, 128},
    {"tone alpha blend 32", 8, RGB, 32, RGB, KRW_DRAW_TONE | KRW_DRAW_ALPHA, 0},
    {"tone alpha blend 24 t255", 8, RGB, 24, RGB, KRW_DRAW_TONE | KRW_DRAW_ALPHA, 255},
    {"tone over 32 alpha", 8, RGB, 32, A, KRW_DRAW_TONE | KRW_DRAW_ALPHA, 0},
    {"tone added over 32 alpha t128", 8, RGB, 32, A, KRW_DRAW_TONE, 128},
    // Filters.
    {"filter add colour", 32, A, 32, RGB, krwDrawFilter(KRW_FILTER_ADD_COLOR), 0, 0x00403020},
    {"filter multiply colour", 32, A, 32, A, krwDrawFilter(KRW_FILTER_MULTIPLY_COLOR) | KRW_DRAW_ALPHA, 0, 0x80C0A060},
    {"filter premultiply", 32, A, 32, RGB, krwDrawFilter(KRW_FILTER_PREMULTIPLY), 0},
    {"filter premultiply t128", 24, RGB, 32, RGB, krwDrawFilter(KRW_FILTER_PREMULTIPLY), 128},
    {"filter colour key", 32, A, 24, RGB, krwDrawFilter(KRW_FILTER_COLOR_KEY), 0, 0},
    // Blend operations.
    {"blend add", 32, A, 32, RGB, krwDrawBlend(KRW_BLEND_ADD), 0},
    {"blend add t128", 32, A, 32, RGB, krwDrawBlend(KRW_BLEND_ADD), 128},
    {"blend subtract", 32, A, 32, RGB, krwDrawBlend(KRW_BLEND_SUBTRACT), 0},
    {"blend multiply", 24, RGB, 32, RGB, krwDrawBlend(KRW_BLEND_MULTIPLY), 0},
    {"blend multiply t128", 32, A, 32, RGB, krwDrawBlend(KRW_BLEND_MULTIPLY), 128},
    {"blend divide", 32, A, 32, RGB, krwDrawBlend(KRW_BLEND_DIVIDE), 0},
    {"blend lighten", 32, A, 32, A, krwDrawBlend(KRW_BLEND_LIGHTEN), 0},
    {"blend darken t255", 32, A, 32, RGB, krwDrawBlend(KRW_BLEND_DARKEN), 255},
    {"blend fade t128", 32, A, 32, A, krwDrawBlend(KRW_BLEND_FADE), 128},
    {"blend transmit, depth", 32, A, 32, A, krwDrawBlend(KRW_BLEND_TRANSMIT) | KRW_DRAW_DEPTH_TEST, 0, 0, true},
    {"blend 8 add", 32, A, 8, P, krwDrawBlend(KRW_BLEND_ADD), 0},
    {"blend 8 subtract", 24, RGB, 8, P, krwDrawBlend(KRW_BLEND_SUBTRACT), 0},
    {"blend 8 multiply t128", 32, A, 8, P, krwDrawBlend(KRW_BLEND_MULTIPLY), 128},
    {"blend 8 divide", 32, A, 8, P, krwDrawBlend(KRW_BLEND_DIVIDE), 0},
    {"blend 8 lighten", 32, A, 8, P, krwDrawBlend(KRW_BLEND_LIGHTEN), 0},
    {"blend 8 darken", 32, A, 8, P, krwDrawBlend(KRW_BLEND_DARKEN), 0},
};

Image RandomImage(int bits, uint32_t format, int w, int h, std::mt19937& random) {
  Image image = Create(format, w, h, bits);
  FillRandom(image.get(), random);
  if (image->ptrPalette != nullptr) {
    // All entries are filled before the count is lowered to 200, since the loop runs to
    // nPaletteCount. Indices 200 to 255 then test the rule for missing entries.
    for (uint32_t i = 0; i < image->nPaletteCount; ++i) image->ptrPalette[i] = random() & 0xFFFFFF;
    image->nPaletteCount = 200;  // indices beyond the palette occur too
    image->nColorKey = 7;
  }
  // Premultiplied sources: colour not above alpha, with some fully opaque,
  // fully empty and pure-additive (alpha 0) pixels.
  if (bits == 32 && (format & KRW_IMAGE_ALPHA)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t p = Pixel32(image.get(), x, y), a = p >> 24;
        // One pixel in five, on average, becomes opaque, one empty, and one additive with channels
        // of 0 or 16 and no alpha. The other two keep their random alpha.
        switch (random() % 5) {
          case 0: a = 255; break;
          case 1: SetPixel32(image.get(), x, y, 0); continue;
          case 2: SetPixel32(image.get(), x, y, p & 0x00101010); continue;
          default: break;
        }
        uint32_t c[3];
        // Scaling by a / 255 keeps each channel at or below alpha, which premultiplied blending
        // expects; at a = 255 the colour is unchanged.
        for (int k = 0; k < 3; ++k) c[k] = ((p >> (8 * k)) & 255) * a / 255;
        SetPixel32(image.get(), x, y, c[0] | c[1] << 8 | c[2] << 16 | a << 24);
      }
  }
  return image;
}

class GoldenDraws : public ::testing::TestWithParam<uint32_t> {};

TEST_P(GoldenDraws, MatchTheReference) {
  ProcessorFlags processor(GetParam());
  // The fixed seed restarts the same sequence for each processor variant, so a failure can be
  // repeated.
  std::mt19937 random(99);
  // Taken by value because the filter colour may be replaced below.
  for (Case c : kCases) {
    SCOPED_TRACE(c.name);
    Image source = RandomImage(c.source_bits, c.source_format, 13, 9, random);
    // The colour-key filter keys out a colour the source really has.
    if ((c.flags >> 16 & 0x7F) == KRW_FILTER_COLOR_KEY) c.filter = Pixel32(source.get(), 3, 3);
    Image target = RandomImage(c.target_bits, c.target_format, 21, 17, random);
    Image expected = Create(c.target_format, 21, 17, c.target_bits);
    // Both images must start out identical, bytes outside the pixels included, because the
    // checksums cover those too.
    CopyPixels(expected.get(), target.get());
    if (target->ptrPalette != nullptr) std::memcpy(expected->ptrPalette, target->ptrPalette, 1024);
    Image depth, expected_depth;
    if (c.depth) {
      depth = Create(KRW_IMAGE_DEPTH, 21, 17, 32);
      expected_depth = Create(KRW_IMAGE_DEPTH, 21, 17, 32);
      // Depths run from 1000 to 1199 around the draw's 1100, so about half of the pixels pass the
      // test.
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 21; ++x) SetPixel32(depth.get(), x, y, 1000 + (random() % 200));
      CopyPixels(expected_depth.get(), depth.get());
    }
    KRW_RECT clip{3, 2, 16, 13};
    // The 13 × 9 source is cut on the right, then at the left and top, then at the right and
    // bottom by the clip. The three draws pile up on the same images, so later ones also blend
    // with earlier results, and depth written by one affects the next.
    for (auto position : {std::pair{5, 4}, std::pair{-4, -3}, std::pair{10, 8}}) {
      ref::Draw d;
      d.flags = c.flags;
      d.transparency = c.transparency;
      d.filter = c.filter;
      d.depth_value = 1100;
      d.colour1 = 0x204060;
      d.colour2 = 0xF0E0D0;
      d.x = position.first;
      d.y = position.second;
      Context context = CreateContext();
      ASSERT_EQ(context->SetTarget(context.get(), target.get(), &clip, depth.get()), 0);
      KRW_DRAW_PARAM param = Param(source.get(), d.x, d.y, d.flags);
      param.nTransparency = d.transparency;
      param.rgbFilter = d.filter;
      param.nDepth = d.depth_value;
      param.rgbColor1 = d.colour1;
      param.rgbColor2 = d.colour2;
      ASSERT_EQ(Draw(context.get(), param), 0);
      ref::Run(expected.get(), source.get(), expected_depth.get(), clip, d);
      // The checksum decides; the pixel loop only finds the place to report. If every pixel
      // agrees, the difference lies in bytes that belong to no pixel.
      if (Checksum(target.get()) != Checksum(expected.get())) {
        for (int y = 0; y < 17; ++y)
          for (int x = 0; x < 21; ++x)
            ASSERT_EQ(ref::Read(target.get(), x, y), ref::Read(expected.get(), x, y))
                << "first difference at " << x << "," << y << " drawn at " << d.x << "," << d.y;
        FAIL() << "padding or spare row written";
      }
      if (c.depth) {
        EXPECT_EQ(Checksum(depth.get()), Checksum(expected_depth.get()));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, GoldenDraws, ::testing::Values(kPortableFlags, kSseFlags),
                         [](const auto& info) { return info.param == kPortableFlags ? "Portable" : "Sse"; });

// A quarter turn, nearest sampling: with m = {0, 1, -1, 0} the inverse is
// u = (r − y), v = (x − X) in whole pixels, and the outline from (x, y)
// along +y for width − 1 and along −x for height − 1 covers rows y + 1 ..
// y + width − 1 and columns x − height + 1 .. x − 1 (the right crossing x has
// no fraction, so its column is left out).
TEST(GoldenTransformed, QuarterTurn) {
  for (uint32_t flags : {kPortableFlags, kSseFlags}) {
    ProcessorFlags processor(flags);
    std::mt19937 random(5);
    Image source = RandomImage(32, RGB, 7, 5, random);
    Image target = Create(RGB, 24, 24, 32), expected = Create(RGB, 24, 24, 32);
    FillRandom(target.get(), random);
    CopyPixels(expected.get(), target.get());
    KRW_RECT clip{1, 1, 22, 22};
    int x = 12, y = 6;
    // Rows 7 to 12 and columns 8 to 11 are covered. Target (11, 7) takes source (1, 1) and (8, 12)
    // takes source (6, 4), so source row 0 and column 0 are never used.
    for (int r = y + 1; r <= y + 7 - 1; ++r)
      for (int X = x - 5 + 1; X <= x - 1; ++X) SetPixel32(expected.get(), X, r, Pixel32(source.get(), r - y, x - X) | 0xFF000000u);
    Context context = CreateContext();
    ASSERT_EQ(context->SetTarget(context.get(), target.get(), &clip, nullptr), 0);
    float m[4] = {0, 1, -1, 0};
    KRW_DRAW_PARAM param = Param(source.get(), x, y);
    // The parameter holds only a pointer, so m must stay alive until the draw is done.
    param.pMatrix = m;
    ASSERT_EQ(Draw(context.get(), param), 0);
    // This check doesn't stop the test, so on a mismatch the loop below still runs and names the
    // pixel.
    EXPECT_EQ(Checksum(target.get()), Checksum(expected.get()));
    for (int r = 0; r < 24; ++r)
      for (int X = 0; X < 24; ++X) ASSERT_EQ(Pixel32(target.get(), X, r), Pixel32(expected.get(), X, r)) << X << "," << r;
  }
}

// Two polygons sharing a diagonal and a horizontal edge, filled at half
// transparency: the reference takes rows Ymin < r <= Ymax (plus the clip's
// top row when a vertex lies on it) and, on each row, the inclusive columns
// between the crossings at y = r − 1/65536 rounded half up.
TEST(GoldenShapes, PolygonsOnSharedEdges) {
  // The first two triangles share the diagonal from (17, 3) to (8, 14); the second and third share
  // the edge y = 14.
  struct Polygon {
    std::vector<KRW_POINT> points;
  } polygons[] = {{{{2, 3}, {17, 3}, {8, 14}}}, {{{17, 3}, {20, 14}, {8, 14}}}, {{{8, 14}, {20, 14}, {14, 19}}}};
  Image target = Create(RGB, 24, 24, 32), expected = Create(RGB, 24, 24, 32);
  krwFillImageBuffer(target.get(), 0xFF000000);
  krwFillImageBuffer(expected.get(), 0xFF000000);
  // The clip starts at y = 3, where the upper triangles have their top edge, so the special rule
  // for the top row is used.
  KRW_RECT clip{0, 3, 23, 22};
  Context context = CreateContext();
  ASSERT_EQ(context->SetTarget(context.get(), target.get(), &clip, nullptr), 0);
  const uint32_t colour = 0xFF804020;  // alpha fill at t = 128: P = colour / 2, K[i] = i × 129 / 256
  for (const Polygon& polygon : polygons) {
    ASSERT_EQ(context->PreparePolygon(context.get(), polygon.points.data(), int32_t(polygon.points.size()), colour, 128,
                                      KRW_SHAPE_ALPHA),
              0);
    ASSERT_EQ(context->DrawShape(context.get()), 0);
    double ymin = 1e9, ymax = -1e9;
    for (auto& p : polygon.points) {
      ymin = std::min<double>(ymin, p.y);
      ymax = std::max<double>(ymax, p.y);
    }
    for (int r = clip.top; r <= clip.bottom; ++r) {
      bool top_row = r == clip.top && ymin == r;
      // The upper triangles fill rows 3 to 14, row 3 only through the top-row rule, and the lower
      // one rows 15 to 19.
      if (!(ymin < r && r <= ymax) && !top_row) continue;
      double y = top_row ? r : r - 1.0 / 65536, lo = 1e9, hi = -1e9;
      size_t n = polygon.points.size();
      for (size_t i = 0; i < n; ++i) {
        KRW_POINT a = polygon.points[i], b = polygon.points[(i + 1) % n];
        // Vertices have whole coordinates, so this matches only on the top row, where y is whole.
        // Elsewhere a horizontal edge fails both range tests below, which also keeps the division
        // from seeing b.y equal to a.y.
        if (a.y == b.y && a.y == y) {
          lo = std::min<double>({lo, double(a.x), double(b.x)});
          hi = std::max<double>({hi, double(a.x), double(b.x)});
        } else if ((a.y <= y && y <= b.y) || (b.y <= y && y <= a.y)) {
          double x = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
      }
      // In row 4 the first triangle's edges cross near 2.55 and 16.18, which gives columns 3 to
      // 16. The small amount taken off sends a crossing at exactly one half to the lower column.
      int left = static_cast<int>(std::floor(lo + 0.5 - 1.0 / 131072)), right = static_cast<int>(std::floor(hi + 0.5 - 1.0 / 131072));
      for (int X = std::max(left, clip.left); X <= std::min(right, clip.right); ++X) {
        uint32_t d = Pixel32(expected.get(), X, r), c[3];
        // The factor 129 is 256 − 127, where 127 is the fill's halved alpha. On black, a channel
        // of 0x20 gives 16 after one fill and 8 + 16 = 24 where a second one overlaps.
        for (int k = 0; k < 3; ++k) c[k] = std::min<uint32_t>(((d >> (8 * k)) & 255) * 129 / 256 + ((colour >> (8 * k)) & 255) / 2, 255);
        SetPixel32(expected.get(), X, r, c[0] | c[1] << 8 | c[2] << 16 | 0xFF000000u);
      }
    }
  }
  for (int r = 0; r < 24; ++r)
    for (int X = 0; X < 24; ++X) ASSERT_EQ(Pixel32(target.get(), X, r), Pixel32(expected.get(), X, r)) << X << "," << r;
  EXPECT_EQ(Checksum(target.get()), Checksum(expected.get()));
  // The shared horizontal edge y = 14 belongs to the upper polygons only:
  // row 14 is blended once per upper polygon covering it, row 15 once.
  EXPECT_EQ(Pixel32(target.get(), 18, 15), Pixel32(expected.get(), 18, 15));
}

}  // namespace

namespace {

// Shapes worked out by hand from the shape rules; every pixel of the image
// is compared, so nothing may be drawn beyond the listed ones.
TEST(GoldenShapes, LinesRectanglesOutlinesAndFills) {
  using Pixels = std::vector<std::pair<int, int>>;
  // Pixels not listed must read 0, so the image has to be clear before the shape is drawn.
  // ASSERT_EQ leaves only this lambda, so the test goes on with the next shape after a mismatch.
  auto expect_exactly = [](const KRW_IMAGE_INFO* image, const Pixels& drawn, uint32_t value, const char* what) {
    for (int y = 0; y < image->nHeight; ++y)
      for (int x = 0; x < image->nWidth; ++x) {
        bool listed = std::find(drawn.begin(), drawn.end(), std::pair{x, y}) != drawn.end();
        ASSERT_EQ(krwGetImagePixel(image, x, y), listed ? value : 0u) << what << " at " << x << "," << y;
      }
  };
  for (uint32_t flags : {kPortableFlags, kSseFlags}) {
    ProcessorFlags processor(flags);
    Image target = Create(RGB, 16, 12, 32);
    Context context = CreateContext();
    ASSERT_EQ(context->SetTarget(context.get(), target.get(), nullptr, nullptr), 0);

    // (0,0)–(10,2): x = round(y × 10 / 2) per row, each row from just past the
    // previous row's x to its own: 8-connected, no column twice.
    ASSERT_EQ(context->PrepareLine(context.get(), 10, 2, 0, 0, 0xFFAABBCC, 0, 0), 0);
    context->DrawShape(context.get());
    Pixels line = {{0, 0}};
    for (int x = 1; x <= 5; ++x) line.push_back({x, 1});
    for (int x = 6; x <= 10; ++x) line.push_back({x, 2});
    expect_exactly(target.get(), line, 0xFFAABBCC, "line");

    // A rectangle given with its corners swapped, moved by the origin, and
    // its outline: first and last rows whole, one pixel at each side between.
    krwFillImageBuffer(target.get(), 0);
    KRW_POINT origin{1, 2};
    context->SetOrigin(context.get(), &origin);
    // With the corners put in order the rectangle spans columns 1 to 7 and rows 0 to 5; the origin
    // (1, 2) moves it to columns 2 to 8 and rows 2 to 7.
    KRW_RECT rect{7, 5, 1, 0};
    ASSERT_EQ(context->PrepareFillRect(context.get(), &rect, 0x11223344, 0, 0), 0);
    context->DrawShapeOutline(context.get());
    Pixels outline;
    for (int x = 2; x <= 8; ++x) outline.push_back({x, 2}), outline.push_back({x, 7});
    for (int y = 3; y <= 6; ++y) outline.push_back({2, y}), outline.push_back({8, y});
    expect_exactly(target.get(), outline, 0x11223344, "outline");
    // The prepared shape is drawn a second time without preparing it again. The image needn't be
    // cleared, as the filled area covers the outline in the same colour.
    context->DrawShape(context.get());
    Pixels filled;
    for (int y = 2; y <= 7; ++y)
      for (int x = 2; x <= 8; ++x) filled.push_back({x, y});
    expect_exactly(target.get(), filled, 0x11223344, "rectangle");
    KRW_POINT zero{0, 0};
    // The rectangles below are given in image coordinates, so the origin has to go back to zero.
    context->SetOrigin(context.get(), &zero);

    // Alpha fill on an alpha target: P = colour × (256 − t) / 256,
    // K[i] = i × (256 − P.A) / 256, c = K[c] + P.c, A = 255 − K[255 − A].
    Image alpha = Create(A, 4, 1, 32);
    SetPixel32(alpha.get(), 1, 0, 0x40608090);
    ASSERT_EQ(context->SetTarget(context.get(), alpha.get(), nullptr, nullptr), 0);
    KRW_RECT one{1, 0, 1, 0};
    ASSERT_EQ(context->PrepareFillRect(context.get(), &one, 0xC0804020, 64, KRW_SHAPE_ALPHA), 0);
    context->DrawShape(context.get());
    // pa is 144, so the table scales by 112 / 256. The lowest channel becomes 63 + 24 = 87, and
    // alpha is 255 − k_of[191] = 255 − 83 = 172.
    uint32_t pa = 0xC0 * 192 / 256, k_of[256];
    for (uint32_t i = 0; i < 256; ++i) k_of[i] = i * (256 - pa) / 256;
    uint32_t want = (k_of[0x90] + 0x20 * 192 / 256) | (k_of[0x80] + 0x40 * 192 / 256) << 8 |
                    (k_of[0x60] + 0x80 * 192 / 256) << 16 | (255 - k_of[255 - 0x40]) << 24;
    EXPECT_EQ(Pixel32(alpha.get(), 1, 0), want);
    EXPECT_EQ(Pixel32(alpha.get(), 0, 0), 0u);

    // Tone fill: each channel through the contrast table of level c + c / 128,
    // the table starting at (level / 2 + 128 − 1) × 256 and stepping by −level.
    Image grey = Create(RGB, 2, 1, 24);
    krwSetImagePixel(grey.get(), 0, 0, 0x405060);
    ASSERT_EQ(context->SetTarget(context.get(), grey.get(), nullptr, nullptr), 0);
    KRW_RECT first{0, 0, 0, 0};
    ASSERT_EQ(context->PrepareFillRect(context.get(), &first, 0x00FF8000, 0, KRW_SHAPE_TONE), 0);
    context->DrawShape(context.get());
    auto contrast = [](int c, int v) {
      // The c / 128 term stretches 255 to a level of 256, so full contrast inverts exactly: 0x40
      // gives 255 − 64 = 191. Level 0 gives 127 for any input, and c = 0x80 turns 0x50 into 150.
      int level = c + c / 128;
      return ((((level >> 1) + 128 - 1) * 256 - v * level) >> 8) & 255;
    };
    uint32_t tone = contrast(0x00, 0x60) | contrast(0x80, 0x50) << 8 | contrast(0xFF, 0x40) << 16;
    EXPECT_EQ(krwGetImagePixel(grey.get(), 0, 0), tone);
    EXPECT_EQ(krwGetImagePixel(grey.get(), 1, 0), 0u);

    // Solid fills of the narrow depths: 1-bit spans mask their end bytes.
    Image bits = Create(RGB, 20, 1, 1), words = Create(RGB, 5, 1, 16), bytes = Create(RGB, 5, 1, 8);
    // Columns 3 to 12 fit the 20-pixel image, but the two 5-pixel images are filled only in
    // columns 3 and 4.
    KRW_RECT run{3, 0, 12, 0};
    for (KRW_IMAGE_INFO* image : {bits.get(), words.get(), bytes.get()}) {
      ASSERT_EQ(context->SetTarget(context.get(), image, nullptr, nullptr), 0);
      ASSERT_EQ(context->PrepareFillRect(context.get(), &run, 0x12345677, 0, 0), 0);
      context->DrawShape(context.get());
    }
    // The leftmost pixel is the highest bit: columns 3 to 7 are the low five bits of the first
    // byte, 0x1F, and columns 8 to 12 the high five bits of the second, 0xF8.
    EXPECT_EQ(bits->ptrPixels[0], 0x1F);
    EXPECT_EQ(bits->ptrPixels[1], 0xF8);
    EXPECT_EQ(bits->ptrPixels[2], 0x00);
    // The narrow targets take the low bits of the colour: 0x5677 at 16 bits and 0x77 at 8.
    EXPECT_EQ(krwGetImagePixel(words.get(), 3, 0), 0x5677u);
    EXPECT_EQ(krwGetImagePixel(words.get(), 2, 0), 0u);
    EXPECT_EQ(krwGetImagePixel(bytes.get(), 4, 0), 0x77u);
    EXPECT_EQ(krwGetImagePixel(bytes.get(), 2, 0), 0u);
  }
}

}  // namespace
