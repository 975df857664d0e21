// The lossy path of KAVRODecoder (transformation 1 DCT, 5 LOT).
//
// 16 x 16 macroblocks of 8 x 8 blocks in a luma-chroma space: plane 0 Y,
// 1 U, 2 V (signed), 3 alpha. Blocks of a macroblock in coded order:
//   4:4:4  four blocks per plane (top-left, top-right, bottom-left,
//          bottom-right), planes in order: 4, 12 or 16 blocks
//   4:1:1  four Y blocks, one U and one V block at half resolution over the
//          whole macroblock, four alpha blocks: 4, 6 or 10 blocks
//
// Frame body:
//   four 8-bit fields: 40, frame flags, transform override, ignored.
//     flags: bit 0 motion data, bit 1 bidirectional (for the animation
//     reader), bit 2 smoothed copy to the second output, bit 3 smooth the
//     intra areas in place; override 1: this frame uses the DCT
//   one 0 bit
//   the quantisation table: 128 symbols of the decoder's own Huffman tree,
//     64 for luma and alpha then 64 for chroma, in zig-zag order
//   two signed parameter bytes per macroblock (luma, chroma), one gamma block
//   with motion data: one mode byte per 16 x 16 area of the image, one gamma
//     block; four motion bytes per area, another (both differenced down the
//     columns and then along the rows)
//   per macroblock row the coefficients through the context's shared-tree
//     Huffman run decoder, coefficient-major within a macroblock: for each
//     zig-zag index one signed byte per block
//
// With the LOT the grid has one more macroblock row and column; each block
// slot of a macroblock is lapped with the same slot of the macroblock to its
// left (one left state per slot, cleared at each macroblock row) and above
// (one upper state per slot and macroblock column, cleared per frame), so a
// macroblock's samples come out one macroblock up and to the left.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/decode_context.h"
#include "base/huffman_tree.h"
#include "codec/frame_image.h"
#include "codec/idct_fixed.h"
#include "codec/kavro_decoder.h"
#include "codec/lot8x8.h"
#include "codec/lossy_loops.h"
#include "codec/sample_conversion.h"
#include "codec/variants.h"

namespace codec {
namespace {

constexpr uint8_t kLossyFrameMark = 40;

enum : uint32_t {
  kFrameMotion = 0x01,
  kFrameSmoothToSecondOutput = 0x04,
  kFrameSmoothIntraAreas = 0x08,
};

enum : int8_t { kModeIntra = 0, kModeForward = 1, kModeBackward = -1, kModeBidirectional = 2 };

// The inverse transforms of one block, coefficients in and samples out,
// always by the same arithmetic, so that decoded frames do not depend on
// the processor flags: the DCT's in integers, which every variant computes
// alike; the lapped transform's in floats, whose variants round
// differently, so it always takes the SSE arithmetic. The SSE2 lapped
// transform keeps its left state transposed; the states are the decoder's
// own.
void InverseDCTBlock(int16_t* block) {
#if defined(__SSE2__)
  sse2::FixedInverseDCT8x8Samples(block);
#else
  FixedInverseDCT8x8Samples(block);
#endif
}

void InverseLOTBlock(const TransformTables& tables, int16_t* block, float* leftState, float* upperState) {
#if defined(__SSE2__)
  sse2::InverseLOT8x8Samples(tables, block, leftState, upperState);
#else
  static_cast<void>(tables);
  float values[64];
  for (int i = 0; i < 64; ++i) values[i] = block[i];
  kavroInverseLOT8x8(values, leftState, upperState);
  kavroScaleFloats(values, 0.25f, 64);
  kavroStoreFloatsAsInt16(block, 1, values, 64);
#endif
}

int32_t Saturate(int32_t value, int32_t low, int32_t high) { return std::clamp(value, low, high); }

// Bit k set for each non-zero byte k of the 64 at p.
uint64_t NonZeroSymbols(const uint8_t* p) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  uint64_t zeros = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    zeros |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)))} << (16 * part);
  }
  return ~zeros;
#else
  // Per 8-byte word the top bit of each byte says whether it is non-zero,
  // and a multiplication gathers those eight bits.
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu, kTop = 0x8080808080808080u;
  uint64_t mask = 0;
  for (int word = 0; word < 8; ++word) {
    uint64_t w;
    std::memcpy(&w, p + 8 * word, 8);
    const uint64_t top = (((w & kLow7) + kLow7) | w) & kTop;
    mask |= ((top >> 7) * 0x0102040810204080u >> 56) << (8 * word);
  }
  return mask;
#endif
}

// Zeros over the 64 coefficients of each of the blocks, a fixed store a
// block: one of variable length (a call, or the string store the compiler
// makes of it) costs more than the stores themselves for the few hundred
// bytes of a macroblock.
void ClearBlocks(int16_t* out, uint32_t blocks) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t b = 0; b < blocks; ++b) {
    auto* block = reinterpret_cast<__m128i*>(out + 64 * b);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) _mm_storeu_si128(block + k, zero);
  }
#else
  std::fill_n(out, 64 * blocks, int16_t{0});
#endif
}

