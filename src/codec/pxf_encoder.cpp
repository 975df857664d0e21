// The image encoder: parameters and presets, set-up, and the lossless path.
// The lossy path is in pxf_encoder_lossy.cpp, the motion analysis in
// motion_analysis.cpp.
#include "codec/pxf_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/encode_context.h"

namespace {

// Widths and heights beyond this are refused, so that every buffer size
// below fits in 32 bits with room to spare.
constexpr int32_t kLargestSide = 32768;

// Writes just the clipped width and height; the rest of the block keeps what it held, so the
// caller clears it first. The stride is signed, because a bottom-up image is walked with a
// negative one. Without the cast, the unsigned y would turn that negative product into a huge
// positive offset.
void SampleBytes(uint8_t* block, const uint8_t* pixels, int32_t stride, uint32_t width, uint32_t height,
                 uint32_t side) {
  for (uint32_t y = 0; y < height; ++y) std::memcpy(block + y * side, pixels + static_cast<ptrdiff_t>(y) * stride, width);
}

// Splits a little-endian 16-bit pixel into three 5-bit planes, lowest bits first, and drops bit
// 15. The values stay in 0..31 and are not stretched to eight bits: the word 0x7C1F gives 31, 0,
// 31.
void Sample16(uint8_t* block, const uint8_t* pixels, int32_t stride, uint32_t width, uint32_t height,
              uint32_t side) {
  const uint32_t area = side * side;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t word = row[2 * x] | row[2 * x + 1] << 8;
      uint32_t at = y * side + x;
      block[at] = word & 0x1F;
      block[area + at] = (word >> 5) & 0x1F;
      block[2 * area + at] = (word >> 10) & 0x1F;
    }
  }
}

// Steps kBytes per pixel but stores kPlanes of them, so <4, 3> passes over the fourth byte of each
// pixel.
template <uint32_t kBytes, uint32_t kPlanes>
void SamplePlanes(uint8_t* block, const uint8_t* pixels, int32_t stride, uint32_t width, uint32_t height,
                  uint32_t side) {
  const uint32_t area = side * side;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t k = 0; k < kPlanes; ++k) block[k * area + y * side + x] = row[kBytes * x + k];
  }
}

// One row of kPresets. The rows are filled by position, so reordering the fields here silently
// changes what the numbers below mean.
struct Preset {
  int32_t smoothing;
  uint32_t transformation;
  // Levels in the order low, middle, high. SetPreset spreads them over the record, where luminance
  // and chroma alternate instead.
  float luma[3], chroma[3];
  float difference, bidirectional;
  // Rate control runs when lower is less than upper, so a pair of zeros switches it off.
  int32_t upper, lower;
  int32_t luma_class, chroma_class;
  int32_t luma_count, chroma_count;
  int32_t limit;
  uint32_t sampling;
};

// Row 0 alone keeps full colour resolution. Rows 3 to 6 turn rate control on with falling bounds,
// and rows 5 and 6 switch to the lapped transform; those two differ in their size bounds and scale
// classes.
constexpr Preset kPresets[7] = {
    {0, 1, {0.5f, 0.3f, 0.2f}, {0.35f, 0.25f, 0.2f}, 1.5f, 1.0f, 0, 0, 0, 0, 64, 64, 288, KAVRO_SAMPLING_444},
    {0, 1, {0.25f, 0.06f, 0.03f}, {0.2f, 0.05f, 0.025f}, 1.5f, 1.0f, 0, 0, 0, 0, 64, 64, 288, KAVRO_SAMPLING_411},
    {2, 1, {0.2f, 0.05f, 0.025f}, {0.18f, 0.04f, 0.02f}, 1.2f, 0.85f, 0, 0, 1, 1, 63, 63, 288, KAVRO_SAMPLING_411},
    {3, 1, {0.15f, 0.04f, 0.02f}, {0.1f, 0.025f, 0.01f}, 1.2f, 0.85f, 8000, 6000, 1, 1, 43, 43, 320,
     KAVRO_SAMPLING_411},
    {3, 1, {0.15f, 0.03f, 0.02f}, {0.1f, 0.02f, 0.01f}, 1.0f, 0.7f, 6000, 4000, 1, 1, 36, 36, 384,
     KAVRO_SAMPLING_411},
    {3, 5, {0.12f, 0.02f, 0.01f}, {0.09f, 0.02f, 0.01f}, 0.9f, 0.6f, 4000, 3000, 1, 1, 28, 28, 384,
     KAVRO_SAMPLING_411},
    {3, 5, {0.12f, 0.02f, 0.01f}, {0.09f, 0.02f, 0.01f}, 0.9f, 0.6f, 3000, 2000, 2, 2, 28, 28, 384,
     KAVRO_SAMPLING_411},
};

