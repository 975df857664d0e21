// Reads the input as an icon file (or a bitmap file through it) and as a
// bitmap file, touches every image byte, and writes what was read: the
// written file must read back with the same images.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/memory_file.h"
#include "codec/win32_icon_file.h"

namespace {

uint32_t Sum(const EWin32IconFile& icon) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < icon.GetImageCount(); ++i) {
    const uint8_t* data = icon.GetImageData(i);
    for (uint32_t j = 0; j < icon.GetImageSize(i); ++j) sum += data[j];
  }
  return sum;
}

void CheckRoundTrip(EWin32IconFile& icon) {
  EMemoryFile output;
  output.Create(0);
  if (icon.WriteIconFile(&output, icon.GetHeader().type) != TNL_RESULT_SUCCESS) return;
  output.Seek(0, TNL_SEEK_BEGIN);
  EWin32IconFile copy;
  if (copy.ReadIconFile(&output) != TNL_RESULT_SUCCESS || copy.GetImageCount() != icon.GetImageCount())
    __builtin_trap();
  for (uint32_t i = 0; i < icon.GetImageCount(); ++i) {
    if (copy.GetImageSize(i) != icon.GetImageSize(i) ||
        std::memcmp(copy.GetImageData(i), icon.GetImageData(i), icon.GetImageSize(i)) != 0) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  EMemoryFile input;
  input.Open(data, static_cast<uint32_t>(size));
  volatile uint32_t sum = 0;
  EWin32IconFile icon;
  if (icon.ReadIconFile(&input) == TNL_RESULT_SUCCESS) {
    sum = sum + Sum(icon);
    CheckRoundTrip(icon);
  }
  input.Seek(0, TNL_SEEK_BEGIN);
  if (icon.ReadBitmapFile(&input) == TNL_RESULT_SUCCESS) sum = sum + Sum(icon);
  (void)sum;
  return 0;
}