// The coefficients after the first of each block, dequantised into their
// places; returns a bit per block with a non-zero one when noteBlocks is
// set (the lapped transform has no use for it), else 0. Without saturate,
// every step must be at most kLargestUnsaturatedStep.
// masks holds a bit per non-zero symbol, a word per 64 symbols, as
// NonZeroSymbols gives them.
template <bool saturate, bool noteBlocks>
uint32_t DequantiseDetail(const uint8_t* coefficients, const uint64_t* masks, uint32_t blocks,
                          const SymbolPlace* places, const uint16_t* steps, int16_t* out) {
  uint32_t detailed = 0;
  for (uint32_t chunk = 0; chunk < 64 * blocks; chunk += 64) {
    uint64_t mask = masks[chunk / 64];
    if (chunk == 0) mask &= ~((uint64_t{1} << blocks) - 1);
    for (; mask != 0; mask &= mask - 1) {
      const uint32_t i = chunk + static_cast<uint32_t>(std::countr_zero(mask));
      const SymbolPlace place = places[i];
      const int8_t c = static_cast<int8_t>(coefficients[i]);
      out[place.position] = saturate ? DequantiseCoefficient(c, steps[place.step])
                                     : static_cast<int16_t>((int32_t{c} * int32_t{steps[place.step]}) >> 3);
      if (noteBlocks) detailed |= 1u << place.block;
    }
  }
  return detailed;
}

// ---- strip output procedures ------------------------------------------------------

const uint8_t* SampleLine(const KAVRO_STRIP_OUTPUT& strip, int32_t y) {
  return strip.ptrSamples + static_cast<size_t>(y) * strip.nSampleLineBytes;
}

uint8_t* PixelLine(const KAVRO_STRIP_OUTPUT& strip, int32_t y) { return strip.ptrPixels + y * strip.nLineBytes; }

uint8_t* ConvertedLine(const KAVRO_STRIP_OUTPUT& strip, int32_t y) {
  return strip.ptrConverted + static_cast<size_t>(y) * static_cast<size_t>(strip.nWidth) * 4;
}

void CopyLuma(const KAVRO_STRIP_OUTPUT& strip) {
  for (int32_t y = 0; y < strip.nRows; ++y) {
    std::memcpy(PixelLine(strip, y), SampleLine(strip, y), static_cast<size_t>(strip.nWidth));
  }
}

// 8-bit difference frames add twice the luma residual to what the
// destination holds; they use no reference.
void AddLuma(const KAVRO_STRIP_OUTPUT& strip) {
  for (int32_t y = 0; y < strip.nRows; ++y) {
    const uint8_t* samples = SampleLine(strip, y);
    uint8_t* pixels = PixelLine(strip, y);
    for (int32_t x = 0; x < strip.nWidth; ++x)
      pixels[x] = static_cast<uint8_t>(Saturate(pixels[x] + 2 * static_cast<int8_t>(samples[x]), 0, 255));
  }
}

// Key frames: blue, green, red, and with alpha the fourth byte from plane
// 3; otherwise the fourth byte of a 32-bit pixel keeps its value.
template <int step, bool alpha>
void StoreColour(const KAVRO_STRIP_OUTPUT& strip) {
  const LossyLoops& loops = SelectedLossyLoops();
  const size_t width = static_cast<size_t>(strip.nWidth);
  for (int32_t y = 0; y < strip.nRows; ++y) {
    uint8_t* pixels = PixelLine(strip, y);
    if (step == 4 && alpha) {
      loops.convertKeyPixels(pixels, SampleLine(strip, y), strip.nSamplePlaneBytes, width);
    } else if (step == 4) {
      loops.convertKeyPixelsKeepingFourth(pixels, SampleLine(strip, y), strip.nSamplePlaneBytes, width);
    } else {
      loops.convertKeyPixelsToBGR(pixels, SampleLine(strip, y), strip.nSamplePlaneBytes, width);
    }
  }
}

KRW_IMAGE_VIEW AreaView(uint8_t* pixels, ptrdiff_t lineBytes, int32_t width, int32_t height, int32_t bits) {
  KRW_IMAGE_VIEW view{};
  view.nInfoSize = KRW_IMAGE_VIEW_SIZE;
  view.nFormat = KRW_IMAGE_RGB;
  view.ptrPixels = pixels;
  view.nWidth = width;
  view.nHeight = height;
  view.nBitsPerPixel = bits;
  view.nLineBytes = static_cast<int32_t>(lineBytes);
  view.nImageBytes = view.nLineBytes * height;
  return view;
}

// Difference frames into 32-bit pixels of a width of whole areas with
// 32-bit references: each area's prediction at half pixels, then every byte
// becomes prediction + 2 residual.
void AddDifferenceAreas(const KAVRO_STRIP_OUTPUT& strip) {
  const LossyLoops& loops = SelectedLossyLoops();
  const bool fast = (strip.nFlags & KAVRO_DECODE_FAST) != 0;
  uint8_t* prediction = strip.ptrPrediction;
  uint8_t* second = strip.ptrPrediction + 16 * 64;
  for (int32_t area = 0; area * 16 < strip.nWidth; ++area) {
    const KAVRO_AREA_PREDICTION& p = strip.ptrPredictions[area];
    const size_t bytes = static_cast<size_t>(strip.nRows) * 64;
    if (p.nSources == 0) {
      std::memset(prediction, 0, bytes);
    } else {
      loops.fetchPrediction(prediction, p.ptrSource[0], p.nSourceLineBytes[0], strip.nRows,
                            fast ? 0 : p.nHalfPixel[0]);
      if (p.nSources == 2) {
        loops.fetchPrediction(second, p.ptrSource[1], p.nSourceLineBytes[1], strip.nRows, fast ? 0 : p.nHalfPixel[1]);
        loops.averageBytes(prediction, second, bytes);
      }
    }
    for (int32_t y = 0; y < strip.nRows; ++y) {
      loops.addResidual(PixelLine(strip, y) + 64 * area, prediction + 64 * y, ConvertedLine(strip, y) + 64 * area, 64);
    }
  }
}

