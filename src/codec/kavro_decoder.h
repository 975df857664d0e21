#pragma once
// KAVRODecoder: turns the coded body of one PXF frame record ("ImageFrm",
// "DiffeFrm" or "Preview ") into pixels of an image buffer. It is initialised
// once per image information header and then decodes any number of frames of
// that size and kind, reading every symbol through a decode context attached
// to the record; it never reads the file itself.
//
// Two coding paths share the class: the lossless one (transformation
// 0x03020000: square blocks with prediction, colour decorrelation and
// reordering undone per block, kavro_decoder_lossless.cpp) and the lossy one
// (DCT or LOT in 16 x 16 macroblocks with motion compensation,
// kavro_decoder_lossy.cpp).
//
// Virtual operations after TNLObject's four, in slot order: 4 Initialize,
// 5 Delete, 6 DecodeImage, 7 OnDecodingProgress, 8
// GetLosslessOutputProcedure, 9 GetLossyOutputProcedure.
//
// Sizes are checked before anything is allocated: width and |height| from 1
// to KAVRO_MAX_IMAGE_SIDE, and every destination, reference and second
// output must have the size and depth the header implies, so no crafted
// header or mismatched buffer makes a loop leave its buffers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "base/heap.h"
#include "base/object.h"
#include "codec/pxf_format.h"
#include "kernels/image_buffer.h"

class KAVRODecodeContext;
struct KAVROHuffmanTree;
struct KAVROFrequencyModel;
namespace codec {
struct TransformTables;
struct LossyLoops;
struct SymbolPlace;
}  // namespace codec

// Decode flags, the third argument of DecodeImage.
enum : uint32_t {
  KAVRO_DECODE_REVERSED = 0x0001,           // the destination's rows run the other way
  KAVRO_DECODE_DIFFERENCE = 0x0002,         // predict from the references, add the residual
  KAVRO_DECODE_FAST = 0x0100,               // frames being skipped: whole-pixel motion, doubled chroma
  KAVRO_DECODE_NOT_FAST = 0x0200,           // cancels KAVRO_DECODE_FAST for this call
  KAVRO_DECODE_NO_SECOND_OUTPUT = 0x0400,
  KAVRO_DECODE_ALWAYS_SECOND_OUTPUT = 0x0800,
  KAVRO_DECODE_THUMBNAIL = 0x1000,          // lossless: one pixel per block
};

// Largest width and |height| a header may give.
inline constexpr int32_t KAVRO_MAX_IMAGE_SIDE = 32768;
// Largest lossless blocking degree (blocks of 256 x 256).
inline constexpr uint32_t KAVRO_MAX_BLOCKING_DEGREE = 8;

// What OnDecodingProgress is told besides the block it finished: the number
// of blocks (lossless) or macroblocks (lossy) in a row and in the frame.
struct KAVRO_DECODE_POSITION {
  int32_t nBlockColumns;
  int32_t nBlockRows;
};

// The covered pixels of one lossless block and its restored samples:
// channel k occupies samples k * nArea .., rows of nSide.
struct KAVRO_BLOCK_OUTPUT {
  uint8_t* ptrPixels;  // the block's top-left pixel
  ptrdiff_t nLineBytes;
  int32_t nWidth;      // covered columns and rows
  int32_t nHeight;
  const uint8_t* ptrSamples;
  uint32_t nSide;
  uint32_t nArea;
};
using KAVROLosslessOutputProcedure = void (*)(const KAVRO_BLOCK_OUTPUT& block);

// The prediction of one 16 x 16 area of a difference frame: for each
// reference the area's mode uses, the address of the displaced area's first
// pixel, its stride and depth, and its half-pixel code (bit 0 half a pixel
// right, bit 1 half a pixel down). An intra area has no source.
struct KAVRO_AREA_PREDICTION {
  int32_t nSources;  // 0, 1 or 2
  const uint8_t* ptrSource[2];
  ptrdiff_t nSourceLineBytes[2];
  int32_t nSourceBitsPerPixel[2];
  uint32_t nHalfPixel[2];
};

