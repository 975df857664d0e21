// Polygon set-up: slab clipping, 16.16 edge walkers, the top-row and
// thin-polygon cases.
#include "kernels/rasterize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernels/numeric.h"

namespace kernels {
namespace {

// Turns a polygon into a left and a right crossing for each covered row. The entry point copies
// the input into work vertices, cuts them with ClipSlab first by rows and then by columns, and
// only then converts them to 16.16. Two Walkers leave the topmost vertex in opposite directions
// round the outline; Setup starts their edges, and the row loop stores both ends, steps them and
// asks for the next edge when rows_left runs out, until the walkers meet. LineRow builds the rows
// that the walkers do not sample.
struct WorkVertex {
  float x, y;
  float normal[4];
  uint8_t colour[8];
  int32_t fx, fy;  // 16.16 after clipping
};

// Below this many input vertices the work vertices stay on the stack.
constexpr int32_t kStackVertices = 16;

int16_t Saturate16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
int16_t AddSaturate16(int16_t a, int16_t b) { return Saturate16(int32_t{a} + b); }
// The high half of a signed 16 × 16 product.
int16_t MultiplyHigh16(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b) >> 16); }
int16_t RoundSaturate16(float v) { return Saturate16(RoundToInt32(v)); }

int Code(float v, float low, float high) { return v < low ? -1 : (v > high ? 1 : 0); }
float Axis(const WorkVertex& v, int axis) { return axis == 0 ? v.x : v.y; }

// Must be called only for ends with different codes: their coordinates then differ and the divisor
// is not zero. The cut coordinate is set to bound itself, so rounding cannot leave it outside.
WorkVertex Intersect(const WorkVertex& p, const WorkVertex& c, int axis, float bound, bool colours) {
  float pa = Axis(p, axis), ca = Axis(c, axis);
  float t = (bound - pa) / (ca - pa);
  WorkVertex r = p;
  if (axis == 0) {
    r.x = bound;
    r.y = p.y + t * (c.y - p.y);
  } else {
    r.y = bound;
    r.x = p.x + t * (c.x - p.x);
  }
  for (int k = 0; k < 4; ++k) r.normal[k] = p.normal[k] + t * (c.normal[k] - p.normal[k]);
  if (colours) {
    // Colours are blended with t in steps of 1/128: from 10 to 20 at t = 0.5, k is 64 and 10 +
    // ((10 × 64) >> 7) = 15.
    int32_t k = RoundToInt32(t * 128.0f);
    for (int i = 0; i < 8; ++i)
      r.colour[i] = SaturateByte(p.colour[i] + (((int32_t{c.colour[i]} - p.colour[i]) * k) >> 7));
  }
  return r;
}

// Both bounds of one axis in one pass; at most two vertices out per vertex in.
size_t ClipSlab(const WorkVertex* in, size_t n, WorkVertex* out, int axis, float low, float high, bool colours) {
  size_t emitted = 0;
  auto bound = [&](int code) { return code > 0 ? high : low; };
  // Each edge runs from the previous vertex to the current one, and its entry crossing goes out
  // before its exit, which keeps the outline in order. With bounds 0 and 10, an edge from −5 to 15
  // gives 0, then 10; one with both ends beyond the same bound gives nothing.
  for (size_t i = 0; i < n; ++i) {
    const WorkVertex& previous = in[i == 0 ? n - 1 : i - 1];
    const WorkVertex& current = in[i];
    int p = Code(Axis(previous, axis), low, high), c = Code(Axis(current, axis), low, high);
    if (c == 0) {
      if (p != 0) out[emitted++] = Intersect(previous, current, axis, bound(p), colours);
      out[emitted++] = current;
    } else if (c != p) {
      if (p != 0) out[emitted++] = Intersect(previous, current, axis, bound(p), colours);
      out[emitted++] = Intersect(previous, current, axis, bound(c), colours);
    }
  }
  return emitted;
}

