#pragma once
// Coded PXF streams for the decoder tests, built from the stored layouts:
// a small bit writer of our own (most significant bit first, with the gamma
// codes and gamma blocks of the context coders), and decoding of a body held
// in memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/decode_context.h"
#include "base/encode_context.h"
#include "base/huffman_tree.h"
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

inline PXF_IMAGE_INFO LossyHeader(int32_t width, int32_t height, uint32_t format, uint32_t bits,
                                  uint32_t sampling = KAVRO_SAMPLING_444, uint32_t transformation = KAVRO_TRANSFORM_DCT) {
  PXF_IMAGE_INFO info = LosslessHeader(width, height, format, bits);
  info.nTransformation = transformation;
  info.nSampling = sampling;
  return info;
}

// A frame's content, with the macroblocks of the frame's grid in row order.
struct LossyFrame {
  int32_t macroblocks;  // of the frame's grid
  uint32_t blocks;      // per macroblock
  uint8_t mark = 40;
  uint8_t flags = 0;
  uint8_t override = 0;
  uint32_t zeroBit = 0;
  std::vector<uint8_t> quantisation = std::vector<uint8_t>(128, 3);
  std::vector<int8_t> parameters;   // two per macroblock; zeros when empty
  std::vector<int8_t> modes;        // per area, written when flags bit 0
  std::vector<int8_t> vectors;      // four per area (final values)
  int32_t areaColumns = 0;
  std::vector<int8_t> coefficients;  // 64 x blocks per macroblock; zeros when empty

  LossyFrame(int32_t macroblockCount, uint32_t blocksPerMacroblock)
      : macroblocks(macroblockCount), blocks(blocksPerMacroblock) {}
  int8_t& Coefficient(int32_t macroblock, uint32_t block, int zigzag) {
    if (coefficients.empty()) coefficients.assign(static_cast<size_t>(macroblocks) * 64 * blocks, 0);
    return coefficients[static_cast<size_t>(macroblock) * 64 * blocks + static_cast<size_t>(zigzag) * blocks + block];
  }
};

// The motion bytes as stored: differences from the area to the left, then
// from the area above (the decoder sums down the columns, then along rows).
inline std::vector<uint8_t> StoredVectors(const std::vector<int8_t>& vectors, int32_t columns) {
  const size_t row = 4 * static_cast<size_t>(columns);
  const size_t rows = vectors.size() / row;
  std::vector<uint8_t> across(vectors.size()), stored(vectors.size());
  for (size_t y = 0; y < rows; ++y) {
    for (size_t i = 0; i < row; ++i) {
      const auto value = static_cast<uint8_t>(vectors[y * row + i]);
      across[y * row + i] = static_cast<uint8_t>(i < 4 ? value : value - static_cast<uint8_t>(vectors[y * row + i - 4]));
    }
  }
  for (size_t y = 0; y < rows; ++y) {
    for (size_t i = 0; i < row; ++i)
      stored[y * row + i] = static_cast<uint8_t>(y == 0 ? across[i] : across[y * row + i] - across[(y - 1) * row + i]);
  }
  return stored;
}

inline std::vector<uint8_t> Build(LossyFrame frame) {
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), 0);
  KAVROEncodeContext encoder(4096);
  encoder.AttachOutputFile(&file);
  encoder.OutNBits(uint32_t{frame.mark} << 24 | uint32_t{frame.flags} << 16 | uint32_t{frame.override} << 8 | 8, 32);
  encoder.OutNBits(frame.zeroBit << 31, 1);
  EXPECT_EQ(encoder.PrepareToEncodeHuffmanCode(0), 0);
  KAVROHuffmanTree tree;
  kavroInitializeHuffmanTree(&tree);
  for (uint8_t q : frame.quantisation) encoder.EncodeHuffmanSymbol(&tree, q);
  if (frame.parameters.empty()) frame.parameters.assign(2 * static_cast<size_t>(frame.macroblocks), 0);
  encoder.EncodeVariableCodes(reinterpret_cast<const uint8_t*>(frame.parameters.data()),
                              static_cast<uint32_t>(frame.parameters.size()));
  if ((frame.flags & 1) != 0) {
    encoder.EncodeVariableCodes(reinterpret_cast<const uint8_t*>(frame.modes.data()),
                                static_cast<uint32_t>(frame.modes.size()));
    const std::vector<uint8_t> stored = StoredVectors(frame.vectors, frame.areaColumns);
    encoder.EncodeVariableCodes(stored.data(), static_cast<uint32_t>(stored.size()));
  }
  if (frame.coefficients.empty()) frame.coefficients.assign(static_cast<size_t>(frame.macroblocks) * 64 * frame.blocks, 0);
  encoder.EncodeHuffmanBytes(reinterpret_cast<const uint8_t*>(frame.coefficients.data()),
                             static_cast<uint32_t>(frame.coefficients.size()));
  EXPECT_EQ(encoder.FlushBuffer(), 0);
  return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

