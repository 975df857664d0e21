// The lossless path of KAVRODecoder (transformation 0x03020000).
//
// The image is cut into square blocks of 2^degree pixels, taken in rows from
// the first stored row, left to right. Each block's samples are planar
// (channel k at k * area, rows of side), were predicted from their left and
// upper neighbours, decorrelated between colour channels, reordered and
// entropy-coded; a one-byte operation code per block says which steps to
// undo:
//   bits 0-3  colour transform: bits 2-3 name the base channel (1 = C0,
//             2 = C1, 3 = C2, 0 none); bit 0 adds it to the first, bit 1 to
//             the second of the other two channels in channel order
//   bits 4-5  scan order: 0 planar by rows, 1 planar by columns,
//             2 interleaved by rows, 3 interleaved by columns
//   bit 6     each line is a running sum from the block's left neighbour
//   bit 7     each row is a running sum from the block's upper neighbour
// Undone in the order scan, colour, horizontal, vertical. The alpha channel
// is never decorrelated.
//
// Frame body: four 8-bit fields kind, 0, flags, depth ((1, 0) gamma, (8, 8)
// Huffman, (16, 8) arithmetic with flags 0); flag bit 0 puts every block's
// operation code up front. Then one 0 bit and the blocks: operation code
// (4 raw bits plus 0xC0 with gamma codes, else one symbol of the decoder's
// own tree or model) and the samples through the context's decoder.
#include <bit>
#include <cstring>

#include "base/arithmetic_model.h"
#include "base/decode_context.h"
#include "base/huffman_tree.h"
#include "codec/frame_image.h"
#include "codec/kavro_decoder.h"
#include "codec/lossless_loops.h"
#include "codec/variants.h"

