// The lossy path of KAVRODecoder (transformations 1 and 5).
#include "codec/kavro_decoder.h"

// FIXME: the lossy path is not built yet; lossy headers are refused.
bool KAVRODecoder::InitializeLossy() { return false; }

int32_t KAVRODecoder::DecodeLossy(const KRW_IMAGE_VIEW&, KAVRODecodeContext*, uint32_t) { return 1; }

KAVROLossyOutputProcedure KAVRODecoder::GetLossyOutputProcedure(uint32_t, int32_t, uint32_t) { return nullptr; }
