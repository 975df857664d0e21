// Motion analysis of lossy difference frames: per 16 x 16 macroblock a block
// type and half-pixel vectors, and the frame replaced in place by what the
// lossy path then codes (halved prediction errors, halved intra pixels).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/frame_functions.h"
#include "codec/pxf_encoder.h"

namespace {

// A view of a w x h block at (x, y) of an image addressed by base and stride.
struct Plane {
  // Pixel row 0 of the view. With a negative stride this is the last line in memory, and At still
  // steps down the rows by adding the stride.
  const uint8_t* base;
  int32_t stride;
  uint32_t bytes;  // per pixel, 3 or 4
  int32_t width, height;
  const uint8_t* At(int32_t x, int32_t y) const { return base + static_cast<ptrdiff_t>(y) * stride + x * static_cast<int32_t>(bytes); }
};

constexpr uint32_t kMacroblock = 16;

// The 16 x 16 prediction, packed 3 or 4 bytes a pixel, of w x h pixels.
struct Block {
  // Sized for the largest case, 16 x 16 at 4 bytes. Smaller blocks fill only the start, with rows
  // w * bytes apart rather than 64, so pixel i is at i * bytes whatever the width.
  uint8_t bytes[kMacroblock * kMacroblock * 4];
};

// No bounds check here: the caller must keep the whole w x h rectangle inside the plane.
void Fetch(Block* out, const Plane& plane, int32_t x, int32_t y, uint32_t w, uint32_t h) {
  const uint32_t row_bytes = w * plane.bytes;
  for (uint32_t r = 0; r < h; ++r) std::memcpy(out->bytes + r * row_bytes, plane.At(x, y + static_cast<int32_t>(r)), row_bytes);
}

// The average of two blocks, rounding down.
void Average(Block* out, const Block& a, const Block& b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) out->bytes[i] = static_cast<uint8_t>((a.bytes[i] + b.bytes[i]) >> 1);
}

// The sum of absolute differences over the first `counted` bytes of each
// pixel.
uint64_t SumAbsoluteDifference(const Block& a, const Block& b, uint32_t pixels, uint32_t bytes, uint32_t counted) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < pixels; ++i)
    for (uint32_t k = 0; k < counted; ++k)
      sum += static_cast<uint32_t>(std::abs(a.bytes[i * bytes + k] - b.bytes[i * bytes + k]));
  return sum;
}

// Sum of squared differences with each channel's mean difference removed.
double ResidualEnergy(const Block& k, const Block& p, uint32_t pixels, uint32_t bytes) {
  // Taking sum * sum / pixels off the squares makes a uniform shift free: four differences of 5
  // give squares 100 and sum 20, so 100 - 400 / 4 = 0. Only the three colour bytes count, even for
  // 4-byte pixels.
  double energy = 0;
  for (uint32_t c = 0; c < 3; ++c) {
    double sum = 0, squares = 0;
    for (uint32_t i = 0; i < pixels; ++i) {
      double d = static_cast<double>(k.bytes[i * bytes + c]) - p.bytes[i * bytes + c];
      sum += d;
      squares += d * d;
    }
    energy += squares - sum * sum / pixels;
  }
  return energy;
}

// The block's own energy around its channel means, summed and not divided by the pixel count, so
// it compares directly with ResidualEnergy. Values 10 and 14 give 296 - 24 * 24 / 2 = 8.
double Variance(const Block& k, uint32_t pixels, uint32_t bytes) {
  double variance = 0;
  for (uint32_t c = 0; c < 3; ++c) {
    double sum = 0, squares = 0;
    for (uint32_t i = 0; i < pixels; ++i) {
      double v = k.bytes[i * bytes + c];
      sum += v;
      squares += v * v;
    }
    variance += squares - sum * sum / pixels;
  }
  return variance;
}

// A prediction together with the vector that produced it, in half pixels: vx = 3 means one and a
// half pixels to the right.
struct Prediction {
  Block block;
  int32_t vx = 0, vy = 0;
};

