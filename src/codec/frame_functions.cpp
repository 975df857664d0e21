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

// The measure works through each line in blocks of whole pixels: the
// differences of a block first, then their steps from the pixel before and
// the halved bytes. Each pass is a plain loop over the block that the
// compiler vectorises; only the last pixel's differences carry over to the
// next block and line.
template <int kChannels>
int32_t MeasureDifference(KRW_IMAGE_VIEW* target, const KRW_IMAGE_VIEW* source) {
  constexpr size_t kBlockBytes = 64 * kChannels;
  // difference[0 .. kChannels - 1]: the pixel before the block.
  int16_t difference[kChannels + kBlockBytes] = {};
  // largest[i]: the largest step of channel i % kChannels at that place.
  int16_t largest[kBlockBytes] = {};
  const size_t line_bytes = LineBytes(target);
  uint8_t* target_line = target->ptrPixels;
  const uint8_t* source_line = source->ptrPixels;
  for (int32_t y = 0; y < target->nHeight; ++y) {
    for (size_t offset = 0; offset < line_bytes; offset += kBlockBytes) {
      const size_t count = std::min(kBlockBytes, line_bytes - offset);
      uint8_t* t = target_line + offset;
      const uint8_t* s = source_line + offset;
      int16_t* d = difference + kChannels;
      for (size_t i = 0; i < count; ++i) d[i] = static_cast<int16_t>(t[i] - s[i]);
      for (size_t i = 0; i < count; ++i) {
        const auto step = static_cast<int16_t>(std::abs(d[i] - difference[i]));
        largest[i] = std::max(largest[i], step);
      }
      // Division rounds toward zero: -3 / 2 is -1, stored as 0xFF.
      for (size_t i = 0; i < count; ++i) t[i] = static_cast<uint8_t>(d[i] / 2);
      for (int c = 0; c < kChannels; ++c) difference[c] = difference[count + static_cast<size_t>(c)];
    }
    if (y + 1 < target->nHeight) {
      target_line += target->nLineBytes;
      source_line += source->nLineBytes;
    }
  }
  int16_t channel_largest[kChannels] = {};
  for (size_t i = 0; i < kBlockBytes; ++i) {
    channel_largest[i % kChannels] = std::max(channel_largest[i % kChannels], largest[i]);
  }
  int32_t result = std::max({channel_largest[0], channel_largest[1], channel_largest[2]});
  if constexpr (kChannels == 4) {
    if ((target->nFormat & KRW_IMAGE_ALPHA) != 0 && channel_largest[3] > result) result = channel_largest[3];
  }
  return result;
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
  if (LineBytes(target) == 0) return 0;
  return target->nBitsPerPixel == 32 ? MeasureDifference<4>(target, source) : MeasureDifference<3>(target, source);
}