// Other difference frames: the prediction at whole pixels straight into the
// destination (a copy of one reference, the average of two, or black for
// intra areas), then each colour byte becomes pixel + 2 residual.
void AddDifferenceWholePixels(const KAVRO_STRIP_OUTPUT& strip) {
  const int32_t step = strip.nBitsPerPixel / 8;
  for (int32_t area = 0; area * 16 < strip.nWidth; ++area) {
    const KAVRO_AREA_PREDICTION& p = strip.ptrPredictions[area];
    const int32_t width = std::min(16, strip.nWidth - 16 * area);
    KRW_IMAGE_VIEW destination =
        AreaView(strip.ptrPixels + static_cast<ptrdiff_t>(16 * area) * step, strip.nLineBytes, width, strip.nRows,
                 strip.nBitsPerPixel);
    KRW_IMAGE_VIEW sources[2];
    for (int32_t k = 0; k < p.nSources; ++k) {
      sources[k] = AreaView(const_cast<uint8_t*>(p.ptrSource[k]), p.nSourceLineBytes[k], width, strip.nRows,
                            p.nSourceBitsPerPixel[k]);
    }
    if (p.nSources == 0) {
      KRW_IMAGE_VIEW black = AreaView(nullptr, 0, width, strip.nRows, strip.nBitsPerPixel);
      kavroCopyFrameImage(&destination, &black);
    } else if (p.nSources == 1) {
      kavroCopyFrameImage(&destination, &sources[0]);
    } else {
      kavroAverageFrameImages(&destination, &sources[0], &sources[1]);
    }
  }
  for (int32_t y = 0; y < strip.nRows; ++y) {
    const uint8_t* residual = ConvertedLine(strip, y);
    uint8_t* pixels = PixelLine(strip, y);
    for (int32_t x = 0; x < strip.nWidth; ++x) {
      for (int32_t k = 0; k < 3; ++k) {
        uint8_t& byte = pixels[step * x + k];
        byte = static_cast<uint8_t>(Saturate(byte + 2 * static_cast<int8_t>(residual[4 * x + k]), 0, 255));
      }
    }
  }
}

void AddDifference(const KAVRO_STRIP_OUTPUT& strip) {
  const LossyLoops& loops = SelectedLossyLoops();
  for (int32_t y = 0; y < strip.nRows; ++y)
    loops.convertResidualPixels(ConvertedLine(strip, y), SampleLine(strip, y), strip.nSamplePlaneBytes,
                                static_cast<size_t>(strip.nWidth));
  bool areas = strip.nBitsPerPixel == 32 && strip.nWidth % 16 == 0;
  for (int32_t area = 0; areas && area * 16 < strip.nWidth; ++area) {
    const KAVRO_AREA_PREDICTION& p = strip.ptrPredictions[area];
    for (int32_t k = 0; k < p.nSources; ++k) areas = areas && p.nSourceBitsPerPixel[k] == 32;
  }
  if (areas) {
    AddDifferenceAreas(strip);
  } else {
    AddDifferenceWholePixels(strip);
  }
}

// KAVRODecoder::BlockPlane and BlockQuarter, inline for the block loops.
inline uint32_t PlaneOfBlock(bool sampling411, uint32_t block) {
  if (!sampling411) return block / 4;
  if (block < 4) return 0;
  if (block == 4) return 1;
  if (block == 5) return 2;
  return 3;
}

inline int32_t QuarterOfBlock(bool sampling411, uint32_t block) {
  if (!sampling411) return static_cast<int32_t>(block % 4);
  if (block < 4) return static_cast<int32_t>(block);
  if (block < 6) return -1;
  return static_cast<int32_t>(block - 6);
}

bool IsDepthOfFrames(int32_t bits) { return bits == 24 || bits == 32; }

}  // namespace
}  // namespace codec

