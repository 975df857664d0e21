#pragma once
// KAVROEncoder: one image buffer in, the coded body of an "ImageFrm" or
// "DiffeFrm" record out, through a KAVROEncodeContext.
//
// Lossless streams (transformation 0x03020000):
//   32 bits frame header (kind, 0, 0, depth: 01 00 00 00 gamma, 08 00 00 08
//   Huffman, 10 00 00 08 arithmetic), one 0 bit, then per block, left to
//   right and top to bottom: the operation byte (4 raw bits with gamma code,
//   which the reader completes with 0xC0; a symbol of the encoder's own
//   operation tree or model otherwise; absent below 3 channels) and the
//   block's channels x side^2 samples through the context's current code.
//   Operation byte: bits 0-3 colour transform, 4-5 arrangement, 6
//   horizontal and 7 vertical difference.
//
// Lossy streams (transformation 1 DCT, 5 LOT), in write order:
//   32 bits 28 ff tt 08 (ff frame flags: 1 motion data, 2 bidirectional, 4
//   and 8 smoothing requests; tt 1 when the frame is coded with the DCT),
//   one 0 bit; Huffman code, one shared tree, prepared afresh: the 128
//   quantisation bytes (luminance then colour difference, zigzag order) as
//   symbols of a tree of the encoder's own, reset per frame; gamma code: the
//   two scale bytes of every macroblock; with motion data the block types,
//   then the vector bytes (each a gamma block of its own); Huffman code
//   prepared afresh: every macroblock's coefficients, coefficient-major
//   (for each zigzag index, one byte per block in coded order).
//   With the LOT the grid has one more macroblock column and row, and each
//   block laps with the block of the same place in coded order of the
//   macroblock to its left and above, so that the reader gets each whole
//   macroblock back one macroblock up and to the left.

#include <cstdint>

#include "base/arithmetic_model.h"
#include "base/encode_context.h"
#include "base/huffman_tree.h"
#include "base/object.h"
#include "codec/pxf_format.h"
#include "kernels/image_buffer.h"

enum : uint32_t {
  KAVRO_ENCODE_DIFFERENCE = 0x02,        // the samples are signed differences
  KAVRO_ENCODE_PLAIN_DIFFERENCE = 0x04,  // for the writer: no motion analysis
  KAVRO_ENCODE_QUICK_TRANSFORMS = 0x10,  // lossless: fewer candidates
  KAVRO_ENCODE_BOTH_DIFFERENCES = 0x20,  // lossless: always both differences
};

enum : uint8_t {
  KAVRO_BLOCK_INTRA = 0,
  KAVRO_BLOCK_FORWARD = 1,
  KAVRO_BLOCK_AVERAGE = 2,
  KAVRO_BLOCK_BACKWARD = 255,
};

class KAVROEncoder : public TNLObject {
  TNL_DECLARE_CLASS("KAVROEncoder", TNLObject)

 public:
  // The 64-byte parameter record, sixteen 32-bit words in this order.
  struct Parameters {
    Parameters();
    // Copies preset row n (0..6) into the record and fills the lossy
    // header. 0, or 1 for a row that does not exist.
    int32_t SetPreset(int32_t n, PXF_IMAGE_INFO* header);

    int32_t nSmoothing;                // bit 0: header flag 0x40000, else bit 1: 0x80000
    float rLumaLow, rChromaLow;        // quantisation levels at the lowest,
    float rLumaMiddle, rChromaMiddle;  // the middle
    float rLumaHigh, rChromaHigh;      // and the highest frequency
    int32_t nLumaScaleClass, nChromaScaleClass;      // starting classes
    int32_t nLumaCoefficients, nChromaCoefficients;  // kept, in zigzag order
    int32_t nDifferenceLimit;          // measure at which a key frame is coded instead
    float rDifferenceFactor;           // level factors of difference frames
    float rBidirectionalFactor;        // and of bidirectional ones
    int32_t nUpperSize, nLowerSize;    // rate control bounds in bytes (on when lower < upper)
  };

  // Reads a block of the image (clipped width and height, at most side) into
  // planar samples.
  using SamplingFunction = void (*)(uint8_t* block, const uint8_t* pixels, int32_t stride, uint32_t width,
                                    uint32_t height, uint32_t side);

  KAVROEncoder();
  KAVROEncoder(const KAVROEncoder&) = delete;
  KAVROEncoder& operator=(const KAVROEncoder&) = delete;
  ~KAVROEncoder() override;

