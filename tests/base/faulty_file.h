#pragma once
// A writable memory file that can be told to misbehave the way disks and
// broken peers do: refuse writes after a budget, refuse reads, land seeks
// one byte off, refuse to be cut. It also records where reads began, so a
// test can tell a cache hit from a reload.

#include <cstdint>
#include <vector>

#include "base/memory_file.h"

namespace test {

class FaultyFile : public EMemoryFile {
 public:
  FaultyFile() { Create(0); }

  uint64_t write_budget = UINT64_MAX;  // bytes Write still takes
  bool refuse_reads = false;
  bool misplace_seeks = false;
  bool refuse_cut = false;
  std::vector<uint64_t> read_offsets;

  uint32_t Write(const void* buffer, uint32_t count) override {
    auto taken = static_cast<uint32_t>(count < write_budget ? count : write_budget);
    write_budget -= taken;
    return taken == 0 ? 0 : EMemoryFile::Write(buffer, taken);
  }
  uint32_t Read(void* buffer, uint32_t count) override {
    read_offsets.push_back(GetPosition());
    return refuse_reads ? 0 : EMemoryFile::Read(buffer, count);
  }
  uint32_t Seek(int32_t distance, int32_t origin) override {
    uint32_t position = EMemoryFile::Seek(distance, origin);
    return misplace_seeks ? position + 1 : position;
  }
  int32_t SetEndOfFile() override { return refuse_cut ? 1 : EMemoryFile::SetEndOfFile(); }
};

}  // namespace test
