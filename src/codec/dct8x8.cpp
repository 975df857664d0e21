#include "codec/dct8x8.h"

#include "codec/fast_dct.h"
#include "codec/variants.h"

void kavroForwardDCT8x8(float* block) {
#if defined(__SSE2__)
  if (codec::UseSSEVariant()) return codec::sse2::ForwardDCT8x8(codec::GetTransformTables(), block);
#endif
  float temporary[64], work[8];
  // Row r's frequency u goes to temporary[u][r].
  for (int r = 0; r < 8; ++r) kavroFastDCT(temporary + r, 8, block + r * 8, work, 3);
  for (int u = 0; u < 8; ++u) kavroFastDCT(block + u, 8, temporary + u * 8, work, 3);
}

void kavroInverseDCT8x8(float* block) {
#if defined(__SSE2__)
  if (codec::UseSSEVariant()) return codec::sse2::InverseDCT8x8(codec::GetTransformTables(), block);
#endif
  float temporary[64], work[8];
  // Column c's samples go to temporary[c][y].
  for (int c = 0; c < 8; ++c) kavroFastIDCT(temporary + c * 8, block + c, 8, work, 3);
  for (int y = 0; y < 8; ++y) kavroFastIDCT(block + y * 8, temporary + y, 8, work, 3);
}
