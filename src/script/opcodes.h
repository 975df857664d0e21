#pragma once
// The instruction set: sixteen opcodes, each one byte followed by its
// operands, little-endian and unaligned. The compiler writes this code and
// EVSContext::Step runs it.
//
// Operand kinds:
//   byte    u8
//   int32   4 bytes, signed
//   rel32   int32 added to the position just after it
//   string  int32 n: 0x80000000 -> int32 k follows, constant string k of the
//           image; n > 0 -> n UTF-16 units; n = 0 -> empty
//   type    byte type code (0 object, then a string class name where noted;
//           1 reference 2 array 3 hash 4 integer 5 real 6 string 8 function)
//
// Storage classes (the byte S of New and Load): 1 stack frame, 2 members of
// "this", 3 run-time globals, 4 data objects, 5 automatic (stack frame by
// name, then globals, then data objects).
//
// Opcode         operands                         effect
// New            S type [class] name              declares a variable (runs a constructor)
// Pop            -                                drops the top value
// Load           S M ...                          pushes an immediate (S = 0, by M) or a
//                                                 reference to a variable (a copy (*))
// Store          op (255: assignment)             top-1 := top (or top-1 op= top); pops top
// Enter          name n (params | -1 ext rel32)   enters a namespace (ext 0: try frame)
// Leave          -                                leaves the innermost namespace
// Jump           rel32                            ip += rel32
// ConditionalJump flag rel32                      pops; jumps when true (flag 1) or false (0)
// Call           kind count name                  calls by name (**)
// Return         form (1: no value)               returns to the popped return address
// Element        4 int32 | 6 string               pops a container, pushes its element
// IndirectElement -                               pops a key and a container, pushes the element
// Binary         op                               pushes top-1 op top
// Unary          op                               pushes op top
// Compare        cmp                              pushes top-1 cmp top as -1 or 0
// CallObject     kind count                       pops a function value and calls it
//
// (*)  Load pushes a copy of the variable instead of a reference to it when
//      the next opcode is Binary, so the operation cannot change it.
// (**) Call followed by Return form 2 is a tail call (it returns straight to
//      the caller's caller), followed by Return form 3 a throw of the call's
//      arguments (nothing is called).

#include <cstdint>

enum EVSOpcode : uint8_t {
  kVSOpNew = 0,
  kVSOpPop = 1,
  kVSOpLoad = 2,
  kVSOpStore = 3,
  kVSOpEnter = 4,
  kVSOpLeave = 5,
  kVSOpJump = 6,
  kVSOpConditionalJump = 7,
  kVSOpCall = 8,
  kVSOpReturn = 9,
  kVSOpElement = 10,
  kVSOpIndirectElement = 11,
  kVSOpBinary = 12,
  kVSOpUnary = 13,
  kVSOpCompare = 14,
  kVSOpCallObject = 15,
};

inline constexpr uint32_t kVSOpcodeCount = 16;

// The marker of a string operand that names a constant string.
inline constexpr uint32_t kVSConstantStringMarker = 0x80000000u;
// The store operator of a plain assignment.
inline constexpr uint8_t kVSStoreAssign = 255;

// Storage classes.
enum EVSStorageClass : uint8_t {
  kVSStorageImmediate = 0,
  kVSStorageStack = 1,
  kVSStorageThis = 2,
  kVSStorageGlobal = 3,
  kVSStorageData = 4,
  kVSStorageAutomatic = 5,
};

// Call kinds of Call and CallObject; any other value is a plain call.
enum EVSCallKind : uint8_t {
  kVSCallFunction = 0,
  kVSCallMethod = 2,
  kVSCallThisMethod = 5,
};

// Return forms.
enum EVSReturnForm : uint8_t {
  kVSReturnValue = 0,
  kVSReturnNothing = 1,
  kVSReturnTailCall = 2,
  kVSReturnThrow = 3,
};
