#pragma once
// Shared by the encoder tests: an owning image record and the lossy header.

#include <memory>

#include "codec/pxf_format.h"
#include "kernels/image_buffer.h"

namespace encoder_test {

struct ImageDeleter {
  void operator()(KRW_IMAGE_INFO* image) const { krwReleaseImageBuffer(image); }
};
using Image = std::unique_ptr<KRW_IMAGE_INFO, ImageDeleter>;

inline PXF_IMAGE_INFO LossyHeader(uint32_t transformation, uint32_t sampling, int32_t width, int32_t height,
                                  int32_t bits) {
  PXF_IMAGE_INFO header{};
  header.nVersion = PXF_VERSION_1;
  header.nTransformation = transformation;
  header.nCodeType = KAVRO_CODE_GAMMA;
  header.nFormat = KRW_IMAGE_RGB;
  header.nWidth = width;
  header.nHeight = height;
  header.nBitsPerPixel = static_cast<uint32_t>(bits);
  header.nSampling = sampling;
  header.nBlockingDegree = 3;
  return header;
}

}  // namespace encoder_test
