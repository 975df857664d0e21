// Image buffer records: creation, sharing, views, flips, fills, pixels and
// the small 2D geometry routines the draw paths build transforms with.
#include "kernels/image_buffer.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/heap.h"
#include "base/processor.h"
#include "kernels/convert.h"
#include "kernels/numeric.h"
#include "kernels/simd.h"

namespace kernels {
namespace {

// The words in front of a full record's header. The heap block and the
// reference count are the record's own; the shared source is held by a
// record that borrows another record's pixels, and released with it.
struct RecordPrefix {
  KRW_IMAGE_INFO* shared_source;
  void* unused;
  void* block;
  // Counts the references beyond the first: a new record keeps the zero from its cleared block and
  // is already owned once.
  int32_t reference_count;
  int32_t reserved;
};
// A multiple of 16, so a header placed right after a prefix on a 16-byte boundary lies on such a
// boundary too, which AsFullRecord tests.
static_assert(sizeof(RecordPrefix) == 32);

// Steps back over the bytes directly in front of the header. The record must therefore come from
// krwCreateImageBuffer or CreateSharingRecord; a view has no such words before it.
RecordPrefix* PrefixOf(KRW_IMAGE_INFO* record) {
  return reinterpret_cast<RecordPrefix*>(reinterpret_cast<uint8_t*>(record) - sizeof(RecordPrefix));
}

constexpr size_t Align16(size_t value) { return (value + 15) & ~size_t{15}; }
uint8_t* Align16(uint8_t* address) {
  return reinterpret_cast<uint8_t*>(Align16(reinterpret_cast<uintptr_t>(address)));
}

// The largest pixel area a record may have: every size field and every
// byte offset of the record then fits in 32 signed bits.
constexpr int64_t kMaxPixelBytes = std::numeric_limits<int32_t>::max();

bool IsSupportedDepth(int32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Finds the largest power of two not above size + 1 and returns it less one, giving a run of low
// one bits. Size 100 gives 64 - 1 = 63; size 256 gives 255. The second loop condition matters for
// the largest size: once mask is 0x80000000, doubling wraps to 0 and the first condition alone
// would hold forever.
uint32_t WrapMask(int32_t size) {
  uint32_t mask = 1;
  while (mask * 2 <= static_cast<uint32_t>(size) + 1 && mask < 0x80000000u) mask *= 2;
  return mask - 1;
}

// Depends on ptrPixels, nLineBytes and nHeight being final, and has to run again whenever one of
// them changes. The signed row offset lets a negative nLineBytes walk upwards through memory.
void BuildLineTable(KRW_IMAGE_INFO* record) {
  for (int32_t y = 0; y < record->nHeight; ++y)
    record->ptrLines[y] = record->ptrPixels + static_cast<ptrdiff_t>(y) * record->nLineBytes;
}

}  // namespace

// The function-local static is created on first use, once, even when several threads arrive
// together. Records, their DIB pixel blocks and sharing records all come from this heap, so they
// must be freed to it.
void* ImageHeap() {
  static void* const heap = tnlHeapCreate(0, 0, TNL_HEAP_ZERO_MEMORY, nullptr);
  return heap;
}

// Tells a reference-counted record from a plain view, and is the gate for code that touches the
// prefix, the line table or the DIB fields. Null, misaligned and view-sized headers yield null,
// which callers turn into a failure or into "no owner to reference".
KRW_IMAGE_INFO* AsFullRecord(const KRW_IMAGE_VIEW* record) {
  if (record == nullptr || (reinterpret_cast<uintptr_t>(record) & 15) != 0) return nullptr;
  if (record->nInfoSize < KRW_IMAGE_INFO_SIZE) return nullptr;
  return static_cast<KRW_IMAGE_INFO*>(const_cast<KRW_IMAGE_VIEW*>(record));
}

// A full record over pixels it does not own (duplicates that share their
// source's pixels): header, line table and masks, no palette, no pixels.
static KRW_IMAGE_INFO* CreateSharingRecord(const KRW_IMAGE_VIEW& view, KRW_IMAGE_INFO* source) {
  size_t lines = static_cast<size_t>(view.nHeight) * sizeof(uint8_t*);
  // The extra 15 bytes cover the largest step the alignment of the header can take.
  size_t total = sizeof(RecordPrefix) + 15 + Align16(sizeof(KRW_IMAGE_INFO)) + lines;
  auto* block = static_cast<uint8_t*>(tnlHeapAllocate(ImageHeap(), total, TNL_HEAP_ZERO_MEMORY));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, total);
  auto* record = reinterpret_cast<KRW_IMAGE_INFO*>(Align16(block + sizeof(RecordPrefix)));
  *static_cast<KRW_IMAGE_VIEW*>(record) = view;
  // The assignment above copied the view's smaller size. Without this line AsFullRecord would
  // refuse the record, and krwReleaseImageBuffer would return 1 without freeing it.
  record->nInfoSize = KRW_IMAGE_INFO_SIZE;
  record->ptrLines = reinterpret_cast<uint8_t**>(reinterpret_cast<uint8_t*>(record) + Align16(sizeof(KRW_IMAGE_INFO)));
  record->nWidthMask = WrapMask(view.nWidth);
  record->nHeightMask = WrapMask(view.nHeight);
  BuildLineTable(record);
  PrefixOf(record)->block = block;
  // A plain view as source arrives here as null: no reference is taken, and the caller must keep
  // the pixels and palette alive for as long as the duplicate is used.
  if (source != nullptr) {
    krwAddRefImageBuffer(source);
    PrefixOf(record)->shared_source = source;
  }
  return record;
}

}  // namespace kernels