// One side of the outline. After Advance, index is the vertex at the far end of the current edge,
// and rows_left counts the rows still to come from it, the current one included. x is 16.16 kept
// as a float; colours are scaled by 128, normals by 16384.
struct Walker {
  int32_t index = 0;
  int32_t rows_left = 0;
  float x = 0, x_step = 0;
  int16_t colour[8] = {}, colour_step[8] = {};
  float normal[4] = {}, normal_step[4] = {};
};

struct Setup {
  const KRW_RECT& clip;
  WorkVertex* v;
  int32_t n;
  bool colours, normals;

  int32_t Next(int32_t i, int direction) const { return direction > 0 ? (i + 1 == n ? 0 : i + 1) : (i == 0 ? n - 1 : i - 1); }

  // Starts the edge from s to v covering the rows from r on.
  void StartEdge(Walker& w, const WorkVertex& s, const WorkVertex& e, int32_t d) const {
    float dy = static_cast<float>(int64_t{e.fy} - s.fy), dx = static_cast<float>(int64_t{e.fx} - s.fx);
    // The distance from s to 1/65536 short of the next row line, which is where rows are sampled:
    // for s at y = 2.25 it is 65535 − 16384 = 49151.
    int32_t fraction_left = 65535 - (s.fy & 65535);
    if (d > 0) {
      w.rows_left = d + 1;
      float distance = static_cast<float>(fraction_left) / 65536.0f;
      w.x_step = dx / dy * 65536.0f;
      w.x = static_cast<float>(s.fx) + w.x_step * distance;
      if (colours) {
        // q is 32768 divided by the edge's height in rows. MultiplyHigh16 yields half the wanted
        // product, hence the doubling by AddSaturate16. For a colour rising by 100 over 4 rows, q
        // = 8192, half = (12800 × 8192) >> 16 = 1600, and the step 3200 is 25 × 128.
        int16_t q = Saturate16(RoundToInt32(2147483648.0f / dy));
        for (int i = 0; i < 8; ++i) {
          int16_t difference = static_cast<int16_t>((int32_t{e.colour[i]} - s.colour[i]) * 128);
          int16_t half = MultiplyHigh16(difference, q);
          w.colour_step[i] = AddSaturate16(half, half);
          int16_t partial = MultiplyHigh16(w.colour_step[i], static_cast<int16_t>(fraction_left >> 1));
          w.colour[i] = AddSaturate16(static_cast<int16_t>(s.colour[i] * 128), AddSaturate16(partial, partial));
        }
      }
      if (normals)
        for (int k = 0; k < 4; ++k) {
          float start = s.normal[k] * 16384.0f, end = e.normal[k] * 16384.0f;
          w.normal_step[k] = (end - start) * 65536.0f / dy;
          w.normal[k] = start + w.normal_step[k] * distance;
        }
    } else {
      w.rows_left = 1;
      // The edge serves a single row, so the crossing is computed directly and the steps are zero.
      // dy can be tiny here, where q as used above would saturate.
      float t = static_cast<float>(fraction_left) / dy;
      w.x_step = 0;
      w.x = static_cast<float>(s.fx) + dx * t;
      if (colours) {
        int32_t k = RoundToInt32(128.0f * t);
        for (int i = 0; i < 8; ++i) {
          w.colour[i] = Saturate16(s.colour[i] * 128 + (int32_t{e.colour[i]} - s.colour[i]) * k);
          w.colour_step[i] = 0;
        }
      }
      if (normals)
        for (int k = 0; k < 4; ++k) {
          float start = s.normal[k] * 16384.0f, end = e.normal[k] * 16384.0f;
          w.normal[k] = start + (end - start) * t;
          w.normal_step[k] = 0;
        }
    }
  }

