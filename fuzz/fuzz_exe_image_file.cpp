// Opens the input as a PE image, enumerates every resource, reads the
// script and configuration resources as files, and rewrites the resource
// section with one entry added, then reads the copy back. The headers-only
// open takes the input too.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/memory_file.h"
#include "codec/exe_image_file.h"

namespace {

// Sums every byte it is shown, so that each one is read.
class SummingImage : public EXEImageFileObject {
 public:
  uint32_t sum = 0;
  TNLRESULT OnEnumResource(const char16_t* type, const char16_t* name, uint32_t language, const uint8_t* data,
                           uint32_t size) override {
    for (const char16_t* key : {type, name}) {
      while (*key != 0) sum += *key++;
    }
    sum += language;
    for (uint32_t i = 0; i < size; ++i) sum += data[i];
    return TNL_RESULT_SUCCESS;
  }
};

uint32_t ReadResource(EXEImageFileObject& image, const char* name) {
  uint32_t sum = 0;
  if (image.OpenResource(EXEResourceID(EXE_RT_RCDATA), name, 0) != TNL_RESULT_SUCCESS) return 0;
  uint8_t chunk[256];
  while (uint32_t n = image.Read(chunk, sizeof chunk)) {
    for (uint32_t i = 0; i < n; ++i) sum += chunk[i];
  }
  image.CloseResource();
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  EMemoryFile input;
  input.Open(data, static_cast<uint32_t>(size));
  SummingImage image;
  volatile uint32_t sum = 0;
  if (image.OpenPEImageFile(&input, 1) == TNL_RESULT_SUCCESS) {
    image.EnumerateResources(nullptr, nullptr, 0);
    sum = sum + image.sum + ReadResource(image, "IDR_SCRIPT") + ReadResource(image, "IDR_BRISEL");

    image.AddResourceEntry(EXEResourceID(EXE_RT_RCDATA), "IDR_SCRIPT", 0x411, 16);
    EMemoryFile output;
    output.Create(0);
    if (image.BeginWritingPEImage(&output) == TNL_RESULT_SUCCESS) {
      image.SetResourceData(EXEResourceID(EXE_RT_RCDATA), "IDR_SCRIPT", 0x411, "fuzzed script 16", 16);
      image.EndWritingPEImage();
      // A copy that was written must read back with the new data.
      SummingImage copy;
      EXE_RESOURCE_DATA found{};
      if (copy.OpenPEImageFile(&output, 0) != TNL_RESULT_SUCCESS ||
          copy.EnumerateResources(nullptr, nullptr, 0) != TNL_RESULT_SUCCESS ||
          copy.FindResource(&found, EXEResourceID(EXE_RT_RCDATA), "IDR_SCRIPT", 0x411) != TNL_RESULT_SUCCESS ||
          found.size != 16 || std::memcmp(found.data, "fuzzed script 16", 16) != 0) {
        __builtin_trap();
      }
      sum = sum + copy.sum;
    }
  }
  EXEImageFileObject headers;
  if (headers.OpenPEImageHeaders(&input) == TNL_RESULT_SUCCESS) {
    sum = sum + ReadResource(headers, "IDR_SCRIPT");
  }
  (void)sum;
  return 0;
}