using kernels::AsFullRecord;

// Lays out prefix, header, line table, palette and pixels in one block, so a single free releases
// them; a DIB section keeps its pixels in a second block. Sizes of zero or below become 1. The
// result is null for an unsupported depth, an oversized image or exhausted memory.
KRW_IMAGE_INFO* krwCreateImageBuffer(uint32_t format, int32_t width, int32_t height, int32_t bitsPerPixel,
                                     uint32_t createFlags) {
  if (!kernels::IsSupportedDepth(bitsPerPixel)) return nullptr;
  if (width <= 0) width = 1;
  if (height <= 0) height = 1;
  // Adding 127 and clearing the low seven bits rounds a row up to 128 bits, that is 16 bytes. Five
  // pixels of 24 bits are 120 bits and take 16 bytes; six are 144 bits and take 32.
  int64_t row_bits = static_cast<int64_t>(width) * bitsPerPixel + 127;
  if (row_bits > std::numeric_limits<uint32_t>::max()) return nullptr;
  int64_t stride = (row_bits & ~int64_t{127}) / 8;
  // One spare row is added, and nImageBytes includes it. With the stride limited to 2^29 bytes by
  // the check above, the 64-bit product cannot overflow before it is compared.
  int64_t pixel_bytes = (static_cast<int64_t>(height) + 1) * stride;
  if (pixel_bytes > kernels::kMaxPixelBytes) return nullptr;

  uint32_t palette_count = bitsPerPixel <= 8 ? (1u << bitsPerPixel) : 0;
  bool dib = (createFlags & KRW_CREATE_DIB_SECTION) != 0;
  // Offsets are relative to the aligned base, and each section except the line table's unpadded
  // end is rounded to 16, so header, palette and pixels all start on 16-byte boundaries.
  size_t header_offset = kernels::Align16(sizeof(kernels::RecordPrefix));
  size_t lines_offset = header_offset + kernels::Align16(sizeof(KRW_IMAGE_INFO));
  size_t palette_offset = kernels::Align16(lines_offset + static_cast<size_t>(height) * sizeof(uint8_t*));
  size_t pixels_offset = kernels::Align16(palette_offset + palette_count * 4);
  size_t total = pixels_offset + 15 + (dib ? 0 : static_cast<size_t>(pixel_bytes));

  auto* block = static_cast<uint8_t*>(tnlHeapAllocate(kernels::ImageHeap(), total, TNL_HEAP_ZERO_MEMORY));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, total);
  uint8_t* base = kernels::Align16(block);
  auto* record = reinterpret_cast<KRW_IMAGE_INFO*>(base + header_offset);
  // Keeps the address the heap returned, since base may lie up to 15 bytes further on and could
  // not be freed.
  kernels::PrefixOf(record)->block = block;

  // A DIB section is a pixel block of its own whose first memory row is
  // the spare row; without a device backend it is only that layout.
  uint8_t* pixels = nullptr;
  if (dib) {
    auto* bitmap = static_cast<uint8_t*>(
        tnlHeapAllocate(kernels::ImageHeap(), static_cast<size_t>(pixel_bytes) + 15, TNL_HEAP_ZERO_MEMORY));
    if (bitmap != nullptr) {
      std::memset(bitmap, 0, static_cast<size_t>(pixel_bytes) + 15);
      record->hBitmap = bitmap;
      // Skips the spare row, which here lies before row 0; in the single-block layout it follows
      // the last row.
      pixels = kernels::Align16(bitmap) + stride;
    } else {
      // Falls back to pixels in the record's block, which was sized
      // without them: start again without the DIB section.
      tnlHeapFree(kernels::ImageHeap(), block, 0);
      // The flag is cleared, so the second call takes the other branch and the recursion goes one
      // level deep.
      return krwCreateImageBuffer(format, width, height, bitsPerPixel, createFlags & ~KRW_CREATE_DIB_SECTION);
    }
  } else {
    pixels = base + pixels_offset;
  }

  record->nInfoSize = KRW_IMAGE_INFO_SIZE;
  record->nFormat = format;
  record->ptrPixels = pixels;
  record->nWidth = width;
  record->nHeight = height;
  record->nBitsPerPixel = bitsPerPixel;
  record->nLineBytes = static_cast<int32_t>(stride);
  record->nImageBytes = static_cast<int32_t>(pixel_bytes);
  // Release reads this bit to decide whether hBitmap is a block to free, so other creation flags
  // are dropped.
  record->nCreateFlags = createFlags & KRW_CREATE_DIB_SECTION;
  record->ptrLines = reinterpret_cast<uint8_t**>(base + lines_offset);
  record->nWidthMask = kernels::WrapMask(width);
  record->nHeightMask = kernels::WrapMask(height);
  if (palette_count != 0) {
    record->ptrPalette = reinterpret_cast<uint32_t*>(base + palette_offset);
    record->nPaletteCount = palette_count;
    // Entry i has the value i in its three low bytes: entry 200 is 0xC8C8C8. The values are not
    // stretched at lower depths, so a 4-bit palette ends at 0x0F0F0F.
    for (uint32_t i = 0; i < palette_count; ++i) record->ptrPalette[i] = i * 0x010101u;
  }
  kernels::BuildLineTable(record);
  return record;
}

