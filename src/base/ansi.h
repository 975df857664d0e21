#pragma once
// The system's ANSI code page: code page 932 (Shift-JIS with the NEC and IBM
// rows), as on the target systems, so stored files and scripts keep their
// bytes. Wide text is UTF-16.
//
// Both functions behave as the classic multi-byte/wide conversions do:
// a source length of -1 means the text runs to its terminator, which is
// converted too; a destination capacity of 0 asks for the length the result
// needs; the result is the number of units written (or needed), 0 on failure
// (the destination too small, or a bad argument).

#include <cstdint>

int tnlAnsiToWide(const char* source, int source_length, char16_t* destination, int destination_capacity);
int tnlWideToAnsi(const char16_t* source, int source_length, char* destination, int destination_capacity);

// True when byte is a lead byte of a double-byte character in code page 932
// (0x81..0x9F and 0xE0..0xFC).
inline bool tnlIsDBCSLeadByte(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

namespace base {

// The code page 932 form of a UTF-8 literal, converted on first use and kept
// for the whole run: Japanese message texts are written readably in the
// source and still reach narrow strings in the system's own code page.
// Identical literals share one converted text.
const char* AnsiLiteral(const char8_t* utf8);

}  // namespace base
