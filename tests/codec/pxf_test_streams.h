#pragma once
// Coded PXF streams for the decoder tests, built from the stored layouts:
// a small bit writer of our own (most significant bit first, with the gamma
// codes and gamma blocks of the context coders), and decoding of a body held
// in memory.

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/decode_context.h"
#include "base/memory_file.h"
#include "codec/kavro_decoder.h"
#include "codec/pxf_format.h"

namespace codec_test {

class BitWriter {
 public:
  void Bit(uint32_t bit) {
    if (m_bits % 8 == 0) m_bytes.push_back(0);
    if (bit != 0) m_bytes.back() = static_cast<uint8_t>(m_bytes.back() | (0x80 >> (m_bits % 8)));
    ++m_bits;
  }
  // The low count bits of value, highest first.
  void Bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) Bit((value >> i) & 1);
  }
  // v >= 1: for each bit of v below its highest set bit, from the top down,
  // a 1 and that bit; then a 0.
  void Gamma(uint32_t v) {
    int top = 31;
    while ((v >> top) == 0) --top;
    for (int i = top - 1; i >= 0; --i) {
      Bit(1);
      Bit((v >> i) & 1);
    }
    Bit(0);
  }
  // One gamma block of signed bytes: a flag bit (the first byte is not 0),
  // then alternating runs of zeros and of values, each introduced by its
  // length; a value is a sign bit and the gamma code of its magnitude.
  void GammaBlock(const std::vector<int8_t>& values) {
    if (values.empty()) return;
    Bit(values[0] != 0);
    size_t i = 0;
    while (i < values.size()) {
      const bool zeros = values[i] == 0;
      size_t end = i;
      while (end < values.size() && (values[end] == 0) == zeros) ++end;
      Gamma(static_cast<uint32_t>(end - i));
      if (!zeros) {
        for (size_t k = i; k < end; ++k) {
          Bit(values[k] < 0);
          Gamma(static_cast<uint32_t>(values[k] < 0 ? -static_cast<int>(values[k]) : values[k]));
        }
      }
      i = end;
    }
  }
  void Byte(uint32_t value) { Bits(value, 8); }

  size_t BitCount() const { return m_bits; }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_bits = 0;
};

inline PXF_IMAGE_INFO LosslessHeader(int32_t width, int32_t height, uint32_t format, uint32_t bits,
                                     int32_t codeType = KAVRO_CODE_GAMMA, uint32_t degree = 3) {
  PXF_IMAGE_INFO info{};
  info.nVersion = codeType == KAVRO_CODE_GAMMA ? PXF_VERSION_1 : PXF_VERSION_ADAPTIVE;
  info.nTransformation = KAVRO_TRANSFORM_LOSSLESS;
  info.nCodeType = codeType;
  info.nFormat = format;
  info.nWidth = width;
  info.nHeight = height;
  info.nBitsPerPixel = bits;
  info.nBlockingDegree = degree;
  return info;
}

// Decodes a frame body held in memory through a fresh context.
inline int32_t DecodeBody(KAVRODecoder& decoder, const std::vector<uint8_t>& body, const KRW_IMAGE_VIEW* image,
                          uint32_t flags) {
  EMemoryFile file;
  file.Open(body.data(), static_cast<uint32_t>(body.size()));
  KAVRODecodeContext context(65536);
  context.AttachFile(&file);
  return decoder.DecodeImage(image, &context, flags);
}

}  // namespace codec_test
