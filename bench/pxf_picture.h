#pragma once
// The photograph-like picture of the PXF bench, shared with the codec test
// that pins its decoded pixels: a sky-like gradient, a few large soft
// shapes, regions of fine texture of different strength, and noise from a
// fixed seed. Blue, green, red bytes, top row first.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

inline void PaintPxfPicture(uint8_t* pixels, int32_t width, int32_t height, ptrdiff_t stride) {
  std::mt19937 random(20240611);
  std::normal_distribution<double> noise(0.0, 2.5);
  struct Blob {
    double x, y, radius, colour[3];
  };
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Blob> blobs(24);
  for (Blob& blob : blobs) {
    blob.x = unit(random) * width;
    blob.y = unit(random) * height;
    blob.radius = 60 + unit(random) * 260;
    for (double& c : blob.colour) c = unit(random) * 160 - 80;
  }
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
    const double v = static_cast<double>(y) / height;
    for (int32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      // Texture strength changes smoothly over the picture, as foliage,
      // fabric and plain walls alternate in a photograph.
      const double strength = 0.5 + 0.5 * std::sin(5.0 * u + 3.0 * v) * std::cos(4.0 * v - 2.0 * u);
      const double texture = strength * (14.0 * std::sin(0.9 * x + 0.4 * y) * std::sin(0.35 * x - 0.8 * y) +
                                         9.0 * std::sin(0.21 * x + 1.7 * std::sin(0.05 * y)));
      double base[3] = {70 + 120 * v + 30 * u, 90 + 70 * v + 40 * std::sin(3.0 * u), 60 + 50 * u + 60 * (1 - v)};
      for (const Blob& blob : blobs) {
        const double dx = x - blob.x, dy = y - blob.y;
        const double weight = std::exp(-(dx * dx + dy * dy) / (2 * blob.radius * blob.radius));
        for (int c = 0; c < 3; ++c) base[c] += weight * blob.colour[c];
      }
      for (int c = 0; c < 3; ++c) {
        const double value = base[c] + texture * (1.0 - 0.2 * c) + noise(random);
        row[3 * x + c] = static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
      }
    }
  }
}

// The picture with rows packed three bytes a pixel.
inline std::vector<uint8_t> MakePxfPicture(int32_t width, int32_t height) {
  const ptrdiff_t stride = static_cast<ptrdiff_t>(width) * 3;
  std::vector<uint8_t> pixels(static_cast<size_t>(stride) * static_cast<size_t>(height));
  PaintPxfPicture(pixels.data(), width, height, stride);
  return pixels;
}

}  // namespace bench
