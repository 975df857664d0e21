#pragma once
// The lapped orthogonal transform of the image encoder's 8 x 8 blocks: the
// 2D DCT, then lapping of each pair of neighbouring coefficients with the
// block coded before it (to the left along the rows, above down the columns)
// and three rotations of the odd coefficients.
//
// leftState and upperState are 64-float arrays laid out like the block. The
// forward transform leaves each coefficient pair's sum and difference there
// for the next block to its right and below; the caller keeps one left state
// per block row being coded and one upper state per block column, cleared
// where the image starts. The inverse, fed the same sequence of blocks with
// states of its own started the same way, gives back each block one step
// late: the block above and to the left of the one passed in, times 16 (the
// 2D DCT's factor); zeros for the first row and column.

void kavroForwardLOT8x8(float* block, float* leftState, float* upperState);
void kavroInverseLOT8x8(float* block, float* leftState, float* upperState);
