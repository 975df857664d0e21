#pragma once
// Two-dimensional DCT of 8 x 8 blocks of floats (rows of 8, in place), built
// from the 8-point transforms of fast_dct.h with their scaling: the forward
// pass leaves block[0][0] at a quarter of the sum of the 64 samples, and the
// inverse undoes the forward pass up to a factor of 16.

// Each row, then each column; afterwards block[v][u] holds vertical frequency
// v and horizontal frequency u.
void kavroForwardDCT8x8(float* block);

// Each column, then each row.
void kavroInverseDCT8x8(float* block);