// One decoded strip of up to 16 lines of the lossy path and where it goes.
// The samples are four planes of a byte a pixel (Y, U, V, alpha, one after
// the other; U and V signed, and every plane signed in a difference frame).
struct KAVRO_STRIP_OUTPUT {
  const uint8_t* ptrSamples;  // plane 0
  size_t nSampleLineBytes;
  size_t nSamplePlaneBytes;
  uint8_t* ptrPixels;  // the strip's first destination row
  ptrdiff_t nLineBytes;
  int32_t nBitsPerPixel;
  int32_t nWidth;
  int32_t nRows;
  uint32_t nFlags;                              // the call's decode flags
  const KAVRO_AREA_PREDICTION* ptrPredictions;  // difference frames: the strip's areas
  uint8_t* ptrConverted;                        // scratch: nRows lines of nWidth x 4 bytes
  uint8_t* ptrPrediction;                       // scratch: 2 x 16 rows of 64 bytes
};
using KAVROLossyOutputProcedure = void (*)(const KAVRO_STRIP_OUTPUT& strip);

class KAVRODecoder : public TNLObject {
  TNL_DECLARE_CLASS("KAVRODecoder", TNLObject)

 public:
  KAVRODecoder();
  ~KAVRODecoder() override;
  KAVRODecoder(const KAVRODecoder&) = delete;
  KAVRODecoder& operator=(const KAVRODecoder&) = delete;

  // Runs Delete, copies and checks the header, allocates what its path
  // needs. 0 on success, 1 for a header it refuses or a failed allocation;
  // the decoder is then unfit to decode until a later Initialize succeeds.
  virtual int32_t Initialize(const PXF_IMAGE_INFO* header);
  // Frees every buffer; safe to call twice.
  virtual void Delete();
  // Decodes one frame record's body, read through the context (attached to
  // the record at its start), into the destination. 0 on success, 1 for a
  // refused frame, destination or short input, or what OnDecodingProgress
  // returned. Pixels written before a failure stay.
  virtual int32_t DecodeImage(const KRW_IMAGE_VIEW* image, KAVRODecodeContext* context, uint32_t flags);
  // Called after every block or macroblock; a non-zero result ends the
  // decode and is returned. The base returns 0.
  virtual int32_t OnDecodingProgress(int32_t blockRow, int32_t blockColumn, const KAVRO_DECODE_POSITION& position);
  // The procedure that writes a lossless block into a destination of the
  // depth, for the image's format; null when none fits.
  virtual KAVROLosslessOutputProcedure GetLosslessOutputProcedure(uint32_t format, int32_t bitsPerPixel,
                                                                  uint32_t flags);
  // The procedure that writes a lossy strip; null when none fits.
  virtual KAVROLossyOutputProcedure GetLossyOutputProcedure(uint32_t format, int32_t bitsPerPixel, uint32_t flags);

  // References of difference frames (either may be null); they must have
  // the destination's size and depth. The lossless path uses the earlier
  // one only, and forgets it after each frame.
  void SetReferences(const KRW_IMAGE_VIEW* earlier, const KRW_IMAGE_VIEW* later);
  // Where the lossy path may write the smoothed frame; null for none. A
  // decode clears it when it does not write it.
  void SetSecondOutput(const KRW_IMAGE_VIEW* image);
  const KRW_IMAGE_VIEW* GetSecondOutput() const { return m_hasSecondOutput ? &m_secondOutput : nullptr; }

  const PXF_IMAGE_INFO& GetImageInfo() const { return m_header; }
  uint32_t GetChannels() const { return m_channels; }
  int32_t GetBlockColumns() const { return m_blockColumns; }
  int32_t GetBlockRows() const { return m_blockRows; }
  uint32_t GetBlocksPerMacroblock() const { return m_blocksPerMacroblock; }
  bool IsReady() const { return m_ready; }

