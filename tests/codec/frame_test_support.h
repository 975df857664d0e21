#pragma once
// Frame images for the codec tests: tightly packed rows (no padding) in a
// buffer that ends at a guard page, so that a loop running past the last
// pixel faults at once, in either row order.

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "kernels/image_buffer.h"
#include "support/guarded_buffer.h"

namespace codec_test {

enum class RowOrder { TopDown, BottomUp };

class TestFrame {
 public:
  TestFrame(int32_t width, int32_t height, int32_t bits, uint32_t format = KRW_IMAGE_RGB,
            RowOrder order = RowOrder::TopDown)
      : m_buffer(std::make_unique<test::GuardedBuffer>(
            static_cast<size_t>(width) * (bits / 8) * static_cast<size_t>(height > 0 ? height : 1))) {
    const int32_t stride = width * (bits / 8);
    uint8_t* start = m_buffer->AtEnd();
    std::memset(start, 0, m_buffer->Size());
    m_view = {};
    m_view.nInfoSize = KRW_IMAGE_VIEW_SIZE;
    m_view.nFormat = format;
    m_view.nWidth = width;
    m_view.nHeight = height;
    m_view.nBitsPerPixel = bits;
    if (order == RowOrder::TopDown) {
      m_view.ptrPixels = start;
      m_view.nLineBytes = stride;
    } else {
      m_view.ptrPixels = start + static_cast<ptrdiff_t>(height - 1) * stride;
      m_view.nLineBytes = -stride;
    }
    m_view.nImageBytes = m_view.nLineBytes * height;
  }

  KRW_IMAGE_VIEW* View() { return &m_view; }
  const KRW_IMAGE_VIEW* View() const { return &m_view; }
  int32_t Width() const { return m_view.nWidth; }
  int32_t Height() const { return m_view.nHeight; }
  int32_t BytesPerPixel() const { return m_view.nBitsPerPixel / 8; }

  uint8_t* Row(int32_t y) const { return m_view.ptrPixels + static_cast<ptrdiff_t>(y) * m_view.nLineBytes; }
  uint8_t* At(int32_t x, int32_t y) const { return Row(y) + static_cast<ptrdiff_t>(x) * BytesPerPixel(); }
  uint32_t Pixel32(int32_t x, int32_t y) const {
    uint32_t value;
    std::memcpy(&value, At(x, y), 4);
    return value;
  }
  void SetPixel32(int32_t x, int32_t y, uint32_t value) { std::memcpy(At(x, y), &value, 4); }

  void Fill(uint8_t value) {
    for (int32_t y = 0; y < Height(); ++y) std::memset(Row(y), value, RowBytes());
  }
  void FillRandom(std::mt19937& random) {
    for (int32_t y = 0; y < Height(); ++y) {
      for (size_t i = 0; i < RowBytes(); ++i) Row(y)[i] = static_cast<uint8_t>(random());
    }
  }
  void CopyPixelsFrom(const TestFrame& other) {
    for (int32_t y = 0; y < Height(); ++y) std::memcpy(Row(y), other.Row(y), RowBytes());
  }
  bool SamePixels(const TestFrame& other) const {
    for (int32_t y = 0; y < Height(); ++y) {
      if (std::memcmp(Row(y), other.Row(y), RowBytes()) != 0) return false;
    }
    return true;
  }
  size_t RowBytes() const { return static_cast<size_t>(Width()) * static_cast<size_t>(BytesPerPixel()); }

 private:
  std::unique_ptr<test::GuardedBuffer> m_buffer;
  KRW_IMAGE_VIEW m_view;
};

}  // namespace codec_test
