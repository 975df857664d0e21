// The portable pixel loops of the lossy decoder, dequantisation and the
// dispatcher.
#include "codec/lossy_loops.h"

#include <atomic>
#include <cstring>

#include "codec/variants.h"

namespace codec {

// Entry j serves as an offset within a block when SymbolPlaces is built, so each of 0 .. 63 must
// appear exactly once; a repeat would send two symbols to one coefficient and leave another
// without any.
const uint8_t kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// For q = 15 and p = 3 the shift is 4 and p is odd: 16 << 4 is 256, and the half step makes it
// 384.
uint16_t QuantisationStep(uint32_t q, int32_t p) {
  // The shift rounds down for negative p too, which keeps it in step with the odd bit: p = -7
  // gives -4 + 3 = -1 with odd set.
  const int32_t shift = (p >> 1) + 3;
  const bool odd = (p & 1) != 0;
  // Widened before the addition, so that the largest 32-bit q does not wrap to 0.
  const uint64_t base = uint64_t{q} + 1;
  if (shift < 0) {
    // The half is added before the right shift, so its bits can still count: q = 4 with p = -7
    // gives (5 + 2) >> 1 = 3.
    const uint64_t value = base + (odd ? base >> 1 : 0);
    return -shift >= 32 ? 0 : static_cast<uint16_t>(value >> -shift);
  }
  // From a shift of 17 on, the step and its half both are multiples of
  // 65536.
  if (shift >= 17) return 0;
  const uint64_t h = base << shift;
  return static_cast<uint16_t>(h + (odd ? h >> 1 : 0));
}

// The shift and the half step are the same for every entry, so the loop
// has no branch and vectorises. Entries are below 2^8, so their steps fit
// 32 bits before they are taken modulo 65536 (shifts of 17 and more, and
// right shifts of 10 and more, leave 0).
void QuantisationSteps(uint16_t* steps, const uint8_t* table, int32_t p) {
  const int32_t shift = (p >> 1) + 3;
  const uint32_t odd = static_cast<uint32_t>(p & 1);
  // The largest entry with its half step is 256 + 128 = 384, below 2^9. The test also keeps the
  // shift counts below within 32 bits.
  if (shift >= 17 || shift <= -10) {
    for (int j = 0; j < 64; ++j) steps[j] = 0;
    return;
  }
  if (shift >= 0) {
    for (int j = 0; j < 64; ++j) {
      const uint32_t h = (uint32_t{table[j]} + 1) << shift;
      // 0u - odd is all ones for odd p and zero for even p, so the mask keeps or drops the half
      // step without a branch.
      steps[j] = static_cast<uint16_t>(h + ((h >> 1) & (0u - odd)));
    }
  } else {
    for (int j = 0; j < 64; ++j) {
      const uint32_t base = uint32_t{table[j]} + 1;
      steps[j] = static_cast<uint16_t>((base + ((base >> 1) & (0u - odd))) >> -shift);
    }
  }
}

// Only counts 1 to 16 are filled in. With 6 blocks, symbol 10 has index 1 in block 4, a chroma
// block: position 64 * 4 + 1 = 257, step entry 64 + 1 = 65.
const SymbolPlace* SymbolPlaces(uint32_t blocks) {
  struct Tables {
    SymbolPlace places[17][64 * 16];
    Tables() {
      for (uint32_t count = 1; count <= 16; ++count) {
        for (uint32_t i = 0; i < 64 * count; ++i) {
          const uint32_t index = i / count, block = i % count;
          const uint32_t table = IsChromaBlock(count, block) ? 1 : 0;
          places[count][i] = {static_cast<uint16_t>(64 * block + kZigZag[index]),
                              static_cast<uint8_t>(64 * table + index), static_cast<uint8_t>(block)};
        }
      }
    }
  };
  // Built by the first call, with concurrent first callers waiting for it; the returned pointer
  // stays valid from then on.
  static const Tables tables;
  return tables.places[blocks];
}

namespace {

int Clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

// The sum is taken in int, so 255 + 255 + 1 does not wrap; 3 and 4 give 4.
uint8_t AverageUp(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// The right shifts round towards minus infinity, which a division would not: with Y = 100, U = -3,
// V = 5, blue is 100 + (-21 >> 2) = 94, green 100 - (21 >> 3) = 98 and red 100 + (15 >> 1) = 107.
template <bool residual>
void ConvertPixels(uint8_t* bgra, const uint8_t* yuva, size_t planeBytes, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, bgra += 4, ++yuva) {
    const int y = residual ? static_cast<int8_t>(yuva[0]) : yuva[0];
    const int u = static_cast<int8_t>(yuva[planeBytes]), v = static_cast<int8_t>(yuva[2 * planeBytes]);
    const int low = residual ? -128 : 0, high = residual ? 127 : 255;
    bgra[0] = static_cast<uint8_t>(Clamp(y + ((7 * u) >> 2), low, high));
    bgra[1] = static_cast<uint8_t>(Clamp(y - ((3 * u + 6 * v) >> 3), low, high));
    bgra[2] = static_cast<uint8_t>(Clamp(y + ((3 * v) >> 1), low, high));
    bgra[3] = yuva[3 * planeBytes];
  }
}

// Codes 1 and 3 read one pixel (four bytes) past the 64 of a row, and codes 2 and 3 one row past
// the last, so the source must be readable there.
void FetchPrediction(uint8_t* out, const uint8_t* source, ptrdiff_t stride, int32_t rows, uint32_t halfPixel) {
  for (int32_t y = 0; y < rows; ++y, out += 64, source += stride) {
    const uint8_t* below = source + stride;
    for (int i = 0; i < 64; ++i) {
      switch (halfPixel & 3) {
        case 0: out[i] = source[i]; break;
        case 1: out[i] = AverageUp(source[i], source[i + 4]); break;
        case 2: out[i] = AverageUp(source[i], below[i]); break;
        default:
          // Rounding twice is part of the result: bytes 0 and 1 above 0 and 0 give 1, where a
          // single rounded average of the four would give 0.
          out[i] = AverageUp(AverageUp(source[i], source[i + 4]), AverageUp(below[i], below[i + 4]));
          break;
      }
    }
  }
}

void AverageBytes(uint8_t* dst, const uint8_t* other, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) dst[i] = AverageUp(dst[i], other[i]);
}

// The doubled residual spans -256 .. 254, so the sum is clamped as an int: 200 with residual 40 is
// 280, stored as 255.
void AddResidual(uint8_t* dst, const uint8_t* prediction, const uint8_t* residual, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i)
    dst[i] = static_cast<uint8_t>(Clamp(prediction[i] + 2 * static_cast<int8_t>(residual[i]), 0, 255));
}

