// Encodes arbitrary bytes with the procedure the first byte picks and
// decodes them again; any difference is a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/decode_context.h"
#include "base/encode_context.h"
#include "base/memory_file.h"

// The first byte steers everything and is not encoded itself: 168 gives kind 3 (168 % 5), mode 2
// (168 >> 6) and, through bit 0x20, the end code.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t kind = data[0] % 5;
  const uint8_t* plain = data + 1;
  auto length = static_cast<uint32_t>(size - 1);
  EMemoryFile file;
  file.Create(0);
  KAVROEncodeContext encoder(0x40 + data[0]);
  encoder.AttachOutputFile(&file);
  switch (kind) {
    case 0: encoder.PrepareToEncodeGammaCode(); break;
    case 1: encoder.PrepareToEncodeHuffmanCode(data[0] & 0x80); break;
    case 2: encoder.PrepareToEncodeArithmeticCode(); break;
    case 3: encoder.PrepareToEncodeKAVROCode(data[0] >> 6); break;
    default: encoder.PrepareToEncodeBSHFCrypt("round trip"); break;
  }
  // Two calls split where the second byte says.
  uint32_t split = length > 1 ? plain[0] % length : 0;
  if (kind == 0) split = length;  // a gamma block per call: keep one
  // With ten plain bytes, the first being 23, the calls take 3 and 7 bytes; the first call may get
  // none.
  if (encoder.EncodeSymbols(plain, split) != split) __builtin_trap();
  if (encoder.EncodeSymbols(plain + split, length - split) != length - split) __builtin_trap();
  if (kind == 3 && (data[0] & 0x20) != 0 && encoder.EncodeKAVROCodeEnd() != 0) __builtin_trap();
  if (encoder.Finish() != 0) __builtin_trap();

  // Writing left the position at the end, so decoding has to start from a rewound file.
  file.Seek(0, TNL_SEEK_BEGIN);
  KAVRODecodeContext decoder(0x40 + data[0]);
  decoder.AttachFile(&file);
  switch (kind) {
    case 0: decoder.PrepareGammaCode(); break;
    // The flag must match the one given to the encoder, since both come from the same bit.
    case 1: decoder.PrepareHuffmanCode(data[0] & 0x80); break;
    case 2: decoder.PrepareArithmeticCode(); break;
    case 3: decoder.PrepareDictionaryCode(); break;
    default: decoder.PrepareBlockDescrambler("round trip"); break;
  }
  std::vector<uint8_t> out(length);
  uint32_t done = 0;
  while (done < length) {
    // Reads ask for 1 to 766 bytes, independent of the encoder's split, so decoding also has to
    // resume mid-stream.
    uint32_t ask = std::min<uint32_t>(length - done, 1 + data[0] * 3u);
    uint32_t got = decoder.DecodeSymbols(out.data() + done, ask);
    if (got != ask) __builtin_trap();
    done += got;
  }
  // An empty vector may return a null pointer, which memcmp must not get even for zero bytes.
  if (length != 0 && std::memcmp(out.data(), plain, length) != 0) __builtin_trap();
  return 0;
}
