#pragma once
// The library's own Japanese encodings. XML documents are read and written in
// Shift-JIS, UTF-8, ISO-2022-JP, EUC-JP or UTF-16 whatever the machine, so the
// conversions rest on two tables of our own between JIS codes and Unicode and
// on the arithmetic that relates JIS, Shift-JIS and EUC-JP. They are not the
// ANSI code page (base/ansi.h): these tables follow JIS X 0208 (with a few
// cells fixed) and JIS X 0212, while code page 932 has its own rows and
// mappings, and the bytes of every stored document depend on the difference.
//
// A JIS code is 16 bits: row in the high byte and cell in the low byte, both
// 0x21..0x7E, for a JIS X 0208 character; a value below 0x100 for JIS X 0201
// (0x00..0x7F roman, 0xA1..0xDF half-width katakana).
//
// No conversion fails on data: whatever cannot be mapped becomes "?".

#include <cstdint>
#include <string>
#include <string_view>

// Encoding numbers, used by every caller and stored in no file.
enum : int32_t {
  TNL_ENCODING_SHIFT_JIS = 0,
  TNL_ENCODING_UTF8 = 1,
  TNL_ENCODING_ISO2022JP = 2,
  TNL_ENCODING_EUC_JP = 3,
  TNL_ENCODING_UTF16 = 4,
};

// ---------------------------------------------------------------- codes

// A code below 0x80 is returned as it is; otherwise the JIS table's
// character, or -1 when it has none.
int32_t tnlJISToUnicode(uint16_t code);
// A value below 0x80 is returned as it is; otherwise the JIS code of the
// character, or -1. U+301C and U+2212 also map to 0x2141 and 0x215D.
int32_t tnlUnicodeToJIS(uint16_t value);

// A code below 0x100 is returned as it is; a two-byte code is converted by the
// Shift-JIS arithmetic, whatever its bytes (codes outside the ranges give
// codes the table has no character for).
uint16_t tnlShiftJISToJIS(uint16_t code);
uint16_t tnlJISToShiftJIS(uint16_t code);
// 0x8E xx gives the half-width katakana xx; a code whose low byte is below
// 0xA0 is returned as it is; otherwise both bytes lose their top bit.
uint16_t tnlEUCToJIS(uint16_t code);
// A two-byte code gets the top bit of both bytes set; 0xA0..0xDF becomes
// 0x8E followed by the byte; any other single byte is returned as it is.
uint16_t tnlJISToEUC(uint16_t code);

// ---------------------------------------------------------------- Shift-JIS buffers

// Decodes Shift-JIS bytes (length -1: up to the terminating zero, which is not
// converted) into UTF-16; returns the number of units written, or with a null
// output the number a full conversion writes. A byte with its top bit set
// outside 0xA0..0xDF is a lead byte and takes the next byte with it; a lead
// byte that is the last of the input yields "?" alone. Output stops at the
// capacity.
int32_t tnlShiftJISToUnicode(const char* bytes, int32_t length, char16_t* output, int32_t capacity);
// Encodes UTF-16 units (count -1: up to the terminating zero, not converted)
// into Shift-JIS; returns the number of bytes written, or with a null output
// the number a full conversion writes. Output stops at the capacity, before a
// double-byte character that would not fit whole.
int32_t tnlUnicodeToShiftJIS(const char16_t* units, int32_t count, char* output, int32_t capacity);

// ---------------------------------------------------------------- names

// The first of "shift_jis", "utf-8", "iso-2022-jp", "euc-jp" and "utf-16"
// equal to the name ignoring ASCII case; 0 (Shift-JIS) for any other name or
// null. The wide form serves names read from decoded text.
int32_t tnlEncodingFromName(const char* name);
int32_t tnlEncodingFromName(const char16_t* name);
// The name of 0 to 3; null for any other number, 4 included.
const char* tnlEncodingName(int32_t encoding);

// ---------------------------------------------------------------- texts

// FIXME: the narrow and wide string classes take these targets and sources
// once they exist; until then the standard strings stand in for them.

// Replaces target with the decoded source bytes. Returns null, or for an
// encoding number outside 0 to 4 the message "不正な文字エンコーディングが指定
// されました。" (in the ANSI code page), leaving the target unchanged.
//
// UTF-8 is decoded forgivingly: the lead byte says how many continuation
// bytes follow and they are taken whatever their top bits, ending early at
// the end of the input. A four-byte form of U+10000..U+10FFFF becomes its
// surrogate pair; a value beyond U+10FFFF becomes "?". ISO-2022-JP reads
// ESC "$B" and ESC "$@" as two-byte mode, ESC "(B" and ESC "(J" as one-byte
// mode and any other ESC as data; in one-byte mode the bytes 0xA1..0xDF, which
// the writer uses for half-width katakana, read as those katakana and every
// other byte is its own unit. EUC-JP's three-byte JIS X 0212 form becomes one
// "?". A character cut by the end of the input becomes "?" (or, in UTF-8, what
// its bytes so far give), and nothing past the input is read.
const char* tnlDecodeText(std::u16string& target, std::string_view source, int32_t encoding);
// Replaces target with the encoded source units; the same result as
// tnlDecodeText. UTF-8 encodes every unit by itself (a surrogate as three
// bytes), as the documents already written have it; UTF-16 is little-endian
// without a byte-order mark.
const char* tnlEncodeText(std::string& target, std::u16string_view source, int32_t encoding);
