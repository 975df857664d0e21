#pragma once
// Little-endian integers of stored layouts, read and written byte by byte,
// so that no struct is ever cast over stored bytes.

#include <cstdint>

namespace base {

inline uint16_t LoadUint16LE(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

inline void StoreUint16LE(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

inline uint32_t LoadUint32LE(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

inline uint64_t LoadUint64LE(const uint8_t* bytes) {
  return uint64_t{LoadUint32LE(bytes)} | uint64_t{LoadUint32LE(bytes + 4)} << 32;
}

inline void StoreUint32LE(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void StoreUint64LE(uint8_t* bytes, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace base
