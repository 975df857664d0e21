#pragma once
// The stored form shared by the value classes' Save and Load and by the
// context's value record writer and reader (EVSContext::SaveObject and
// LoadObject). Everything is little-endian, written field by field:
//
//   value record  uint8 type code (0xFF: no value)
//                 [wide text class name, type code 0 only]
//                 content (the class's own Save)
//   wide text     uint32 count n, then n UTF-16 code units, no terminator
//
// Counts come from files that users can edit: readers never allocate ahead
// of the bytes that are really there, and records nest at most
// kMaxRecordNesting deep, so a crafted file cannot exhaust memory or the
// machine stack.

#include <cstdint>
#include <string>

class EWideString;
class TNLFileObject;

namespace script {

// Value records inside value records; deeper ones are refused on writing
// and on reading, so that every file written can be read back.
inline constexpr int32_t kMaxRecordNesting = 1000;

bool WriteUint32(TNLFileObject& file, uint32_t value);
bool ReadUint32(TNLFileObject& file, uint32_t* value);
// count units of text as a wide text.
bool WriteWideText(TNLFileObject& file, const char16_t* text, uint32_t count);
// The units of length code units (the count read before); false on a short
// read, when nothing is kept.
bool ReadUnits(TNLFileObject& file, uint32_t length, std::u16string* text);
// A whole wide text: count, then units.
bool ReadWideText(TNLFileObject& file, std::u16string* text);

// How many more elements a count read from file can stand for, one byte
// each at least: the bytes left, or 0 when the file does not know its
// length. Readers pre-size to no more than this and grow past it as
// elements really arrive.
uint32_t ElementsAhead(TNLFileObject& file, uint32_t count);

}  // namespace script
