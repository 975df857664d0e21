#pragma once
// The byte loops of the lossless block restore, one table per processor
// variant, for the decoder and the variant tests only. Every entry of the
// SIMD table gives exactly the bytes of its portable twin.

#include <cstddef>
#include <cstdint>

namespace codec {

struct LosslessLoops {
  // dst[i] = dst[i] + src[i] modulo 256: the colour transforms (one channel
  // added to another) and the vertical pass (a row added to the one below).
  void (*addBytes)(uint8_t* dst, const uint8_t* src, size_t count);
  // Interleaves three planes' bytes into count pixels of three bytes:
  // dst[3x] = c0[x], dst[3x + 1] = c1[x], dst[3x + 2] = c2[x]; no byte past
  // the last pixel is written.
  void (*storeThreeChannels)(uint8_t* dst, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, size_t count);
  // The prediction passes of a planar block of 8 x 8 samples per channel:
  // with operation bit 6 each line (channel-major, then row) becomes its
  // running sum from left[line]; every left[line] becomes the line's last
  // sample; with bit 7 each channel's rows become running sums down from
  // upper[8 channel ..], which then holds the channel's last row.
  void (*predictEight)(uint8_t* block, uint32_t channels, uint8_t operation, uint8_t* left, uint8_t* upper);
};

extern const LosslessLoops kPortableLosslessLoops;

namespace sse2 {
extern const LosslessLoops kLosslessLoops;
}  // namespace sse2

const LosslessLoops& SelectedLosslessLoops();

}  // namespace codec
