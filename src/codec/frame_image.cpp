// Whole-frame loops: the portable row loops, the dispatcher and the frame
// operations built on them.
#include "codec/frame_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/heap.h"
#include "codec/frame_image_loops.h"
#include "codec/variants.h"

namespace codec {
namespace {

// ---- portable row loops ------------------------------------------------------

void CopyRow(uint8_t* dst, const uint8_t* src, size_t bytes) { std::memmove(dst, src, bytes); }

// The sum is formed in int, so it can't overflow a byte, and the halving rounds down: 3 and 4 give
// 3.
void AverageRow(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>((a[i] + b[i]) >> 1);
}

uint8_t SaturateByte(int value) { return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value)); }

// dst holds halved differences stored around 128 and is overwritten with the result. A byte of 138
// over a reference of 100 gives 100 + 2 * 10 = 120; a byte of 0 gives -156, which is clamped to 0.
// A null ref counts as a row of zeros.
void ApplyDifferenceRow(uint8_t* dst, const uint8_t* ref, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) {
    const int reference = ref != nullptr ? ref[i] : 0;
    dst[i] = SaturateByte(reference + 2 * (dst[i] - 128));
  }
}

uint32_t SumAbsoluteDifferenceRow(const uint8_t* a, const uint8_t* b, int32_t pixels, int32_t bytesPerPixel,
                                  bool countFourth) {
  // The fourth byte counts only when the pixel has one and the caller asks for it; the pointers
  // still advance by the full pixel size.
  const int32_t counted = bytesPerPixel == 4 && countFourth ? 4 : 3;
  uint32_t sum = 0;
  for (int32_t x = 0; x < pixels; ++x, a += bytesPerPixel, b += bytesPerPixel) {
    for (int32_t k = 0; k < counted; ++k) sum += static_cast<uint32_t>(std::abs(a[k] - b[k]));
  }
  return sum;
}

// Up turns a half into the next whole number, Down drops it: 3 and 4 give 4 or 3.
uint8_t Average(uint8_t a, uint8_t b, FilterRounding rounding) {
  return static_cast<uint8_t>((a + b + (rounding == FilterRounding::Up ? 1 : 0)) >> 1);
}

// Weights each byte about 1-2-1 with the same channel of the pixels on both sides, four bytes
// away. Neighbours 10 and 20 around 40 give 15, then 27 rounding down or 28 rounding up. The end
// pixels lack a neighbour and are copied. out must not be in, because in[i - 4] is read after
// out[i - 4] is written.
void FilterHorizontalRow(uint8_t* out, const uint8_t* in, int32_t width, FilterRounding rounding) {
  // Without this, width - 1 would turn into a huge size_t for width 0.
  if (width <= 0) return;
  const size_t last = static_cast<size_t>(width - 1) * 4;
  std::memcpy(out, in, 4);
  for (size_t i = 4; i < last; ++i) out[i] = Average(Average(in[i - 4], in[i + 4], rounding), in[i], rounding);
  if (width > 1) std::memcpy(out + last, in + last, 4);
}

// The same weighting down a column, with b1 as the centre row; b0 and b2 are interchangeable.
void FilterVerticalRow(uint8_t* out, const uint8_t* b0, const uint8_t* b1, const uint8_t* b2, size_t bytes,
                       FilterRounding rounding) {
  for (size_t i = 0; i < bytes; ++i) out[i] = Average(Average(b0[i], b2[i], rounding), b1[i], rounding);
}

// The portable loops leave nothing to complete, but the table needs an entry so that callers can
// call it without asking which variant they hold.
void FinishRows() {}

}  // namespace

// Entries are matched by position. CopyRow and ApplyDifferenceRow have the same signature, so
// exchanging them would still compile.
const FrameLoops kPortableFrameLoops = {
    CopyRow,
    AverageRow,
    ApplyDifferenceRow,
    SumAbsoluteDifferenceRow,
    FilterHorizontalRow,
    FilterVerticalRow,
    FinishRows,
};

