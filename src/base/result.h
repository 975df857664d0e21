#pragma once
// The result word of the base library's functions. Small values are codes;
// any other value is the address of a message text that the function
// returned in place of a code, so the word is as wide as a pointer.

#include <cstdint>

using TNLRESULT = intptr_t;

enum : TNLRESULT {
  TNL_RESULT_SUCCESS = 0,
  TNL_RESULT_ERROR = 1,
  TNL_RESULT_ABORTED = 2,
  TNL_RESULT_INVALID_PARAMETER = 3,
  TNL_RESULT_TIMEOUT = 4,
  TNL_RESULT_PENDING = 5,
  TNL_RESULT_CONTINUING = 6,
  TNL_RESULT_NOT_SUPPORTED = -1,
};

// True when the word is a message text rather than a code: a bit above the
// low 16 is set and it is not TNL_RESULT_NOT_SUPPORTED.
inline bool tnlIsResultText(TNLRESULT result) {
  return result != TNL_RESULT_NOT_SUPPORTED && (static_cast<uintptr_t>(result) & ~uintptr_t{0xFFFF}) != 0;
}

// The message text of a result word (code page 932, never null, never to
// be freed): the code's text, the text the word points at, or the text for
// an unknown code.
const char* tnlGetErrorMessage(TNLRESULT result);

namespace base {

// The result word that carries a message written as a UTF-8 literal, in the
// system's code page; the text lives for the whole run.
TNLRESULT MessageResult(const char8_t* text);

}  // namespace base