// Colour transform t of the differenced planes: the base plane (bits 2-3: 1
// blue, 2 green, 3 red) is taken from the first (bit 0) and the second (bit
// 1) of the other two planes.
void ApplyColourTransform(uint8_t* block, uint32_t area, uint32_t t) {
  // For example t = 7 has base 1 and both low bits, so plane 0 is subtracted from planes 1 and 2.
  // t = 9 has base 2 and bit 0, so plane 1 is subtracted from plane 0 alone.
  const uint32_t base = t >> 2;
  // Leaving here for base 0 also keeps base - 1 below from wrapping.
  if (base == 0 || (t & 3) == 0) return;
  const uint8_t* from = block + (base - 1) * area;
  uint32_t others[2];
  uint32_t n = 0;
  // Looks at the first three planes only, so an alpha plane is never changed.
  for (uint32_t k = 0; k < 3; ++k)
    if (k != base - 1) others[n++] = k;
  for (uint32_t bit = 0; bit < 2; ++bit) {
    if ((t & (1u << bit)) == 0) continue;
    uint8_t* plane = block + others[bit] * area;
    // The subtraction wraps modulo 256, so adding the base plane back restores the samples
    // exactly. The base plane is never a target, so it is still intact for the second one.
    for (uint32_t i = 0; i < area; ++i) plane[i] = static_cast<uint8_t>(plane[i] - from[i]);
  }
}

// The gamma code length serves as the measure for comparing candidates even when the stream itself
// is Huffman or arithmetic coded, so a winner there is an estimate and not a measured minimum.
uint64_t Estimate(const uint8_t* bytes, uint32_t count) { return kavroEstimateGammaCodeBits(bytes, count); }

}  // namespace

// ---------------------------------------------------------------------------
// Parameters

KAVROEncoder::Parameters::Parameters()
    : nSmoothing(0),
      rLumaLow(0.5f),
      rChromaLow(0.3f),
      rLumaMiddle(0.25f),
      rChromaMiddle(0.2f),
      rLumaHigh(0.25f),
      rChromaHigh(0.2f),
      nLumaScaleClass(0),
      nChromaScaleClass(0),
      nLumaCoefficients(64),
      nChromaCoefficients(64),
      nDifferenceLimit(288),
      rDifferenceFactor(1.0f),
      rBidirectionalFactor(0.9f),
      nUpperSize(0),
      nLowerSize(0) {}

// A field added to the record, or padding between fields, stops the build here.
static_assert(sizeof(KAVROEncoder::Parameters) == 64, "the parameter record is sixteen words");

