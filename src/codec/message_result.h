#pragma once
// Message texts of the codec's classes as the library's result word.

#include "base/ansi.h"
#include "base/result.h"

namespace codec {

// The result word that carries a message written as a UTF-8 literal, in
// the system's code page; the text lives for the whole run.
inline TNLRESULT MessageResult(const char8_t* text) { return reinterpret_cast<TNLRESULT>(base::AnsiLiteral(text)); }

}  // namespace codec