bool KAVRODecoder::InitializeLossy() {
  if (m_header.nBlockingDegree != 3) return false;
  switch (m_header.nSampling) {
    case KAVRO_SAMPLING_444:
      m_blocksPerMacroblock = 4 * m_channels;
      break;
    case KAVRO_SAMPLING_411:
      m_sampling411 = true;
      m_blocksPerMacroblock = m_channels == 1 ? 4 : m_channels == 3 ? 6 : 10;
      break;
    default:
      return false;
  }
  const int32_t height = m_header.nHeight < 0 ? -m_header.nHeight : m_header.nHeight;
  m_areaColumns = (m_header.nWidth + 15) / 16;
  m_areaRows = (height + 15) / 16;
  const int32_t extra = m_header.nTransformation == KAVRO_TRANSFORM_LOT ? 1 : 0;
  m_blockColumns = m_areaColumns + extra;
  m_blockRows = m_areaRows + extra;
  m_blockSide = 8;
  m_blockArea = 64;
  m_samplesPerBlock = 64 * m_channels;

  const size_t areas = static_cast<size_t>(m_areaColumns) * static_cast<size_t>(m_areaRows);
  const size_t macroblocks = static_cast<size_t>(m_blockColumns) * static_cast<size_t>(m_blockRows);
  const size_t blocks = m_blocksPerMacroblock;
  m_stripLineBytes = static_cast<size_t>(m_areaColumns) * 16;
  // A frame writes every array here before it reads it: the parameters,
  // modes, motion and each row's coefficients are decoded in full (a short
  // count ends the frame), the blocks cleared or dequantised whole, the
  // lapped transform's states cleared per frame and row, a strip's
  // predictions, conversion and prediction areas made before its output
  // reads them, the tree emptied. Only the strip keeps zeros from here: the
  // planes its blocks fill are written whole for every strip, and the
  // others, which the conversions still read, are never written.
  constexpr ArrayFill kUnset = ArrayFill::Unset;
  m_parameters = AllocateArray<uint8_t>(2 * macroblocks, kUnset);
  m_modes = AllocateArray<uint8_t>(areas, kUnset);
  m_motion = AllocateArray<uint8_t>(4 * areas, kUnset);
  m_predictions = AllocateArray<KAVRO_AREA_PREDICTION>(static_cast<size_t>(m_areaColumns), kUnset);
  m_coefficients = AllocateArray<uint8_t>(64 * blocks * static_cast<size_t>(m_blockColumns), kUnset);
  m_blocks = AllocateArray<int16_t>(64 * blocks, kUnset);
  m_strip = AllocateArray<uint8_t>(4 * 16 * m_stripLineBytes, ArrayFill::Zeros);
  m_converted = AllocateArray<uint8_t>(16 * m_stripLineBytes * 4, kUnset);
  m_prediction = AllocateArray<uint8_t>(2 * 16 * 64, kUnset);
  m_tree = AllocateArray<KAVROHuffmanTree>(1, kUnset);
  if (!m_parameters || !m_modes || !m_motion || !m_predictions || !m_coefficients || !m_blocks || !m_strip ||
      !m_converted || !m_prediction || !m_tree)
    return false;
  if (extra != 0) {
    m_lotUpper = AllocateArray<float>(64 * blocks * static_cast<size_t>(m_blockColumns), kUnset);
    m_lotLeft = AllocateArray<float>(64 * blocks, kUnset);
    if (!m_lotUpper || !m_lotLeft) return false;
  }
  return true;
}

KAVROLossyOutputProcedure KAVRODecoder::GetLossyOutputProcedure(uint32_t format, int32_t bitsPerPixel,
                                                                uint32_t flags) {
  const bool difference = (flags & KAVRO_DECODE_DIFFERENCE) != 0;
  const bool alpha = format == (KRW_IMAGE_RGB | KRW_IMAGE_ALPHA);
  switch (bitsPerPixel) {
    case 8:
      return difference ? codec::AddLuma : codec::CopyLuma;
    case 24:
      return difference ? codec::AddDifference : codec::StoreColour<3, false>;
    case 32:
      if (difference) return codec::AddDifference;
      return alpha ? codec::StoreColour<4, true> : codec::StoreColour<4, false>;
    default:
      return nullptr;
  }
}

uint32_t KAVRODecoder::BlockPlane(uint32_t block) const { return codec::PlaneOfBlock(m_sampling411, block); }

int32_t KAVRODecoder::BlockQuarter(uint32_t block) const { return codec::QuarterOfBlock(m_sampling411, block); }

bool KAVRODecoder::ReadMotionData(KAVRODecodeContext* context) {
  const uint32_t areas = static_cast<uint32_t>(m_areaColumns * m_areaRows);
  context->PrepareGammaCode();
  if (context->DecodeSymbols(m_modes.get(), areas) != areas) return false;
  context->PrepareGammaCode();
  if (context->DecodeSymbols(m_motion.get(), 4 * areas) != 4 * areas) return false;
  // The bytes were stored as differences from the area above, then from
  // the area to the left.
  const size_t row = 4 * static_cast<size_t>(m_areaColumns);
  uint8_t* motion = m_motion.get();
  for (int32_t y = 1; y < m_areaRows; ++y) {
    for (size_t i = 0; i < row; ++i) motion[y * row + i] = static_cast<uint8_t>(motion[y * row + i] + motion[(y - 1) * row + i]);
  }
  for (int32_t y = 0; y < m_areaRows; ++y) {
    for (size_t i = 4; i < row; ++i) motion[y * row + i] = static_cast<uint8_t>(motion[y * row + i] + motion[y * row + i - 4]);
  }
  return true;
}

void KAVRODecoder::BuildPredictions(int32_t stripRow, const KRW_IMAGE_VIEW& earlier, const KRW_IMAGE_VIEW& later) {
  const int32_t width = m_header.nWidth;
  const int32_t height = m_header.nHeight < 0 ? -m_header.nHeight : m_header.nHeight;
  for (int32_t column = 0; column < m_areaColumns; ++column) {
    const size_t area = static_cast<size_t>(stripRow) * m_areaColumns + column;
    const int8_t mode = static_cast<int8_t>(m_modes[area]);
    const auto* vectors = reinterpret_cast<const int8_t*>(&m_motion[4 * area]);
    KAVRO_AREA_PREDICTION& prediction = m_predictions[static_cast<size_t>(column)];
    prediction = {};
    auto add = [&](const KRW_IMAGE_VIEW& reference, int32_t dx, int32_t dy) {
      int32_t x = 16 * column + (dx >> 1), y = 16 * stripRow + (dy >> 1);
      uint32_t halfPixel = static_cast<uint32_t>((dy & 1) << 1 | (dx & 1));
      // A vector whose area, with the extra column or row a half-pixel
      // fetch reads, leaves the image is ignored.
      if (x < 0 || y < 0 || x + 16 + (dx & 1) > width || y + 16 + (dy & 1) > height) {
        x = 16 * column;
        y = 16 * stripRow;
        halfPixel = 0;
      }
      const int32_t k = prediction.nSources++;
      prediction.ptrSource[k] = reference.ptrPixels + static_cast<ptrdiff_t>(y) * reference.nLineBytes +
                                static_cast<ptrdiff_t>(x) * (reference.nBitsPerPixel / 8);
      prediction.nSourceLineBytes[k] = reference.nLineBytes;
      prediction.nSourceBitsPerPixel[k] = reference.nBitsPerPixel;
      prediction.nHalfPixel[k] = halfPixel;
    };
    switch (mode) {
      case codec::kModeForward:
        add(earlier, vectors[0], vectors[1]);
        break;
      case codec::kModeBackward:
        add(later, vectors[2], vectors[3]);
        break;
      case codec::kModeBidirectional:
        add(earlier, vectors[0], vectors[1]);
        add(later, vectors[2], vectors[3]);
        break;
      default:
        break;  // intra, and modes no encoder writes
    }
  }
}