  // Moves a walker to its next edge that reaches row r. False when it came
  // round to the other walker's vertex first.
  bool Advance(Walker& w, int direction, int32_t other_index, int32_t r) const {
    for (;;) {
      int32_t start = w.index;
      w.index = Next(w.index, direction);
      int32_t d = (v[w.index].fy >> 16) - r;
      // An edge that ends before row r is passed over. Reaching other_index this way means that
      // the outline has no further edge for this walker.
      if (d < 0) {
        if (w.index == other_index) return false;
        continue;
      }
      StartEdge(w, v[start], v[w.index], d);
      return true;
    }
  }
};

void ClampRow(KRW_SPAN& span, const KRW_RECT& clip) {
  // A row wholly outside the clip becomes the full border column on that side. This can happen
  // because the column clip's far bound is right + 1: with right = 99, a row at x = 100 lands in
  // column 99.
  if (span.nLeft > clip.right) {
    span.nLeft = span.nRight = clip.right;
    span.nLeftFrac = 0;
    span.nRightFrac = 65535;
  } else if (span.nRight < clip.left) {
    span.nLeft = span.nRight = clip.left;
    span.nLeftFrac = 0;
    span.nRightFrac = 65535;
  } else {
    if (span.nLeft < clip.left) {
      span.nLeft = clip.left;
      span.nLeftFrac = 0;
    }
    if (span.nRight > clip.right) {
      span.nRight = clip.right;
      span.nRightFrac = 65535;
    }
  }
}

void ClampEnd(int32_t& integer, uint32_t& fraction, const KRW_RECT& clip) {
  if (integer < clip.left) {
    integer = clip.left;
    fraction = 0;
  } else if (integer > clip.right) {
    integer = clip.right;
    fraction = 65535;
  }
}

// The row on the line y = row × 65536 through the vertices lying on it.
void LineRow(KRW_SPAN& span, const Setup& s, int32_t top_vertex, int32_t row) {
  int32_t line = static_cast<int32_t>(int64_t{row} * 65536);
  int32_t lo = top_vertex, hi = top_vertex;
  // Both ends start at the top vertex. If no vertex lies on the line they stay there and the row
  // has no width; otherwise they move to the leftmost and rightmost vertex on it.
  for (int32_t i = 0; i < s.n; ++i) {
    if (s.v[i].fy != line) continue;
    if (s.v[i].fx < s.v[lo].fx) lo = i;
    else if (s.v[i].fx > s.v[hi].fx) hi = i;
  }
  span.nLeft = s.v[lo].fx >> 16;
  span.nLeftFrac = static_cast<uint32_t>(s.v[lo].fx) & 65535;
  span.nRight = s.v[hi].fx >> 16;
  span.nRightFrac = static_cast<uint32_t>(s.v[hi].fx) & 65535;
  std::memcpy(span.rgbLeft, s.v[lo].colour, 8);
  std::memcpy(span.rgbRight, s.v[hi].colour, 8);
  for (int k = 0; k < 4; ++k) {
    span.vecLeft[k] = RoundSaturate16(s.v[lo].normal[k] * 16384.0f);
    span.vecRight[k] = RoundSaturate16(s.v[hi].normal[k] * 16384.0f);
  }
  ClampRow(span, s.clip);
}

void StoreEnd(const Walker& w, int32_t position, bool colours, bool normals, int32_t& integer, uint32_t& fraction,
              uint8_t* rgb, int16_t* vec) {
  // The shift rounds down and the mask keeps the rest, for negative positions too: −1.5 is −98304
  // and becomes −2 with fraction 32768.
  integer = position >> 16;
  fraction = static_cast<uint32_t>(position) & 65535;
  if (colours)
    for (int i = 0; i < 8; ++i) rgb[i] = SaturateByte(w.colour[i] >> 7);
  if (normals)
    for (int k = 0; k < 4; ++k) vec[k] = RoundSaturate16(w.normal[k]);
}

}  // namespace
}  // namespace kernels