  // 0, or 1 for a header this encoder does not take (the old state is gone
  // either way).
  virtual int32_t Initialize(const PXF_IMAGE_INFO* header);
  virtual void Delete();
  // 0, or non-zero on failure or when OnEncodedBlock aborted.
  virtual int32_t EncodeImage(const KRW_IMAGE_VIEW* image, KAVROEncodeContext* context, uint32_t flags);
  // Called after each coded block (macroblock in lossy streams); non-zero
  // aborts the image.
  virtual int32_t OnEncodedBlock(int32_t row, int32_t column);
  virtual SamplingFunction GetSamplingFunction(uint32_t format, int32_t bitsPerPixel, uint32_t flags);
  virtual SamplingFunction GetLossySamplingFunction(uint32_t format, int32_t bitsPerPixel, uint32_t flags);

  void SetParameters(const Parameters* parameters) { m_parameters = *parameters; }
  const Parameters& GetParameters() const { return m_parameters; }

  // Motion analysis of a lossy difference frame; see motion_analysis.cpp.
  int32_t AnalyzeFrameMotion(KRW_IMAGE_VIEW* frame, const KRW_IMAGE_VIEW* previous, int32_t* measure,
                             const KRW_IMAGE_VIEW* next);
  void ClearMotionData() { m_motion_count = 0; }

  // What the last image or analysis left, for callers and tests.
  uint32_t GetChannels() const { return m_channels; }
  const uint8_t* GetQuantisationTable(int32_t table) const { return m_quant_bytes[table & 1]; }
  const uint8_t* GetBlockTypes() const { return m_block_types; }
  const int8_t* GetMotionVectors() const { return m_vectors; }
  uint32_t GetMotionCount() const { return m_motion_count; }
  uint32_t GetIntraCount() const { return m_intra_count; }
  uint32_t GetMacroblocksPerRow() const { return m_mb_columns; }
  uint32_t GetMacroblockRows() const { return m_mb_rows; }
  uint32_t GetQuantisationPasses() const { return m_passes; }

 private:
  int32_t Setup(const PXF_IMAGE_INFO* header);
  bool IsLossless() const { return m_header.nTransformation == KAVRO_TRANSFORM_LOSSLESS; }
  int32_t EncodeLossless(const uint8_t* pixels, int32_t stride, const KRW_IMAGE_VIEW* image,
                         KAVROEncodeContext* context, uint32_t flags);
  uint8_t ChooseOperation(uint32_t column, uint32_t flags);
  int32_t EncodeLossy(const uint8_t* pixels, int32_t stride, const KRW_IMAGE_VIEW* image,
                      KAVROEncodeContext* context, uint32_t flags);
  void BuildQuantisationTables(float scale, bool lapped);
  void QuantiseMacroblock(uint32_t index, bool predicted, bool intraOfDifference, int32_t* luma_counter,
                          int32_t* chroma_counter);
  void QuantiseAll(bool difference);

  Parameters m_parameters;
  PXF_IMAGE_INFO m_header{};
  bool m_initialized = false;
  uint32_t m_channels = 0;

  // Lossless state.
  uint32_t m_side = 0, m_area = 0, m_block_columns = 0, m_block_rows = 0;
  uint8_t* m_block = nullptr;       // planar, channels x area
  uint8_t* m_work = nullptr;        // candidates
  uint8_t* m_best = nullptr;
  uint8_t* m_arranged = nullptr;
  uint8_t* m_upper = nullptr;       // per block column: channels x side
  uint8_t* m_left = nullptr;        // channels x side
  uint32_t* m_arrangements[4] = {};  // coded position -> planar position
  KAVROHuffmanTree* m_operation_tree = nullptr;
  KAVROFrequencyModel* m_operation_model = nullptr;

  // Lossy state.
  uint32_t m_blocks_per_mb = 0, m_mb_columns = 0, m_mb_rows = 0, m_mb_count = 0;
  uint32_t m_alloc_mb_count = 0;
  uint8_t m_zigzag[64] = {}, m_inverse_zigzag[64] = {};
  uint8_t m_quant_bytes[2][64] = {};
  float m_quant_multipliers[2][64] = {};
  float* m_coefficients = nullptr;  // every block of every macroblock, zigzag order
  int8_t* m_coded = nullptr;        // the quantised bytes, coded order
  uint8_t* m_mb_header = nullptr;   // two per macroblock
  KAVROHuffmanTree* m_table_tree = nullptr;
  uint32_t m_passes = 0;
  bool m_frame_is_difference = false;
  bool m_frame_is_lapped = false;

  // Motion data (one entry per macroblock).
  uint8_t* m_block_types = nullptr;
  int8_t* m_vectors = nullptr;
  uint32_t m_motion_count = 0;
  uint32_t m_reference_count = 0;
  uint32_t m_intra_count = 0;
  double m_mean_error = 0, m_largest_error = 0;
};
