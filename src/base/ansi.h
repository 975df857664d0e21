#pragma once
// The system's ANSI code page: code page 932 (Shift-JIS with the NEC and IBM
// rows and the user-defined area F040..F9FC as U+E000..U+E757), as on the
// target systems, so stored files and scripts keep their bytes. Wide text is
// UTF-16. The tables are our own (base/cp932_table_data.h) and differ from the
// library's JIS tables (base/jis_encoding.h) on purpose.
//
// Both functions behave as the classic multi-byte/wide conversions do:
// a source length of -1 means the text runs to its terminator, which is
// converted too; a destination capacity of 0 asks for the length the result
// needs; the result is the number of units written (or needed), 0 on failure
// (the destination too small, or a bad argument: a null source, a source
// length of 0 or below -1, a negative capacity, a null destination with a
// capacity). A failure writes nothing.
//
// ANSI to wide never fails on data; every byte sequence that is no character
// of code page 932 becomes one U+30FB (KATAKANA MIDDLE DOT), read as far as it
// goes and no further:
//   - a lead byte and a trail byte (0x40..0x7E, 0x80..0xFC) without a
//     character: one U+30FB for both bytes;
//   - a lead byte followed by a byte that cannot be a trail byte, or by
//     nothing (the last byte of the input): one U+30FB for the lead byte
//     alone; the next byte, if any, is read again on its own, so a newline,
//     quote or terminator after a cut character is kept;
//   - the bytes 0x80, 0xA0 and 0xFD..0xFF, which are neither characters nor
//     lead bytes: one U+30FB each.
// Wide to ANSI writes "?" for each character code page 932 lacks: a unit
// without a code, a lone surrogate, or a surrogate pair (one "?" for the
// pair). Where a character has several codes the encoder writes, as code
// page 932 does, its JIS X 0208 code, else its NEC row 13 code, else its IBM
// code (FA..FC), never the NEC-selected IBM rows ED and EE; and a few
// characters without a code of their own (U+00A2, U+00A3, U+00A5, U+00AC,
// U+2014, U+2016, U+203E, U+2212, U+301C) take the code of their look-alike.

#include <cstdint>

int tnlAnsiToWide(const char* source, int source_length, char16_t* destination, int destination_capacity);
int tnlWideToAnsi(const char16_t* source, int source_length, char* destination, int destination_capacity);

// True when byte is a lead byte of a double-byte character in code page 932
// (0x81..0x9F and 0xE0..0xFC).
constexpr bool tnlIsDBCSLeadByte(uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

namespace base {

// The code page 932 form of a UTF-8 literal, converted on first use and kept
// for the whole run: Japanese message texts are written readably in the
// source and still reach narrow strings in the system's own code page.
// Identical literals share one converted text.
const char* AnsiLiteral(const char8_t* utf8);

}  // namespace base
