// The lossy path of the image encoder: macroblocks in luminance and colour
// differences, DCT or lapped transform, per-block scale classes, dead zone,
// and a second quantisation pass for rate control.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/colour_matrix.h"
#include "codec/dct8x8.h"
#include "codec/lot8x8.h"
#include "codec/pxf_encoder.h"
#include "codec/rounding.h"
#include "codec/sample_conversion.h"

namespace {

// Where block b of a macroblock comes from: plane, quarter, and whether it
// is a half-resolution colour-difference block.
struct BlockSource {
  uint8_t plane;
  uint8_t quarter;  // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
  bool half;
  uint8_t table;    // 0 luminance and alpha, 1 colour difference
};

uint32_t ListBlocks(BlockSource* out, uint32_t channels, bool subsampled) {
  uint32_t n = 0;
  if (!subsampled) {
    for (uint32_t p = 0; p < channels; ++p)
      for (uint32_t q = 0; q < 4; ++q) out[n++] = {uint8_t(p), uint8_t(q), false, uint8_t(p == 1 || p == 2)};
    return n;
  }
  for (uint32_t q = 0; q < 4; ++q) out[n++] = {0, uint8_t(q), false, 0};
  if (channels >= 3) {
    out[n++] = {1, 0, true, 1};
    out[n++] = {2, 0, true, 1};
  }
  if (channels == 4)
    for (uint32_t q = 0; q < 4; ++q) out[n++] = {3, uint8_t(q), false, 0};
  return n;
}

// The class factor of scale exponent k: 1 / (2^(k div 2) x 1.5 when k is odd),
// div rounding down, as the reader's arithmetic shift does.
float ClassFactor(int32_t k) {
  const int32_t half = k >> 1;
  return static_cast<float>(1.0 / (std::ldexp(1.0, half) * ((k & 1) ? 1.5 : 1.0)));
}

// The reader computes shifts of up to (k >> 1) + 3; past 25 the steps no
// longer fit its 16-bit arithmetic.
constexpr int32_t kLargestExponent = 25;

struct GridPosition {
  uint32_t row, column;
};

// The lapped grid's macroblocks wholly beyond the picture's right or bottom
// edge are filled with the mean of one macroblock of the picture. The filled
// one is seen as a neighbour of the nearest macroblock of the picture, in its
// 3 x 3 neighbourhood (rows and columns 0 .. 2, the centre at 1, 1); the
// mean comes from the first present of: the middle of the filled one's row,
// the middle of its column, the first of its row, the top of its column, the
// last of its row, the bottom of its column, and the centre, which always is.
GridPosition FillSource(uint32_t row, uint32_t column, uint32_t rows, uint32_t columns) {
  const uint32_t centre_row = std::min(row, rows - 1), centre_column = std::min(column, columns - 1);
  const uint32_t r = row - centre_row + 1, c = column - centre_column + 1;
  const uint32_t candidates[6][2] = {{r, 1}, {1, c}, {r, 0}, {0, c}, {r, 2}, {2, c}};
  for (const auto& candidate : candidates) {
    // Unsigned: a neighbour above the first row or left of the first column
    // wraps past the count and is absent too.
    const uint32_t at_row = centre_row + candidate[0] - 1, at_column = centre_column + candidate[1] - 1;
    if (at_row < rows && at_column < columns) return {at_row, at_column};
  }
  return {centre_row, centre_column};
}

}  // namespace

void KAVROEncoder::BuildQuantisationTables(float scale, bool lapped) {
  const Parameters& p = m_parameters;
  const float levels[2][3] = {{p.rLumaLow, p.rLumaMiddle, p.rLumaHigh}, {p.rChromaLow, p.rChromaMiddle, p.rChromaHigh}};
  for (int t = 0; t < 2; ++t) {
    const double low = levels[t][0] * scale, middle = levels[t][1] * scale, high = levels[t][2] * scale;
    for (uint32_t j = 0; j < 64; ++j) {
      const uint32_t position = m_zigzag[j];
      const uint32_t v = position / 8, u = position % 8, i = u + v;
      const double w = i == 0 ? 1.0 : static_cast<double>(u * u + v * v) / static_cast<double>(i * i);
      double q = i <= 6 ? (low + (middle - low) * std::pow(i / 6.0, 0.7)) * w : (middle + (high - middle) * i / 8.0) * w;
      if (lapped && (v & 1)) q *= (u & 1) ? 1.75 : 1.4;
      int32_t step = q <= 0.0001 ? 256 : static_cast<int32_t>(std::lround(1.0 / q));
      step = std::clamp(step, 1, 256);
      m_quant_bytes[t][j] = static_cast<uint8_t>(step - 1);
      m_quant_multipliers[t][j] = 1.0f / static_cast<float>(step);
    }
  }
}

