#pragma once
// Small helpers the kernel tests share: owned records, forced processor
// flags and seeded random pixels.

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "base/processor.h"
#include "kernels/image_buffer.h"

namespace kernels_test {

struct ReleaseRecord {
  void operator()(KRW_IMAGE_INFO* record) const { krwReleaseImageBuffer(record); }
};
using Image = std::unique_ptr<KRW_IMAGE_INFO, ReleaseRecord>;

inline Image Create(uint32_t format, int32_t w, int32_t h, int32_t bits, uint32_t flags = 0) {
  return Image(krwCreateImageBuffer(format, w, h, bits, flags));
}

// Forced flag words: without SSE every dispatcher takes the portable code.
constexpr uint32_t kPortableFlags = KRW_PROCESSOR_MMX;
constexpr uint32_t kSseFlags = KRW_PROCESSOR_MMX | KRW_PROCESSOR_SSE | KRW_PROCESSOR_SSE2;

class ProcessorFlags {
 public:
  explicit ProcessorFlags(uint32_t flags) : saved_(krwGetProcessorType()) { krwSetupProcessorType(flags); }
  ~ProcessorFlags() { krwSetupProcessorType(saved_); }

 private:
  uint32_t saved_;
};

inline uint8_t* Row(const KRW_IMAGE_VIEW* image, int32_t y) {
  return image->ptrPixels + static_cast<ptrdiff_t>(y) * image->nLineBytes;
}
inline uint32_t Pixel32(const KRW_IMAGE_VIEW* image, int32_t x, int32_t y) {
  uint32_t v;
  std::memcpy(&v, Row(image, y) + 4 * x, 4);
  return v;
}
inline void SetPixel32(KRW_IMAGE_VIEW* image, int32_t x, int32_t y, uint32_t v) {
  std::memcpy(Row(image, y) + 4 * x, &v, 4);
}

// The pixel area of a record made without a DIB section: (nHeight + 1)
// rows from the lowest row address, in either orientation.
inline uint8_t* AreaStart(const KRW_IMAGE_INFO* image) {
  return image->nLineBytes > 0 ? image->ptrPixels
                               : image->ptrPixels + static_cast<ptrdiff_t>(image->nHeight - 1) * image->nLineBytes;
}
inline size_t AreaBytes(const KRW_IMAGE_INFO* image) {
  return static_cast<size_t>(image->nImageBytes < 0 ? -image->nImageBytes : image->nImageBytes);
}
// Every byte, padding and spare row included, random.
inline void FillRandom(KRW_IMAGE_INFO* image, std::mt19937& random) {
  uint8_t* p = AreaStart(image);
  for (size_t i = 0; i < AreaBytes(image); ++i) p[i] = static_cast<uint8_t>(random());
}
inline bool SameBytes(const KRW_IMAGE_INFO* a, const KRW_IMAGE_INFO* b) {
  return AreaBytes(a) == AreaBytes(b) && std::memcmp(AreaStart(a), AreaStart(b), AreaBytes(a)) == 0;
}

}  // namespace kernels_test
