#pragma once
// Whole-image routines that are not draws: format and colour-space
// conversion, 256-entry level tables, mask compositing into alpha images,
// alpha splitting and resampling by two. They work on full records and
// views alike and return 0 on success, 1 (or 3 where said) when the images
// do not fit.
//
// Colour kinds (the low 24 bits of nFormat): 1 RGB, 2 grey, 4 YCbCr (bytes
// Y, Cb, Cr), 6 HLS (bytes L, S, H); byte 3 of a pixel is left as it was.

#include <cstdint>

#include "kernels/image_buffer.h"

enum : int32_t {
  KRW_TONE_BRIGHTNESS = 0,
  KRW_TONE_CONTRAST = 1,
  KRW_TONE_OFFSET = 2,
};

enum : uint32_t {
  KRW_MASK_PREMULTIPLY = 1,  // colour × mask, alpha = mask
  KRW_MASK_OFFSET = 2,       // the offset argument is added to the mask
  KRW_MASK_SCALE = 4,        // the mask is scaled by scale / 16
  KRW_SPLIT_UNMULTIPLY = 1,  // krwSplitAlpha divides the colour by alpha
};

int32_t krwMakeToneTable(uint8_t* table, int32_t level, int32_t mode);
int32_t krwApplyToneTables(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src, const uint8_t* table0,
                           const uint8_t* table1, const uint8_t* table2, const uint8_t* table3);
int32_t krwApplyBrightness(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src, int32_t level0, int32_t level1,
                           int32_t level2, int32_t level3);
// The third argument is not read; callers pass 0.
int32_t krwConvertImageFormat(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src, uint32_t unused);
int32_t krwCombineImageWithMask(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* colour, const KRW_IMAGE_VIEW* mask,
                                uint32_t flags, int32_t offset, int32_t scale);
int32_t krwSplitAlpha(KRW_IMAGE_VIEW* colourOut, KRW_IMAGE_VIEW* alphaOut, const KRW_IMAGE_VIEW* src,
                      uint32_t flags);
int32_t krwScaleUp2(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src);
int32_t krwScaleDown2(KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src);
uint32_t krwBlendPixel(uint32_t under, uint32_t over);

namespace kernels {
// In-place premultiplication of a 32-bit row: c × (A + 1) / 256.
void PremultiplyRow(uint8_t* row, int32_t width);
// One pixel through the colour-space transforms (bytes 0-2 in and out).
void RgbToYcbcr(const uint8_t* in, uint8_t* out);
void YcbcrToRgb(const uint8_t* in, uint8_t* out);
void RgbToHls(const uint8_t* in, uint8_t* out);
void HlsToRgb(const uint8_t* in, uint8_t* out);
}  // namespace kernels