// Neighbouring macroblocks mostly share their parameters, and when the
// pair changes, mostly one of them does: the comparison is inline, the
// making of new steps not.
inline void KAVRODecoder::UpdateSteps(int32_t macroblock) {
  const int32_t pair = m_parameters[2 * static_cast<size_t>(macroblock)] |
                       (m_parameters[2 * static_cast<size_t>(macroblock) + 1] << 8);
  if (pair != m_stepParameters) ChangeSteps(pair);
}

void KAVRODecoder::ChangeSteps(int32_t pair) {
  for (int table = 0; table < 2; ++table) {
    if (m_stepParameters >= 0 && ((pair ^ m_stepParameters) >> (8 * table) & 0xFF) == 0) continue;
    uint16_t* steps = m_steps + 64 * table;
    codec::QuantisationSteps(steps, m_quantisation + 64 * table, static_cast<int8_t>(pair >> (8 * table) & 0xFF));
    m_largeTableSteps[table] = *std::max_element(steps, steps + 64) > codec::kLargestUnsaturatedStep;
  }
  m_stepParameters = pair;
  m_largeSteps = m_largeTableSteps[0] || m_largeTableSteps[1];
#if defined(__x86_64__)
  if (m_lappedSymbols) codec::avx512::MakePairSteps(m_steps, m_pairSteps);
#endif
}

uint32_t KAVRODecoder::DequantiseMacroblock(const uint8_t* coefficients, int32_t macroblock, bool dct) {
  const uint32_t blocks = m_blocksPerMacroblock;
  UpdateSteps(macroblock);
  uint8_t dc[16];
  for (uint32_t b = 0; b < blocks; ++b) dc[b] = coefficients[b];
  if (dct) {
    // The first coefficients of blocks 1-3 of each group of four blocks of
    // one plane were stored as differences from block 0's.
    for (uint32_t first = 0; first + 4 <= blocks;) {
      if (codec::QuarterOfBlock(m_sampling411, first) != 0) {
        ++first;
        continue;
      }
      for (uint32_t b = first + 1; b < first + 4; ++b) dc[b] = static_cast<uint8_t>(dc[b] + dc[first]);
      first += 4;
    }
  }
  int16_t* out = m_blocks.get();
  const codec::SymbolPlace* places = m_symbolPlaces;
#if defined(__x86_64__)
  // Every position at once, the first coefficients among them (as dc has
  // them), so that no block's first word is written twice.
  if (!m_largeSteps && m_wideDequantise) return codec::avx512::DequantiseBlocks(coefficients, dc, blocks, m_steps, out);
#endif
  // Most coefficients are zero, and a zero stays zero: the blocks are
  // cleared, the non-zero symbols are found 64 at a time from a bit mask
  // and only they are dequantised, each at the place its table entry
  // gives. Index 0 (the first blocks symbols) is done first. With AVX2 the
  // clearing takes 32-byte stores and the masks one compare for 32 symbols.
  uint64_t masks[16];
#if defined(__x86_64__)
  if (m_wideTransforms) {
    codec::avx2::ClearBlocks(out, blocks);
    codec::avx2::NonZeroSymbols(coefficients, blocks, masks);
  } else
#endif
  {
    codec::ClearBlocks(out, blocks);
    for (uint32_t k = 0; k < blocks; ++k) masks[k] = codec::NonZeroSymbols(coefficients + 64 * k);
  }
  for (uint32_t b = 0; b < blocks; ++b)
    out[64 * b] = codec::DequantiseCoefficient(static_cast<int8_t>(dc[b]), m_steps[places[b].step]);
  // Steps up to kLargestUnsaturatedStep keep every product in 16 bits, and
  // most pictures have no larger ones.
  if (!dct) {
    return m_largeSteps ? codec::DequantiseDetail<true, false>(coefficients, masks, blocks, places, m_steps, out)
                        : codec::DequantiseDetail<false, false>(coefficients, masks, blocks, places, m_steps, out);
  }
  return m_largeSteps ? codec::DequantiseDetail<true, true>(coefficients, masks, blocks, places, m_steps, out)
                      : codec::DequantiseDetail<false, true>(coefficients, masks, blocks, places, m_steps, out);
}