void KAVROEncoder::QuantiseMacroblock(uint32_t index, bool predicted, bool intraOfDifference, int32_t* luma_counter,
                                      int32_t* chroma_counter) {
  BlockSource sources[16];
  const uint32_t blocks = ListBlocks(sources, m_channels, m_header.nSampling == KAVRO_SAMPLING_411);
  const float* coefficients = m_coefficients + static_cast<size_t>(index) * blocks * 64;
  const Parameters& p = m_parameters;
  int32_t classes[16], limits[16];
  int32_t counters[2] = {0, 0};
  const bool dct = !m_frame_is_lapped;
  for (uint32_t b = 0; b < blocks; ++b) {
    const float* c = coefficients + b * 64;
    const bool chroma = sources[b].table == 1;
    int32_t v = chroma ? p.nChromaScaleClass : p.nLumaScaleClass;
    int32_t limit = chroma ? p.nChromaCoefficients : p.nLumaCoefficients;
    const double dc = std::fabs(c[0]);
    const double a = (std::fabs(c[1]) + std::fabs(c[2])) / 2;
    double lo = 0, hi = 0;
    for (int j = 1; j < 28; ++j) lo += std::fabs(c[j]);
    for (int j = 28; j < 64; ++j) hi += std::fabs(c[j]);
    lo /= 27;
    hi /= 36;
    int32_t& counter = counters[chroma ? 1 : 0];
    if (4 * hi <= lo && 64 * lo <= dc) {
      if (dct) v = std::max(v - 1, 0);
    } else if (lo < 2 * hi) {
      if (predicted) {
        if (dc < 3 * lo) {
          v /= 2;
          limit = (limit + 64) / 2;
        }
      } else if (8 * lo > dc || (dc <= 8 * a && 3 * lo > a)) {
        v /= 2;
        limit = 64;
        counter -= 2;
      } else if (16 * lo > dc || (dc <= 16 * a && a < 3 * lo)) {
        v = std::max(v - 1, 0);
        limit = (limit + 64) / 2;
        counter -= 1;
      }
    }
    classes[b] = v;
    limits[b] = std::clamp(limit, 0, 64);
  }
  *luma_counter = counters[0];
  *chroma_counter = counters[1];

  int32_t exponents[2];
  for (int t = 0; t < 2; ++t) {
    int32_t k = counters[t] < 0 ? std::max(counters[t] + 1, -4) : 0;
    if (intraOfDifference) k = -3;
    double largest = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
      if (sources[b].table != t) continue;
      for (int j = 0; j < 64; ++j)
        largest = std::max(largest, static_cast<double>(std::fabs(coefficients[b * 64 + j] * m_quant_multipliers[t][j])));
    }
    // Raise k until every scaled magnitude fits a signed byte with margin.
    while (largest * ClassFactor(k) > 128 && k < kLargestExponent) {
      const double scaled = largest * ClassFactor(k);
      k += scaled <= 192 ? 1 : 2;
    }
    exponents[t] = k;
  }

  int8_t* coded = m_coded + static_cast<size_t>(index) * blocks * 64;
  for (uint32_t b = 0; b < blocks; ++b) {
    const int t = sources[b].table;
    const float factor = ClassFactor(exponents[t]);
    float scaled[64];
    for (int j = 0; j < 64; ++j) scaled[j] = coefficients[b * 64 + j] * m_quant_multipliers[t][j] * factor;
    int8_t bytes[64];
    kavroFloatsToSignedBytes(bytes, scaled, 64);
    const int32_t v = classes[b];
    if (v != 0) {
      if (predicted)
        for (int j = 0; j < 3; ++j)
          if (std::fabs(scaled[j]) < 0.7f) {
            bytes[j] = 0;
            break;
          }
      float threshold = 0.6f * v + (predicted ? 0.6f : 0.0f);
      for (int j = 3; j < 64; ++j) {
        if (std::fabs(scaled[j]) < threshold) bytes[j] = 0;
        threshold += 0.8f * v / 64;
      }
    }
    for (int j = limits[b]; j < 64; ++j) bytes[j] = 0;
    for (int j = 0; j < 64; ++j) coded[j * blocks + b] = bytes[j];
  }
  if (dct) {
    // The DC of the second to fourth block of each group of four is sent as
    // its difference from the first.
    for (uint32_t b = 0; b + 3 < blocks; ++b) {
      if (sources[b].half || sources[b].quarter != 0) continue;
      for (uint32_t d = 1; d < 4; ++d)
        coded[b + d] = static_cast<int8_t>(static_cast<uint8_t>(coded[b + d]) - static_cast<uint8_t>(coded[b]));
    }
  }
  m_mb_header[2 * index] = static_cast<uint8_t>(exponents[0]);
  m_mb_header[2 * index + 1] = static_cast<uint8_t>(exponents[1]);
}

