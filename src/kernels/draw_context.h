#pragma once
// KRW_DRAW_CONTEXT draws images and simple shapes into one target image
// buffer. Every draw is two calls: a prepare operation validates the
// parameters, clips, builds views and picks the pixel loops, storing the
// chosen routine in the draw slot; the draw slot then runs it. Call the draw
// slot only after its prepare returned 0 (drawing nothing is a success).
//
// The context is a table of operation slots (all taking the context first)
// followed by its state, inside a private heap of its own. The pixel loops
// are chosen from the enabled-processor flag word at every prepare; all
// variants of a loop give the same bytes.
//
// Positions and image sizes must stay below 32768 on the transformed path
// (16.16 coordinates); larger images draw nothing there.

#include <cstdint>

#include "kernels/image_buffer.h"

// The parameter record of PrepareDrawImage.
struct KRW_DRAW_PARAM {
  uint32_t nFlags;
  int32_t x, y;                  // destination, integer or 16.16 (KRW_DRAW_FIXED_POINT)
  const KRW_IMAGE_VIEW* pImage;  // required
  const KRW_RECT* pRect;         // inclusive source rectangle, or null for the whole image
  uint32_t rgbColor1;            // tone colour of level 0, 0x00RRGGBB
  uint32_t rgbColor2;            // tone colour of level 255
  uint32_t nTransparency;        // 0 opaque .. 255; 256 and above draw nothing
  uint32_t nDepth;               // compared with the depth image
  const float* pMatrix;          // {m0, m1, m2, m3} or null
  uint32_t rgbFilter;            // parameter of the filter operations, 0xAARRGGBB
  int32_t nVertexCount;          // with KRW_DRAW_VERTICES
  const KRW_POINTF* pVertices;   // with KRW_DRAW_VERTICES: the destination outline
};

enum : uint32_t {
  KRW_DRAW_ALPHA = 0x1,        // alpha blending
  KRW_DRAW_TONE = 0x2,         // colour an 8-bit coverage source from rgbColor1 to rgbColor2
  KRW_DRAW_DEPTH_TEST = 0x4,   // needs a depth image
  KRW_DRAW_TRANSFORM = 0x8,
  KRW_DRAW_SMOOTH = 0x10,      // bilinear sampling
  KRW_DRAW_NO_SMOOTH = 0x20,
  KRW_DRAW_FIXED_POINT = 0x40,
  KRW_DRAW_VERTICES = 0x80,
  // Byte 2 selects a filter when it is non-zero, byte 3 a blend operation;
  // the operation number is the byte's low seven bits, so operation 0 is
  // written with the byte's top bit (0x80).
  KRW_DRAW_FILTER_SHIFT = 16,
  KRW_DRAW_BLEND_SHIFT = 24,
};
enum : uint32_t {
  KRW_FILTER_ADD_COLOR = 0,
  KRW_FILTER_MULTIPLY_COLOR = 2,
  KRW_FILTER_PREMULTIPLY = 8,
  KRW_FILTER_COLOR_KEY = 9,
  KRW_BLEND_ADD = 0,
  KRW_BLEND_SUBTRACT = 1,
  KRW_BLEND_MULTIPLY = 2,
  KRW_BLEND_DIVIDE = 3,
  KRW_BLEND_LIGHTEN = 4,
  KRW_BLEND_DARKEN = 5,
  KRW_BLEND_FADE = 8,
  KRW_BLEND_TRANSMIT = 9,
};
constexpr uint32_t krwDrawFilter(uint32_t operation) { return (0x80u | operation) << KRW_DRAW_FILTER_SHIFT; }
constexpr uint32_t krwDrawBlend(uint32_t operation) { return (0x80u | operation) << KRW_DRAW_BLEND_SHIFT; }

// Shape flags.
enum : uint32_t {
  KRW_SHAPE_ALPHA = 0x1,
  KRW_SHAPE_TONE = 0x100,
};

// What GetTarget reports.
struct KRW_DRAW_TARGET {
  KRW_IMAGE_INFO* pImage;
  int32_t left, top, right, bottom;
  KRW_IMAGE_INFO* pDepth;
};

struct KRW_DRAW_CONTEXT {
  void (*Release)(KRW_DRAW_CONTEXT* context);  // destroys the private heap and the context
  int32_t (*SetTarget)(KRW_DRAW_CONTEXT* context, KRW_IMAGE_INFO* image, const KRW_RECT* clip,
                       KRW_IMAGE_INFO* depth);
  void (*GetTarget)(KRW_DRAW_CONTEXT* context, KRW_DRAW_TARGET* out);
  uint32_t (*GetFlags)(KRW_DRAW_CONTEXT* context);
  uint32_t (*SetFlags)(KRW_DRAW_CONTEXT* context, uint32_t flags);
  void (*GetOrigin)(KRW_DRAW_CONTEXT* context, KRW_POINT* out);
  void (*SetOrigin)(KRW_DRAW_CONTEXT* context, const KRW_POINT* origin);
  void* pReserved7;
  int32_t (*PrepareDrawImage)(KRW_DRAW_CONTEXT* context, const KRW_DRAW_PARAM* param);
  int32_t (*DrawImage)(KRW_DRAW_CONTEXT* context);
  void* pReserved10;
  int32_t (*PrepareLine)(KRW_DRAW_CONTEXT* context, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                         uint32_t transparency, uint32_t flags);
  int32_t (*PrepareFillRect)(KRW_DRAW_CONTEXT* context, const KRW_RECT* rect, uint32_t colour, uint32_t transparency,
                             uint32_t flags);
  int32_t (*PrepareEllipse)(KRW_DRAW_CONTEXT* context, const KRW_POINT* centre, const KRW_POINT* radii,
                            uint32_t colour, uint32_t transparency, uint32_t flags);
  int32_t (*PreparePolygon)(KRW_DRAW_CONTEXT* context, const KRW_POINT* points, int32_t count, uint32_t colour,
                            uint32_t transparency, uint32_t flags);
  int32_t (*DrawShape)(KRW_DRAW_CONTEXT* context);
  int32_t (*DrawShapeOutline)(KRW_DRAW_CONTEXT* context);
  // The routines of the prepared draw.
  void (*pfnFetch)(KRW_DRAW_CONTEXT* context, const uint8_t* row, int32_t count);
  void (*pfnFilter)(KRW_DRAW_CONTEXT* context, int32_t count);
  void (*pfnCombine)(KRW_DRAW_CONTEXT* context, uint8_t* target, uint32_t* depth, const uint8_t* work,
                     int32_t count);
  void (*pfnSpan)(KRW_DRAW_CONTEXT* context, int32_t y, int32_t left, int32_t right);
};

// Null when memory is exhausted.
KRW_DRAW_CONTEXT* krwCreateDrawContext();
