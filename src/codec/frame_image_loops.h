#pragma once
// The row loops behind frame_image.h, one table per processor variant, for
// the dispatchers and the variant tests only. Each SIMD entry gives exactly
// the bytes of its portable twin.

#include <cstddef>
#include <cstdint>

namespace codec {

enum class FilterRounding : uint8_t { Down, Up };

struct FrameLoops {
  void (*copyRow)(uint8_t* dst, const uint8_t* src, size_t bytes);
  // Per byte, (a + b) >> 1.
  void (*averageRow)(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t bytes);
  // Per byte, ref + 2 (dst - 128) saturated; a null ref is black.
  void (*applyDifferenceRow)(uint8_t* dst, const uint8_t* ref, size_t bytes);
  // Sum of |a - b| over pixels of bytesPerPixel bytes (3 or 4); of 4-byte
  // pixels the fourth byte only with countFourth.
  uint32_t (*sumAbsoluteDifferenceRow)(const uint8_t* a, const uint8_t* b, int32_t pixels, int32_t bytesPerPixel,
                                       bool countFourth);
  // The filter's horizontal pass over width 32-bit pixels.
  void (*filterHorizontalRow)(uint8_t* out, const uint8_t* in, int32_t width, FilterRounding rounding);
  // The vertical pass: out = avg(avg(b0, b2), b1) per byte.
  void (*filterVerticalRow)(uint8_t* out, const uint8_t* b0, const uint8_t* b1, const uint8_t* b2, size_t bytes,
                            FilterRounding rounding);
  // Ends a sequence of row calls (a store fence after streaming stores).
  void (*finishRows)();
};

extern const FrameLoops kPortableFrameLoops;

namespace sse2 {
extern const FrameLoops kFrameLoops;
}  // namespace sse2

// The table the flag word selects.
const FrameLoops& SelectedFrameLoops();

}  // namespace codec
