// Reads the input as an archive listing document and writes it back.
#include <cstddef>
#include <cstdint>

#include "base/kavro_archive_listing.h"
#include "base/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  EMemoryFile input;
  input.Open(data, static_cast<uint32_t>(size));
  KAVROArchiveListing listing;
  listing.Load(input);
  listing.SetCurrentPath("a\\b");
  EMemoryFile output;
  if (output.Create(0) == 0) listing.Save(output);
  return 0;
}