// Returns either a record over the source's own pixels or a converted 32-bit copy. Sharing happens
// for every 32-bit source, even without KRW_DUPLICATE_SHARE, so writing to such a duplicate also
// changes the source. The caller releases the result with krwReleaseImageBuffer in both cases.
KRW_IMAGE_INFO* krwDuplicateImageRect(const KRW_IMAGE_VIEW* source, const KRW_RECT* rect, uint32_t flags) {
  if (source == nullptr || source->ptrPixels == nullptr) return nullptr;
  KRW_IMAGE_RECT area{0, 0, source->nWidth, source->nHeight};
  if (rect != nullptr) {
    // The rectangle is inclusive. For an image 15 pixels wide, left 10 and right 19 are clamped to
    // 10..14, a width of 5; a rectangle wholly outside ends with right below left and gives null.
    int64_t left = std::max<int64_t>(0, rect->left), top = std::max<int64_t>(0, rect->top);
    int64_t right = std::min<int64_t>(int64_t{source->nWidth} - 1, rect->right);
    int64_t bottom = std::min<int64_t>(int64_t{source->nHeight} - 1, rect->bottom);
    if (right < left || bottom < top) return nullptr;
    area = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left + 1),
            static_cast<int32_t>(bottom - top + 1)};
  }
  KRW_IMAGE_VIEW view{};
  if (krwGetImageRectView(&view, source, &area) != 0) return nullptr;
  if (source->nBitsPerPixel == 32 || (flags & KRW_DUPLICATE_SHARE)) {
    // Shares the source's pixels; it holds a reference on a full source
    // record so that the pixels outlive it.
    KRW_IMAGE_INFO* shared = kernels::CreateSharingRecord(view, AsFullRecord(source));
    return shared;
  }
  // A colour key in the source asks for an alpha channel in the copy, just as source alpha does.
  uint32_t format = (source->nFormat & (KRW_IMAGE_ALPHA | KRW_IMAGE_COLOR_KEY)) ? KRW_IMAGE_ALPHA | KRW_IMAGE_RGB
                                                                                 : KRW_IMAGE_RGB;
  KRW_IMAGE_INFO* copy = krwCreateImageBuffer(format, view.nWidth, view.nHeight, 32, flags);
  if (copy == nullptr) return nullptr;
  if (krwConvertImageFormat(copy, &view, 0) != 0) {
    krwReleaseImageBuffer(copy);
    return nullptr;
  }
  return copy;
}

