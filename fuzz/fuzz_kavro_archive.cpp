// Opens the input as an archive, walks its directories to a bounded depth
// and opens every file both loaded and streamed, with and without a pass
// phrase, reading all it gives.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kavro_archive.h"
#include "base/memory_file.h"

namespace {

constexpr int kMaxDepth = 6;
constexpr uint32_t kMaxEntries = 64;  // per directory
// Entries claiming more are opened streamed only, and read that far.
constexpr uint64_t kMaxPlainLength = 1 << 20;

uint32_t g_sum = 0;

void ReadOpenEntry(KAVROArchive& archive) {
  uint8_t chunk[4096];
  uint64_t total = 0;
  while (total < kMaxPlainLength) {
    const uint32_t n = archive.Read(chunk, sizeof chunk);
    if (n == 0) break;
    for (uint32_t i = 0; i < n; ++i) g_sum += chunk[i];
    total += n;
  }
  g_sum += archive.GetLength() + archive.GetPosition();
}

void Walk(KAVROArchive& archive, int depth) {
  const KAVROArchive::Listing* listing = archive.GetCurrentListing();
  if (listing == nullptr) return;
  // Names are copied: descending and ascending replace the listing.
  std::vector<std::pair<std::string, KAVROArchive::FileInfo>> entries;
  for (uint32_t i = 0; i < listing->GetCount() && i < kMaxEntries; ++i) {
    entries.emplace_back(listing->GetAt(i)->GetText(), listing->GetAt(i)->info);
  }
  for (const auto& [name, info] : entries) {
    g_sum += base::IsSafeArchiveName(name.c_str()) ? 1 : 0;
    if ((info.attribute & KAVRO_ATTRIBUTE_DIRECTORY) != 0) {
      if (depth < kMaxDepth && archive.DescendDirectory(name.c_str(), nullptr) == 0) {
        Walk(archive, depth + 1);
        archive.AscendDirectory();
      }
      continue;
    }
    for (const char* pass_phrase : {static_cast<const char*>(nullptr), "fuzz"}) {
      if (info.length <= kMaxPlainLength && archive.OpenEntry(name.c_str(), pass_phrase, 0) == 0) {
        ReadOpenEntry(archive);
        archive.Seek(-3, TNL_SEEK_END);
        ReadOpenEntry(archive);
        std::unique_ptr<TNLFileObject> copy(archive.Duplicate());
        if (copy != nullptr) g_sum += copy->GetLength();
      }
      if (archive.OpenEntry(name.c_str(), pass_phrase, 1) == 0) {
        ReadOpenEntry(archive);
        g_sum += archive.CloseFile();
      }
    }
    const std::u16string wide(name.begin(), name.end());
    std::unique_ptr<TNLFileObject> relative(archive.OpenRelative(wide.c_str(), TNL_FILE_READ));
    if (relative != nullptr) g_sum += relative->GetLength();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  // One archive for every input, as a reader keeps one open: its decoders
  // and their tables are kept and prepared again per entry.
  static EMemoryFile input;
  static KAVROArchive archive;
  input.Open(data, static_cast<uint32_t>(size));
  if (archive.Open(&input, nullptr) == 0) {
    Walk(archive, 0);
    // Paths through several levels at once.
    archive.OpenFile("a\\b\\c", nullptr, 1);
    archive.MoveToDirectory("/");
  }
  archive.Close();
  input.Close();
  return 0;
}
