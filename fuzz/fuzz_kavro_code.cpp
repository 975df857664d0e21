// The dictionary decoder over arbitrary bytes, read through a memory file as
// archives read entries.
#include <cstddef>
#include <cstdint>

#include "base/decode_context.h"
#include "base/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One context for every input, as a reader prepares it again per entry:
  // its tables are kept and reset.
  static EMemoryFile file;
  static KAVRODecodeContext decoder(0x1000);
  file.Open(data, static_cast<uint32_t>(size));
  decoder.AttachFile(&file);
  decoder.FlushBuffer();
  if (decoder.PrepareDictionaryCode() != 0) return 0;
  static uint8_t out[0x4000];
  volatile uint32_t sum = 0;
  // At most 64 pieces of 16 KiB: a crafted stream of long copies cannot
  // make the run unbounded.
  for (int piece = 0; piece < 64; ++piece) {
    uint32_t got = decoder.DecodeSymbols(out, sizeof(out));
    if (got > sizeof(out)) __builtin_trap();
    for (uint32_t k = 0; k < got; ++k) sum = sum + out[k];
    if (got < sizeof(out)) break;
  }
  return 0;
}