void KAVRODecoder::PrepareMacroblockTransforms(bool lot, bool difference) {
  m_transformTables = &codec::GetTransformTables();
  m_lossyLoops = &codec::SelectedLossyLoops();
  m_symbolPlaces = codec::SymbolPlaces(m_blocksPerMacroblock);
  m_wideTransforms = codec::ProcessorRunsAVX2();
#if defined(__x86_64__)
  m_wideDequantise = codec::ProcessorRunsAVX512Permutes();
  static_assert(sizeof(m_pairSteps) / sizeof(m_pairSteps[0]) == codec::avx512::kPairStepWords);
  // Every block count a macroblock has is even, so every block has its pair.
  m_lappedSymbols = lot && m_wideDequantise && m_blocksPerMacroblock % 2 == 0;
#else
  static_cast<void>(lot);
#endif
  const ptrdiff_t line = static_cast<ptrdiff_t>(m_stripLineBytes);
  for (uint32_t b = 0; b < m_blocksPerMacroblock; ++b) {
    const uint32_t plane = codec::PlaneOfBlock(m_sampling411, b);
    const int32_t quarter = codec::QuarterOfBlock(m_sampling411, b);
    m_signedBlocks[b] = quarter < 0 || difference || plane == 1 || plane == 2;
    m_blockOffsets[b] =
        quarter < 0 ? -1 : static_cast<ptrdiff_t>(plane) * 16 * line + 8 * line * (quarter >> 1) + 8 * (quarter & 1);
  }
}

// Each block's samples are saturated to bytes straight into their plane
// of the strip at stripColumn (none when it is negative: the lapped
// transform's first row and column only fill its states), chroma of 4:1:1
// enlarged to the whole macroblock; planes the image does not have keep the
// zeros the frame started with. Where the processor runs AVX2 the transform
// packs its own samples; otherwise they pass through the block.
void KAVRODecoder::TransformMacroblock(int32_t macroblockColumn, bool lot, uint32_t detailedBlocks,
                                       int32_t stripColumn, bool difference, bool interpolateChroma) {
  const uint32_t blocks = m_blocksPerMacroblock;
  const codec::TransformTables& tables = *m_transformTables;
  if (!m_wideTransforms) {
    for (uint32_t b = 0; b < blocks; ++b) {
      int16_t* block = m_blocks.get() + 64 * b;
      if (lot) {
        codec::InverseLOTBlock(tables, block, m_lotLeft.get() + 64 * b,
                               m_lotUpper.get() + 64 * (static_cast<size_t>(macroblockColumn) * blocks + b));
      } else if ((detailedBlocks >> b & 1) == 0) {
        // Flat blocks are most blocks of a smooth picture.
        std::fill_n(block, 64, codec::FlatBlockSample(block[0]));
      } else {
        codec::InverseDCTBlock(block);
      }
    }
    if (stripColumn >= 0) StoreMacroblock(stripColumn, difference, interpolateChroma);
    return;
  }
#if defined(__x86_64__)
  const ptrdiff_t line = static_cast<ptrdiff_t>(m_stripLineBytes);
  uint8_t* strip = m_strip.get() + static_cast<size_t>(stripColumn < 0 ? 0 : stripColumn) * 16;
  // Where each block's bytes go: its place in the strip, samples of 4:1:1
  // chroma to enlarge (a block for each of U and V), or bytes thrown away.
  uint8_t discarded[64];
  uint8_t chroma[2][64];
  codec::BlockBytes bytes[16];
  for (uint32_t b = 0; b < blocks; ++b) {
    const ptrdiff_t offset = m_blockOffsets[b];
    bytes[b] = {discarded, 8, m_signedBlocks[b]};
    if (offset < 0) {
      bytes[b].out = chroma[b - 4];  // blocks 4 and 5, U and V
    } else if (stripColumn >= 0) {
      bytes[b].out = strip + offset;
      bytes[b].stride = line;
    }
  }
  auto lapped = [&](uint32_t b) {
    return codec::LappedBlock{m_blocks.get() + 64 * b, m_lotLeft.get() + 64 * b,
                              m_lotUpper.get() + 64 * (static_cast<size_t>(macroblockColumn) * blocks + b), bytes[b]};
  };
  auto transformOne = [&](uint32_t b) {
    const int16_t* block = m_blocks.get() + 64 * b;
    const codec::BlockBytes& to = bytes[b];
    if (lot) {
      const codec::LappedBlock one = lapped(b);
      codec::avx2::InverseLOT8x8Bytes(tables, one.block, one.leftState, one.upperState, to.out, to.stride,
                                      to.isSigned);
    } else if ((detailedBlocks >> b & 1) == 0) {
      // Flat blocks are most blocks of a smooth picture.
      const int32_t sample = codec::FlatBlockSample(block[0]);
      const uint8_t byte =
          static_cast<uint8_t>(to.isSigned ? std::clamp(sample, -128, 127) : std::clamp(sample, 0, 255));
      for (int r = 0; r < 8; ++r) std::memset(to.out + r * to.stride, byte, 8);
    } else {
      codec::avx2::FixedInverseDCT8x8Bytes(block, to.out, to.stride, to.isSigned);
    }
  };
  // Blocks in pairs (the luma quarters two by two, U with V): each block has
  // states of its own, so the two of a pair are independent and one call
  // runs their transforms side by side.
  uint32_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    if (lot) {
      codec::avx2::InverseLOT8x8BytesPair(tables, lapped(b), lapped(b + 1));
    } else if ((detailedBlocks >> b & 3) == 3) {
      codec::avx2::FixedInverseDCT8x8BytesPair(m_blocks.get() + 64 * b, bytes[b], m_blocks.get() + 64 * (b + 1),
                                               bytes[b + 1]);
    } else {
      transformOne(b);
      transformOne(b + 1);
    }
  }
  if (b < blocks) transformOne(b);
  if (m_sampling411 && blocks >= 6 && stripColumn >= 0) {
    for (uint32_t plane = 1; plane <= 2; ++plane)
      m_lossyLoops->upsampleChroma(strip + plane * 16 * m_stripLineBytes, line, chroma[plane - 1], interpolateChroma);
  }