void UpsampleChroma(uint8_t* out, ptrdiff_t stride, const uint8_t* in, bool interpolate) {
  for (int y = 0; y < 16; ++y, out += stride) {
    uint8_t row[8];
    const uint8_t* a = in + (y / 2) * 8;
    // Odd rows blend with the next input row, except row 15, which has none and uses row 7 twice.
    // Even rows average a row with itself, which changes nothing.
    const uint8_t* b = in + (y % 2 != 0 && y / 2 < 7 ? y / 2 + 1 : y / 2) * 8;
    // Flipping the sign bit maps signed order onto unsigned order for AverageUp: -1 and 1 become
    // 127 and 129, average 128, which flips back to 0. Unflipped, 255 and 1 would average to 128,
    // read as -128.
    for (int x = 0; x < 8; ++x) row[x] = interpolate ? AverageUp(a[x] ^ 0x80, b[x] ^ 0x80) : a[x];
    for (int x = 0; x < 16; ++x) {
      if (!interpolate) {
        out[x] = row[x / 2];
      } else if (x % 2 == 0) {
        out[x] = static_cast<uint8_t>(row[x / 2] ^ 0x80);
      } else {
        // Across the row the blend looks backwards: output 5 averages samples 1 and 2, and output
        // 1 takes sample 0 twice.
        out[x] = static_cast<uint8_t>(AverageUp(row[x / 2 == 0 ? 0 : x / 2 - 1], row[x / 2]) ^ 0x80);
      }
    }
  }
}

