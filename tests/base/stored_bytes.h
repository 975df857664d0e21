#pragma once
// Stored bytes put together field by field, little-endian, for the fixtures
// of the record-file tests.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/byte_order.h"
#include "base/memory_file.h"

namespace test {

using ByteVector = std::vector<uint8_t>;

struct Bytes {
  ByteVector data;

  Bytes& Raw(std::string_view text) {
    // Appended byte by byte: g++ 12 at -O3 warns falsely (-Wstringop-overflow)
    // on a range inserted into a new vector.
    for (char byte : text) data.push_back(static_cast<uint8_t>(byte));
    return *this;
  }
  Bytes& Raw(const ByteVector& bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Bytes& Zeros(size_t count) {
    data.insert(data.end(), count, 0);
    return *this;
  }
  Bytes& U32(uint32_t value) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  Bytes& U64(uint64_t value) {
    for (int i = 0; i < 8; ++i) data.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  Bytes& Magic() { return Raw(std::string_view("Velka\x1A\0\0", 8)); }
  // A file header as a reader sees it: bytes 16-63 are not looked at.
  Bytes& FileHeader(uint32_t file_id = 0xFFFFFFFF, uint32_t reserved = 0) {
    return Magic().U32(file_id).U32(reserved).Zeros(48);
  }
  // A file header as a writer leaves it at close: 32 bytes of description
  // survive the root record's header.
  Bytes& ClosedHeader(uint32_t file_id, std::string_view description, uint64_t root_length) {
    description = description.substr(0, 32);
    Magic().U32(file_id).U32(0).Raw(description).Zeros(32 - description.size());
    return Zeros(8).U64(root_length);
  }
  Bytes& Record(std::string_view id, uint64_t length) { return Raw(id).U64(length); }
};

inline uint64_t LoadU64(const uint8_t* bytes) { return base::LoadUint64LE(bytes); }

// The bytes a memory file holds.
inline ByteVector FileBytes(EMemoryFile& file) { return ByteVector(file.GetData(), file.GetData() + file.GetLength()); }

}  // namespace test
