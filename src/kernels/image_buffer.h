#pragma once
// KRW_IMAGE_INFO, the one image buffer record of the system, and the plain
// operations on it. Every kernel reads and writes pixels only through these
// records.
//
// A view (KRW_IMAGE_VIEW, nInfoSize 48) describes a rectangle inside another
// record's pixels and owns nothing; a full record (nInfoSize 72) owns its
// block of the image heap. Operations that need the full header check the
// size field. Row 0 is always the picture's top row; the sign of the stride
// only tells the memory order.
//
// Memory of a full record, one zero-filled block of the image heap:
//   [prefix: shared source, heap block address, reference count]
//   header (16-byte aligned) | line table | palette | pixels (nHeight + 1 rows)
// Each row is ((nWidth × nBitsPerPixel + 127) rounded down to 128) / 8 bytes,
// a multiple of 16; the extra row is a spare no operation draws into. In a
// DIB-section record the pixels live in a block of their own and the spare
// row is the block's first memory row, just below row 0.
//
// Pixel layouts: 32 bits B, G, R, A (the word 0xAARRGGBB); 24 bits B, G, R;
// 16 bits one word; 8 bits one byte; 4 bits two a byte, the even column in
// the high nibble; 1 bit eight a byte, the leftmost column in the top bit.

#include <cstddef>
#include <cstdint>

// Rectangles are inclusive {left, top, right, bottom}, empty when right <
// left or bottom < top.
struct KRW_RECT {
  int32_t left, top, right, bottom;
};
struct KRW_POINT {
  int32_t x, y;
};
struct KRW_SIZE {
  int32_t cx, cy;
};
// {x, y, width, height}: the rectangle form of views and draw clipping.
struct KRW_IMAGE_RECT {
  int32_t x, y, width, height;
};
struct KRW_POINTF {
  float x, y;
};

enum : uint32_t {
  KRW_IMAGE_KIND_MASK = 0x00FFFFFF,
  KRW_IMAGE_RGB = 1,
  KRW_IMAGE_GREY = 2,
  KRW_IMAGE_YCBCR = 4,
  KRW_IMAGE_HLS = 6,
  KRW_IMAGE_PALETTE = 0x01000000,    // pixels are palette indices
  KRW_IMAGE_COLOR_KEY = 0x02000000,  // pixels equal to nColorKey are transparent
  KRW_IMAGE_ALPHA = 0x04000000,      // 32-bit pixels carry alpha in the top byte
  KRW_IMAGE_DEPTH = 0x2005,          // 32-bit depth images (never averaged)
};
enum : uint32_t {
  KRW_IMAGE_INFO_SIZE = 72,
  KRW_IMAGE_VIEW_SIZE = 48,
  KRW_CREATE_DIB_SECTION = 1,
  KRW_DUPLICATE_SHARE = 0x10,
};

// The first twelve fields: all a view has.
struct KRW_IMAGE_VIEW {
  uint32_t nInfoSize;
  uint32_t nFormat;
  uint32_t nReserved;
  uint8_t* ptrPixels;      // row 0, column 0
  uint32_t* ptrPalette;    // 0x00RRGGBB entries, or null
  uint32_t nPaletteCount;
  int32_t nWidth;
  int32_t nHeight;
  int32_t nBitsPerPixel;   // 1, 4, 8, 16, 24 or 32
  int32_t nLineBytes;      // signed stride from row y to row y + 1
  int32_t nImageBytes;     // negated with the stride by a flip
  uint32_t nColorKey;
};

struct KRW_IMAGE_INFO : KRW_IMAGE_VIEW {
  uint32_t nCreateFlags;   // bit 0: the pixels belong to a DIB section
  void* hDC;               // device context of a DIB section (no backend yet: null)
  void* hBitmap;           // the DIB section's pixel block
  uint8_t** ptrLines;      // nHeight row addresses
  uint32_t nWidthMask;     // 2^k - 1 for the largest 2^k <= nWidth + 1
  uint32_t nHeightMask;
};