// Returns 1 without counting anything when given null or a plain view, so a caller can tell that
// it holds no reference.
int32_t krwAddRefImageBuffer(KRW_IMAGE_INFO* record) {
  KRW_IMAGE_INFO* full = AsFullRecord(record);
  if (full == nullptr) return 1;
  std::atomic_ref<int32_t>(kernels::PrefixOf(full)->reference_count).fetch_add(1);
  return 0;
}

int32_t krwReleaseImageBuffer(KRW_IMAGE_INFO* record) {
  KRW_IMAGE_INFO* full = AsFullRecord(record);
  if (full == nullptr) return 1;
  kernels::RecordPrefix* prefix = kernels::PrefixOf(full);
  // fetch_sub returns the value before the subtraction, so an old value of 0 marks the last owner.
  // After two krwAddRefImageBuffer calls the count is 2, and three releases see 2, 1 and 0; the
  // third one frees.
  if (std::atomic_ref<int32_t>(prefix->reference_count).fetch_sub(1) > 0) return 0;
  // Read before the block is freed, because the prefix lies inside that block.
  KRW_IMAGE_INFO* shared = prefix->shared_source;
  if ((full->nCreateFlags & KRW_CREATE_DIB_SECTION) && full->hBitmap != nullptr)
    tnlHeapFree(kernels::ImageHeap(), full->hBitmap, 0);
  tnlHeapFree(kernels::ImageHeap(), prefix->block, 0);
  // The source is released after its borrower is gone. If this was the source's last reference it
  // is freed as well, and a duplicate of a duplicate unwinds the same way, one record per call.
  if (shared != nullptr) krwReleaseImageBuffer(shared);
  return 0;
}

void* krwGetImageBufferDC(const KRW_IMAGE_VIEW* record) {
  KRW_IMAGE_INFO* full = AsFullRecord(record);
  if (full == nullptr || !(full->nCreateFlags & KRW_CREATE_DIB_SECTION)) return nullptr;
  return full->hDC;
}

// Clips the inclusive source rectangle, then describes the whole pixel area plus the part to draw.
// An empty rectangle counts as success and is tested before the null target, so it returns 0 even
// without a target.
int32_t krwBlitImageBuffer(kernels::BlitTarget* dc, const KRW_IMAGE_VIEW* record, int32_t x, int32_t y,
                           const KRW_SIZE* destSize, const KRW_RECT* srcRect) {
  if (record == nullptr || record->ptrPixels == nullptr) return 1;
  int64_t left = 0, top = 0, right = int64_t{record->nWidth} - 1, bottom = int64_t{record->nHeight} - 1;
  if (srcRect != nullptr) {
    left = std::max<int64_t>(left, srcRect->left);
    top = std::max<int64_t>(top, srcRect->top);
    right = std::min<int64_t>(right, srcRect->right);
    bottom = std::min<int64_t>(bottom, srcRect->bottom);
  }
  if (right < left || bottom < top) return 0;
  if (dc == nullptr) return 1;
  int32_t columns = static_cast<int32_t>(right - left + 1), rows = static_cast<int32_t>(bottom - top + 1);
  int32_t stride = record->nLineBytes < 0 ? -record->nLineBytes : record->nLineBytes;
  kernels::BlitBits bits{};
  // With a negative stride ptrPixels is the highest row in memory, so the start of the area is the
  // address of the last row.
  bits.bits = record->nLineBytes < 0
                  ? record->ptrPixels + static_cast<ptrdiff_t>(record->nHeight - 1) * record->nLineBytes
                  : record->ptrPixels;
  // The width is what the stride holds, padding included, so that the receiver steps from row to
  // row correctly: 16 bytes at 24 bits give 128 / 24 = 5 pixels.
  bits.width = static_cast<int32_t>(int64_t{stride} * 8 / record->nBitsPerPixel);
  bits.height = record->nHeight;
  bits.bits_per_pixel = record->nBitsPerPixel;
  bits.image_bytes = static_cast<int32_t>(int64_t{stride} * record->nHeight);
  bits.palette = record->ptrPalette;
  bits.palette_count = record->ptrPalette != nullptr ? std::min<uint32_t>(record->nPaletteCount, 256) : 0;
  bits.source_x = static_cast<int32_t>(left);
  // Counts the rows below the rectangle: in a 100-row image, top 10 with 20 rows gives 100 - 30 =
  // 70.
  bits.source_y = static_cast<int32_t>(record->nHeight - (top + rows));
  bits.source_width = columns;
  bits.source_height = rows;
  // Without destSize the part is drawn at its own size; otherwise StretchBits gets both sizes and
  // does the scaling.
  int32_t width = destSize != nullptr ? destSize->cx : columns;
  int32_t height = destSize != nullptr ? destSize->cy : rows;
  return dc->StretchBits(bits, x, y, width, height) == 0 ? 0 : 1;
}

