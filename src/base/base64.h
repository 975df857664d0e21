#pragma once
// Base64 with the RFC 4648 alphabet and "=" padding, as binary values are
// kept in XML documents. Encoding writes no line breaks.

#include <cstdint>
#include <string_view>

class EStreamBuffer;
class EString;

// Appends the bytes of text to buffer. Blanks (bytes up to 32) may stand
// before each group of four. Returns 0, or 1 on a byte outside the alphabet
// or a text that ends inside a group; the bytes of the whole groups before
// the fault are appended all the same.
int32_t tnlDecodeBase64(EStreamBuffer& buffer, const char* text);
int32_t tnlDecodeBase64(EStreamBuffer& buffer, std::string_view text);
// Replaces target by the text of count bytes; returns its length (0 as well
// when the text would not fit in a string, target then emptied).
int32_t tnlEncodeBase64(EString& target, const void* bytes, uint32_t count);