// ---- PXF files ----------------------------------------------------------------

inline void AppendUint32LE(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A record: eight identifier bytes, the u64 body length, the body.
inline std::vector<uint8_t> TCXRecord(const char* id, const std::vector<uint8_t>& body,
                                      uint64_t length = UINT64_MAX - 1) {
  std::vector<uint8_t> bytes(id, id + 8);
  const uint64_t stored = length == UINT64_MAX - 1 ? body.size() : length;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(stored >> (8 * i)));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

// A PXF file laid out record by record: the record file's 64-byte header,
// "Header  " with "FileHdr ", "ImageInf" and optionally "SoundInf", then
// "Stream  " with the records added in order.
struct PXFFileBuilder {
  uint32_t interval = 1;
  uint32_t frameCount = 0;  // 0: the number of frames added
  uint32_t totalTime = 0;
  PXF_IMAGE_INFO info{};
  bool imageInfo = true;
  std::vector<uint8_t> soundInfo;
  std::vector<uint8_t> stream;
  uint32_t frames = 0;

  void Frame(bool key, const std::vector<uint8_t>& body) {
    const auto record = TCXRecord(key ? PXF_RECORD_IMAGE_FRAME : PXF_RECORD_DIFFERENCE_FRAME, body);
    stream.insert(stream.end(), record.begin(), record.end());
    ++frames;
  }
  void Add(const char* id, const std::vector<uint8_t>& body) {
    const auto record = TCXRecord(id, body);
    stream.insert(stream.end(), record.begin(), record.end());
  }
  // A sound block: its 8-byte header, then the body.
  void Sound(uint8_t flags, uint32_t samples, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> bytes = {PXF_SOUND_BLOCK_KIND, flags, 0, 0};
    AppendUint32LE(bytes, samples);
    bytes.insert(bytes.end(), body.begin(), body.end());
    Add(PXF_RECORD_SOUND_STREAM, bytes);
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> file = {'V', 'e', 'l', 'k', 'a', 0x1A, 0, 0};
    AppendUint32LE(file, TCX_FILE_ID_RASTERIZED_IMAGE);
    AppendUint32LE(file, 0);
    file.resize(TCX_FILE_HEADER_SIZE, 0);
    std::vector<uint8_t> fileHeader;
    for (uint32_t v : {uint32_t{PXF_FILE_VERSION}, 1u, interval, frameCount != 0 ? frameCount : frames, totalTime})
      AppendUint32LE(fileHeader, v);
    std::vector<uint8_t> header = TCXRecord(PXF_RECORD_FILE_HEADER, fileHeader);
    if (imageInfo) {
      std::vector<uint8_t> bytes(PXF_IMAGE_INFO_SIZE);
      kavroWriteImageInfo(bytes.data(), info);
      const auto record = TCXRecord(PXF_RECORD_IMAGE_INFO, bytes);
      header.insert(header.end(), record.begin(), record.end());
    }
    if (!soundInfo.empty()) {
      const auto record = TCXRecord(PXF_RECORD_SOUND_INFO, soundInfo);
      header.insert(header.end(), record.begin(), record.end());
    }
    const auto headerRecord = TCXRecord(PXF_RECORD_HEADER, header);
    const auto streamRecord = TCXRecord(PXF_RECORD_STREAM, stream);
    file.insert(file.end(), headerRecord.begin(), headerRecord.end());
    file.insert(file.end(), streamRecord.begin(), streamRecord.end());
    return file;
  }
};

}  // namespace codec_test
