#pragma once
// What the compiler's source files share and nobody else needs: the
// instruction bytes it writes, message texts, and small text helpers.

#include <cstdint>

#include "base/ansi.h"
#include "base/ewide_string.h"

namespace compiler {

// The opcodes the compiler writes; operands follow each byte, little-endian.
enum Opcode : uint8_t {
  kOpNew = 0,               // storage, type [, class string], name string
  kOpPop = 1,               //
  kOpLoad = 2,              // storage, kind, operand by kind
  kOpStore = 3,             // operator code, 0xFF plain assignment
  kOpEnter = 4,             // name string, i32 n, n descriptors | i32 -1, 0, rel32 handler
  kOpLeave = 5,             //
  kOpJump = 6,              // rel32
  kOpConditionalJump = 7,   // flag (1 jump when true, 0 when false), rel32
  kOpCall = 8,              // kind, i32 count, name string
  kOpReturn = 9,            // form: 0 value, 1 none, 2 tail call, 3 throw
  kOpElement = 10,          // key type 4 i32 | 6 string
  kOpIndirectElement = 11,  //
  kOpBinary = 12,           // operator code
  kOpUnary = 13,            // operator code
  kOpCompare = 14,          // comparison code
};

// Storage classes of the load and create instructions.
enum Storage : uint8_t {
  kStorageImmediate = 0,
  kStorageStack = 1,
  kStorageThis = 2,
  kStorageGlobal = 3,
  kStorageStatic = 4,
  kStorageAuto = 5,
};

// Load kinds.
enum LoadKind : uint8_t {
  kLoadObject = 0,
  kLoadReference = 1,  // also: the whole scope, without a key
  kLoadArray = 2,
  kLoadHash = 3,
  kLoadInt32 = 4,      // also: a 32-bit index key
  kLoadReal = 5,
  kLoadString = 6,     // also: a name key
  kLoadInt64 = 7,
};

inline constexpr uint8_t kPlainAssignment = 0xFF;

// A message text in the system's narrow code page.
inline const char* Text(const char8_t* utf8) { return base::AnsiLiteral(utf8); }

// True when two texts are equal with ASCII letters folded.
bool EqualNoCase(const char16_t* a, const char16_t* b);
// The text of a wide string as a std-free narrow copy in message.
bool IsWordToken(int32_t token_class, const EWideString& token);

}  // namespace compiler

class EVSObject;

namespace compiler {

// A new structure value of the class, with no members; null when the class
// cannot be made here.
EVSObject* MakeStructureValue(const char16_t* class_name);

}  // namespace compiler