#endif
}

void KAVRODecoder::TransformLappedSymbols(const uint8_t* coefficients, int32_t macroblockColumn, int32_t stripColumn,
                                          bool interpolateChroma) {
#if defined(__x86_64__)
  const uint32_t blocks = m_blocksPerMacroblock;
  const codec::TransformTables& tables = *m_transformTables;
  const ptrdiff_t line = static_cast<ptrdiff_t>(m_stripLineBytes);
  const bool stored = stripColumn >= 0;
  uint8_t* strip = m_strip.get() + static_cast<size_t>(stored ? stripColumn : 0) * 16;
  float* left = m_lotLeft.get();
  float* upper = m_lotUpper.get() + 64 * static_cast<size_t>(macroblockColumn) * blocks;
  // The bytes of the first macroblock row and column are thrown away: a
  // place for a whole enlarged chroma block, which the others share.
  uint8_t discarded[16 * 16];
  int16_t* pairs = m_blocks.get();
  codec::avx512::DequantisePairs(coefficients, blocks, m_pairSteps, pairs);
  for (uint32_t b = 0; b < blocks; b += 2) {
    const int16_t* pair = pairs + 64 * b;
    if (m_blockOffsets[b] < 0) {
      // U and V of 4:1:1, each enlarged over the whole macroblock.
      const ptrdiff_t stride = stored ? line : 16;
      uint8_t* u = stored ? strip + 16 * line : discarded;
      uint8_t* v = stored ? strip + 2 * 16 * line : discarded;
      codec::avx512::InverseLOT8x8ChromaPair(tables, pair, {nullptr, left + 64 * b, upper + 64 * b, {u, stride, true}},
                                             {nullptr, left + 64 * (b + 1), upper + 64 * (b + 1), {v, stride, true}},
                                             interpolateChroma);
      continue;
    }
    const ptrdiff_t stride = stored ? line : 8;
    uint8_t* first = stored ? strip + m_blockOffsets[b] : discarded;
    uint8_t* second = stored ? strip + m_blockOffsets[b + 1] : discarded;
    codec::avx512::InverseLOT8x8InterleavedPair(
        tables, pair, {nullptr, left + 64 * b, upper + 64 * b, {first, stride, m_signedBlocks[b]}},
        {nullptr, left + 64 * (b + 1), upper + 64 * (b + 1), {second, stride, m_signedBlocks[b + 1]}});
  }
#else
  static_cast<void>(coefficients);
  static_cast<void>(macroblockColumn);
  static_cast<void>(stripColumn);
  static_cast<void>(interpolateChroma);
#endif
}

// The samples of the blocks of a macroblock, in place, to the strip as
// TransformMacroblock describes.
void KAVRODecoder::StoreMacroblock(int32_t stripColumn, bool difference, bool interpolateChroma) {
  const codec::LossyLoops& loops = *m_lossyLoops;
  const ptrdiff_t line = static_cast<ptrdiff_t>(m_stripLineBytes);
  uint8_t* strip = m_strip.get() + static_cast<size_t>(stripColumn) * 16;
  for (uint32_t b = 0; b < m_blocksPerMacroblock; ++b) {
    const uint32_t plane = codec::PlaneOfBlock(m_sampling411, b);
    const bool signedPlane = difference || plane == 1 || plane == 2;
    const int16_t* block = m_blocks.get() + 64 * b;
    const int32_t quarter = codec::QuarterOfBlock(m_sampling411, b);
    uint8_t* out = strip + plane * 16 * m_stripLineBytes;
    if (quarter < 0) {
      uint8_t samples[64];
      loops.packSamples(samples, 8, block, true);
      loops.upsampleChroma(out, line, samples, interpolateChroma);
      continue;
    }
    loops.packSamples(out + 8 * line * (quarter >> 1) + 8 * (quarter & 1), line, block, signedPlane);
  }
}