// The vector search of one reference for the block at (x, y).
void Search(Prediction* out, const Block& target, const Plane& reference, int32_t x, int32_t y, uint32_t w,
            uint32_t h, uint32_t counted) {
  const uint32_t count = w * h * reference.bytes;
  auto sad = [&](const Block& candidate) {
    return SumAbsoluteDifference(target, candidate, w * h, reference.bytes, counted);
  };
  out->vx = out->vy = 0;
  // Blocks cut off by the right or bottom edge are not searched: they take the pixels at the same
  // position and a zero vector. The search below can therefore assume a full 16 x 16 block.
  if (w < kMacroblock || h < kMacroblock) {
    Fetch(&out->block, reference, x, y, w, h);
    return;
  }
  auto inside = [&](int32_t dx, int32_t dy) {
    return x + dx >= 0 && y + dy >= 0 && x + dx + 16 <= reference.width && y + dy + 16 <= reference.height;
  };
  Block candidate;
  Fetch(&candidate, reference, x, y, w, h);
  // The unmoved block is the baseline that a moved one has to beat, in absolute differences and
  // then in energy.
  const double e0 = ResidualEnergy(target, candidate, w * h, reference.bytes);
  uint64_t s0 = sad(candidate);
  uint64_t best = s0;
  int32_t mx = 0, my = 0;
  // The coarse pass tries odd offsets only, 18 per axis from -17 to 17, so neither component is 0
  // here. The even offsets between them are reached only as neighbours in the next pass.
  for (int32_t dy = -17; dy <= 17; dy += 2)
    for (int32_t dx = -17; dx <= 17; dx += 2) {
      if (!inside(dx, dy)) continue;
      Fetch(&candidate, reference, x + dx, y + dy, w, h);
      uint64_t sum = sad(candidate);
      // Strictly less, so on a tie the unmoved block or the earlier candidate stays.
      if (sum < best) {
        best = sum;
        mx = dx;
        my = dy;
      }
    }
  if (mx != 0 || my != 0) {
    Fetch(&candidate, reference, x + mx, y + my, w, h);
    // The winner by absolute differences is dropped if its energy with the means removed is worse
    // than the unmoved block's. In that case s0 keeps the unmoved block's sum, which matches the
    // reset vector.
    if (ResidualEnergy(target, candidate, w * h, reference.bytes) > e0) {
      mx = my = 0;
    } else {
      s0 = best;
    }
  }
  static constexpr int8_t kSteps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  // Stays at UINT64_MAX when no neighbour fits inside the reference, as with a 16 x 16 image, and
  // then no half step is taken.
  uint64_t smallest = UINT64_MAX;
  int32_t sx = 0, sy = 0;
  for (const auto& step : kSteps) {
    if (!inside(mx + step[0], my + step[1])) continue;
    Fetch(&candidate, reference, x + mx + step[0], y + my + step[1], w, h);
    uint64_t sum = sad(candidate);
    if (sum < smallest) {
      smallest = sum;
      sx = step[0];
      sy = step[1];
    }
  }
  int32_t vx = 2 * mx, vy = 2 * my;
  // The half step goes towards the best whole-pixel neighbour, which may be up to a quarter worse
  // than the centre: with s0 = 400 its sum must be below 500. With s0 = 0 the test fails, so an
  // exact match stays on whole pixels.
  if (smallest != UINT64_MAX && smallest < (5 * s0) / 4) {
    vx += sx;
    vy += sy;
  }
  // The search yields at most 2 * 17 + 1 = 35 in size, well within the limits and the int8_t the
  // vectors are stored in.
  out->vx = std::clamp(vx, -127, 127);
  out->vy = std::clamp(vy, -127, 127);
  // The prediction at half pixels: floor(v / 2), averaged with the pixel to
  // the right and the row below as the odd halves ask.
  const int32_t px = x + (out->vx >> 1), py = y + (out->vy >> 1);
  Block a, b;
  Fetch(&a, reference, px, py, w, h);
  const bool odd_x = out->vx & 1, odd_y = out->vy & 1;
  if (odd_x && odd_y) {
    Block a2, b2, top, bottom;
    Fetch(&b, reference, px + 1, py, w, h);
    Fetch(&a2, reference, px, py + 1, w, h);
    Fetch(&b2, reference, px + 1, py + 1, w, h);
    Average(&top, a, b, count);
    Average(&bottom, a2, b2, count);
    Average(&out->block, top, bottom, count);
  } else if (odd_x || odd_y) {
    Fetch(&b, reference, px + (odd_x ? 1 : 0), py + (odd_y ? 1 : 0), w, h);
    Average(&out->block, a, b, count);
  } else {
    out->block = a;
  }
}

}  // namespace

