#pragma once
// The two escape forms of XML values: character references ("&lt;",
// "&#10;") and the backslash escapes of attribute values in escape mode 1
// ("\n", "\x22"). The encoders write every unit the reader would not keep
// literally, so an encoded text reads back to the same units.

#include <cstdint>
#include <string>
#include <string_view>

class EWideString;

// Replaces target by source with "<", ">", the double quote and "&" as
// named references and every unit up to 32 as "&#" decimal ";". When indent
// is 0 or more, an encoded LF that is not the last unit is followed by a
// real CR LF and indent tabs, which the reader drops again. Returns 0.
int32_t tnlEncodeEntities(EWideString& target, const EWideString& source, int32_t indent);
// Replaces target by source with each "&" name ";" decoded: "#" and
// decimal digits, or lt, gt, quot, amp or nbsp (a plain space), blanks
// around the name ignored. An unknown name, or an "&" without ";", is kept
// as it is. indent is not used. Returns 0.
int32_t tnlDecodeEntities(EWideString& target, const EWideString& source, int32_t indent);

// In place: LF, CR, tab and backslash become "\n", "\r", "\t" and "\\";
// other units below 32 and both quotes become "\x" and two upper-case
// hexadecimal digits, with a "0" before them when a hexadecimal digit
// follows in the text. Returns 0.
int32_t tnlEncodeEscapes(EWideString& text);
// In place: a backslash and one of n r t v b a f ? \ " ' become that
// control or character, a backslash and one to three octal digits, or "\x"
// and one to three hexadecimal digits, the unit of that code. A backslash
// before anything else, and one that ends the text, is kept with what
// follows it. Returns 0.
int32_t tnlDecodeEscapes(EWideString& text);

namespace base {

// The decoders over a piece of text, appending to out: the reader decodes
// attribute values straight from the document's text.
void DecodeEntities(std::u16string_view text, std::u16string& out);
void DecodeEscapes(std::u16string_view text, std::u16string& out);

}  // namespace base
