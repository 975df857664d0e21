#pragma once
// Loops that move samples between integers and floats, and multiply floats.
// Conversions to integers round to nearest in the current rounding mode (ties
// to even, as every thread that codes sets it up) and saturate to the
// target's range; +Inf saturates high, -Inf low, and NaN stores 0.
//
// Each call picks its variant from the enabled-processor flag word (the SSE
// variant when KRW_PROCESSOR_SSE is set); every variant gives the same bits.

#include <cstdint>

void kavroBytesToFloats(float* dst, const uint8_t* src, uint32_t count);
void kavroSignedBytesToFloats(float* dst, const int8_t* src, uint32_t count);
// Saturated to 0 .. 255.
void kavroFloatsToBytes(uint8_t* dst, const float* src, uint32_t count);
// Saturated to -128 .. 127.
void kavroFloatsToSignedBytes(int8_t* dst, const float* src, uint32_t count);
// dst[k * step] = src[k] saturated to -32768 .. 32767; step counts elements
// (2 interleaves a channel of stereo sound).
void kavroStoreFloatsAsInt16(int16_t* dst, int step, const float* src, uint32_t count);

// p[i] *= x.
void kavroScaleFloats(float* p, float x, uint32_t count);
// p[i] *= q[i].
void kavroMultiplyFloats(float* p, const float* q, uint32_t count);
