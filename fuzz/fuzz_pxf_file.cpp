// Opens the input as a PXF file at every depth, reads on from where each
// depth leaves the file, and parses, reads and formats the description's
// tags.
#include <cstddef>
#include <cstdint>

#include "base/memory_file.h"
#include "base/pxf_description_tags.h"
#include "base/pxf_file.h"

namespace {

uint32_t Sum(const uint8_t* bytes, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}

uint32_t SumText(const EWideString& text) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < text.GetLength(); ++i) sum += text.GetAt(i);
  return sum;
}

uint32_t TouchEverything(PXFFile& pxf) {
  uint32_t sum = pxf.GetRecordsRead() + pxf.GetPXFHeader().version;
  sum += Sum(pxf.GetPreviewInfo(), PXF_IMAGE_INFO_SIZE) + Sum(pxf.GetImageInfo(), PXF_IMAGE_INFO_SIZE);
  sum += Sum(pxf.GetSoundInfo(), PXF_SOUND_INFO_SIZE) + Sum(pxf.GetPalette(), PXF_PALETTE_SIZE);
  uint32_t count = 0;
  const PXF_SEQUENCE_ENTRY* table = pxf.GetSequenceTable(&count);
  for (uint32_t i = 0; i < count; ++i) sum += table[i].frame + table[i].repeat;
  sum += SumText(pxf.GetCopyright()) + SumText(pxf.GetDescription());
  // The rest of whatever record the open left the file in.
  uint8_t chunk[256];
  while (uint32_t n = pxf.Read(chunk, sizeof chunk)) sum += Sum(chunk, n);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  volatile uint32_t sum = 0;
  for (int32_t depth = PXF_OPEN_RECORD_FILE; depth <= PXF_OPEN_IMAGE_FRAME; ++depth) {
    EMemoryFile input;
    input.Open(data, static_cast<uint32_t>(size));
    PXFFile pxf;
    sum = sum + static_cast<uint32_t>(pxf.Open(&input, depth) & 0xFF) + TouchEverything(pxf);
    if (depth != PXF_OPEN_HEADER) continue;
    PXFDescriptionTags tags;
    tags.Parse(pxf.GetDescription().GetText());
    for (uint32_t index = 0; index < PXF_TAG_COUNT; ++index) {
      if (const char16_t* contents = tags.GetTagContents(index)) sum = sum + contents[0];
    }
    const PXF_HOT_SPOT spot = tags.GetHotSpot();
    int32_t year, month, day;
    const int32_t date = tags.GetReleaseDate(&year, &month, &day);
    sum = sum + static_cast<uint32_t>(tags.GetRewindPoint()) + static_cast<uint32_t>(tags.GetTrack()) +
          static_cast<uint32_t>(tags.GetResolution());
    sum = sum + static_cast<uint32_t>(spot.x) + static_cast<uint32_t>(spot.y);
    sum = sum + static_cast<uint32_t>(date) + static_cast<uint32_t>(year) + static_cast<uint32_t>(month) +
          static_cast<uint32_t>(day);
    EWideString formatted;
    tags.Format(&formatted);
    if (formatted.GetLength() == 0) continue;
    // What Format writes, less its byte-order mark, parses back to as many
    // entries, unless a name itself starts with "#" (a "#" line, blank
    // lines, then "#name"): written out, "##name" reads as contents.
    bool hash_name = false;
    for (uint32_t i = 0; i < tags.GetCount(); ++i) hash_name = hash_name || tags.GetAt(i)->tag.GetAt(0) == u'#';
    PXFDescriptionTags again;
    again.Parse(formatted.GetText() + 1);
    if (!hash_name && tags.GetCount() != 0 && tags.GetCount() != again.GetCount()) __builtin_trap();
    sum = sum + SumText(formatted);
  }
  (void)sum;
  return 0;
}