const FrameLoops& SelectedFrameLoops() {
#if defined(__SSE2__)
  if (UseSSEVariant()) return sse2::kFrameLoops;
#endif
  return kPortableFrameLoops;
}

namespace {

// ---- record checks -----------------------------------------------------------

bool IsFrameDepth(int32_t bits) { return bits == 24 || bits == 32; }

// Kept apart from IsFrame because kavroCopyFrameImage accepts a source record without pixels.
bool HasPixels(const KRW_IMAGE_VIEW* image) { return image != nullptr && image->ptrPixels != nullptr; }

bool SameSize(const KRW_IMAGE_VIEW& a, const KRW_IMAGE_VIEW& b) {
  return a.nWidth == b.nWidth && a.nHeight == b.nHeight;
}

// A record the loops may run over: a frame depth and a non-negative size.
bool IsFrame(const KRW_IMAGE_VIEW* image) {
  // Zero sizes pass, and the row loops then simply do not run. The pixel pointer and the line
  // distance are not looked at here.
  return image != nullptr && IsFrameDepth(image->nBitsPerPixel) && image->nWidth >= 0 && image->nHeight >= 0;
}

uint8_t* Row(const KRW_IMAGE_VIEW& image, int32_t y) {
  // The product is formed in ptrdiff_t, so large images do not overflow 32 bits and a negative
  // line distance walks backwards: row 2 at -400 lies 800 bytes before ptrPixels.
  return image.ptrPixels + static_cast<ptrdiff_t>(y) * image.nLineBytes;
}

// Pixel bytes only, without the padding up to the next line: 5 pixels of 24 bits give 15. Needs
// the non-negative width that IsFrame checks.
size_t RowBytes(const KRW_IMAGE_VIEW& image) {
  return static_cast<size_t>(image.nWidth) * static_cast<size_t>(image.nBitsPerPixel / 8);
}

// ---- the smoothing filter --------------------------------------------------------

// Three row buffers of one 16-byte-aligned size from the global heap.
class FilterRows {
 public:
  // Width 5 needs 20 bytes, rounded up to 32 per buffer. The extra 15 bytes of the block leave
  // room to move its start to a 16-byte boundary.
  explicit FilterRows(int32_t width) : m_bytes((static_cast<size_t>(width) * 4 + 15) & ~size_t{15}) {
    m_block = static_cast<uint8_t*>(tnlHeapAllocate(nullptr, 3 * m_bytes + 15, 0));
  }
  ~FilterRows() {
    // Frees the pointer as it was allocated, not the aligned address that Buffer computes.
    if (m_block != nullptr) tnlHeapFree(nullptr, m_block, 0);
  }
  // A copy would free the same block twice.
  FilterRows(const FilterRows&) = delete;
  FilterRows& operator=(const FilterRows&) = delete;

  // Must be asked before Buffer, which does not check for a failed allocation.
  bool Valid() const { return m_block != nullptr; }
  uint8_t* Buffer(int index) const {
    auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m_block) + 15) & ~uintptr_t{15});
    return aligned + static_cast<size_t>(index) * m_bytes;
  }

 private:
  size_t m_bytes;
  uint8_t* m_block = nullptr;
};

// A rectangle of 32-bit pixels: its top-left pixels and strides in the source
// and destination.
struct FilterRect {
  const uint8_t* source;
  // Both strides are in bytes and may be negative.
  ptrdiff_t sourceStride;
  uint8_t* destination;
  ptrdiff_t destinationStride;
  int32_t width, height;
};