namespace codec {
namespace {

// ---- byte loops ------------------------------------------------------------------

void AddBytes(uint8_t* dst, const uint8_t* src, size_t count) {
  for (size_t i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>(dst[i] + src[i]);
}

}  // namespace

const LosslessLoops kPortableLosslessLoops = {AddBytes};

const LosslessLoops& SelectedLosslessLoops() {
#if defined(__SSE2__)
  if (UseSSEVariant()) return sse2::kLosslessLoops;
#endif
  return kPortableLosslessLoops;
}

namespace {

// ---- output procedures ---------------------------------------------------------------

struct Channels {
  const uint8_t* c0;
  const uint8_t* c1;
  const uint8_t* c2;
  const uint8_t* c3;
};

Channels ChannelRows(const KAVRO_BLOCK_OUTPUT& block, int32_t y) {
  const uint8_t* row = block.ptrSamples + static_cast<size_t>(y) * block.nSide;
  return {row, row + block.nArea, row + 2 * block.nArea, row + 3 * block.nArea};
}

uint8_t* PixelRow(const KAVRO_BLOCK_OUTPUT& block, int32_t y) { return block.ptrPixels + y * block.nLineBytes; }

void CopyChannel0(const KAVRO_BLOCK_OUTPUT& block) {
  for (int32_t y = 0; y < block.nHeight; ++y) std::memcpy(PixelRow(block, y), ChannelRows(block, y).c0, block.nWidth);
}

void Store555(const KAVRO_BLOCK_OUTPUT& block) {
  for (int32_t y = 0; y < block.nHeight; ++y) {
    const Channels c = ChannelRows(block, y);
    uint8_t* p = PixelRow(block, y);
    for (int32_t x = 0; x < block.nWidth; ++x, p += 2) {
      const uint32_t word = (c.c0[x] & 0x1Fu) | (c.c1[x] & 0x1Fu) << 5 | (c.c2[x] & 0x1Fu) << 10;
      p[0] = static_cast<uint8_t>(word);
      p[1] = static_cast<uint8_t>(word >> 8);
    }
  }
}

// Stores or adds (modulo 256) the first `count` channels into pixels of
// `step` bytes; bytes beyond `count` keep their value.
template <int step, int count, bool add>
void WriteChannels(const KAVRO_BLOCK_OUTPUT& block) {
  for (int32_t y = 0; y < block.nHeight; ++y) {
    const Channels c = ChannelRows(block, y);
    const uint8_t* planes[4] = {c.c0, c.c1, c.c2, c.c3};
    uint8_t* p = PixelRow(block, y);
    for (int32_t x = 0; x < block.nWidth; ++x, p += step) {
      for (int k = 0; k < count; ++k) p[k] = static_cast<uint8_t>(add ? p[k] + planes[k][x] : planes[k][x]);
    }
  }
}

// ---- scan orders -----------------------------------------------------------------

enum : uint32_t { kScanOrders = 4 };

// Position in the planar block of coded sample k, for each scan order.
void BuildScanOrders(uint32_t* tables, uint32_t side, uint32_t area, uint32_t channels) {
  const uint32_t samples = area * channels;
  for (uint32_t k = 0; k < samples; ++k) {
    const uint32_t plane = k / area, j = k % area;
    tables[k] = k;
    tables[samples + k] = plane * area + (j % side) * side + j / side;
    const uint32_t channel = k % channels, i = k / channels;
    tables[2 * samples + k] = channel * area + i;
    tables[3 * samples + k] = channel * area + (i % side) * side + i / side;
  }
}

// Eight bytes at once in a 64-bit word (byte i of memory in bits 8i..):
// the byte-wise sum modulo 256, and the running sum along the bytes.
uint64_t AddEightBytes(uint64_t a, uint64_t b) {
  constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
  return ((a & kLow) + (b & kLow)) ^ ((a ^ b) & kHigh);
}

uint64_t RunningSumOfEightBytes(uint64_t x) {
  x = AddEightBytes(x, x << 8);
  x = AddEightBytes(x, x << 16);
  return AddEightBytes(x, x << 32);
}

uint64_t LoadEight(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

void StoreEight(uint8_t* p, uint64_t word) { std::memcpy(p, &word, 8); }

// Blocks of 8 x 8 (blocking degree 3, what the engine writes) undo their
// running sums a row of eight bytes at a time.
constexpr bool kEightAtOnce = std::endian::native == std::endian::little;

bool ValidFrameHeader(uint32_t kind, uint32_t reserved, uint32_t flags, uint32_t depth) {
  if (reserved != 0 || flags > 1) return false;
  return (kind == 1 && depth == 0) || (kind == 8 && depth == 8) || (kind == 16 && depth == 8 && flags == 0);
}

}  // namespace
}  // namespace codec

bool KAVRODecoder::InitializeLossless() {
  const uint32_t degree = m_header.nBlockingDegree;
  if (degree < 1 || degree > KAVRO_MAX_BLOCKING_DEGREE) return false;
  // The adaptive models of the operation codes come with the later version
  // only; an earlier header naming them has nothing to decode them with.
  if (m_header.nVersion == PXF_VERSION_1) {
    if (m_header.nCodeType != KAVRO_CODE_GAMMA) return false;
    m_modelMode = 0;
  } else if (m_header.nVersion == PXF_VERSION_ADAPTIVE) {
    m_modelMode = 2;
  } else {
    return false;
  }
  m_blockSide = 1u << degree;
  m_blockArea = m_blockSide * m_blockSide;
  m_samplesPerBlock = m_blockArea * m_channels;
  const int32_t height = m_header.nHeight < 0 ? -m_header.nHeight : m_header.nHeight;
  m_blockColumns = static_cast<int32_t>((static_cast<uint32_t>(m_header.nWidth) + m_blockSide - 1) >> degree);
  m_blockRows = static_cast<int32_t>((static_cast<uint32_t>(height) + m_blockSide - 1) >> degree);

  const size_t edge = static_cast<size_t>(m_channels) * m_blockSide;
  m_leftEdge = AllocateArray<uint8_t>(edge);
  m_upperEdge = AllocateArray<uint8_t>(edge * static_cast<size_t>(m_blockColumns));
  m_blockSamples = AllocateArray<uint8_t>(m_samplesPerBlock);
  m_codedSamples = AllocateArray<uint8_t>(m_samplesPerBlock);
  m_scanOrders = AllocateArray<uint32_t>(static_cast<size_t>(codec::kScanOrders) * m_samplesPerBlock);
  if (!m_leftEdge || !m_upperEdge || !m_blockSamples || !m_codedSamples || !m_scanOrders) return false;
  codec::BuildScanOrders(m_scanOrders.get(), m_blockSide, m_blockArea, m_channels);
  if (m_modelMode == 2) {
    if (m_header.nCodeType == KAVRO_CODE_HUFFMAN) {
      m_tree = AllocateArray<KAVROHuffmanTree>(1);
      if (!m_tree) return false;
    } else if (m_header.nCodeType == KAVRO_CODE_ARITHMETIC) {
      m_model = AllocateArray<KAVROFrequencyModel>(1);
      if (!m_model) return false;
    }
  }
  return true;
}

KAVROLosslessOutputProcedure KAVRODecoder::GetLosslessOutputProcedure(uint32_t format, int32_t bitsPerPixel,
                                                                      uint32_t flags) {
  const bool add = (flags & KAVRO_DECODE_DIFFERENCE) != 0;
  // Every procedure but the 8-bit one reads three colour channels.
  if (bitsPerPixel != 8 && m_channels < 3) return nullptr;
  switch (bitsPerPixel) {
    case 8:
      return codec::CopyChannel0;
    case 16:
      return codec::Store555;
    case 24:
      return add ? codec::WriteChannels<3, 3, true> : codec::WriteChannels<3, 3, false>;
    case 32:
      if (format == (KRW_IMAGE_RGB | KRW_IMAGE_ALPHA) && m_channels == 4)
        return add ? codec::WriteChannels<4, 4, true> : codec::WriteChannels<4, 4, false>;
      return add ? codec::WriteChannels<4, 3, true> : codec::WriteChannels<4, 3, false>;
    default:
      return nullptr;
  }
}

bool KAVRODecoder::ReadLosslessOperation(KAVRODecodeContext* context, bool gamma, uint8_t* operation) {
  if (gamma) {
    *operation = static_cast<uint8_t>(kavroReadBits(context, 4) + 0xC0);
    return true;
  }
  if (m_header.nCodeType == KAVRO_CODE_ARITHMETIC) {
    const int32_t symbol = kavroDecodeArithmeticSymbol(context, m_model.get());
    if (symbol < 0 || symbol > 255) return false;
    *operation = static_cast<uint8_t>(symbol);
    return true;
  }
  const uint32_t symbol = kavroDecodeHuffmanSymbol(context, m_tree.get());
  if (symbol > 255) return false;
  *operation = static_cast<uint8_t>(symbol);
  return true;
}

void KAVRODecoder::RestoreBlock(uint8_t operation, int32_t blockColumn) {
  const codec::LosslessLoops& loops = codec::SelectedLosslessLoops();
  const uint32_t side = m_blockSide, area = m_blockArea, samples = m_samplesPerBlock;
  uint8_t* block = m_blockSamples.get();
  const uint8_t* coded = m_codedSamples.get();
  const uint32_t order = (operation >> 4) & 3;
  if (order == 0) {
    std::memcpy(block, coded, samples);  // planar by rows: as coded
  } else {
    const uint32_t* scan = m_scanOrders.get() + static_cast<size_t>(order) * samples;
    for (uint32_t k = 0; k < samples; ++k) block[scan[k]] = coded[k];
  }

  if (m_channels >= 3) {
    const uint32_t base = (operation >> 2) & 3;
    if (base != 0) {
      static constexpr uint32_t kOthers[3][2] = {{1, 2}, {0, 2}, {0, 1}};
      const uint32_t from = base - 1;
      if ((operation & 1) != 0) loops.addBytes(block + kOthers[from][0] * area, block + from * area, area);
      if ((operation & 2) != 0) loops.addBytes(block + kOthers[from][1] * area, block + from * area, area);
    }
  }

  uint8_t* left = m_leftEdge.get();
  const uint32_t lines = m_channels * side;
  if (codec::kEightAtOnce && side == 8) {
    for (uint32_t line = 0; line < lines; ++line) {
      uint8_t* p = block + static_cast<size_t>(line) * 8;
      uint64_t row = codec::LoadEight(p);
      if ((operation & 0x40) != 0) {
        row = codec::AddEightBytes(codec::RunningSumOfEightBytes(row), left[line] * 0x0101010101010101ull);
        codec::StoreEight(p, row);
      }
      left[line] = static_cast<uint8_t>(row >> 56);
    }
    if ((operation & 0x80) != 0) {
      uint8_t* upper = m_upperEdge.get() + static_cast<size_t>(blockColumn) * m_channels * 8;
      for (uint32_t channel = 0; channel < m_channels; ++channel) {
        uint8_t* plane = block + channel * area;
        uint64_t above = codec::LoadEight(upper + channel * 8);
        for (uint32_t y = 0; y < 8; ++y) {
          above = codec::AddEightBytes(codec::LoadEight(plane + y * 8), above);
          codec::StoreEight(plane + y * 8, above);
        }
        codec::StoreEight(upper + channel * 8, above);
      }
    }
    return;
  }
  for (uint32_t line = 0; line < lines; ++line) {
    uint8_t* p = block + static_cast<size_t>(line) * side;
    if ((operation & 0x40) != 0) {
      uint8_t sum = left[line];
      for (uint32_t x = 0; x < side; ++x) p[x] = sum = static_cast<uint8_t>(sum + p[x]);
    }
    left[line] = p[side - 1];
  }

  if ((operation & 0x80) != 0) {
    uint8_t* upper = m_upperEdge.get() + static_cast<size_t>(blockColumn) * m_channels * side;
    for (uint32_t channel = 0; channel < m_channels; ++channel) {
      uint8_t* plane = block + channel * area;
      uint8_t* edge = upper + channel * side;
      loops.addBytes(plane, edge, side);
      for (uint32_t y = 1; y < side; ++y) loops.addBytes(plane + y * side, plane + (y - 1) * side, side);
      std::memcpy(edge, plane + (side - 1) * side, side);
    }
  }
}

int32_t KAVRODecoder::DecodeLossless(const KRW_IMAGE_VIEW& image, KAVRODecodeContext* context, uint32_t flags) {
  context->FlushBuffer();
  m_hasSecondOutput = false;

  const uint32_t kind = kavroReadBits(context, 8), reserved = kavroReadBits(context, 8);
  const uint32_t frameFlags = kavroReadBits(context, 8), depth = kavroReadBits(context, 8);
  if (!codec::ValidFrameHeader(kind, reserved, frameFlags, depth)) return 1;

  const bool thumbnail = (flags & KAVRO_DECODE_THUMBNAIL) != 0;
  const bool difference = (flags & KAVRO_DECODE_DIFFERENCE) != 0;
  const int32_t height = m_header.nHeight < 0 ? -m_header.nHeight : m_header.nHeight;
  const int32_t expectedWidth = thumbnail ? m_blockColumns : m_header.nWidth;
  const int32_t expectedHeight = thumbnail ? m_blockRows : height;
  if (!FitsImage(image, expectedWidth, expectedHeight)) return 1;

  if (difference && m_hasEarlier) {
    m_hasEarlier = false;
    // Depths without an adding procedure take the residual as pixels.
    if (image.nBitsPerPixel == 24 || image.nBitsPerPixel == 32) {
      if (!FitsImage(m_earlier, image.nWidth, image.nHeight)) return 1;
      if (kavroCopyFrameImage(&image, &m_earlier) != 0) return 1;
    }
  }

  const int32_t bytesPerPixel = image.nBitsPerPixel / 8;
  const KAVROLosslessOutputProcedure output =
      GetLosslessOutputProcedure(m_header.nFormat, image.nBitsPerPixel, flags);
  if (output == nullptr) return 1;

  const int32_t codeType = m_header.nCodeType;
  const bool gamma = codeType == KAVRO_CODE_GAMMA;
  if (codeType == KAVRO_CODE_HUFFMAN) kavroInitializeHuffmanTree(m_tree.get());
  if (codeType == KAVRO_CODE_ARITHMETIC) kavroInitFrequencyModel(m_model.get());

  const size_t blockCount = static_cast<size_t>(m_blockColumns) * static_cast<size_t>(m_blockRows);
  const bool upFront = (frameFlags & 1) != 0;
  if (upFront && m_channels >= 3) {
    // Up-front codes are Huffman symbols for every code but gamma; an
    // arithmetic header has no tree to read them with.
    if (codeType == KAVRO_CODE_ARITHMETIC) return 1;
    // The tree adapts by the per-context rule, as it does for codes read
    // block by block (the context's own trees are prepared again below).
    if (codeType == KAVRO_CODE_HUFFMAN && context->PrepareHuffmanCode(1) != 0) return 1;
    if (!m_operations) {
      m_operations = AllocateArray<uint8_t>(blockCount);
      if (!m_operations) return 1;
    }
    for (size_t i = 0; i < blockCount; ++i) {
      if (!ReadLosslessOperation(context, gamma, &m_operations[i])) return 1;
    }
  }
  if (kavroReadBit(context) != 0) return 1;

  // With gamma codes each block's samples are a gamma block of their own,
  // begun by its flag bit right before them; with up-front codes the samples
  // of all blocks follow the zero bit as one gamma block.
  switch (codeType) {
    case KAVRO_CODE_GAMMA:
      context->SelectVariableCodeDecoder();
      if (upFront) context->PrepareGammaCode();
      break;
    case KAVRO_CODE_HUFFMAN:
      if (context->PrepareHuffmanCode(1) != 0) return 1;
      break;
    default:
      if (context->PrepareArithmeticCode() != 0) return 1;
      break;
  }

  const bool grey = (m_header.nFormat & KRW_IMAGE_KIND_MASK) == KRW_IMAGE_GREY;
  const KAVRO_DECODE_POSITION position{m_blockColumns, m_blockRows};
  std::memset(m_upperEdge.get(), 0, static_cast<size_t>(m_channels) * m_blockSide * m_blockColumns);
  size_t blockIndex = 0;
  for (int32_t blockRow = 0; blockRow < m_blockRows; ++blockRow) {
    std::memset(m_leftEdge.get(), 0, static_cast<size_t>(m_channels) * m_blockSide);
    for (int32_t blockColumn = 0; blockColumn < m_blockColumns; ++blockColumn, ++blockIndex) {
      uint8_t operation;
      if (m_channels < 3) {
        operation = grey ? 0xC0 : 0;
      } else if (upFront) {
        operation = m_operations[blockIndex];
      } else if (!ReadLosslessOperation(context, gamma, &operation)) {
        return 1;
      }
      if (gamma && !upFront) context->PrepareGammaCode();
      if (context->DecodeSymbols(m_codedSamples.get(), m_samplesPerBlock) != m_samplesPerBlock) return 1;
      RestoreBlock(operation, blockColumn);

      KAVRO_BLOCK_OUTPUT block;
      block.ptrSamples = m_blockSamples.get();
      block.nSide = m_blockSide;
      block.nArea = m_blockArea;
      block.nLineBytes = image.nLineBytes;
      if (thumbnail) {
        block.ptrPixels = image.ptrPixels + static_cast<ptrdiff_t>(blockRow) * image.nLineBytes +
                          static_cast<ptrdiff_t>(blockColumn) * bytesPerPixel;
        block.nWidth = block.nHeight = 1;
      } else {
        const int32_t x = blockColumn * static_cast<int32_t>(m_blockSide);
        const int32_t y = blockRow * static_cast<int32_t>(m_blockSide);
        block.ptrPixels = image.ptrPixels + static_cast<ptrdiff_t>(y) * image.nLineBytes +
                          static_cast<ptrdiff_t>(x) * bytesPerPixel;
        block.nWidth = std::min(static_cast<int32_t>(m_blockSide), image.nWidth - x);
        block.nHeight = std::min(static_cast<int32_t>(m_blockSide), image.nHeight - y);
      }
      output(block);
      if (const int32_t progress = OnDecodingProgress(blockRow, blockColumn, position); progress != 0)
        return progress;
    }
  }
  return 0;
}
