#pragma once
// A small assembler for virtual machine tests: it turns readable lines into
// code bytes, so tests of the instruction set need no compiler.
//
// One instruction or directive a line; ";" starts a comment.
//   name:                       a label
//   .function NAME              a function-table entry at this place
//   .entry                      a unit entry point at this place
//   .const "text"               the next constant string (numbered from 0)
//   new S TYPE "var"            TYPE: ref array hash int real string function,
//                               or object "Class"
//   pop | leave | indirect
//   load imm ref|array|hash     load imm int N | int64 N | real X | string STR
//   load imm function @label    load imm object "Class"   load imm mode N (raw mode byte)
//   load S int N | load S name STR | load S self | load S mode M
//   store OP                    OP: := + - * / % & | ^ or a number
//   enter STR [TYPE STR]...     a namespace with parameters
//   try [STR] @handler          a try frame
//   jump @label | jumpif true|false @label
//   call KIND N STR             return FORM
//   element N | element STR     binary OP | unary OP | compare OP
//   callobject KIND N
//   bytes 0A FF ...             raw bytes
// S is a number or stack, this, global, data, auto. STR is "text" (inline,
// UTF-8 in the source), #k (constant string k) or "" (empty). Numbers are
// decimal or 0x hexadecimal. @label as a jump target is relative to the end
// of its operand; in load imm function it is the label's address.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class EVSExecutionImage;

namespace vmtest {

struct AssembledUnit {
  std::vector<uint8_t> code;
  std::vector<std::pair<std::u16string, int32_t>> functions;
  std::vector<std::u16string> constants;
  std::vector<int32_t> entry_points;
  // Empty when the source assembled; else the first fault with its line.
  std::string error;
};

AssembledUnit Assemble(std::string_view source);

// The unit as an execution-image file: header, code, function table and
// constant strings, in the stored form.
std::vector<uint8_t> ImageFileBytes(const AssembledUnit& unit);

// Reads the unit's image file into image (which is cleared first). False,
// with a message in error, when the unit failed or did not read.
bool LoadIntoImage(const AssembledUnit& unit, EVSExecutionImage& image, std::string* error = nullptr);

std::u16string Utf16(std::string_view utf8);

}  // namespace vmtest