void KAVROEncoder::QuantiseAll(bool difference) {
  for (uint32_t index = 0; index < m_mb_count; ++index) {
    const bool has_motion = m_motion_count != 0;
    const bool predicted = difference && (!has_motion || m_block_types[index] != KAVRO_BLOCK_INTRA);
    const bool intra = difference && has_motion && m_block_types[index] == KAVRO_BLOCK_INTRA;
    int32_t luma = 0, chroma = 0;
    QuantiseMacroblock(index, predicted, intra, &luma, &chroma);
  }
}

int32_t KAVROEncoder::EncodeLossy(const uint8_t* pixels, int32_t stride, const KRW_IMAGE_VIEW* image,
                                  KAVROEncodeContext* context, uint32_t flags) {
  SamplingFunction sample = GetLossySamplingFunction(m_header.nFormat, image->nBitsPerPixel, flags);
  if (sample == nullptr) return 1;
  const bool difference = (flags & KAVRO_ENCODE_DIFFERENCE) != 0;
  m_frame_is_difference = difference;
  // Difference frames always use the DCT.
  m_frame_is_lapped = !difference && m_header.nTransformation == KAVRO_TRANSFORM_LOT;
  const uint32_t width = static_cast<uint32_t>(image->nWidth);
  const uint32_t height = static_cast<uint32_t>(image->nHeight);
  const uint32_t lap = m_frame_is_lapped ? 1 : 0;
  m_mb_columns = (width + 15) / 16 + lap;
  m_mb_rows = (height + 15) / 16 + lap;
  m_mb_count = m_mb_columns * m_mb_rows;
  if (m_motion_count != 0 && m_motion_count != m_mb_count) m_motion_count = 0;

  BlockSource sources[16];
  const bool subsampled = m_header.nSampling == KAVRO_SAMPLING_411;
  const uint32_t blocks = ListBlocks(sources, m_channels, subsampled);
  const uint32_t bytes_per_pixel = static_cast<uint32_t>(image->nBitsPerPixel) / 8;
  const uint32_t c = m_channels;

  // Lapped transform states, one for each block of a macroblock in coded
  // order: each block laps with the same block of the macroblock to its
  // left (left states, cleared per macroblock row) and above (upper states
  // per macroblock column, cleared per image). The reader undoes the lapping
  // macroblock by macroblock and gives back each macroblock one up and to
  // the left of the one it was fed, which only this grouping allows.
  std::vector<float> left(m_frame_is_lapped ? static_cast<size_t>(blocks) * 64 : 0);
  std::vector<float> upper(m_frame_is_lapped ? static_cast<size_t>(m_mb_columns) * blocks * 64 : 0);
  std::vector<float> plane_samples(static_cast<size_t>(c) * 256);

  // One macroblock of the picture as floats, plane after plane; samples
  // beyond the picture repeat its last column and row.
  auto sample_macroblock = [&](uint32_t row, uint32_t column) {
    const uint32_t x0 = column * 16, y0 = row * 16;
    const uint32_t w = std::min(16u, width - x0), h = std::min(16u, height - y0);
    std::memset(m_block, 0, c * 256);
    sample(m_block, pixels + static_cast<ptrdiff_t>(y0) * stride + x0 * bytes_per_pixel, stride, w, h, 16);
    for (uint32_t k = 0; k < c; ++k) {
      uint8_t* plane = m_block + k * 256;
      for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) plane[y * 16 + x] = plane[std::min(y, h - 1) * 16 + std::min(x, w - 1)];
      float* out = plane_samples.data() + k * 256;
      if (difference) kavroSignedBytesToFloats(out, reinterpret_cast<const int8_t*>(plane), 256);
      else kavroBytesToFloats(out, plane, 256);
    }
  };
  const uint32_t picture_columns = (width + 15) / 16, picture_rows = (height + 15) / 16;

  for (uint32_t row = 0; row < m_mb_rows; ++row) {
    std::fill(left.begin(), left.end(), 0.0f);
    for (uint32_t column = 0; column < m_mb_columns; ++column) {
      if (row < picture_rows && column < picture_columns) {
        sample_macroblock(row, column);
      } else {
        // The lapped grid's extra column and row: every channel flat at the
        // mean of the macroblock that stands in for it.
        const GridPosition source = FillSource(row, column, picture_rows, picture_columns);
        sample_macroblock(source.row, source.column);
        for (uint32_t k = 0; k < c; ++k) {
          float* plane = plane_samples.data() + k * 256;
          double sum = 0;
          for (uint32_t i = 0; i < 256; ++i) sum += plane[i];
          std::fill(plane, plane + 256, static_cast<float>(sum / 256));
        }
      }
      if (c >= 3) kavroConvertRGBToYUV(plane_samples.data(), plane_samples.data() + 256, plane_samples.data() + 512, 256);

      const uint32_t index = row * m_mb_columns + column;
      float* store = m_coefficients + static_cast<size_t>(index) * blocks * 64;
      for (uint32_t b = 0; b < blocks; ++b) {
        const BlockSource& s = sources[b];
        const float* plane = plane_samples.data() + s.plane * 256;
        float block[64];
        for (uint32_t y = 0; y < 8; ++y)
          for (uint32_t x = 0; x < 8; ++x) {
            if (s.half) {
              const float* at = plane + (2 * y) * 16 + 2 * x;
              block[y * 8 + x] = (at[0] + at[1] + at[16] + at[17]) * 0.25f;
            } else {
              block[y * 8 + x] = plane[(y + (s.quarter >> 1) * 8) * 16 + x + (s.quarter & 1) * 8];
            }
          }
        if (m_frame_is_lapped) {
          float* left_state = left.data() + static_cast<size_t>(b) * 64;
          float* upper_state = upper.data() + (static_cast<size_t>(column) * blocks + b) * 64;
          kavroForwardLOT8x8(block, left_state, upper_state);
        } else {
          kavroForwardDCT8x8(block);
        }
        kavroScaleFloats(block, 2.0f / 8.0f, 64);
        for (uint32_t j = 0; j < 64; ++j) store[b * 64 + j] = block[m_zigzag[j]];
      }
    }
  }

  m_passes = 1;
  BuildQuantisationTables(1.0f, m_frame_is_lapped);
  QuantiseAll(difference);
  const Parameters& p = m_parameters;
  if (p.nLowerSize < p.nUpperSize) {
    uint64_t bits = 0;
    const uint32_t row_bytes = m_mb_columns * blocks * 64;
    for (uint32_t row = 0; row < m_mb_rows; ++row)
      bits += kavroEstimateGammaCodeBits(reinterpret_cast<const uint8_t*>(m_coded) + static_cast<size_t>(row) * row_bytes, row_bytes);
    const double size = std::max(1.0, static_cast<double>(bits) / 8);
    double scale = 0;
    if (size < p.nLowerSize) scale = std::min(std::pow(p.nLowerSize / size, 0.85), 32.0);
    else if (size > p.nUpperSize) scale = std::max(std::pow(p.nUpperSize / size, 0.8), 0.125);
    if (scale != 0) {
      m_passes = 2;
      BuildQuantisationTables(static_cast<float>(scale), m_frame_is_lapped);
      QuantiseAll(difference);
    }
  }

  // Output.
  const bool motion = difference && m_motion_count != 0;
  uint32_t word = 0x28000008u | (m_frame_is_lapped ? 0 : 0x100u);
  if (motion) word |= m_reference_count > 1 ? 0x30000u : 0x10000u;
  if (p.nSmoothing & 1) word |= 0x40000u;
  else if (p.nSmoothing & 2) word |= 0x80000u;
  int32_t failed = context->OutNBits(word, 32) | context->OutNBits(0, 1);
  failed |= context->PrepareToEncodeHuffmanCode(0);
  if (failed) return 1;
  kavroInitializeHuffmanTree(m_table_tree);
  for (int t = 0; t < 2; ++t)
    for (int j = 0; j < 64; ++j)
      if (context->EncodeHuffmanSymbol(m_table_tree, m_quant_bytes[t][j]) != 0) return 1;
  context->PrepareToEncodeGammaCode();
  if (context->EncodeVariableCodes(m_mb_header, 2 * m_mb_count) != 2 * m_mb_count) return 1;
  if (motion) {
    if (context->EncodeVariableCodes(m_block_types, m_mb_count) != m_mb_count) return 1;
    if (context->EncodeVariableCodes(reinterpret_cast<const uint8_t*>(m_vectors), 4 * m_mb_count) != 4 * m_mb_count)
      return 1;
  }
  ClearMotionData();
  if (context->PrepareToEncodeHuffmanCode(0) != 0) return 1;
  const uint32_t mb_bytes = blocks * 64;
  for (uint32_t row = 0; row < m_mb_rows; ++row)
    for (uint32_t column = 0; column < m_mb_columns; ++column) {
      const uint32_t index = row * m_mb_columns + column;
      if (context->EncodeHuffmanBytes(reinterpret_cast<const uint8_t*>(m_coded) + static_cast<size_t>(index) * mb_bytes,
                                      mb_bytes) != mb_bytes)
        return 1;
      if (int32_t abort = OnEncodedBlock(static_cast<int32_t>(row), static_cast<int32_t>(column))) return abort;
    }
  return context->Finish() != 0 ? 1 : 0;
}