namespace kernels {

// The image heap: records, duplicates and the draw contexts' private heaps
// come from it. The engine's exported image-heap query returns this heap.
void* ImageHeap();

// The full record behind a view pointer, or null when it is a view, null or
// misaligned.
KRW_IMAGE_INFO* AsFullRecord(const KRW_IMAGE_VIEW* record);

// What krwBlitImageBuffer hands to a device context: the bits of a
// bottom-up device-independent bitmap and the rectangle to copy from it.
struct BlitBits {
  const uint8_t* bits;      // lowest memory row
  int32_t width;            // |stride| × 8 / bits per pixel
  int32_t height;           // rows, bottom-up
  int32_t bits_per_pixel;
  int32_t image_bytes;      // |stride| × height
  const uint32_t* palette;  // at most 256 entries
  uint32_t palette_count;
  int32_t source_x, source_y;  // source_y counts from the bottom row
  int32_t source_width, source_height;
};

// A device context that image buffers are copied to. The display issues
// provide backends; nothing in the kernels implements one.
class BlitTarget {
 public:
  virtual ~BlitTarget() = default;
  // Copies (stretching when sizes differ) the source rectangle of bits to
  // the destination rectangle; 0 on success, non-zero when the device fails.
  virtual int32_t StretchBits(const BlitBits& bits, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
};

}  // namespace kernels

KRW_IMAGE_INFO* krwCreateImageBuffer(uint32_t format, int32_t width, int32_t height, int32_t bitsPerPixel,
                                     uint32_t createFlags);
KRW_IMAGE_INFO* krwDuplicateImageRect(const KRW_IMAGE_VIEW* source, const KRW_RECT* rect, uint32_t flags);
KRW_IMAGE_INFO* krwCloneImageBuffer(const KRW_IMAGE_VIEW* source, uint32_t createFlags);
int32_t krwAddRefImageBuffer(KRW_IMAGE_INFO* record);
int32_t krwReleaseImageBuffer(KRW_IMAGE_INFO* record);
int32_t krwBlitImageBuffer(kernels::BlitTarget* dc, const KRW_IMAGE_VIEW* record, int32_t x, int32_t y,
                           const KRW_SIZE* destSize, const KRW_RECT* srcRect);
void* krwGetImageBufferDC(const KRW_IMAGE_VIEW* record);
int32_t krwFillImageBuffer(KRW_IMAGE_VIEW* record, uint32_t colour);
int32_t krwGetImageRectView(KRW_IMAGE_VIEW* view, const KRW_IMAGE_VIEW* source, const KRW_IMAGE_RECT* rect);
KRW_IMAGE_RECT* krwClipDrawRect(KRW_IMAGE_RECT* out, const KRW_RECT* clip, const KRW_RECT* srcRect,
                                const KRW_POINT* destPos, const KRW_SIZE* srcSize);
int32_t krwFlipImageBuffer(KRW_IMAGE_VIEW* record);
uint32_t krwGetImagePixel(const KRW_IMAGE_VIEW* record, int32_t x, int32_t y);
int32_t krwSetImagePixel(KRW_IMAGE_VIEW* record, int32_t x, int32_t y, uint32_t value);

// Matrices are four floats {m0, m1, m2, m3}: a source offset (u, v) maps to
// the destination offset (m0·u + m2·v, m1·u + m3·v).
enum : uint32_t { KRW_ROTATION_RADIANS = 1 };
int32_t krwComputeRotationMatrix(float* matrix, KRW_POINT* position, const KRW_POINT* centre, float scaleX,
                                 float scaleY, float angle, float axisAngle, uint32_t flags);
void krwSinCos(float* out, float angle);  // out = {cos, sin}
int32_t krwComputeTriangleAffine(float* matrix, KRW_POINTF* translation, const KRW_POINTF* destTriangle,
                                 const KRW_POINTF* srcTriangle);
void krwTransformPoints2D(const float* matrix, const KRW_POINTF* translation, KRW_POINTF* out,
                          const KRW_POINTF* in, int32_t count);
