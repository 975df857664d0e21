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
};

extern const LosslessLoops kPortableLosslessLoops;

namespace sse2 {
extern const LosslessLoops kLosslessLoops;
}  // namespace sse2

const LosslessLoops& SelectedLosslessLoops();

}  // namespace codec