// Takes the raw pixel value for the record's depth, not a colour to convert. Plain views and
// depths of 1 and 4 bits return 1.
int32_t krwFillImageBuffer(KRW_IMAGE_VIEW* record, uint32_t colour) {
  KRW_IMAGE_INFO* full = AsFullRecord(record);
  if (full == nullptr) return 1;
  int32_t bytes_per_pixel = full->nBitsPerPixel / 8;
  if (full->nBitsPerPixel != 8 && full->nBitsPerPixel != 16 && full->nBitsPerPixel != 24 &&
      full->nBitsPerPixel != 32)
    return 1;
  // The row pattern repeats every 48 bytes for every depth; whole rows up
  // to the stride are written, padding included, so that the plain and the
  // streaming form leave the same bytes.
  uint8_t pattern[48];
  // The low byte goes first, so 0x112233 at 24 bits repeats 33 22 11. At 1 and 4 bits
  // bytes_per_pixel is 0, and the check above has to return before this modulo.
  for (int i = 0; i < 48; ++i) pattern[i] = static_cast<uint8_t>(colour >> (8 * (i % bytes_per_pixel)));
  size_t row_bytes = static_cast<size_t>(full->nLineBytes < 0 ? -full->nLineBytes : full->nLineBytes);
  // The streaming form needs 16-byte aligned addresses. An aligned first row and a stride
  // divisible by 16 keep every later row aligned too.
  bool aligned = (reinterpret_cast<uintptr_t>(full->ptrPixels) & 15) == 0 && (row_bytes & 15) == 0;
  bool stream = aligned && kernels::UseSse2();
  for (int32_t y = 0; y < full->nHeight; ++y) {
    uint8_t* row = full->ptrPixels + static_cast<ptrdiff_t>(y) * full->nLineBytes;
    if (stream) {
      kernels::sse::StreamFillRow(row, row_bytes, pattern);
    } else {
      for (size_t offset = 0; offset < row_bytes; offset += 48)
        std::memcpy(row + offset, pattern, std::min<size_t>(48, row_bytes - offset));
    }
  }
  // Streaming stores are weakly ordered; the fence makes them complete before stores that follow,
  // such as a flag telling another thread that the image is ready.
  if (stream) kernels::sse::StoreFence();
  return 0;
}

// Makes a view onto part of the source without copying pixels. The rectangle is a position with
// width and height, unlike the inclusive KRW_RECT. The view borrows pixels and palette and holds
// no reference; on failure the output is left untouched.
int32_t krwGetImageRectView(KRW_IMAGE_VIEW* view, const KRW_IMAGE_VIEW* source, const KRW_IMAGE_RECT* rect) {
  if (source == nullptr || view == nullptr) return 1;
  int64_t x = 0, y = 0, width = source->nWidth, height = source->nHeight;
  if (rect != nullptr) {
    x = rect->x;
    y = rect->y;
    width = rect->width;
    height = rect->height;
  }
  // Cutting off the part left of the image also shortens the width: x = -5 with width 20 becomes x
  // = 0 with width 15.
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  // A position beyond the right edge makes this negative, and the test below then reports an empty
  // result.
  width = std::min<int64_t>(width, int64_t{source->nWidth} - x);
  height = std::min<int64_t>(height, int64_t{source->nHeight} - y);
  if (width <= 0 || height <= 0) return 1;
  // Filled in a local first, so view and source may be the same object.
  KRW_IMAGE_VIEW out{};
  out.nInfoSize = KRW_IMAGE_VIEW_SIZE;
  out.nFormat = source->nFormat;
  out.nReserved = source->nReserved;
  out.ptrPalette = source->ptrPalette;
  out.nPaletteCount = source->nPaletteCount;
  out.nBitsPerPixel = source->nBitsPerPixel;
  out.nLineBytes = source->nLineBytes;
  out.nColorKey = source->nColorKey;
  out.ptrPixels = source->ptrPixels + y * source->nLineBytes + x * source->nBitsPerPixel / 8;
  out.nWidth = static_cast<int32_t>(width);
  out.nHeight = static_cast<int32_t>(height);
  // Covers just the rows of the view, without a spare row, and is negative when the source is
  // flipped.
  out.nImageBytes = static_cast<int32_t>(height * source->nLineBytes);
  *view = out;
  return 0;
}