int32_t KAVROEncoder::Parameters::SetPreset(int32_t n, PXF_IMAGE_INFO* header) {
  // Tested before the first write, so a bad row number leaves both the record and the header as
  // they were.
  if (n < 0 || n >= 7) return 1;
  const Preset& row = kPresets[n];
  nSmoothing = row.smoothing;
  rLumaLow = row.luma[0];
  rLumaMiddle = row.luma[1];
  rLumaHigh = row.luma[2];
  rChromaLow = row.chroma[0];
  rChromaMiddle = row.chroma[1];
  rChromaHigh = row.chroma[2];
  rDifferenceFactor = row.difference;
  rBidirectionalFactor = row.bidirectional;
  nUpperSize = row.upper;
  nLowerSize = row.lower;
  nLumaScaleClass = row.luma_class;
  nChromaScaleClass = row.chroma_class;
  nLumaCoefficients = row.luma_count;
  nChromaCoefficients = row.chroma_count;
  nDifferenceLimit = row.limit;
  // A null header changes the record alone. Size, depth and format are left to the caller; the
  // gamma code and degree 3 set here are the values Setup insists on for lossy images.
  if (header != nullptr) {
    header->nVersion = 0x00020300;
    header->nTransformation = row.transformation;
    header->nCodeType = KAVRO_CODE_GAMMA;
    header->nSampling = row.sampling;
    header->nBlockingDegree = 3;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Set-up

KAVROEncoder::KAVROEncoder() = default;

// The qualified call names this class's version, which is also what virtual dispatch would reach
// inside a destructor. A derived class that overrides Delete must therefore release its own
// resources in its own destructor.
KAVROEncoder::~KAVROEncoder() { KAVROEncoder::Delete(); }

// Releases the buffers of both paths, whichever was set up. It may run repeatedly, because the
// pointers end up null and freeing or deleting null does nothing. Buffers from calloc go to free,
// objects from new to delete.
void KAVROEncoder::Delete() {
  std::free(m_block);
  std::free(m_work);
  std::free(m_best);
  std::free(m_arranged);
  std::free(m_upper);
  std::free(m_left);
  for (auto*& table : m_arrangements) {
    std::free(table);
    table = nullptr;
  }
  delete m_operation_tree;
  delete m_operation_model;
  std::free(m_coefficients);
  std::free(m_coded);
  std::free(m_mb_header);
  delete m_table_tree;
  std::free(m_block_types);
  std::free(m_vectors);
  m_block = m_work = m_best = m_arranged = m_upper = m_left = nullptr;
  m_operation_tree = nullptr;
  m_operation_model = nullptr;
  m_coefficients = nullptr;
  m_coded = nullptr;
  m_mb_header = nullptr;
  m_table_tree = nullptr;
  m_block_types = nullptr;
  m_vectors = nullptr;
  // A zero motion count keeps the lossy path from reading the block types that were just freed.
  m_motion_count = m_intra_count = m_reference_count = 0;
  m_channels = 0;
  m_initialized = false;
}

int32_t KAVROEncoder::Initialize(const PXF_IMAGE_INFO* header) {
  // Comes before the null test, so even a refused call drops the old state. The call is virtual,
  // so an override in a derived class runs too.
  Delete();
  if (header == nullptr) return 1;
  if (Setup(header) == 0) return 0;
  // Setup can fail after it has set the channel count, so the object is put back to its empty
  // state.
  Delete();
  return 1;
}

int32_t KAVROEncoder::Setup(const PXF_IMAGE_INFO* header) {
  m_header = *header;
  const int32_t width = header->nWidth;
  // A negative height is legal and marks the other row order. The magnitude is first taken in 64
  // bits because that of -2147483648 does not fit in 32; heights out of range become kLargestSide
  // + 1, which the next test refuses.
  const int32_t height = std::abs(static_cast<int64_t>(header->nHeight)) > kLargestSide
                             ? kLargestSide + 1
                             : std::abs(header->nHeight);
  if (width < 1 || width > kLargestSide || height < 1 || height > kLargestSide) return 1;

  const uint32_t kind = header->nFormat & KRW_IMAGE_KIND_MASK;
  // RGB at 8 bits or fewer counts as one channel, which EncodeLossless treats as palette indices.
  if (kind == KRW_IMAGE_RGB)
    m_channels = header->nBitsPerPixel > 8 ? ((header->nFormat & KRW_IMAGE_ALPHA) ? 4 : 3) : 1;
  else if (kind == KRW_IMAGE_GREY)
    m_channels = 1;
  else
    return 1;

  if (header->nTransformation == KAVRO_TRANSFORM_LOSSLESS) {
    const int32_t code = header->nCodeType;
    if (code != KAVRO_CODE_GAMMA && code != KAVRO_CODE_HUFFMAN && code != KAVRO_CODE_ARITHMETIC) return 1;
    // The adaptive operation codes need the model that only the second
    // version allocates; the first version carries gamma code alone.
    if (header->nVersion == PXF_VERSION_1) {
      if (code != KAVRO_CODE_GAMMA) return 1;
    } else if (header->nVersion != PXF_VERSION_ADAPTIVE) {
      return 1;
    }
    const uint32_t degree = header->nBlockingDegree;
    // Degrees 1 to 6 give sides of 2 to 64. The upper end matters elsewhere: ChooseOperation saves
    // one block row in a 64-byte array.
    if (degree < 1 || degree > 6) return 1;
    m_side = 1u << degree;
    m_area = m_side * m_side;
    // Rounds up so that a partial block at the edge is counted: width 100 with side 8 gives (100 +
    // 7) / 8 = 13 columns.
    m_block_columns = (static_cast<uint32_t>(width) + m_side - 1) / m_side;
    m_block_rows = (static_cast<uint32_t>(height) + m_side - 1) / m_side;
    const uint32_t samples = m_channels * m_area;
    m_block = static_cast<uint8_t*>(std::calloc(samples, 1));
    m_work = static_cast<uint8_t*>(std::calloc(samples, 1));
    m_best = static_cast<uint8_t*>(std::calloc(samples, 1));
    m_arranged = static_cast<uint8_t*>(std::calloc(samples, 1));
    // The upper neighbour's last row is needed one block row later, so it is kept for each block
    // column. The left neighbour is needed at once, so one block's worth is enough there.
    m_upper = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(m_block_columns) * m_channels * m_side, 1));
    m_left = static_cast<uint8_t*>(std::calloc(m_channels * m_side, 1));
    for (auto*& table : m_arrangements) table = static_cast<uint32_t*>(std::calloc(samples, sizeof(uint32_t)));
    if (!m_block || !m_work || !m_best || !m_arranged || !m_upper || !m_left || !m_arrangements[0] ||
        !m_arrangements[1] || !m_arrangements[2] || !m_arrangements[3]) {
      Delete();
      return 1;
    }
    // Coded sample k is taken from planar position table[k].
    for (uint32_t k = 0; k < samples; ++k) {
      const uint32_t c = m_channels;
      m_arrangements[0][k] = k;
      uint32_t j = k % m_area;
      // Each plane is read column by column. With side 8, k = 1 maps to position 8, the first
      // sample of the second row.
      m_arrangements[1][k] = (k / m_area) * m_area + (j % m_side) * m_side + j / m_side;
      // The channels are interleaved sample by sample. With 3 channels and an area of 64, k = 4
      // maps to 1 * 64 + 1 = 65, the second sample of plane 1.
      m_arrangements[2][k] = (k % c) * m_area + k / c;
      j = k / c;
      // Interleaved and column by column together: the same k = 4 now maps to 64 + 8 = 72.
      m_arrangements[3][k] = (k % c) * m_area + (j % m_side) * m_side + j / m_side;
    }
    if (header->nVersion == PXF_VERSION_ADAPTIVE) {
      if (code == KAVRO_CODE_HUFFMAN) m_operation_tree = new KAVROHuffmanTree;
      if (code == KAVRO_CODE_ARITHMETIC) m_operation_model = new KAVROFrequencyModel;
    }
    m_initialized = true;
    return 0;
  }

  if (header->nTransformation == KAVRO_TRANSFORM_DCT || header->nTransformation == KAVRO_TRANSFORM_LOT) {
    if (header->nCodeType != KAVRO_CODE_GAMMA || header->nBlockingDegree != 3) return 1;
    // These counts must agree with ListBlocks in the lossy path, which indexes the buffers sized
    // from them. Subsampled colour needs 4 luminance blocks, one for each colour difference and 4
    // for alpha, hence 4, 6 or 10.
    if (header->nSampling == KAVRO_SAMPLING_444)
      m_blocks_per_mb = 4 * m_channels;
    else if (header->nSampling == KAVRO_SAMPLING_411)
      m_blocks_per_mb = m_channels == 1 ? 4 : (m_channels == 3 ? 6 : 10);
    else
      return 1;
    if (header->nBitsPerPixel != 8 && header->nBitsPerPixel != 24 && header->nBitsPerPixel != 32) return 1;
    m_side = 16;
    m_area = 256;
    const uint32_t columns = (static_cast<uint32_t>(width) + 15) / 16;
    const uint32_t rows = (static_cast<uint32_t>(height) + 15) / 16;
    // The lapped grid has one more column and row than the plain one.
    m_alloc_mb_count = (columns + 1) * (rows + 1);
    const size_t planar = static_cast<size_t>(m_channels) * 256;
    m_block = static_cast<uint8_t*>(std::calloc(planar, 1));
    // The cast makes the whole product size_t arithmetic. At the largest size with 16 blocks per
    // macroblock, 2049 * 2049 * 16 * 64 is 4299162624, already past 32 bits.
    m_coefficients = static_cast<float*>(std::calloc(static_cast<size_t>(m_alloc_mb_count) * m_blocks_per_mb * 64, sizeof(float)));
    m_coded = static_cast<int8_t*>(std::calloc(static_cast<size_t>(m_alloc_mb_count) * m_blocks_per_mb * 64, 1));
    m_mb_header = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(m_alloc_mb_count) * 2, 1));
    // Types and vectors are sized for the plain grid, without the extra column and row, because
    // the lossy path uses them for difference frames only and those are never lapped.
    m_block_types = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(columns) * rows, 1));
    m_vectors = static_cast<int8_t*>(std::calloc(static_cast<size_t>(columns) * rows * 4, 1));
    m_table_tree = new KAVROHuffmanTree;
    if (!m_block || !m_coefficients || !m_coded || !m_mb_header || !m_block_types || !m_vectors) {
      Delete();
      return 1;
    }
    // The usual zigzag walk over the anti-diagonals, alternating direction.
    uint32_t j = 0;
    for (uint32_t s = 0; s < 15; ++s)
      for (uint32_t i = 0; i <= s; ++i) {
        // s is row plus column. Even diagonals run upwards and odd ones downwards: s = 1 gives
        // positions 1, 8 and s = 2 gives 16, 9, 2.
        uint32_t row = (s & 1) ? i : s - i;
        uint32_t column = s - row;
        // From s = 8 on, the diagonals stick out of the 8 x 8 square. Skipping without advancing j
        // keeps the indices dense from 0 to 63.
        if (row > 7 || column > 7) continue;
        m_zigzag[j] = static_cast<uint8_t>(row * 8 + column);
        m_inverse_zigzag[row * 8 + column] = static_cast<uint8_t>(j);
        ++j;
      }
    m_initialized = true;
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Sampling

