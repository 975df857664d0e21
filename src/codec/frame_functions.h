#pragma once
// Pixel-level functions the animation codec uses between successive frames.
// They take 24- and 32-bit images (bytes blue, green, red and, at 32 bits, a
// fourth byte, alpha) and treat every byte alike, the fourth one included.
// Lines are walked from each image's pixel pointer by its own signed line
// distance, so the two images may lie in memory in different orders.
//
// Both images must have the same width, height and bits per pixel, 24 or
// 32, and pixels; otherwise nothing is changed and the functions report it
// (1, or 512 for the measure).

#include <cstdint>

#include "kernels/image_buffer.h"

enum : int32_t {
  KAVRO_FRAME_MISMATCH = 1,
  KAVRO_FRAME_DIFFERENCE_MISMATCH = 512,  // above any difference the measure finds
};

// Each target byte becomes target - source, modulo 256. 0, or 1 on a
// mismatch.
int32_t kavroSubtractFrame(KRW_IMAGE_VIEW* target, const KRW_IMAGE_VIEW* source);
// Each target byte becomes target + source, modulo 256. 0, or 1 on a
// mismatch.
int32_t kavroAddFrame(KRW_IMAGE_VIEW* target, const KRW_IMAGE_VIEW* source);

// For each byte, d = target - source (-255 to 255) and the target byte
// becomes d / 2, rounded toward zero, as a signed byte. Returns the largest
// change of d between neighbouring pixels in scan order, per channel, with
// lines following one another and 0 before the first pixel: the largest of
// the blue, green and red channels, or the alpha channel's when the target
// is marked as having alpha (KRW_IMAGE_ALPHA) and its change is larger. 512
// on a mismatch.
int32_t kavroMeasureFrameDifference(KRW_IMAGE_VIEW* target, const KRW_IMAGE_VIEW* source);