// Computes which part of the source remains visible, as position and size. The clipped destination
// is not returned: the caller has to move its own position to the clip's left and top edges when
// it lies before them. Null means nothing is visible, with the output untouched.
KRW_IMAGE_RECT* krwClipDrawRect(KRW_IMAGE_RECT* out, const KRW_RECT* clip, const KRW_RECT* srcRect,
                                const KRW_POINT* destPos, const KRW_SIZE* srcSize) {
  if (out == nullptr || clip == nullptr || srcSize == nullptr) return nullptr;
  int64_t left = 0, top = 0, right = int64_t{srcSize->cx} - 1, bottom = int64_t{srcSize->cy} - 1;
  if (srcRect != nullptr) {
    left = std::max<int64_t>(0, srcRect->left);
    top = std::max<int64_t>(0, srcRect->top);
    right = std::min<int64_t>(right, srcRect->right);
    bottom = std::min<int64_t>(bottom, srcRect->bottom);
  }
  if (right < left || bottom < top) return nullptr;
  int64_t dest_x = destPos != nullptr ? destPos->x : 0, dest_y = destPos != nullptr ? destPos->y : 0;
  int64_t width = right - left + 1, height = bottom - top + 1;
  // Whatever is cut from the destination's left is skipped in the source as well. With clip
  // 10..15, destination 4 and source columns 0..19, the cut is 6: left becomes 6, width 14, and
  // the right edge then limits the width to 15 - 10 + 1 = 6.
  if (dest_x < clip->left) {
    int64_t cut = int64_t{clip->left} - dest_x;
    left += cut;
    width -= cut;
    dest_x = clip->left;
  }
  if (dest_y < clip->top) {
    int64_t cut = int64_t{clip->top} - dest_y;
    top += cut;
    height -= cut;
    dest_y = clip->top;
  }
  width = std::min<int64_t>(width, int64_t{clip->right} - dest_x + 1);
  height = std::min<int64_t>(height, int64_t{clip->bottom} - dest_y + 1);
  if (width <= 0 || height <= 0) return nullptr;
  *out = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(width),
          static_cast<int32_t>(height)};
  return out;
}

// Turns the image upside down by changing the header, without moving a pixel. With three rows of
// 16 bytes the start moves 32 bytes forward and the stride becomes -16; a second call moves it
// back. Other records over the same pixels keep their own orientation.
int32_t krwFlipImageBuffer(KRW_IMAGE_VIEW* record) {
  if (record == nullptr || record->nHeight <= 0) return 1;
  record->ptrPixels += static_cast<ptrdiff_t>(record->nHeight - 1) * record->nLineBytes;
  record->nLineBytes = -record->nLineBytes;
  record->nImageBytes = -record->nImageBytes;
  // The line table holds absolute addresses and would otherwise still list the rows in the old
  // order.
  if (KRW_IMAGE_INFO* full = AsFullRecord(record); full != nullptr && full->ptrLines != nullptr)
    kernels::BuildLineTable(full);
  return 0;
}

