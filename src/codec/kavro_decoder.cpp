// KAVRODecoder: initialisation, the frame entry point and the settings both
// coding paths share.
#include "codec/kavro_decoder.h"

#include <cstdlib>
#include <cstring>

#include "base/arithmetic_model.h"
#include "base/heap.h"
#include "base/huffman_tree.h"

KAVRODecoder::KAVRODecoder() = default;

// The virtual call resolves to this class's own Delete here, so an override in a derived class
// doesn't run during destruction.
KAVRODecoder::~KAVRODecoder() { Delete(); }

void KAVRODecoder::Delete() {
  // Cleared before the buffers go, so DecodeImage refuses until an Initialize succeeds. The header
  // copy is left as it was.
  m_ready = false;
  m_operations.reset();
  m_leftEdge.reset();
  m_upperEdge.reset();
  m_blockSamples.reset();
  m_codedSamples.reset();
  m_scanOrders.reset();
  m_parameters.reset();
  m_modes.reset();
  m_motion.reset();
  m_predictions.reset();
  m_coefficients.reset();
  m_blocks.reset();
  m_lotUpper.reset();
  m_lotLeft.reset();
  m_strip.reset();
  m_converted.reset();
  m_prediction.reset();
  m_tree.reset();
  m_model.reset();
  m_blockSide = m_blockArea = m_samplesPerBlock = m_channels = m_blocksPerMacroblock = 0;
  m_blockColumns = m_blockRows = m_areaColumns = m_areaRows = 0;
  m_stripLineBytes = 0;
  m_modelMode = 0;
  m_sampling411 = false;
}

int32_t KAVRODecoder::Initialize(const PXF_IMAGE_INFO* header) {
  // Runs even for a null or refused header, so a failed call never leaves the previous set-up
  // usable.
  Delete();
  if (header == nullptr) return 1;
  m_header = *header;
  // The height's sign is the row order; INT32_MIN has no magnitude.
  const int64_t height = std::llabs(static_cast<int64_t>(m_header.nHeight));
  if (m_header.nWidth < 1 || m_header.nWidth > KAVRO_MAX_IMAGE_SIDE || height < 1 || height > KAVRO_MAX_IMAGE_SIDE)
    return 1;
  const int32_t codeType = m_header.nCodeType;
  // Checked before either path is set up, so both can rely on one of these three code types.
  if (codeType != KAVRO_CODE_GAMMA && codeType != KAVRO_CODE_HUFFMAN && codeType != KAVRO_CODE_ARITHMETIC) return 1;
  m_channels = kavroGetImageChannels(m_header.nFormat, m_header.nBitsPerPixel);
  if (m_channels == 0) return 1;
  bool ready;
  switch (m_header.nTransformation) {
    case KAVRO_TRANSFORM_LOSSLESS:
      ready = InitializeLossless();
      break;
    case KAVRO_TRANSFORM_DCT:
    case KAVRO_TRANSFORM_LOT:
      ready = InitializeLossy();
      break;
    default:
      ready = false;
      break;
  }
  // A path may fail after some of its allocations; Delete releases those and zeroes the counts.
  if (!ready) {
    Delete();
    return 1;
  }
  m_ready = true;
  return 0;
}

int32_t KAVRODecoder::OnDecodingProgress(int32_t, int32_t, const KAVRO_DECODE_POSITION&) { return 0; }

// Copies the views but not their pixels, which must stay valid through the decode. A null argument
// only clears its flag; the old view stays but isn't used.
void KAVRODecoder::SetReferences(const KRW_IMAGE_VIEW* earlier, const KRW_IMAGE_VIEW* later) {
  m_hasEarlier = earlier != nullptr;
  m_hasLater = later != nullptr;
  if (m_hasEarlier) m_earlier = *earlier;
  if (m_hasLater) m_later = *later;
}

void KAVRODecoder::SetSecondOutput(const KRW_IMAGE_VIEW* image) {
  m_hasSecondOutput = image != nullptr;
  if (m_hasSecondOutput) m_secondOutput = *image;
}

// Turning a view twice restores it: with 480 rows of 1920 bytes the pointer moves 479 * 1920 =
// 919680 bytes forward, then the same distance back along the negated stride. A view without rows
// is left alone, as its last row would lie before the buffer.
KRW_IMAGE_VIEW KAVRODecoder::Oriented(const KRW_IMAGE_VIEW& image, bool reversed) {
  KRW_IMAGE_VIEW view = image;
  if (reversed && view.nHeight > 0) {
    view.ptrPixels += static_cast<ptrdiff_t>(view.nHeight - 1) * view.nLineBytes;
    view.nLineBytes = -view.nLineBytes;
    view.nImageBytes = -view.nImageBytes;
  }
  return view;
}

bool KAVRODecoder::FitsImage(const KRW_IMAGE_VIEW& image, int32_t width, int32_t height) const {
  if (image.ptrPixels == nullptr || image.nWidth != width || image.nHeight != height) return false;
  // Rounds a partial byte up: 10 pixels of 1 bit give (10 + 7) / 8 = 2 bytes.
  const int64_t rowBytes = (static_cast<int64_t>(width) * image.nBitsPerPixel + 7) / 8;
  // The magnitude is compared because a turned view has a negative stride.
  return std::llabs(static_cast<int64_t>(image.nLineBytes)) >= rowBytes;
}

int32_t KAVRODecoder::DecodeImage(const KRW_IMAGE_VIEW* image, KAVRODecodeContext* context, uint32_t flags) {
  if (!m_ready || image == nullptr || context == nullptr) return 1;
  // The header's row order lands in the destination's: stored rows go to
  // the view's rows in order, so the view turns when the two disagree.
  const bool reversed = (m_header.nHeight < 0) != ((flags & KAVRO_DECODE_REVERSED) != 0);
  // A height of -480 with the flag clear turns the view; with the flag set the two agree and it
  // stays.
  const KRW_IMAGE_VIEW view = Oriented(*image, reversed);
  // References turn with the destination, so a row index means the same picture line in each of
  // them.
  if (m_hasEarlier) m_earlier = Oriented(m_earlier, reversed);
  if (m_hasLater) m_later = Oriented(m_later, reversed);
  if (m_hasSecondOutput) m_secondOutput = Oriented(m_secondOutput, reversed);
  int32_t result;
  switch (m_header.nTransformation) {
    case KAVRO_TRANSFORM_LOSSLESS:
      result = DecodeLossless(view, context, flags);
      break;
    case KAVRO_TRANSFORM_DCT:
    case KAVRO_TRANSFORM_LOT:
      result = DecodeLossy(view, context, flags);
      break;
    default:
      result = 1;
      break;
  }
  // The references and the second output are set again for every frame; a
  // second output the frame kept goes back to the caller's orientation.
  if (m_hasSecondOutput) m_secondOutput = Oriented(m_secondOutput, reversed);
  // Also reached when the decode failed. A reference kept for another call would otherwise start
  // out turned, and the next turn would undo it.
  if (m_hasEarlier) m_earlier = Oriented(m_earlier, reversed);
  if (m_hasLater) m_later = Oriented(m_later, reversed);
  return result;
}