// When the result is null the list has not been written to: the header is filled in only just
// before the list is returned.
KRW_SPAN_LIST* krwRasterizePolygon(KRW_SPAN_LIST* list, const KRW_RECT* clip_in, int32_t count,
                                   const KRW_POINTF* positions, const uint8_t* colours, const float* normals) {
  using namespace kernels;
  if (count < 3 || list == nullptr || clip_in == nullptr || positions == nullptr) return nullptr;
  if (count > KRW_MAX_POLYGON_VERTICES) return nullptr;
  // 16.16 holds -32768..32767.99998: the slab's far bounds (right + 1,
  // bottom + 1) must stay inside.
  KRW_RECT clip{std::max(clip_in->left, -32768), std::max(clip_in->top, -32768), std::min(clip_in->right, 32766),
                std::min(clip_in->bottom, 32766)};
  if (clip.right < clip.left || clip.bottom < clip.top) return nullptr;
  // A NaN would pass Code as inside, since both of its comparisons are false.
  for (int32_t i = 0; i < count; ++i)
    if (!std::isfinite(positions[i].x) || !std::isfinite(positions[i].y)) return nullptr;

  // Room for the input, the row clip's output and the column clip's.
  size_t capacity = static_cast<size_t>(count) * 7;
  WorkVertex stack_vertices[kStackVertices * 7];
  std::vector<WorkVertex> heap_vertices;
  WorkVertex* work = stack_vertices;
  if (count > kStackVertices) {
    heap_vertices.resize(capacity);
    work = heap_vertices.data();
  }
  WorkVertex* input = work;
  WorkVertex* rows_clipped = work + count;
  // Each clip pass can double the vertices, so the three regions hold count, 2 × count and 4 ×
  // count entries, 7 × count in all. They stay separate because ClipSlab rereads its input while
  // it writes.
  WorkVertex* clipped = rows_clipped + 2 * count;
  bool has_colours = colours != nullptr, has_normals = normals != nullptr;
  for (int32_t i = 0; i < count; ++i) {
    WorkVertex& w = input[i];
    // Attributes that were not given must be zero here, because LineRow copies them without
    // checking.
    w = {};
    w.x = positions[i].x;
    w.y = positions[i].y;
    if (has_colours) std::memcpy(w.colour, colours + 8 * i, 8);
    if (has_normals) {
      const float* n = normals + 4 * i;
      float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // A zero or broken normal stays zero rather than turning into NaN.
      if (length > 0 && std::isfinite(length))
        for (int k = 0; k < 4; ++k) w.normal[k] = n[k] / length;
    }
  }
  size_t n = ClipSlab(input, static_cast<size_t>(count), rows_clipped, 1, static_cast<float>(clip.top),
                      static_cast<float>(clip.bottom) + 1.0f, has_colours);
  if (n < 3) return nullptr;
  n = ClipSlab(rows_clipped, n, clipped, 0, static_cast<float>(clip.left), static_cast<float>(clip.right) + 1.0f,
               has_colours);
  if (n < 3) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    // The coordinates are sure to fit only after clipping: the largest bound, 32767, times 65536
    // is 2147418112.
    clipped[i].fx = RoundToInt32(clipped[i].x * 65536.0f);
    clipped[i].fy = RoundToInt32(clipped[i].y * 65536.0f);
  }
  Setup setup{clip, clipped, static_cast<int32_t>(n), has_colours, has_normals};

  int32_t top_vertex = 0;
  for (int32_t i = 1; i < setup.n; ++i)
    if (clipped[i].fy < clipped[top_vertex].fy) top_vertex = i;
  int32_t y_min = clipped[top_vertex].fy;
  int32_t r0 = y_min >> 16;
  KRW_SPAN* spans = list->Spans();

  Walker left, right;
  left.index = right.index = top_vertex;
  // The walkers start on the row after the one holding the top vertex: a polygon from y = 2 to y =
  // 4 has r0 = 2 and gets rows 3 and 4.
  int32_t r = r0 + 1;
  // left and right name the direction round the polygon, not the side on screen. With one of the
  // two windings left follows the right-hand outline, and the row loop swaps the ends.
  if (!setup.Advance(left, +1, right.index, r)) {
    // Within one row band: one row at r0, when a vertex lies below its line.
    if (r0 < clip.top || r0 > clip.bottom) return nullptr;
    bool below = false;
    for (int32_t i = 0; i < setup.n; ++i) below = below || int64_t{clipped[i].fy} > int64_t{r0} * 65536;
    if (!below) return nullptr;
    LineRow(spans[0], setup, top_vertex, r0);
    list->nFirstRow = list->nLastRow = r0;
    return list;
  }
  if (!setup.Advance(right, -1, left.index, r)) return nullptr;

  int32_t first_row = r0 + 1;
  int32_t last_row = first_row - 1;
  if ((y_min & 65535) == 0 && r0 == clip.top) {
    LineRow(spans[0], setup, top_vertex, r0);
    first_row = last_row = r0;
  }
  // The row that spans[0] stands for. After the LineRow record above it is r0, so the first walker
  // row goes to spans[1].
  int32_t base_row = std::max(first_row, clip.top);
  for (;;) {
    if (r > clip.bottom) break;
    KRW_SPAN span{};
    int32_t xl = RoundToInt32(left.x), xr = RoundToInt32(right.x);
    left.x = left.x + left.x_step;
    right.x = right.x + right.x_step;
    uint8_t rgb_left[8] = {}, rgb_right[8] = {};
    int16_t vec_left[4] = {}, vec_right[4] = {};
    int32_t li, ri;
    uint32_t lf, rf;
    StoreEnd(left, xl, has_colours, has_normals, li, lf, rgb_left, vec_left);
    StoreEnd(right, xr, has_colours, has_normals, ri, rf, rgb_right, vec_right);
    for (Walker* w : {&left, &right}) {
      for (int i = 0; i < 8; ++i) w->colour[i] = AddSaturate16(w->colour[i], w->colour_step[i]);
      for (int k = 0; k < 4; ++k) w->normal[k] = w->normal[k] + w->normal_step[k];
    }
    ClampEnd(li, lf, clip);
    ClampEnd(ri, rf, clip);
    // Compares the whole 16.16 position, so crossings within one column are ordered as well.
    // Colours and normals are swapped along with their ends.
    bool in_order = li < ri || (li == ri && lf <= rf);
    span.nLeft = in_order ? li : ri;
    span.nLeftFrac = in_order ? lf : rf;
    span.nRight = in_order ? ri : li;
    span.nRightFrac = in_order ? rf : lf;
    std::memcpy(span.rgbLeft, in_order ? rgb_left : rgb_right, 8);
    std::memcpy(span.rgbRight, in_order ? rgb_right : rgb_left, 8);
    std::memcpy(span.vecLeft, in_order ? vec_left : vec_right, sizeof span.vecLeft);
    std::memcpy(span.vecRight, in_order ? vec_right : vec_left, sizeof span.vecRight);
    if (r >= clip.top) {
      spans[r - base_row] = span;
      last_row = r;
    }
    r += 1;
    if (r > clip.bottom) break;
    // r has already moved on, because Advance measures an edge from the row to be produced next.
    // Walkers standing on the same vertex have used up the outline.
    if (--left.rows_left == 0) {
      if (left.index == right.index) break;
      if (!setup.Advance(left, +1, right.index, r)) break;
    }
    if (--right.rows_left == 0) {
      if (right.index == left.index) break;
      if (!setup.Advance(right, -1, left.index, r)) break;
    }
  }
  first_row = std::max(first_row, clip.top);
  // last_row starts one below first_row, so a loop that stored no row ends here.
  if (first_row > clip.bottom || last_row < clip.top || last_row < first_row) return nullptr;
  list->nFirstRow = first_row;
  list->nLastRow = last_row;
  return list;
}
