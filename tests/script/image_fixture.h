#pragma once
// Byte builders for execution-image fixtures: record files assembled field
// by field in the tests, and reading an image from bytes.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory_file.h"
#include "script/image.h"

namespace script_test {

using Bytes = std::vector<uint8_t>;

inline void PutUint32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void PutUint64(Bytes& bytes, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// A stored string: u32 count, then UTF-16LE units.
inline void PutText(Bytes& bytes, std::u16string_view text) {
  PutUint32(bytes, static_cast<uint32_t>(text.size()));
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
}
inline void PutOffsets(Bytes& bytes, std::initializer_list<uint32_t> offsets) {
  PutUint32(bytes, static_cast<uint32_t>(offsets.size()));
  for (uint32_t offset : offsets) PutUint32(bytes, offset);
}

// The 64-byte file header of an image; root_length goes into its last 8
// bytes, as a writer leaves them (a hand-made file may hold 0).
inline Bytes ImageFileHeader(uint64_t root_length = 0) {
  Bytes bytes(64, 0);
  const uint8_t magic[8] = {'V', 'e', 'l', 'k', 'a', 0x1A, 0, 0};
  std::memcpy(bytes.data(), magic, 8);
  for (size_t i = 8; i < 12; ++i) bytes[i] = 0xFF;
  const char description[] = "Vormula Image file";
  std::memcpy(bytes.data() + 16, description, std::strlen(description));
  for (size_t i = 0; i < 8; ++i) bytes[56 + i] = static_cast<uint8_t>(root_length >> (8 * i));
  return bytes;
}

inline void PutRecord(Bytes& bytes, const char (&id)[9], const Bytes& body) {
  bytes.insert(bytes.end(), id, id + 8);
  PutUint64(bytes, body.size());
  bytes.insert(bytes.end(), body.begin(), body.end());
}

inline int32_t ReadImageFrom(EVSExecutionImage& image, const Bytes& bytes) {
  EMemoryFile file;
  if (file.Open(bytes.data(), static_cast<uint32_t>(bytes.size())) != 0) return -1;
  return image.ReadImage(file);
}

inline Bytes WriteImageBytes(EVSExecutionImage& image, int32_t* result = nullptr) {
  EMemoryFile file;
  if (file.Create(256) != 0) return {};
  const int32_t written = image.WriteImage(file);
  if (result != nullptr) *result = written;
  return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

// The code of an image as bytes.
inline Bytes CodeOf(EVSExecutionImage& image) {
  const uint8_t* code = image.GetCode();
  return code != nullptr ? Bytes(code, code + image.GetCodeLength()) : Bytes{};
}

inline uint32_t OperandAt(EVSExecutionImage& image, uint32_t offset) {
  const Bytes code = CodeOf(image);
  if (offset + 4 > code.size()) return 0xDEADBEEF;
  return uint32_t{code[offset]} | uint32_t{code[offset + 1]} << 8 | uint32_t{code[offset + 2]} << 16 |
         uint32_t{code[offset + 3]} << 24;
}

inline std::u16string Wide(const EWideString* text) {
  return text != nullptr ? std::u16string(text->GetText(), text->GetLength()) : u"<null>";
}

}  // namespace script_test
