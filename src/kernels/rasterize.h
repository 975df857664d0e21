#pragma once
// Polygon set-up: one convex polygon in floating-point screen coordinates,
// clipped to an inclusive pixel rectangle, becomes a span list: for every
// covered row the exact left and right crossings of its outline (16.16) and,
// when given, two per-vertex attributes interpolated to both ends.
//
// Fill rule in y: row r is produced when Ymin < r × 65536 <= Ymax (rows are
// sampled just above their top edge), plus the clip's top row when the
// topmost vertex lies exactly on it. The column rule belongs to the filler.
// Invariant of every record: left <= right, both within the clip columns.
//
// Coordinates are converted to 16.16, so the clip rectangle is narrowed to
// columns and rows -32768..32766; vertices that are not finite make the
// polygon draw nothing.

#include <cstdint>

#include "kernels/image_buffer.h"

struct KRW_SPAN {
  int32_t nLeft;        // floor of the left crossing
  uint32_t nLeftFrac;   // its fraction in 1/65536 pixel
  int32_t nRight;
  uint32_t nRightFrac;
  uint8_t rgbLeft[8];   // the colour pair at the left crossing
  uint8_t rgbRight[8];
  int16_t vecLeft[4];   // the normal at the left crossing, 2.14 fixed point
  int16_t vecRight[4];
};
static_assert(sizeof(KRW_SPAN) == 48);

// A header followed by one KRW_SPAN per row nFirstRow..nLastRow. The
// caller's buffer has room for one record per row of the clip rectangle.
struct KRW_SPAN_LIST {
  int32_t nFirstRow;
  int32_t nLastRow;
  KRW_SPAN* Spans() { return reinterpret_cast<KRW_SPAN*>(this + 1); }
  const KRW_SPAN* Spans() const { return reinterpret_cast<const KRW_SPAN*>(this + 1); }
};
static_assert(sizeof(KRW_SPAN_LIST) == 8);

// Bytes of a span list buffer for a clip rectangle of `rows` rows.
constexpr size_t krwSpanListBytes(int32_t rows) {
  return sizeof(KRW_SPAN_LIST) + static_cast<size_t>(rows < 0 ? 0 : rows) * sizeof(KRW_SPAN);
}

// The most vertices a polygon may have; more draw nothing.
constexpr int32_t KRW_MAX_POLYGON_VERTICES = 65536;

// colours: count × 8 bytes (two 4-byte colours a vertex) or null; normals:
// count × 4 floats (a direction in the first three) or null. Returns the
// list when at least one row was produced, otherwise null.
KRW_SPAN_LIST* krwRasterizePolygon(KRW_SPAN_LIST* list, const KRW_RECT* clip, int32_t count,
                                   const KRW_POINTF* positions, const uint8_t* colours, const float* normals);