// Each source row is read before the destination row of the same index is
// written, so source and destination may be the same pixels.
void FilterRectangle(const FrameLoops& loops, const FilterRows& rows, const FilterRect& rect,
                     FilterRounding rounding) {
  // Past this check at least one row exists. The width must not exceed the one the FilterRows were
  // made for, as the buffers are sized by it.
  if (rect.width <= 0 || rect.height <= 0) return;
  const size_t bytes = static_cast<size_t>(rect.width) * 4;
  auto source = [&](int32_t y) { return rect.source + y * rect.sourceStride; };
  auto destination = [&](int32_t y) { return rect.destination + y * rect.destinationStride; };
  // The three buffers take turns: in the loop b0, b1 and b2 hold the horizontally filtered rows y
  // - 1, y and y + 1.
  uint8_t* b0 = rows.Buffer(0);
  uint8_t* b1 = rows.Buffer(1);
  uint8_t* b2 = rows.Buffer(2);
  loops.filterHorizontalRow(b0, source(0), rect.width, rounding);
  if (rect.height == 1) {
    // A one-row rectangle (a masked block row at the image's bottom) has no
    // row below to read; it gets the horizontal pass only.
    std::memcpy(destination(0), b0, bytes);
    return;
  }
  loops.filterHorizontalRow(b1, source(1), rect.width, rounding);
  // The top row has no row above it, so it gets the horizontal pass only. Row 1 was read just
  // before, and the loop likewise reads row y + 1 before writing row y.
  std::memcpy(destination(0), b0, bytes);
  for (int32_t y = 1; y + 1 < rect.height; ++y) {
    loops.filterHorizontalRow(b2, source(y + 1), rect.width, rounding);
    loops.filterVerticalRow(destination(y), b0, b1, b2, bytes, rounding);
    // Moves the window down one row without copying; the buffer of the oldest row takes the next
    // one.
    uint8_t* oldest = b0;
    b0 = b1;
    b1 = b2;
    b2 = oldest;
  }
  // After the last exchange b1 holds the bottom row, also when the height is 2 and the loop never
  // ran. It too gets no vertical pass.
  std::memcpy(destination(rect.height - 1), b1, bytes);
}

}  // namespace
}  // namespace codec

using codec::FrameLoops;

int32_t kavroCopyFrameImage(const KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src) {
  if (!codec::IsFrame(dst) || !codec::IsFrame(src) || !codec::SameSize(*dst, *src) || !codec::HasPixels(dst)) return 1;
  const size_t rowBytes = codec::RowBytes(*dst);
  // A source of fitting size but without pixels clears the destination, and this counts as
  // success.
  if (!codec::HasPixels(src)) {
    for (int32_t y = 0; y < dst->nHeight; ++y) std::memset(codec::Row(*dst, y), 0, rowBytes);
    return 0;
  }
  if (src->nBitsPerPixel != dst->nBitsPerPixel) {
    const int32_t dstStep = dst->nBitsPerPixel / 8, srcStep = src->nBitsPerPixel / 8;
    for (int32_t y = 0; y < dst->nHeight; ++y) {
      uint8_t* d = codec::Row(*dst, y);
      const uint8_t* s = codec::Row(*src, y);
      // With different depths only the three colour bytes move; the fourth byte of a 32-bit
      // destination keeps its value.
      for (int32_t x = 0; x < dst->nWidth; ++x, d += dstStep, s += srcStep) std::memcpy(d, s, 3);
    }
    return 0;
  }
  const FrameLoops& loops = codec::SelectedFrameLoops();
  for (int32_t y = 0; y < dst->nHeight; ++y) loops.copyRow(codec::Row(*dst, y), codec::Row(*src, y), rowBytes);
  // Called once after the last copyRow, whichever variant was selected.
  loops.finishRows();
  return 0;
}