// Returns the stored value unconverted, which is a palette index at 8 bits and below. Out-of-range
// positions also give 0, so that result does not tell a failure from a zero pixel.
uint32_t krwGetImagePixel(const KRW_IMAGE_VIEW* record, int32_t x, int32_t y) {
  // As unsigned numbers negative coordinates become very large, so one comparison rejects both
  // ends of the range.
  if (record == nullptr || static_cast<uint32_t>(x) >= static_cast<uint32_t>(record->nWidth) ||
      static_cast<uint32_t>(y) >= static_cast<uint32_t>(record->nHeight))
    return 0;
  const uint8_t* row = record->ptrPixels + static_cast<ptrdiff_t>(y) * record->nLineBytes;
  switch (record->nBitsPerPixel) {
    // The leftmost pixel is the byte's top bit: x = 10 reads byte 1 and shifts it right by 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (x & 1) ? (row[x >> 1] & 15u) : (row[x >> 1] >> 4);
    case 8: return row[x];
    case 16: return row[2 * x] | (uint32_t{row[2 * x + 1]} << 8);
    case 24: return row[3 * x] | (uint32_t{row[3 * x + 1]} << 8) | (uint32_t{row[3 * x + 2]} << 16);
    case 32: {
      uint32_t value;
      std::memcpy(&value, row + 4 * static_cast<ptrdiff_t>(x), 4);
      return value;
    }
    default: return 0;
  }
}

