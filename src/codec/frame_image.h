#pragma once
// Whole-frame loops of the PXF codec on image buffer records: copying,
// averaging, rebuilding from a half-scale difference, summing absolute
// differences and a 3 x 3 smoothing filter that can be limited to chosen
// 16 x 16 blocks.
//
// They read only a record's width, height, bits per pixel, signed stride,
// pixel pointer and format flags, and handle 24- and 32-bit pixels (bytes
// blue, green, red, and a fourth byte for 32 bits). Results are 0 on success
// and 1 when the records do not fit: a null record or pixel pointer, sizes
// that differ, or a depth other than 24 or 32 bits.
//
// Each call picks its variant from the enabled-processor flag word; every
// variant gives the same bytes.

#include <cstdint>

#include "kernels/image_buffer.h"

// dst = src. A src without pixels (null pointer) clears every row of dst.
// Between depths only the three colour bytes are copied and the fourth byte
// of a 32-bit dst keeps its value.
int32_t kavroCopyFrameImage(const KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src);

// dst = (a + b) / 2 rounded down, per byte: all four bytes when the three
// records are 32-bit, otherwise the three colour bytes (the fourth byte of a
// 32-bit dst is left alone).
int32_t kavroAverageFrameImages(const KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* a, const KRW_IMAGE_VIEW* b);

// Rebuilds a frame in place from the half-scale difference stored in dst:
// each byte becomes ref + 2 (dst - 128), saturated to 0 .. 255. A null ref
// stands for black. Four bytes a pixel when both are 32-bit (or dst is 32-bit
// and ref null), else three.
int32_t kavroApplyFrameDifference(const KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* ref);

// The sum of |a - b| over the colour bytes of every pixel; 0x7FFFFFFF when
// the records do not fit. The fourth byte of 32-bit pixels counts too when
// both are 32-bit, a has alpha and the row length is a multiple of 8 bytes
// (an even width), as the vector loop that sums eight bytes at a time has it.
uint32_t kavroSumAbsoluteDifference(const KRW_IMAGE_VIEW* a, const KRW_IMAGE_VIEW* b);

// 3 x 3 smoothing of a 32-bit dst (all four bytes): each row is first
// averaged horizontally, out[x] = avg(avg(in[x-1], in[x+1]), in[x]), then
// vertically, out = avg(avg(above, below), row); the first and last column
// and row of a filtered rectangle keep their horizontal result only.
// Averages round halves up when the width is even and down when it is odd.
//
// src may be null to filter dst in place. Without a block mask the whole
// image is one rectangle; with one (a byte per 16 x 16 block, rows of
// ceil(width / 16) bytes) each run of zero bytes in a block row is filtered
// as its own rectangle, reading dst only, and blocks with a non-zero byte are
// left alone. A dst that is not 32-bit or is smaller than 2 x 2, or a src
// that does not match it, is given a plain copy of src instead (when src is
// set). blockSize is not used: blocks are always 16 x 16.
void kavroFilterFrameImage(const KRW_IMAGE_VIEW* dst, const KRW_IMAGE_VIEW* src, const uint8_t* blockMask,
                           int32_t blockSize);
