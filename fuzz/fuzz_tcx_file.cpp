// Opens the input as a record file and walks every record, reading every
// body and looking for records inside it, to a bounded depth.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/memory_file.h"
#include "base/tcx_file.h"

namespace {

constexpr int kMaxDepth = 8;

uint32_t Walk(TCXFile& tcx, int depth) {
  uint32_t sum = 0;
  while (tcx.DescendRecord(nullptr) == 0) {
    uint8_t chunk[256];
    while (uint32_t n = tcx.Read(chunk, sizeof chunk)) {
      for (uint32_t i = 0; i < n; ++i) sum += chunk[i];
    }
    if (depth < kMaxDepth) {
      tcx.Seek(0, TNL_SEEK_BEGIN);
      sum += Walk(tcx, depth + 1);
    }
    tcx.AscendRecord();
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  EMemoryFile input;
  input.Open(data, static_cast<uint32_t>(size));
  TCXFile tcx;
  if (tcx.Open(&input, nullptr) != 0) return 0;
  volatile uint32_t sum = Walk(tcx, 0);
  // A search by identifier and a walk over a duplicate take the other paths.
  tcx.Seek(0, TNL_SEEK_BEGIN);
  if (size > 72 && tcx.DescendRecord(reinterpret_cast<const char*>(data + 64)) == 0) {
    std::unique_ptr<TNLFileObject> copy(tcx.Duplicate());
    if (auto* duplicate = tnlTypedCast<TCXFile>(copy.get(), "TCXFile")) sum = sum + Walk(*duplicate, 0);
  }
  (void)sum;
  return 0;
}
