// Archives: extracting 1000 small entries from an archive on disk, raw,
// dictionary coded and coded then enciphered, against reading the same
// 1000 files from a folder on disk (both in the page cache after the first
// round); and looking a name up in a directory of 10 000 entries. The
// summary prints the archive's and the folder's time per round and their
// ratio from this one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/kavro_archive.h"
#include "base/memory_file.h"
#include "base/raw_file.h"
#include "compare.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Listing = KAVROArchive::Listing;

constexpr uint32_t kSmallEntries = 1000;
constexpr uint32_t kLookupEntries = 10000;
constexpr uint32_t kEncodings[] = {KAVRO_ENCODING_RAW, KAVRO_ENCODING_KAVRO_CODE, KAVRO_ENCODING_KAVRO_CRYPT};

std::string EntryName(uint32_t index) { return "entry" + std::to_string(index) + ".txt"; }

// Small script-like texts of 200 to 4000 bytes.
std::vector<Bytes> MakeSmallFiles() {
  static const char* const words[] = {"function ", "return ", "sprite.", "Show(", "x, y", ");\n", "if (", "else ",
                                      "window ",   "message", " = ",     "0x20",  "\"",   "{\n",  "}\n"};
  std::mt19937 random(1);
  std::vector<Bytes> files(kSmallEntries);
  for (Bytes& file : files) {
    const size_t size = 200 + random() % 3800;
    while (file.size() < size) {
      const std::string word = words[random() % std::size(words)];
      file.insert(file.end(), word.begin(), word.end());
    }
    file.resize(size);
  }
  return files;
}

// The files and where they were put: a folder of them, and one archive per
// encoding, all on disk in a folder of their own that is removed at the end.
struct Fixture {
  std::vector<Bytes> files;
  std::string folder;
  std::string archives[std::size(kEncodings)];

  Fixture() : files(MakeSmallFiles()) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("brisel_bench_archive_" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(path);
    folder = path.string();
    for (uint32_t i = 0; i < kSmallEntries; ++i) Save(folder + "/" + EntryName(i), files[i]);
    for (size_t e = 0; e < std::size(kEncodings); ++e) {
      archives[e] = folder + "/archive" + std::to_string(e) + ".kav";
      Save(archives[e], WriteArchive(kEncodings[e]));
    }
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  static void Save(const std::string& path, const Bytes& bytes) {
    ERawFile file;
    if (file.Open(path.c_str(), TNL_FILE_CREATE | TNL_FILE_WRITE) != 0 ||
        file.Write(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
    }
  }

  Bytes WriteArchive(uint32_t encoding) const {
    Listing listing;
    for (uint32_t i = 0; i < kSmallEntries; ++i) {
      KAVROArchive::AddListingEntry(listing, EntryName(i).c_str(), KAVRO_ATTRIBUTE_FILE, encoding, nullptr);
    }
    EMemoryFile file;
    file.Create(0);
    KAVROArchive archive;
    archive.Open(&file, &listing);
    for (uint32_t i = 0; i < kSmallEntries; ++i) {
      archive.OpenEntry(EntryName(i).c_str(), "bench", 0);
      archive.Write(files[i].data(), static_cast<uint32_t>(files[i].size()));
      archive.CloseFile();
    }
    archive.Close();
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
  }
};

Fixture& SharedFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_ExtractFromArchive(benchmark::State& state) {
  Fixture& fixture = SharedFixture();
  const auto encoding = static_cast<size_t>(state.range(0));
  Bytes buffer(4096);
  for (auto _ : state) {
    ERawFile file;
    KAVROArchive archive;
    if (file.Open(fixture.archives[encoding].c_str(), TNL_FILE_READ) != 0 || archive.Open(&file, nullptr) != 0) {
      state.SkipWithError("archive does not open");
      return;
    }
    size_t total = 0;
    for (uint32_t i = 0; i < kSmallEntries; ++i) {
      archive.OpenFile(EntryName(i).c_str(), "bench", 0);
      while (uint32_t n = archive.Read(buffer.data(), static_cast<uint32_t>(buffer.size()))) total += n;
      archive.CloseFile();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kSmallEntries);
}
BENCHMARK(BM_ExtractFromArchive)->ArgName("encoding")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The same bytes from the folder; the argument only pairs it with each
// archive run.
void BM_ReadFromFolder(benchmark::State& state) {
  Fixture& fixture = SharedFixture();
  Bytes buffer(4096);
  for (auto _ : state) {
    size_t total = 0;
    for (uint32_t i = 0; i < kSmallEntries; ++i) {
      ERawFile file;
      if (file.Open((fixture.folder + "/" + EntryName(i)).c_str(), TNL_FILE_READ) != 0) {
        state.SkipWithError("file does not open");
        return;
      }
      while (uint32_t n = file.Read(buffer.data(), static_cast<uint32_t>(buffer.size()))) total += n;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kSmallEntries);
}
BENCHMARK(BM_ReadFromFolder)->ArgName("encoding")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A directory of 10 000 unwritten entries: only its listing matters.
const Bytes& LookupArchive() {
  static const Bytes bytes = [] {
    Listing listing;
    for (uint32_t i = 0; i < kLookupEntries; ++i) {
      KAVROArchive::AddListingEntry(listing, EntryName(i * 7919).c_str(), 0, 0, nullptr);
    }
    EMemoryFile file;
    file.Create(0);
    KAVROArchive archive;
    archive.Open(&file, &listing);
    archive.Close();
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
  }();
  return bytes;
}

void BM_LookupName(benchmark::State& state) {
  EMemoryFile input;
  input.Open(LookupArchive().data(), static_cast<uint32_t>(LookupArchive().size()));
  KAVROArchive archive;
  archive.Open(&input, nullptr);
  const Listing& listing = *archive.GetCurrentListing();
  // Names as callers spell them: other letter case, and some absent.
  std::vector<std::string> names;
  std::mt19937 random(2);
  for (int i = 0; i < 1024; ++i) {
    std::string name = EntryName(static_cast<uint32_t>(random() % (kLookupEntries * 2)) * 7919);
    name[0] = 'E';
    names.push_back(name);
  }
  size_t index = 0;
  size_t found = 0;
  for (auto _ : state) {
    found += KAVROArchive::FindListingEntry(listing, names[index++ & 1023].c_str()) != nullptr ? 1 : 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupName);

void BM_OpenLargeDirectory(benchmark::State& state) {
  const Bytes& bytes = LookupArchive();
  for (auto _ : state) {
    EMemoryFile input;
    input.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
    KAVROArchive archive;
    benchmark::DoNotOptimize(archive.Open(&input, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * kLookupEntries);
}
BENCHMARK(BM_OpenLargeDirectory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAndCompare(argc, argv, {{"BM_ExtractFromArchive", "BM_ReadFromFolder"}});
}