int32_t kavroAverageFrameImages(const KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* a, const KRW_IMAGE_VIEW* b) {
  if (!codec::IsFrame(dst) || !codec::IsFrame(a) || !codec::IsFrame(b)) return 1;
  if (!codec::SameSize(*dst, *a) || !codec::SameSize(*dst, *b)) return 1;
  if (!codec::HasPixels(dst) || !codec::HasPixels(a) || !codec::HasPixels(b)) return 1;
  const FrameLoops& loops = codec::SelectedFrameLoops();
  // All three depths must agree; one differing image sends the whole call to the pixel loop below.
  if (dst->nBitsPerPixel == a->nBitsPerPixel && dst->nBitsPerPixel == b->nBitsPerPixel) {
    // Equal depths: every byte of a 24-bit pixel is colour, and 32-bit
    // pixels average all four, so whole rows go at once.
    const size_t rowBytes = codec::RowBytes(*dst);
    for (int32_t y = 0; y < dst->nHeight; ++y)
      loops.averageRow(codec::Row(*dst, y), codec::Row(*a, y), codec::Row(*b, y), rowBytes);
    return 0;
  }
  const int32_t dstStep = dst->nBitsPerPixel / 8, aStep = a->nBitsPerPixel / 8, bStep = b->nBitsPerPixel / 8;
  for (int32_t y = 0; y < dst->nHeight; ++y) {
    uint8_t* d = codec::Row(*dst, y);
    const uint8_t* p = codec::Row(*a, y);
    const uint8_t* q = codec::Row(*b, y);
    // averageRow is used on three bytes per pixel, so a 32-bit destination keeps its fourth byte,
    // unlike in the branch above.
    for (int32_t x = 0; x < dst->nWidth; ++x, d += dstStep, p += aStep, q += bStep) loops.averageRow(d, p, q, 3);
  }
  return 0;
}

int32_t kavroApplyFrameDifference(const KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* ref) {
  if (!codec::IsFrame(dst) || !codec::HasPixels(dst)) return 1;
  if (ref != nullptr && (!codec::IsFrame(ref) || !codec::SameSize(*dst, *ref) || !codec::HasPixels(ref))) return 1;
  const FrameLoops& loops = codec::SelectedFrameLoops();
  // A missing reference takes the destination's depth and so enters the branch for equal depths.
  // The code after that branch can therefore use ref without a check.
  const int32_t refBits = ref != nullptr ? ref->nBitsPerPixel : dst->nBitsPerPixel;
  if (refBits == dst->nBitsPerPixel) {
    const size_t rowBytes = codec::RowBytes(*dst);
    for (int32_t y = 0; y < dst->nHeight; ++y)
      loops.applyDifferenceRow(codec::Row(*dst, y), ref != nullptr ? codec::Row(*ref, y) : nullptr, rowBytes);
    return 0;
  }
  const int32_t dstStep = dst->nBitsPerPixel / 8, refStep = ref->nBitsPerPixel / 8;
  for (int32_t y = 0; y < dst->nHeight; ++y) {
    uint8_t* d = codec::Row(*dst, y);
    const uint8_t* r = codec::Row(*ref, y);
    for (int32_t x = 0; x < dst->nWidth; ++x, d += dstStep, r += refStep) loops.applyDifferenceRow(d, r, 3);
  }
  return 0;
}

uint32_t kavroSumAbsoluteDifference(const KRW_IMAGE_VIEW* a, const KRW_IMAGE_VIEW* b) {
  // Returned when the images cannot be compared; two fitting images of zero size give 0 instead.
  constexpr uint32_t kNoFit = 0x7FFFFFFF;
  if (!codec::IsFrame(a) || !codec::IsFrame(b) || !codec::SameSize(*a, *b)) return kNoFit;
  if (!codec::HasPixels(a) || !codec::HasPixels(b)) return kNoFit;
  uint32_t sum = 0;
  if (a->nBitsPerPixel == b->nBitsPerPixel) {
    const FrameLoops& loops = codec::SelectedFrameLoops();
    const int32_t bytesPerPixel = a->nBitsPerPixel / 8;
    // Only the first image's alpha flag matters, and the row must be a multiple of 8 bytes. At 32
    // bits that means an even width: 6 pixels are 24 bytes and count alpha, 5 pixels are 20 bytes
    // and do not.
    const bool countFourth = (a->nFormat & KRW_IMAGE_ALPHA) != 0 && codec::RowBytes(*a) % 8 == 0;
    for (int32_t y = 0; y < a->nHeight; ++y)
      sum += loops.sumAbsoluteDifferenceRow(codec::Row(*a, y), codec::Row(*b, y), a->nWidth, bytesPerPixel,
                                            countFourth);
    return sum;
  }
  // The row loop takes one pixel size for both images, so mixed depths are summed here, over the
  // colour bytes only.
  const int32_t aStep = a->nBitsPerPixel / 8, bStep = b->nBitsPerPixel / 8;
  for (int32_t y = 0; y < a->nHeight; ++y) {
    const uint8_t* p = codec::Row(*a, y);
    const uint8_t* q = codec::Row(*b, y);
    for (int32_t x = 0; x < a->nWidth; ++x, p += aStep, q += bStep) {
      for (int k = 0; k < 3; ++k) sum += static_cast<uint32_t>(std::abs(p[k] - q[k]));
    }
  }
  return sum;
}

