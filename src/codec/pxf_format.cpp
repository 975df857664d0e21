// The PXF header layouts, field by field.
#include "codec/pxf_format.h"

#include "kernels/image_buffer.h"

namespace {

// Builds the value from single bytes, so the pointer needs no alignment and the host's byte order
// doesn't matter: 00 01 02 00 gives 0x00020100.
uint32_t ReadUint32LE(const uint8_t* bytes) {
  // Each byte is widened before its shift. Left as a promoted int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t ReadUint64LE(const uint8_t* bytes) {
  // The low word comes first. The high word is widened before the shift, since shifting a 32-bit
  // value by 32 is undefined.
  return static_cast<uint64_t>(ReadUint32LE(bytes)) | static_cast<uint64_t>(ReadUint32LE(bytes + 4)) << 32;
}

void WriteUint32LE(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

void WriteUint64LE(uint8_t* bytes, uint64_t value) {
  WriteUint32LE(bytes, static_cast<uint32_t>(value));
  WriteUint32LE(bytes + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace

// Offsets here and in kavroWriteImageInfo must stay in step. Values are copied unchecked, so a
// caller gets whatever the bytes hold.
void kavroReadImageInfo(PXF_IMAGE_INFO* info, const uint8_t bytes[PXF_IMAGE_INFO_SIZE]) {
  info->nVersion = ReadUint32LE(bytes + 0);
  info->nTransformation = ReadUint32LE(bytes + 4);
  // The stored bits are reinterpreted as signed: 0xFFFFFFFC becomes -4, the adaptive Huffman code.
  info->nCodeType = static_cast<int32_t>(ReadUint32LE(bytes + 8));
  info->nFormat = ReadUint32LE(bytes + 12);
  info->nWidth = static_cast<int32_t>(ReadUint32LE(bytes + 16));
  info->nHeight = static_cast<int32_t>(ReadUint32LE(bytes + 20));
  info->nBitsPerPixel = ReadUint32LE(bytes + 24);
  info->nClippedPixel = ReadUint32LE(bytes + 28);
  info->nSampling = ReadUint32LE(bytes + 32);
  // Offset 36 is not a multiple of 8, so a compiler may pad the structure before this field;
  // copying the header as one block could then misplace the rest.
  info->nQuantisedBits = ReadUint64LE(bytes + 36);
  info->nAllottedBits = ReadUint64LE(bytes + 44);
  info->nBlockingDegree = ReadUint32LE(bytes + 52);
  info->nLappedBlock = ReadUint32LE(bytes + 56);
  info->nFrameTransform = ReadUint32LE(bytes + 60);
  info->nFrameDegree = ReadUint32LE(bytes + 64);
}

// The fields cover all 68 bytes without gaps, so the buffer needs no clearing beforehand.
void kavroWriteImageInfo(uint8_t bytes[PXF_IMAGE_INFO_SIZE], const PXF_IMAGE_INFO& info) {
  WriteUint32LE(bytes + 0, info.nVersion);
  WriteUint32LE(bytes + 4, info.nTransformation);
  WriteUint32LE(bytes + 8, static_cast<uint32_t>(info.nCodeType));
  WriteUint32LE(bytes + 12, info.nFormat);
  WriteUint32LE(bytes + 16, static_cast<uint32_t>(info.nWidth));
  WriteUint32LE(bytes + 20, static_cast<uint32_t>(info.nHeight));
  WriteUint32LE(bytes + 24, info.nBitsPerPixel);
  WriteUint32LE(bytes + 28, info.nClippedPixel);
  WriteUint32LE(bytes + 32, info.nSampling);
  WriteUint64LE(bytes + 36, info.nQuantisedBits);
  WriteUint64LE(bytes + 44, info.nAllottedBits);
  WriteUint32LE(bytes + 52, info.nBlockingDegree);
  WriteUint32LE(bytes + 56, info.nLappedBlock);
  WriteUint32LE(bytes + 60, info.nFrameTransform);
  WriteUint32LE(bytes + 64, info.nFrameDegree);
}

void kavroReadSoundFormat(PXF_SOUND_FORMAT* format, const uint8_t bytes[PXF_SOUND_INFO_SIZE]) {
  format->nChannels = ReadUint32LE(bytes + 12);
  format->nFrequency = ReadUint32LE(bytes + 16);
  format->nBitsPerSample = ReadUint32LE(bytes + 36);
}

void kavroReadSoundBlockHeader(PXF_SOUND_BLOCK_HEADER* header, const uint8_t bytes[PXF_SOUND_BLOCK_HEADER_SIZE]) {
  header->nKind = bytes[0];
  header->nFlags = bytes[1];
  // The promoted bytes combine to at most 65535, so the narrowing cast loses nothing.
  header->nReserved = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
  header->nSamples = ReadUint32LE(bytes + 4);
}

uint32_t kavroGetImageChannels(uint32_t format, uint32_t bitsPerPixel) {
  switch (format & KRW_IMAGE_KIND_MASK) {
    case KRW_IMAGE_RGB:
      // Tested before the alpha flag, so an 8-bit colour image counts one channel even with that
      // flag set.
      if (bitsPerPixel <= 8) return 1;
      return (format & KRW_IMAGE_ALPHA) != 0 ? 4 : 3;
    case KRW_IMAGE_GREY:
      return 1;
    default:
      return 0;
  }
}
