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
};

extern const LosslessLoops kPortableLosslessLoops;

namespace sse2 {
extern const LosslessLoops kLosslessLoops;
}  // namespace sse2

const LosslessLoops& SelectedLosslessLoops();

}  // namespace codec