KAVROEncoder::SamplingFunction KAVROEncoder::GetSamplingFunction(uint32_t format, int32_t bitsPerPixel,
                                                                 uint32_t /*flags*/) {
  switch (bitsPerPixel) {
    case 8: return SampleBytes;
    case 16: return Sample16;
    case 24: return SamplePlanes<3, 3>;
    // The format matters at this depth alone: exactly alpha plus RGB reads four planes, while
    // other values read three.
    case 32: return format == (KRW_IMAGE_ALPHA | KRW_IMAGE_RGB) ? SamplePlanes<4, 4> : SamplePlanes<4, 3>;
    default: return nullptr;
  }
}

KAVROEncoder::SamplingFunction KAVROEncoder::GetLossySamplingFunction(uint32_t format, int32_t bitsPerPixel,
                                                                      uint32_t flags) {
  // Goes through the virtual function, so overriding GetSamplingFunction changes both paths, while
  // overriding this one changes the lossy path alone.
  return GetSamplingFunction(format, bitsPerPixel, flags);
}

// The default lets encoding run on. A non-zero value from an override ends the image and becomes
// the result of EncodeImage.
int32_t KAVROEncoder::OnEncodedBlock(int32_t /*row*/, int32_t /*column*/) { return 0; }

int32_t KAVROEncoder::EncodeImage(const KRW_IMAGE_VIEW* image, KAVROEncodeContext* context, uint32_t flags) {
  if (!m_initialized || image == nullptr || context == nullptr || image->ptrPixels == nullptr) return 1;
  // The image must be what the header describes, or the sampling would
  // read outside it.
  if (image->nWidth != m_header.nWidth || image->nHeight != std::abs(m_header.nHeight) ||
      image->nBitsPerPixel != static_cast<int32_t>(m_header.nBitsPerPixel))
    return 1;
  const uint8_t* pixels = image->ptrPixels;
  int32_t stride = image->nLineBytes;
  // Starts at the last row in memory and walks backwards. With 100 rows of 300 bytes the first row
  // read is at offset 29700 and the next at 29400.
  if (m_header.nHeight < 0) {
    pixels += static_cast<ptrdiff_t>(image->nHeight - 1) * stride;
    stride = -stride;
  }
  if (IsLossless()) return EncodeLossless(pixels, stride, image, context, flags);
  return EncodeLossy(pixels, stride, image, context, flags);
}

