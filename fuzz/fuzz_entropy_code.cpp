// The entropy decoders over arbitrary bytes; the first byte picks the
// procedure: gamma, Huffman (shared or per-context trees), arithmetic bytes,
// arithmetic 16-bit values, or the entry cipher.
#include <cstddef>
#include <cstdint>

#include "base/decode_context.h"
#include "base/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t kind = data[0] % 6;
  // One context for every input, prepared again each time as readers do.
  static EMemoryFile file;
  static KAVRODecodeContext decoder(0x1000);
  file.Open(data + 1, static_cast<uint32_t>(size - 1));
  decoder.AttachFile(&file);
  decoder.FlushBuffer();
  static uint8_t out[0x4000];
  static int16_t values[0x2000];
  volatile uint32_t sum = 0;
  switch (kind) {
    case 0: decoder.PrepareGammaCode(); break;
    case 1:
    case 2: decoder.PrepareHuffmanCode(kind == 2); break;
    case 3:
    case 4: decoder.PrepareArithmeticCode(); break;
    default: decoder.PrepareBlockDescrambler("fuzz"); break;
  }
  for (int piece = 0; piece < 64; ++piece) {
    uint32_t asked = kind == 4 ? 0x2000 : 0x4000;
    uint32_t got = kind == 4 ? decoder.DecodeArithmeticSymbols(values, asked) : decoder.DecodeSymbols(out, asked);
    if (got > asked) __builtin_trap();
    for (uint32_t k = 0; k < got; ++k) sum = sum + (kind == 4 ? static_cast<uint16_t>(values[k]) : out[k]);
    if (got < asked) break;
    if (kind == 0) decoder.PrepareGammaCode();  // one gamma block per piece
  }
  return 0;
}