// The counterpart of krwGetImagePixel with the same bit order. Bits of value above the pixel's
// depth are ignored, and positions outside the image or unsupported depths return 1.
int32_t krwSetImagePixel(KRW_IMAGE_VIEW* record, int32_t x, int32_t y, uint32_t value) {
  if (record == nullptr || static_cast<uint32_t>(x) >= static_cast<uint32_t>(record->nWidth) ||
      static_cast<uint32_t>(y) >= static_cast<uint32_t>(record->nHeight))
    return 1;
  uint8_t* row = record->ptrPixels + static_cast<ptrdiff_t>(y) * record->nLineBytes;
  switch (record->nBitsPerPixel) {
    case 1: {
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      row[x >> 3] = static_cast<uint8_t>((value & 1) ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
      return 0;
    }
    case 4: {
      uint8_t& byte = row[x >> 1];
      // Pixels with an even x occupy the high four bits; the mask preserves the neighbour that
      // shares the byte.
      byte = (x & 1) ? static_cast<uint8_t>((byte & 0xF0) | (value & 15))
                     : static_cast<uint8_t>((byte & 0x0F) | ((value & 15) << 4));
      return 0;
    }
    case 8: row[x] = static_cast<uint8_t>(value); return 0;
    case 16:
      row[2 * x] = static_cast<uint8_t>(value);
      row[2 * x + 1] = static_cast<uint8_t>(value >> 8);
      return 0;
    case 24:
      row[3 * x] = static_cast<uint8_t>(value);
      row[3 * x + 1] = static_cast<uint8_t>(value >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(value >> 16);
      return 0;
    case 32: std::memcpy(row + 4 * static_cast<ptrdiff_t>(x), &value, 4); return 0;
    default: return 1;
  }
}

// ---------------------------------------------------------------- geometry

// Sine and cosine by the series the SSE form uses: the argument reduced to
// [-π, π], then the Taylor terms up to x^14 and x^15 together.
void krwSinCos(float* out, float angle) {
  constexpr float kTwoPi = 6.28318530717958647692f;
  constexpr float kPi = 3.14159265358979323846f;
  float x = angle;
  // Subtracts the nearest whole number of turns: 7.0 / 2π is about 1.11, so one turn goes and
  // about 0.717 remains. The series loses accuracy quickly for larger arguments. The negated test
  // sends NaN through here too, and it stays NaN.
  if (!(x >= -kPi && x <= kPi)) x = x - kTwoPi * static_cast<float>(std::nearbyint(x / kTwoPi));
  float cosine = 0.0f, sine = 0.0f, power = 1.0f;
  float factorial = 1.0f;
  for (int n = 0; n <= 15; ++n) {
    if (n > 0) {
      power = power * x;
      factorial = factorial * static_cast<float>(n);
    }
    float term = power / factorial;
    // Signs change in pairs: terms 2, 3, 6, 7 and so on are negative, giving 1 - x²/2 + ... for
    // the cosine and x - x³/6 + ... for the sine.
    if ((n / 2) % 2 != 0) term = -term;
    if (n % 2 == 0)
      cosine = cosine + term;
    else
      sine = sine + term;
  }
  // The cosine comes first, and the rotation code below relies on that order.
  out[0] = cosine;
  out[1] = sine;
}

// Builds the images of the two axes: (m0, m1) is the x axis turned by angle and scaled by scaleX,
// (m2, m3) the y axis turned by angle + axisAngle and scaled by scaleY. An axisAngle of 90 degrees
// keeps them perpendicular, other values shear. Angles are degrees unless KRW_ROTATION_RADIANS is
// set.
int32_t krwComputeRotationMatrix(float* matrix, KRW_POINT* position, const KRW_POINT* centre, float scaleX,
                                 float scaleY, float angle, float axisAngle, uint32_t flags) {
  constexpr float kDegree = 0.017453292f;
  float a = angle, b = angle + axisAngle;
  if (!(flags & KRW_ROTATION_RADIANS)) {
    a = a * kDegree;
    b = b * kDegree;
  }
  float ca[2], cb[2];
  krwSinCos(ca, a);
  krwSinCos(cb, b);
  matrix[0] = scaleX * ca[0];
  matrix[1] = scaleX * ca[1];
  matrix[2] = scaleY * cb[0];
  matrix[3] = scaleY * cb[1];
  // Moves position so that the centre, once transformed, lands on the point passed in, up to
  // rounding. With scale 2, angle 0, centre (10, 0) and position (100, 50), dx is 20 and position
  // becomes (80, 50); the centre then maps to 20 + 80 = 100.
  if (centre != nullptr && position != nullptr) {
    float cx = static_cast<float>(centre->x), cy = static_cast<float>(centre->y);
    float dx = matrix[0] * cx + matrix[2] * cy;
    float dy = matrix[1] * cx + matrix[3] * cy;
    position->x = static_cast<int32_t>(int64_t{position->x} - kernels::RoundToInt32(dx));
    position->y = static_cast<int32_t>(int64_t{position->y} - kernels::RoundToInt32(dy));
  }
  return 0;
}

// Finds the matrix that carries the source triangle's two edges from corner 0 onto the
// destination's, solving the two linear systems by Cramer's rule. It returns 1 when the source
// corners are nearly on one line, since the division would then blow up.
int32_t krwComputeTriangleAffine(float* matrix, KRW_POINTF* translation, const KRW_POINTF* destTriangle,
                                 const KRW_POINTF* srcTriangle) {
  const KRW_POINTF* s = srcTriangle;
  const KRW_POINTF* d = destTriangle;
  float a = s[1].x - s[0].x, b = s[1].y - s[0].y, c = s[2].x - s[0].x, dd = s[2].y - s[0].y;
  float e = d[1].x - d[0].x, f = d[1].y - d[0].y, g = d[2].x - d[0].x, h = d[2].y - d[0].y;
  float det = a * dd - b * c;
  // NaN counts as degenerate too: nothing is written.
  if (!(std::fabs(det) >= kernels::BitsFloat(kernels::kBits2PowMinus16))) return 1;
  // Source (0,0), (2,0), (0,2) and destination (5,5), (9,5), (5,7) give det 4, m0 = 4·2/4 = 2, m3
  // = 2·2/4 = 1 and m1 = m2 = 0.
  float m0 = (e * dd - g * b) / det, m1 = (f * dd - h * b) / det;
  float m2 = (g * a - e * c) / det, m3 = (h * a - f * c) / det;
  matrix[0] = m0;
  matrix[1] = m1;
  matrix[2] = m2;
  matrix[3] = m3;
  if (translation != nullptr) {
    // Chosen so that source corner 0 maps exactly to destination corner 0 apart from float
    // rounding; the matrix edges then place the other two.
    translation->x = d[0].x - (m0 * s[0].x + m2 * s[0].y);
    translation->y = d[0].y - (m1 * s[0].x + m3 * s[0].y);
  }
  return 0;
}

void krwTransformPoints2D(const float* matrix, const KRW_POINTF* translation, KRW_POINTF* out,
                          const KRW_POINTF* in, int32_t count) {
  float tx = translation != nullptr ? translation->x : 0.0f, ty = translation != nullptr ? translation->y : 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    // Both coordinates are read before the result is written, so out and in may be the same array.
    float x = in[i].x, y = in[i].y;
    out[i] = {matrix[0] * x + matrix[2] * y + tx, matrix[1] * x + matrix[3] * y + ty};
  }
}