// ---------------------------------------------------------------------------
// Lossless path

uint8_t KAVROEncoder::ChooseOperation(uint32_t column, uint32_t flags) {
  const uint32_t c = m_channels;
  const uint32_t s = m_side;
  const uint32_t area = m_area;
  const uint32_t samples = c * area;
  const bool gamma = m_header.nCodeType == KAVRO_CODE_GAMMA;
  uint8_t* upper = m_upper + static_cast<size_t>(column) * c * s;

  // Vertical difference, in place from the bottom row up; the upper buffer
  // then holds the block's last row.
  for (uint32_t k = 0; k < c; ++k) {
    uint8_t* plane = m_block + k * area;
    uint8_t* above = upper + k * s;
    uint8_t saved[64];
    // The original last row must be saved before the loop below overwrites it, since the block
    // underneath is differenced against original samples.
    std::memcpy(saved, plane + (s - 1) * s, s);
    // Working upwards from the bottom keeps row r - 1 original while row r is formed from it, so
    // no second buffer is needed. Differences wrap modulo 256: 3 - 5 is stored as 254.
    for (uint32_t r = s - 1; r > 0; --r)
      for (uint32_t x = 0; x < s; ++x) plane[r * s + x] = static_cast<uint8_t>(plane[r * s + x] - plane[(r - 1) * s + x]);
    for (uint32_t x = 0; x < s; ++x) plane[x] = static_cast<uint8_t>(plane[x] - above[x]);
    std::memcpy(above, saved, s);
  }
  // Horizontal difference of the vertical one into m_work; the left buffer
  // keeps each line's last vertically differenced sample.
  for (uint32_t line = 0; line < c * s; ++line) {
    const uint8_t* from = m_block + line * s;
    uint8_t* to = m_work + line * s;
    to[0] = static_cast<uint8_t>(from[0] - m_left[line]);
    for (uint32_t x = 1; x < s; ++x) to[x] = static_cast<uint8_t>(from[x] - from[x - 1]);
    // Stored whichever mode wins below, because the next block may still take both differences.
    m_left[line] = from[s - 1];
  }
  // Bit 1 of the mode is the vertical difference and bit 0 the horizontal one, so 3 means both and
  // 2 vertical only.
  uint32_t mode = 3;
  // The mode is open only where the stream can carry it. Gamma code sends just the low four
  // operation bits, and below 3 channels no operation is sent, so both cases keep both
  // differences.
  if ((flags & 0x30) < 0x20 && !gamma && c >= 3) {
    // A tie goes to the vertical difference alone.
    if (Estimate(m_work, samples) >= Estimate(m_block, samples)) mode = 2;
  }
  if (mode == 3) std::memcpy(m_best, m_work, samples);
  else std::memcpy(m_best, m_block, samples);
  // No colour transform is tried with fewer than three planes. The caller still codes from
  // m_arranged, so it has to be filled before returning.
  if (c < 3) {
    std::memcpy(m_arranged, m_best, samples);
    return 0xC0;
  }
  // With both flags set the trials are skipped altogether; mode is necessarily 3 here, so the
  // result is 0xC0.
  if ((flags & 0x30) == 0x30) {
    std::memcpy(m_arranged, m_best, samples);
    return static_cast<uint8_t>(mode << 6);
  }

  // Colour transforms: the differenced planes stay in m_block as the source.
  std::memcpy(m_block, m_best, samples);
  // These are all the values with a base plane and at least one target. The quick list keeps the
  // three that subtract the base from both other planes.
  static constexpr uint8_t kAll[] = {5, 6, 7, 9, 10, 11, 13, 14, 15};
  static constexpr uint8_t kQuick[] = {7, 11, 15};
  const bool quick = (flags & 0x30) != 0;
  const uint8_t* candidates = quick ? kQuick : kAll;
  const uint32_t candidate_count = quick ? 3 : 9;
  uint32_t transform = 0;
  // The untransformed block is the starting bid. Candidates must be strictly shorter to replace
  // it, so on a tie the earlier choice stays.
  uint64_t best = Estimate(m_best, samples);
  for (uint32_t i = 0; i < candidate_count; ++i) {
    // Each candidate needs a fresh copy, as the transform works in place.
    std::memcpy(m_work, m_block, samples);
    ApplyColourTransform(m_work, area, candidates[i]);
    uint64_t length = Estimate(m_work, samples);
    if (length < best) {
      best = length;
      transform = candidates[i];
      std::memcpy(m_best, m_work, samples);
    }
  }

  // Arrangements of the chosen samples.
  auto arrange = [&](uint32_t order, uint8_t* out) {
    const uint32_t* table = m_arrangements[order];
    for (uint32_t k = 0; k < samples; ++k) out[k] = m_best[table[k]];
  };
  uint32_t arrangement = 0;
  if ((flags & 0x20) == 0 && !gamma) {
    // The quick search makes two estimates instead of three. It first settles interleaving (order
    // 2), then tries column order on top of that result. If the current best is 1000 bits and
    // order 2 takes 900, order 3 must beat 900; at 950 it loses and the arrangement is 2.
    if (flags & 0x10) {
      arrange(2, m_work);
      uint64_t two = Estimate(m_work, samples);
      const bool two_won = two < best;
      const uint64_t bar = two_won ? two : best;
      arrange(two_won ? 3 : 1, m_work);
      const bool second_won = Estimate(m_work, samples) < bar;
      arrangement = 2 * (two_won ? 1 : 0) + (second_won ? 1 : 0);
    } else {
      for (uint32_t order = 1; order < 4; ++order) {
        arrange(order, m_work);
        uint64_t length = Estimate(m_work, samples);
        if (length < best) {
          best = length;
          arrangement = order;
        }
      }
    }
  }
  // Gathered anew because m_work holds the last order tried, which need not be the winner.
  arrange(arrangement, m_arranged);
  // Transform 7, arrangement 2 and mode 3 give 0x07 | 0x20 | 0xC0 = 0xE7. With gamma code the
  // upper four bits are constantly 0xC0, so nothing is lost when the caller writes only the lower
  // four.
  return static_cast<uint8_t>(transform | arrangement << 4 | mode << 6);
}