int32_t KAVRODecoder::DecodeLossy(const KRW_IMAGE_VIEW& image, KAVRODecodeContext* context, uint32_t flags) {
  context->FlushBuffer();
  const uint32_t mark = kavroReadBits(context, 8), frameFlags = kavroReadBits(context, 8);
  const uint32_t override = kavroReadBits(context, 8);
  kavroReadBits(context, 8);
  if ((flags & KAVRO_DECODE_NOT_FAST) != 0) flags &= ~KAVRO_DECODE_FAST;
  const bool lot = m_header.nTransformation == KAVRO_TRANSFORM_LOT && override != 1;
  const int32_t columns = m_areaColumns + (lot ? 1 : 0), rows = m_areaRows + (lot ? 1 : 0);
  const int32_t width = m_header.nWidth;
  const int32_t height = m_header.nHeight < 0 ? -m_header.nHeight : m_header.nHeight;
  const bool difference = (flags & KAVRO_DECODE_DIFFERENCE) != 0;

  if (!FitsImage(image, width, height)) return 1;
  const KAVROLossyOutputProcedure output = GetLossyOutputProcedure(m_header.nFormat, image.nBitsPerPixel, flags);
  if (output == nullptr || mark != codec::kLossyFrameMark) return 1;
  if (kavroReadBit(context) != 0) return 1;

  kavroInitializeHuffmanTree(m_tree.get());
  if (context->PrepareHuffmanCode(0) != 0) return 1;
  m_stepParameters = -1;
  for (uint8_t& q : m_quantisation) {
    const uint32_t symbol = kavroDecodeHuffmanSymbol(context, m_tree.get());
    if (symbol > 255) return 1;
    q = static_cast<uint8_t>(symbol);
  }
  const uint32_t parameterCount = 2 * static_cast<uint32_t>(columns * rows);
  context->PrepareGammaCode();
  if (context->DecodeSymbols(m_parameters.get(), parameterCount) != parameterCount) return 1;

  const size_t areas = static_cast<size_t>(m_areaColumns) * static_cast<size_t>(m_areaRows);
  if ((frameFlags & codec::kFrameMotion) != 0) {
    if (!ReadMotionData(context)) return 1;
  } else {
    std::memset(m_modes.get(), difference ? codec::kModeForward : codec::kModeIntra, areas);
    std::memset(m_motion.get(), 0, 4 * areas);
  }

  // Without an earlier reference the destination is its own; a missing
  // later reference stands for the earlier one.
  KRW_IMAGE_VIEW earlier = image, later = image;
  if (difference && image.nBitsPerPixel != 8) {
    if (m_hasEarlier) earlier = m_earlier;
    later = m_hasLater ? m_later : earlier;
    for (const KRW_IMAGE_VIEW* reference : {&earlier, &later}) {
      if (!FitsImage(*reference, width, height) || !codec::IsDepthOfFrames(reference->nBitsPerPixel)) return 1;
    }
  }

  // The coefficients use the shared tree from its start: the gamma blocks
  // between did not touch it.
  if (context->PrepareHuffmanCode(0) != 0) return 1;
  if (lot) std::memset(m_lotUpper.get(), 0, 64 * sizeof(float) * m_blocksPerMacroblock * static_cast<size_t>(columns));
  const bool interpolateChroma = (flags & KAVRO_DECODE_FAST) == 0;
  const uint32_t rowSymbols = 64 * m_blocksPerMacroblock * static_cast<uint32_t>(columns);
  const KAVRO_DECODE_POSITION position{columns, rows};
  PrepareMacroblockTransforms(lot, difference);
  for (int32_t row = 0; row < rows; ++row) {
    if (lot) std::memset(m_lotLeft.get(), 0, 64 * sizeof(float) * m_blocksPerMacroblock);
    if (context->DecodeSymbols(m_coefficients.get(), rowSymbols) != rowSymbols) return 1;
    for (int32_t column = 0; column < columns; ++column) {
      const int32_t macroblock = row * columns + column;
      const uint8_t* coefficients = m_coefficients.get() + static_cast<size_t>(column) * 64 * m_blocksPerMacroblock;
      const int32_t stripColumn = !lot ? column : (row > 0 && column > 0 ? column - 1 : -1);
      if (m_lappedSymbols) UpdateSteps(macroblock);
      if (m_lappedSymbols && !m_largeSteps) {
        TransformLappedSymbols(coefficients, column, stripColumn, interpolateChroma);
      } else {
        const uint32_t detailed = DequantiseMacroblock(coefficients, macroblock, !lot);
        TransformMacroblock(column, lot, detailed, stripColumn, difference, interpolateChroma);
      }
      if (const int32_t progress = OnDecodingProgress(row, column, position); progress != 0) return progress;
    }
    const int32_t stripRow = lot ? row - 1 : row;
    if (stripRow < 0) continue;
    if (difference && image.nBitsPerPixel != 8) BuildPredictions(stripRow, earlier, later);
    KAVRO_STRIP_OUTPUT strip;
    strip.ptrSamples = m_strip.get();
    strip.nSampleLineBytes = m_stripLineBytes;
    strip.nSamplePlaneBytes = 16 * m_stripLineBytes;
    strip.ptrPixels = image.ptrPixels + static_cast<ptrdiff_t>(16 * stripRow) * image.nLineBytes;
    strip.nLineBytes = image.nLineBytes;
    strip.nBitsPerPixel = image.nBitsPerPixel;
    strip.nWidth = width;
    strip.nRows = std::min(16, height - 16 * stripRow);
    strip.nFlags = flags;
    strip.ptrPredictions = m_predictions.get();
    strip.ptrConverted = m_converted.get();
    strip.ptrPrediction = m_prediction.get();
    output(strip);
  }

  if ((flags & (KAVRO_DECODE_FAST | KAVRO_DECODE_NO_SECOND_OUTPUT)) != 0) {
    m_hasSecondOutput = false;
  } else if (((frameFlags & codec::kFrameSmoothToSecondOutput) != 0 || (flags & KAVRO_DECODE_ALWAYS_SECOND_OUTPUT) != 0) &&
             m_hasSecondOutput && FitsImage(m_secondOutput, width, height) &&
             codec::IsDepthOfFrames(m_secondOutput.nBitsPerPixel)) {
    kavroFilterFrameImage(&m_secondOutput, &image, nullptr, 16);
  } else {
    m_hasSecondOutput = false;
    if ((frameFlags & codec::kFrameSmoothIntraAreas) != 0) kavroFilterFrameImage(&image, &image, m_modes.get(), 16);
  }
  return 0;
}