// Without a mask the whole image is one rectangle; with one, each run of zero bytes in a block row
// becomes its own. Blocks are 16 pixels square whatever blockSize says.
void kavroFilterFrameImage(const KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src, const uint8_t* blockMask,
                           int32_t blockSize) {
  (void)blockSize;
  if (dst == nullptr) return;
  const bool sourceFits = src == nullptr || (src->nBitsPerPixel == 32 && codec::SameSize(*dst, *src) &&
                                             codec::HasPixels(src));
  // Images the filter cannot handle, such as 24-bit ones or those under 2 pixels either way, are
  // copied instead, if there is a source. The copy makes its own checks and its result is dropped.
  if (dst->nBitsPerPixel != 32 || dst->nWidth < 2 || dst->nHeight < 2 || !codec::HasPixels(dst) || !sourceFits) {
    if (src != nullptr) kavroCopyFrameImage(dst, src);
    return;
  }
  if (src == nullptr) src = dst;
  const FrameLoops& loops = codec::SelectedFrameLoops();
  // The parity of the width sets the rounding for the whole image: 640 rounds up, 641 down.
  const codec::FilterRounding rounding = dst->nWidth % 2 == 0 ? codec::FilterRounding::Up : codec::FilterRounding::Down;
  codec::FilterRows rows(dst->nWidth);
  if (!rows.Valid()) return;
  if (blockMask == nullptr) {
    codec::FilterRectangle(loops, rows,
                           {src->ptrPixels, src->nLineBytes, dst->ptrPixels, dst->nLineBytes, dst->nWidth, dst->nHeight},
                           rounding);
    return;
  }
  // Partial blocks at the right and bottom count as whole ones: a width of 100 gives 7 columns.
  // The mask holds one byte per block, row by row.
  const int32_t blockColumns = (dst->nWidth + 15) / 16, blockRows = (dst->nHeight + 15) / 16;
  for (int32_t blockRow = 0; blockRow < blockRows; ++blockRow) {
    const uint8_t* mask = blockMask + static_cast<ptrdiff_t>(blockRow) * blockColumns;
    const int32_t top = 16 * blockRow;
    const int32_t height = std::min(16, dst->nHeight - top);
    for (int32_t column = 0; column < blockColumns;) {
      if (mask[column] != 0) {
        ++column;
        continue;
      }
      // Neighbouring zero blocks are joined so that the borders between them are smoothed too.
      // With mask 0 0 1 0 and width 60, the rectangles start at 0 and 48 and are 32 and 12 pixels
      // wide.
      const int32_t first = column;
      while (column < blockColumns && mask[column] == 0) ++column;
      const int32_t left = 16 * first;
      const int32_t width = std::min(16 * (column - first), dst->nWidth - left);
      // This path reads and writes dst's own pixels. A rectangle uses no pixel outside itself, so
      // the order of the runs does not affect the result.
      uint8_t* pixels = codec::Row(*dst, top) + static_cast<ptrdiff_t>(left) * 4;
      codec::FilterRectangle(loops, rows, {pixels, dst->nLineBytes, pixels, dst->nLineBytes, width, height}, rounding);
    }
  }
}