void PackSamples(uint8_t* out, ptrdiff_t stride, const int16_t* samples, bool isSigned) {
  const int low = isSigned ? -128 : 0, high = isSigned ? 127 : 255;
  for (int y = 0; y < 8; ++y, out += stride, samples += 8)
    for (int x = 0; x < 8; ++x) out[x] = static_cast<uint8_t>(Clamp(samples[x], low, high));
}

// Through four-byte pixels, a few at a time; each pixel of step bytes takes
// their blue, green and red.
template <size_t step>
void ConvertKeyPixelsTo(uint8_t* out, const uint8_t* yuva, size_t planeBytes, size_t pixels) {
  // ConvertPixels writes four bytes a pixel, so it works in this scratch space and not in the
  // output, where it would overwrite a kept fourth byte or run past the last three-byte pixel.
  uint8_t bgra[4 * 16];
  for (size_t i = 0; i < pixels; i += 16) {
    const size_t count = pixels - i < 16 ? pixels - i : 16;
    ConvertPixels<false>(bgra, yuva + i, planeBytes, count);
    for (size_t k = 0; k < count; ++k) std::memcpy(out + step * (i + k), bgra + 4 * k, 3);
  }
}

}  // namespace

// The entries must follow the field order of LossyLoops. Several fields share a signature, so
// swapping two of those would still compile.
const LossyLoops kPortableLossyLoops = {
    ConvertPixels<false>, ConvertPixels<true>, FetchPrediction,      AverageBytes,
    AddResidual,          UpsampleChroma,      PackSamples,          ConvertKeyPixelsTo<3>,
    ConvertKeyPixelsTo<4>,
};

void ConvertLastPixels(bool residual, PixelOutput output, uint8_t* pixels, const uint8_t* yuva, size_t planeBytes,
                       size_t count) {
  const LossyLoops& portable = kPortableLossyLoops;
  // Residual pixels have a single form here, so output is ignored for them.
  if (residual) {
    portable.convertResidualPixels(pixels, yuva, planeBytes, count);
  } else if (output == PixelOutput::kThreeBytes) {
    portable.convertKeyPixelsToBGR(pixels, yuva, planeBytes, count);
  } else if (output == PixelOutput::kKeepFourth) {
    portable.convertKeyPixelsKeepingFourth(pixels, yuva, planeBytes, count);
  } else {
    portable.convertKeyPixels(pixels, yuva, planeBytes, count);
  }
}

bool ProcessorRunsAVX2() {
#if defined(__x86_64__)
  // The compiler's check includes whether the system saves the wide
  // registers; its data is filled in first in case this runs before the
  // compiler's own start-up code has.
  static const bool runs = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
  }();
  return runs;
#else
  return false;
#endif
}

namespace {
// Relaxed order is enough, as the flag guards no other data.
std::atomic<bool> avx512Allowed{true};
}  // namespace

bool ProcessorRunsAVX512() {
#if defined(__x86_64__)
  static const bool runs = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
           __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
           __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
  }();
  // The processor's answer is cached but the switch is read on each call, so AllowAVX512 takes
  // effect even after the first query.
  return runs && avx512Allowed.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

bool ProcessorRunsAVX512Permutes() {
#if defined(__x86_64__)
  static const bool runs = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vbmi") != 0;
  }();
  // Asking through ProcessorRunsAVX512 makes AllowAVX512(false) turn this off as well.
  return runs && ProcessorRunsAVX512();
#else
  return false;
#endif
}

void AllowAVX512(bool allowed) { avx512Allowed.store(allowed, std::memory_order_relaxed); }

// The widest variant is tried first, since a processor that passes its test passes the AVX2 one
// too. One with AVX-512 but no byte permutes gets the AVX2 table. A reference already taken does
// not change when AllowAVX512 is called later.
const LossyLoops& SelectedLossyLoops() {
#if defined(__SSE2__)
  if (UseSSEVariant()) {
#if defined(__x86_64__)
    if (ProcessorRunsAVX512Permutes()) return avx512::WideLossyLoops();
    if (ProcessorRunsAVX2()) return avx2::WideLossyLoops();
#endif
    return sse2::kLossyLoops;
  }
#endif
  return kPortableLossyLoops;
}

}  // namespace codec