 private:
  struct HeapDeleter {
    void operator()(void* block) const {
      if (block != nullptr) tnlHeapFree(nullptr, block, 0);
    }
  };
  template <class T>
  using HeapArray = std::unique_ptr<T[], HeapDeleter>;
  // What a new array holds: zeros, or whatever its memory held, for an
  // array that every frame writes before it reads it.
  enum class ArrayFill { Zeros, Unset };
  // count elements from the global heap; null when they cannot be had.
  template <class T>
  static HeapArray<T> AllocateArray(size_t count, ArrayFill fill = ArrayFill::Zeros) {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
    if (count == 0 || count > SIZE_MAX / sizeof(T)) return nullptr;
    const uint32_t flags = fill == ArrayFill::Zeros ? uint32_t{TNL_HEAP_ZERO_MEMORY} : 0u;
    return HeapArray<T>(static_cast<T*>(tnlHeapAllocate(nullptr, count * sizeof(T), flags)));
  }

  bool InitializeLossless();
  bool InitializeLossy();
  int32_t DecodeLossless(const KRW_IMAGE_VIEW& image, KAVRODecodeContext* context, uint32_t flags);
  int32_t DecodeLossy(const KRW_IMAGE_VIEW& image, KAVRODecodeContext* context, uint32_t flags);

  // Lossless helpers.
  // Gamma frames are read from the context's source in deliveries of this
  // many bytes (a multiple of 4).
  static constexpr uint32_t kLosslessChunkBytes = 0x10000;
  void RestoreBlock(uint8_t operation, int32_t blockColumn);

  // Lossy helpers.
  bool ReadMotionData(KAVRODecodeContext* context);
  void BuildPredictions(int32_t stripRow, const KRW_IMAGE_VIEW& earlier, const KRW_IMAGE_VIEW& later);
  // Returns a bit per block (block b at bit b) that has a non-zero
  // coefficient after the first; with dct clear (the lapped transform,
  // which has no use for them) the bits may all be 0.
  uint32_t DequantiseMacroblock(const uint8_t* coefficients, int32_t macroblock, bool dct);
  // The steps of a macroblock's parameters, made by ChangeSteps when they
  // differ from the last macroblock's (pair: luma byte, chroma byte << 8).
  void UpdateSteps(int32_t macroblock);
  void ChangeSteps(int32_t pair);
  // The transforms, loops, symbol places and where each block's bytes go:
  // fixed for a frame, so found once and not for every macroblock.
  void PrepareMacroblockTransforms(bool lot, bool difference);
  void TransformMacroblock(int32_t macroblockColumn, bool lot, uint32_t detailedBlocks, int32_t stripColumn,
                           bool difference, bool interpolateChroma);
  void StoreMacroblock(int32_t stripColumn, bool difference, bool interpolateChroma);
  // DequantiseMacroblock and TransformMacroblock of the lapped transform in
  // one, the blocks dequantised in the pair transform's own layout and
  // 4:1:1 chroma enlarged by the transform of U and V: where
  // m_lappedSymbols is set and m_largeSteps clear.
  void TransformLappedSymbols(const uint8_t* coefficients, int32_t macroblockColumn, int32_t stripColumn,
                              bool interpolateChroma);
  // The plane of a block in coded order (0 Y, 1 U, 2 V, 3 alpha) and its
  // quarter of the macroblock (-1 for a 4:1:1 chroma block, which covers
  // all of it).
  uint32_t BlockPlane(uint32_t block) const;
  int32_t BlockQuarter(uint32_t block) const;

  // An image of this decoder's size? (references, second output)
  bool FitsImage(const KRW_IMAGE_VIEW& image, int32_t width, int32_t height) const;
  // The view turned to the header's row order when reversed is set.
  static KRW_IMAGE_VIEW Oriented(const KRW_IMAGE_VIEW& image, bool reversed);