int32_t KAVROEncoder::EncodeLossless(const uint8_t* pixels, int32_t stride, const KRW_IMAGE_VIEW* image,
                                     KAVROEncodeContext* context, uint32_t flags) {
  SamplingFunction sample = GetSamplingFunction(m_header.nFormat, image->nBitsPerPixel, flags);
  // An unsupported depth is refused before the first bit is written.
  if (sample == nullptr) return 1;
  const int32_t code = m_header.nCodeType;
  int32_t failed = 0;
  if (code == KAVRO_CODE_ARITHMETIC) {
    failed |= context->OutNBits(0x10000008, 32);
    // The model, like the Huffman tree below, is reset for each image, so no statistics carry over
    // from the previous one.
    kavroInitFrequencyModel(m_operation_model);
    failed |= context->PrepareToEncodeArithmeticCode();
  } else if (code == KAVRO_CODE_HUFFMAN) {
    failed |= context->OutNBits(0x08000008, 32);
    kavroInitializeHuffmanTree(m_operation_tree);
    failed |= context->PrepareToEncodeHuffmanCode(1);
  } else {
    failed |= context->OutNBits(0x01000000, 32);
    context->PrepareToEncodeGammaCode();
  }
  failed |= context->OutNBits(0, 1);
  if (failed) return 1;

  const uint32_t c = m_channels;
  const uint32_t samples = c * m_area;
  // Palette indices have no numeric closeness to exploit, so they are coded straight from m_block.
  // A grey image also has one channel but is still differenced.
  const bool palette = c == 1 && (m_header.nFormat & KRW_IMAGE_KIND_MASK) == KRW_IMAGE_RGB;
  const uint32_t width = static_cast<uint32_t>(image->nWidth);
  const uint32_t height = static_cast<uint32_t>(image->nHeight);
  const uint32_t bytes_per_pixel = static_cast<uint32_t>(image->nBitsPerPixel) / 8;
  // Zeros stand in for the missing neighbours: the upper rows are cleared once per image, the left
  // columns at the start of each block row.
  std::memset(m_upper, 0, static_cast<size_t>(m_block_columns) * c * m_side);
  for (uint32_t row = 0; row < m_block_rows; ++row) {
    std::memset(m_left, 0, c * m_side);
    for (uint32_t column = 0; column < m_block_columns; ++column) {
      const uint32_t x = column * m_side;
      const uint32_t y = row * m_side;
      // Edge blocks are filled only in part by the sampler, so samples beyond the picture are
      // coded as zero. At width 100 and side 8 the last column starts at x = 96 and receives 4
      // samples per row.
      std::memset(m_block, 0, samples);
      sample(m_block, pixels + static_cast<ptrdiff_t>(y) * stride + x * bytes_per_pixel, stride,
             std::min(m_side, width - x), std::min(m_side, height - y), m_side);
      const uint8_t* coded = m_block;
      if (!palette) {
        uint8_t operation = ChooseOperation(column, flags);
        coded = m_arranged;
        // The operation goes out ahead of the block's samples.
        if (c >= 3) {
          if (code == KAVRO_CODE_ARITHMETIC) failed = context->EncodeArithmeticSymbol(m_operation_model, operation);
          else if (code == KAVRO_CODE_HUFFMAN) failed = context->EncodeHuffmanSymbol(m_operation_tree, operation);
          else failed = context->OutNBits(static_cast<uint32_t>(operation) << 28, 4);
          if (failed) return 1;
        }
      }
      // A full block is coded even at the edges, padding included, so a different count means
      // failure.
      if (context->EncodeSymbols(coded, samples) != samples) return 1;
      // An abort returns straight away, without calling Finish on the context.
      if (int32_t abort = OnEncodedBlock(static_cast<int32_t>(row), static_cast<int32_t>(column))) return abort;
    }
  }
  return context->Finish() != 0 ? 1 : 0;
}
