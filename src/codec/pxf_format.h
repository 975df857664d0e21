#pragma once
// The PXF file format as the codec reads it. A PXF file is a TCX record file
// (base/tcx_file.h) with two top-level records:
//
//   "Header  "  "FileHdr " first, then in any order "PrevwInf", "ImageInf",
//               "SoundInf", "Sequence", "cpyright", "descript"
//   "Stream  "  an optional "Palette " and "Preview ", then the frames
//               "ImageFrm" (key) and "DiffeFrm" (difference) in display
//               order, with "SoundStm" blocks between them
//
// Readers skip records with other identifiers. Every integer is stored
// little-endian; the structures below are in-memory copies, read and written
// field by field.
//
// Image information header ("ImageInf" and "PrevwInf" bodies, 68 bytes):
//    0  u32  version        0x00020100, or 0x00020200 for the adaptive
//                           models of the lossless code
//    4  u32  transformation 1 DCT, 5 LOT (lossy), 0x03020000 lossless
//    8  i32  code type      -1 gamma, -4 adaptive Huffman, -16 arithmetic
//   12  u32  format         low 24 bits 1 colour, 2 grey; 0x04000000 alpha;
//                           0x01000000 palette
//   16  i32  width
//   20  i32  height         negative: rows stored top-down
//   24  u32  bits per pixel 8, 16, 24 or 32
//   28  u32  clipped pixel  the colour key; decoders ignore it
//   32  u32  sampling       lossy: 0x00040404 4:4:4, 0x00040101 4:1:1
//   36  u64  quantised bits encoder statistics; decoders ignore them
//   44  u64  allotted bits
//   52  u32  blocking degree  block side 2^degree (lossy: 3)
//   56  u32  lapped block, 60 frame transform, 64 frame degree: 0
//
// Sound block header (first 8 bytes of a "SoundStm" body):
//    0  u8   kind, 1
//    1  u8   flags: bit 0 seek point (sound may start at this block)
//    2  u16  0
//    4  u32  sample frames in the block, per channel

#include <cstdint>

#include "base/pxf_file.h"

// Record identifiers: eight bytes, blank-padded, no terminator compared.
inline constexpr char PXF_RECORD_HEADER[] = "Header  ";
inline constexpr char PXF_RECORD_STREAM[] = "Stream  ";
inline constexpr char PXF_RECORD_FILE_HEADER[] = "FileHdr ";
inline constexpr char PXF_RECORD_PREVIEW_INFO[] = "PrevwInf";
inline constexpr char PXF_RECORD_IMAGE_INFO[] = "ImageInf";
inline constexpr char PXF_RECORD_SOUND_INFO[] = "SoundInf";
inline constexpr char PXF_RECORD_SEQUENCE[] = "Sequence";
inline constexpr char PXF_RECORD_COPYRIGHT[] = "cpyright";
inline constexpr char PXF_RECORD_DESCRIPTION[] = "descript";
inline constexpr char PXF_RECORD_PALETTE[] = "Palette ";
inline constexpr char PXF_RECORD_PREVIEW[] = "Preview ";
inline constexpr char PXF_RECORD_IMAGE_FRAME[] = "ImageFrm";
inline constexpr char PXF_RECORD_DIFFERENCE_FRAME[] = "DiffeFrm";
inline constexpr char PXF_RECORD_SOUND_STREAM[] = "SoundStm";

// PXF_IMAGE_INFO_SIZE, PXF_SOUND_INFO_SIZE and PXF_PALETTE_SIZE come with the
// container reader.
enum : uint32_t {
  PXF_SOUND_BLOCK_HEADER_SIZE = 8,
  PXF_PALETTE_ENTRIES = 256,
};

// Versions of the image information header.
enum : uint32_t {
  PXF_VERSION_1 = 0x00020100,
  PXF_VERSION_ADAPTIVE = 0x00020200,  // the lossless code's adaptive models
};

enum : uint32_t {
  KAVRO_TRANSFORM_DCT = 1,
  KAVRO_TRANSFORM_LOT = 5,
  KAVRO_TRANSFORM_LOSSLESS = 0x03020000,
};

enum : int32_t {
  KAVRO_CODE_GAMMA = -1,
  KAVRO_CODE_HUFFMAN = -4,
  KAVRO_CODE_ARITHMETIC = -16,
};

enum : uint32_t {
  KAVRO_SAMPLING_444 = 0x00040404,
  KAVRO_SAMPLING_411 = 0x00040101,
};

enum : uint8_t {
  PXF_SOUND_BLOCK_KIND = 1,
  PXF_SOUND_SEEK_POINT = 0x01,
};

struct PXF_IMAGE_INFO {
  uint32_t nVersion;
  uint32_t nTransformation;
  int32_t nCodeType;
  uint32_t nFormat;
  int32_t nWidth;
  int32_t nHeight;
  uint32_t nBitsPerPixel;
  uint32_t nClippedPixel;
  uint32_t nSampling;
  uint64_t nQuantisedBits;
  uint64_t nAllottedBits;
  uint32_t nBlockingDegree;
  uint32_t nLappedBlock;
  uint32_t nFrameTransform;
  uint32_t nFrameDegree;
};

// The three fields of the 40-byte sound information header the codec reads:
// channels (offset 12), sampling frequency (16), bits per sample (36).
struct PXF_SOUND_FORMAT {
  uint32_t nChannels;
  uint32_t nFrequency;
  uint32_t nBitsPerSample;
};

struct PXF_SOUND_BLOCK_HEADER {
  uint8_t nKind;
  uint8_t nFlags;
  uint16_t nReserved;
  uint32_t nSamples;
};

void kavroReadImageInfo(PXF_IMAGE_INFO* info, const uint8_t bytes[PXF_IMAGE_INFO_SIZE]);
void kavroWriteImageInfo(uint8_t bytes[PXF_IMAGE_INFO_SIZE], const PXF_IMAGE_INFO& info);
void kavroReadSoundFormat(PXF_SOUND_FORMAT* format, const uint8_t bytes[PXF_SOUND_INFO_SIZE]);
void kavroReadSoundBlockHeader(PXF_SOUND_BLOCK_HEADER* header, const uint8_t bytes[PXF_SOUND_BLOCK_HEADER_SIZE]);

// The channels of an image: 3 for colour above 8 bits per pixel (4 with
// the alpha flag), 1 for grey and for colour of 8 bits or fewer (a palette
// image), 0 for any other kind of format.
uint32_t kavroGetImageChannels(uint32_t format, uint32_t bitsPerPixel);