int32_t KAVROEncoder::AnalyzeFrameMotion(KRW_IMAGE_VIEW* frame, const KRW_IMAGE_VIEW* previous, int32_t* measure,
                                         const KRW_IMAGE_VIEW* next) {
  if (measure != nullptr) *measure = 0;
  // Every return of 1 comes before the frame or the members are touched; only *measure has been
  // set, to 0.
  if (frame == nullptr || previous == nullptr || m_block_types == nullptr) return 1;
  auto same = [&](const KRW_IMAGE_VIEW* other) {
    return other->nWidth == frame->nWidth && other->nHeight == frame->nHeight &&
           other->nBitsPerPixel == frame->nBitsPerPixel && other->ptrPixels != nullptr;
  };
  if (!same(previous) || (next != nullptr && !same(next))) return 1;
  if (frame->nWidth != m_header.nWidth || frame->nHeight != std::abs(m_header.nHeight)) return 1;
  if (frame->nBitsPerPixel != 24 && frame->nBitsPerPixel != 32) return 1;

  const uint32_t bytes = static_cast<uint32_t>(frame->nBitsPerPixel) / 8;
  auto plane_of = [&](const KRW_IMAGE_VIEW* image) {
    Plane plane{image->ptrPixels, image->nLineBytes, bytes, image->nWidth, image->nHeight};
    // With a negative header height the view starts at the last line in memory and walks
    // backwards, so block row 0 is that end of the buffer for the frame and its references alike.
    if (m_header.nHeight < 0) {
      plane.base += static_cast<ptrdiff_t>(image->nHeight - 1) * image->nLineBytes;
      plane.stride = -plane.stride;
    }
    return plane;
  };
  const Plane target = plane_of(frame), before = plane_of(previous);
  Plane after{};
  if (next != nullptr) after = plane_of(next);
  // The same address as target.base, rebuilt from the frame's non-const pointer because blocks are
  // written back through it.
  uint8_t* target_base = frame->ptrPixels + (target.base - frame->ptrPixels);

  // Rounded up, so a width of 20 gives two columns, the second with w = 4.
  const uint32_t columns = (static_cast<uint32_t>(frame->nWidth) + 15) / 16;
  const uint32_t rows = (static_cast<uint32_t>(frame->nHeight) + 15) / 16;
  const uint32_t count = columns * rows;
  m_intra_count = 0;
  m_reference_count = next != nullptr ? 2 : 1;
  double error_sum = 0;
  m_largest_error = 0;
  int32_t largest_jump = 0;
  const bool alpha = (frame->nFormat & KRW_IMAGE_ALPHA) != 0;

  for (uint32_t row = 0; row < rows; ++row)
    for (uint32_t column = 0; column < columns; ++column) {
      const int32_t x = static_cast<int32_t>(column * 16), y = static_cast<int32_t>(row * 16);
      const uint32_t w = std::min<uint32_t>(16, static_cast<uint32_t>(frame->nWidth - x));
      const uint32_t h = std::min<uint32_t>(16, static_cast<uint32_t>(frame->nHeight - y));
      const uint32_t pixels = w * h, samples = pixels * bytes;
      // As the frames' absolute-difference sum counts: the colour bytes, and
      // the fourth byte of 32-bit pixels in frames with alpha when a row of
      // the block is a multiple of 8 bytes.
      const uint32_t counted = bytes == 4 && alpha && (w * bytes) % 8 == 0 ? 4 : 3;
      // A copy taken before the block is overwritten below. Each pass rewrites only its own block,
      // so later blocks still read their original pixels.
      Block k;
      Fetch(&k, target, x, y, w, h);
      Prediction forward, backward;
      Search(&forward, k, before, x, y, w, h, counted);
      const double variance = Variance(k, pixels, bytes);
      const double ef = ResidualEnergy(k, forward.block, pixels, bytes);
      const uint64_t sf = SumAbsoluteDifference(k, forward.block, pixels, bytes, counted);
      double error = std::sqrt(ef / pixels);
      const uint32_t index = row * columns + column;
      int8_t* vector = m_vectors + 4 * index;
      uint8_t type = KAVRO_BLOCK_INTRA;
      const Block* prediction = &forward.block;
      Block average;
      // Energies up to 0xC0000 pass outright; from there up to 0x180000 the prediction must also
      // beat the block's own variance. The limits are totals, not scaled down for smaller edge
      // blocks.
      auto acceptable = [&](double e) { return e <= 0x180000 && (e < variance || e <= 0xC0000); };
      if (next == nullptr) {
        if (acceptable(ef)) type = KAVRO_BLOCK_FORWARD;
        backward.vx = backward.vy = 0;
      } else {
        Search(&backward, k, after, x, y, w, h, counted);
        const double eb = ResidualEnergy(k, backward.block, pixels, bytes);
        const uint64_t sb = SumAbsoluteDifference(k, backward.block, pixels, bytes, counted);
        error = (error + std::sqrt(eb / pixels)) / 2;
        Average(&average, forward.block, backward.block, samples);
        const double ea = ResidualEnergy(k, average, pixels, bytes);
        const uint64_t sa = SumAbsoluteDifference(k, average, pixels, bytes, counted);
        if (acceptable(ea) && sa <= sf && sa <= sb && sb < 3 * sf && 3 * sb < sf) {
          type = KAVRO_BLOCK_AVERAGE;
          prediction = &average;
        } else if (sf <= sb) {
          type = KAVRO_BLOCK_FORWARD;
          backward.vx = backward.vy = 0;
        } else {
          type = KAVRO_BLOCK_BACKWARD;
          prediction = &backward.block;
          forward.vx = forward.vy = 0;
        }
      }
      m_block_types[index] = type;
      error_sum += error;
      m_largest_error = std::max(m_largest_error, error);
      uint8_t* out = target_base + static_cast<ptrdiff_t>(y) * target.stride + x * static_cast<int32_t>(bytes);
      if (type == KAVRO_BLOCK_INTRA) {
        ++m_intra_count;
        vector[0] = vector[1] = vector[2] = vector[3] = 0;
        // Only the three colour bytes are halved; a fourth byte stays as it is.
        for (uint32_t r = 0; r < h; ++r) {
          uint8_t* line = out + static_cast<ptrdiff_t>(r) * target.stride;
          for (uint32_t p = 0; p < w; ++p)
            for (uint32_t c = 0; c < 3; ++c) line[p * bytes + c] >>= 1;
        }
        continue;
      }
      vector[0] = static_cast<int8_t>(forward.vx);
      vector[1] = static_cast<int8_t>(forward.vy);
      vector[2] = static_cast<int8_t>(backward.vx);
      vector[3] = static_cast<int8_t>(backward.vy);
      // The residual goes through the frame difference, which also gives the
      // largest jump between neighbouring differences.
      KRW_IMAGE_VIEW residual{};
      residual.nInfoSize = KRW_IMAGE_VIEW_SIZE;
      residual.nFormat = alpha ? KRW_IMAGE_ALPHA | KRW_IMAGE_RGB : KRW_IMAGE_RGB;
      residual.ptrPixels = out;
      residual.nWidth = static_cast<int32_t>(w);
      residual.nHeight = static_cast<int32_t>(h);
      residual.nBitsPerPixel = frame->nBitsPerPixel;
      // The view lies directly over the block in the frame, so it needs the frame's stride,
      // negative when the rows run backwards. The prediction's view uses the packed row length
      // instead.
      residual.nLineBytes = target.stride;
      KRW_IMAGE_VIEW source = residual;
      source.nFormat = KRW_IMAGE_RGB;
      source.ptrPixels = const_cast<uint8_t*>(prediction->bytes);
      source.nLineBytes = static_cast<int32_t>(w * bytes);
      const int32_t jump = kavroMeasureFrameDifference(&residual, &source);
      largest_jump = std::max(largest_jump, jump);
    }

  // Vectors become differences: along each row from the right, then each
  // row from the bottom minus the row above.
  for (uint32_t row = 0; row < rows; ++row)
    for (uint32_t column = columns - 1; column > 0; --column)
      for (uint32_t b = 0; b < 4; ++b) {
        int8_t* at = m_vectors + 4 * (row * columns + column) + b;
        *at = static_cast<int8_t>(static_cast<uint8_t>(*at) - static_cast<uint8_t>(at[-4]));
      }
  // From the bottom up for the same reason; the top row keeps its column differences. To undo
  // this, add rows from the top first, then columns from the left.
  for (uint32_t row = rows - 1; row > 0; --row)
    for (uint32_t i = 0; i < 4 * columns; ++i) {
      // Differences of differences can leave the int8_t range and wrap: 70 - (-70) = 140 is stored
      // as -116, and adding -70 back modulo 256 gives 70 again.
      int8_t* at = m_vectors + 4 * row * columns + i;
      *at = static_cast<int8_t>(static_cast<uint8_t>(*at) - static_cast<uint8_t>(at[-static_cast<ptrdiff_t>(4 * columns)]));
    }
  m_motion_count = count;
  // The added 1 keeps the divisor above zero when every block is intra.
  m_mean_error = error_sum / (count - m_intra_count + 1);
  // When all blocks are intra no difference was measured, so the largest int32_t is reported
  // instead of a jump of 0.
  if (measure != nullptr) *measure = m_intra_count == count ? 0x7FFFFFFF : largest_jump;
  return 0;
}
