#pragma once
// The guess at the encoding of a text whose declaration does not say: four
// candidates, Shift-JIS (0), UTF-8 (1), ISO-2022-JP (2) and EUC-JP (3), are
// ruled out byte by byte while more than one remains. Plain ASCII, and any
// text that all three multi-byte encodings accept, is taken as Shift-JIS.

#include <cstdint>
#include <string_view>

// The encoding number, or -1 when Shift-JIS and UTF-8 are both ruled out and
// neither ISO-2022-JP nor EUC-JP stands.
int32_t tnlDetectEncoding(const char* text);
int32_t tnlDetectEncoding(std::string_view bytes);
