#include "codec/frame_functions.h"

#include <algorithm>
#include <cstdlib>

namespace {

bool Matching(const KRW_IMAGE_VIEW* target, const KRW_IMAGE_VIEW* source) {
  if (target == nullptr || source == nullptr || target->ptrPixels == nullptr || source->ptrPixels == nullptr) {
    return false;
  }
  if (target->nBitsPerPixel != 24 && target->nBitsPerPixel != 32) return false;
  return target->nWidth == source->nWidth && target->nHeight == source->nHeight &&
         target->nBitsPerPixel == source->nBitsPerPixel;
}

// Bytes of one line's pixels; 0 for an empty image.
size_t LineBytes(const KRW_IMAGE_VIEW* image) {
  if (image->nWidth <= 0 || image->nHeight <= 0) return 0;
  return static_cast<size_t>(image->nWidth) * static_cast<size_t>(image->nBitsPerPixel / 8);
}

// Applies combine to every byte of the two images, line by line; each line
// is contiguous, so the compiler vectorises the inner loop.
template <class Combine>
int32_t CombineFrames(KRW_IMAGE_VIEW* target, const KRW_IMAGE_VIEW* source, Combine combine) {
  if (!Matching(target, source)) return KAVRO_FRAME_MISMATCH;
  const size_t line_bytes = LineBytes(target);
  if (line_bytes == 0) return 0;
  uint8_t* target_line = target->ptrPixels;
  const uint8_t* source_line = source->ptrPixels;
  for (int32_t y = 0; y < target->nHeight; ++y) {
    for (size_t i = 0; i < line_bytes; ++i) target_line[i] = combine(target_line[i], source_line[i]);
    // The last line's step is never taken: a bottom-up image has no line
    // beyond it to point at.
    if (y + 1 < target->nHeight) {
      target_line += target->nLineBytes;
      source_line += source->nLineBytes;
    }
  }
  return 0;
}

}  // namespace

int32_t kavroSubtractFrame(KRW_IMAGE_VIEW* target, const KRW_IMAGE_VIEW* source) {
  return CombineFrames(target, source, [](uint8_t t, uint8_t s) { return static_cast<uint8_t>(t - s); });
}

int32_t kavroAddFrame(KRW_IMAGE_VIEW* target, const KRW_IMAGE_VIEW* source) {
  return CombineFrames(target, source, [](uint8_t t, uint8_t s) { return static_cast<uint8_t>(t + s); });
}

int32_t kavroMeasureFrameDifference(KRW_IMAGE_VIEW* target, const KRW_IMAGE_VIEW* source) {
  if (!Matching(target, source)) return KAVRO_FRAME_DIFFERENCE_MISMATCH;
  const size_t line_bytes = LineBytes(target);
  if (line_bytes == 0) return 0;
  const int channels = target->nBitsPerPixel / 8;
  // Per channel: d of the pixel before in scan order, and the largest change.
  int previous[4] = {0, 0, 0, 0};
  int largest[4] = {0, 0, 0, 0};
  uint8_t* target_line = target->ptrPixels;
  const uint8_t* source_line = source->ptrPixels;
  for (int32_t y = 0; y < target->nHeight; ++y) {
    for (size_t i = 0; i < line_bytes; i += static_cast<size_t>(channels)) {
      for (int c = 0; c < channels; ++c) {
        const int d = target_line[i + c] - source_line[i + c];
        // C++ division rounds toward zero: -3 / 2 is -1, stored as 0xFF.
        target_line[i + c] = static_cast<uint8_t>(d / 2);
        largest[c] = std::max(largest[c], std::abs(d - previous[c]));
        previous[c] = d;
      }
    }
    if (y + 1 < target->nHeight) {
      target_line += target->nLineBytes;
      source_line += source->nLineBytes;
    }
  }
  int result = std::max({largest[0], largest[1], largest[2]});
  if ((target->nFormat & KRW_IMAGE_ALPHA) != 0 && largest[3] > result) result = largest[3];
  return result;
}
