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

#include "kernels/draw_context.h"

namespace kernels_test {

struct ReleaseContext {
  void operator()(KRW_DRAW_CONTEXT* context) const { context->Release(context); }
};
using Context = std::unique_ptr<KRW_DRAW_CONTEXT, ReleaseContext>;
inline Context CreateContext() { return Context(krwCreateDrawContext()); }

// Prepares and, when the prepare succeeded, draws; returns the prepare's result.
inline int32_t Draw(KRW_DRAW_CONTEXT* context, const KRW_DRAW_PARAM& param) {
  int32_t result = context->PrepareDrawImage(context, &param);
  if (result == 0) context->DrawImage(context);
  return result;
}
inline KRW_DRAW_PARAM Param(const KRW_IMAGE_VIEW* image, int32_t x = 0, int32_t y = 0, uint32_t flags = 0) {
  KRW_DRAW_PARAM param{};
  param.pImage = image;
  param.x = x;
  param.y = y;
  param.nFlags = flags;
  return param;
}

// FNV-1a over the whole pixel area, padding and spare row included.
inline uint64_t Checksum(const KRW_IMAGE_INFO* image) {
  uint64_t hash = 1469598103934665603ull;
  const uint8_t* p = AreaStart(image);
  for (size_t i = 0; i < AreaBytes(image); ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}
// A copy of a record's pixel area into another record of the same shape.
inline void CopyPixels(KRW_IMAGE_INFO* to, const KRW_IMAGE_INFO* from) {
  std::memcpy(AreaStart(to), AreaStart(from), AreaBytes(from));
}

}  // namespace kernels_test