  PXF_IMAGE_INFO m_header{};
  bool m_ready = false;
  uint32_t m_blockSide = 0;
  uint32_t m_blockArea = 0;
  uint32_t m_samplesPerBlock = 0;
  uint32_t m_channels = 0;
  int32_t m_blockColumns = 0;
  int32_t m_blockRows = 0;
  int32_t m_modelMode = 0;
  uint32_t m_blocksPerMacroblock = 0;

  // Lossless.
  HeapArray<uint8_t> m_operations;   // one per block (up-front codes)
  HeapArray<uint8_t> m_leftEdge;     // channels x side
  HeapArray<uint8_t> m_upperEdge;    // channels x side per block column
  HeapArray<uint8_t> m_blockSamples;
  HeapArray<uint8_t> m_codedSamples;
  HeapArray<uint32_t> m_scanOrders;  // four tables of samples-per-block entries
  HeapArray<uint8_t> m_frameBytes;   // a delivery of a gamma frame's bytes

  // Lossy.
  bool m_sampling411 = false;
  int32_t m_areaColumns = 0;  // 16 x 16 areas of the destination
  int32_t m_areaRows = 0;
  uint8_t m_quantisation[128] = {};
  // The steps of both tables under the parameter pair m_stepParameters
  // (luma byte, chroma byte << 8; -1 until a frame's table is read).
  uint16_t m_steps[128] = {};  // 64 of the luma table, then 64 of the chroma one
  bool m_largeSteps = false;   // a step above 2048, where dequantising saturates
  bool m_largeTableSteps[2] = {};  // the same for each table
  // m_steps laid out as TransformLappedSymbols reads them, made with them
  // where m_lappedSymbols is set.
  uint16_t m_pairSteps[256] = {};
  int32_t m_stepParameters = -1;
  HeapArray<uint8_t> m_parameters;   // two per macroblock
  HeapArray<uint8_t> m_modes;        // one per area
  HeapArray<uint8_t> m_motion;       // four per area
  HeapArray<KAVRO_AREA_PREDICTION> m_predictions;  // one strip's areas
  HeapArray<uint8_t> m_coefficients;  // one macroblock row
  HeapArray<int16_t> m_blocks;        // a macroblock's blocks of 64
  HeapArray<float> m_lotUpper;        // a macroblock row of upper states
  HeapArray<float> m_lotLeft;         // one macroblock of left states
  HeapArray<uint8_t> m_strip;         // four planes of 16 lines
  HeapArray<uint8_t> m_converted;     // the strip converted to pixels
  HeapArray<uint8_t> m_prediction;    // two area predictions
  size_t m_stripLineBytes = 0;
  // From PrepareMacroblockTransforms: for each block in coded order its
  // offset in the strip from the macroblock's column (-1 for a 4:1:1
  // chroma block, which goes through a block of its own) and whether its
  // samples are signed.
  const codec::TransformTables* m_transformTables = nullptr;
  const codec::LossyLoops* m_lossyLoops = nullptr;
  const codec::SymbolPlace* m_symbolPlaces = nullptr;
  bool m_wideTransforms = false;
  bool m_wideDequantise = false;  // AVX-512 permutes
  bool m_lappedSymbols = false;   // the lapped transform from the symbols (AVX-512 permutes)
  ptrdiff_t m_blockOffsets[16] = {};
  bool m_signedBlocks[16] = {};

  HeapArray<KAVROHuffmanTree> m_tree;
  HeapArray<KAVROFrequencyModel> m_model;

  KRW_IMAGE_VIEW m_earlier{};
  KRW_IMAGE_VIEW m_later{};
  bool m_hasEarlier = false;
  bool m_hasLater = false;
  KRW_IMAGE_VIEW m_secondOutput{};
  bool m_hasSecondOutput = false;
};
