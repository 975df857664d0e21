#pragma once
// UTF-8 where text crosses into the platform layer: file names, message box
// texts, trace output. The system itself keeps narrow text in its ANSI code
// page (code page 932) and wide text in UTF-16; these conversions sit at the
// edge only.
//
// Unlike the XML reader's UTF-8 (which keeps the stored files' one unit at a
// time), these pair surrogates into one character, as file names need.
// Malformed input never fails: a byte sequence that is no UTF-8 character,
// or a lone surrogate, becomes U+FFFD.

#include <string>
#include <string_view>

namespace base {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Code page 932 text to UTF-8 and back, through tnlAnsiToWide and
// tnlWideToAnsi. Characters code page 932 lacks become what tnlWideToAnsi
// makes of them ("?").
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

}  // namespace base
