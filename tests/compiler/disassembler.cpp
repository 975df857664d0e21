/*
 * Turns the bytes of a compiled image into one line of text per instruction, so that code can be
 * compared as strings. The listing functions find where a function or unit starts, take the next
 * higher start as its end, and pass that range on to be decoded. One reader walks the range and
 * keeps position and failure state across instructions, so operands must be read in exactly the
 * order they are stored. A read past the end yields a zero value and moves the reader to the end,
 * which also stops the loop.
 */
#include <algorithm>
#include <cstring>
#include <sstream>

#include "compiler_fixture.h"
#include "script/string.h"

namespace compiler_test {
namespace {

class Reader {
 public:
  Reader(EVSExecutionImage& image, const uint8_t* code, uint32_t position, uint32_t end)
      : m_image(image), m_code(code), m_position(position), m_end(end) {}

  bool AtEnd() const { return m_position >= m_end; }
  uint32_t Position() const { return m_position; }
  bool Failed() const { return m_failed; }

  uint8_t Byte() {
    if (m_position + 1 > m_end) return Fail();
    return m_code[m_position++];
  }
  // Puts four bytes together with the lowest first, whatever the host's byte order: 0D 00 00 00
  // gives 13. The bytes are widened to unsigned before the shift, so a high top byte doesn't shift
  // into a sign bit.
  int32_t Int32() {
    if (m_position + 4 > m_end) return Fail();
    uint32_t value = 0;
    for (int index = 0; index < 4; ++index) value |= static_cast<uint32_t>(m_code[m_position + index]) << (8 * index);
    m_position += 4;
    return static_cast<int32_t>(value);
  }
  int64_t Int64() {
    const auto low = static_cast<uint32_t>(Int32());
    const auto high = static_cast<uint32_t>(Int32());
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
  }
  double Double() {
    const int64_t bits = Int64();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // Reads a string in one of two forms. Text stored in the code is printed in quotes, while text
  // from the constant table is printed bare, so a listing shows which form was used: "LOAD 0 6
  // 'a'" against "ELEM 6 x".
  std::string String() {
    const uint32_t count = static_cast<uint32_t>(Int32());
    if (count == 0x80000000u) {
      const int32_t number = Int32();
      // A negative or unknown number gives a marker text but doesn't set the failure flag: its
      // eight bytes were read, so decoding goes on behind them.
      EVSString* text = number >= 0 ? m_image.GetConstString(static_cast<uint32_t>(number)) : nullptr;
      if (text == nullptr) return "<bad constant>";
      return base::Utf16ToUtf8(std::u16string(text->GetStream().GetText(), text->GetStream().GetLength()));
    }
    // The count is in 16-bit units. The first comparison is needed because the doubling can wrap:
    // 0x80000001 * 2 is 2 in 32 bits and would pass the second one alone.
    if (count > m_end - m_position || count * 2 > m_end - m_position) {
      Fail();
      return "<bad string>";
    }
    std::u16string wide;
    for (uint32_t index = 0; index < count; ++index) {
      wide.push_back(static_cast<char16_t>(m_code[m_position] | (m_code[m_position + 1] << 8)));
      m_position += 2;
    }
    return "'" + base::Utf16ToUtf8(wide) + "'";
  }
  // A rel32 as its absolute target.
  std::string Target() {
    // The displacement counts from the byte after these four, so it must be read before m_position
    // is used. Read at 27 with the value -18, it gives 31 - 18 = 13.
    const int32_t displacement = Int32();
    return "->" + std::to_string(static_cast<int64_t>(m_position) + displacement);
  }

 private:
  // Moving to the end makes later reads fail too, so Decode can read on without checks and test
  // the flag once when it is done.
  uint8_t Fail() {
    m_failed = true;
    m_position = m_end;
    return 0;
  }

  EVSExecutionImage& m_image;
  const uint8_t* m_code;
  uint32_t m_position;
  uint32_t m_end;
  bool m_failed = false;
};

void TypeOperand(Reader& reader, std::ostringstream& out) {
  const uint8_t type = reader.Byte();
  out << ' ' << static_cast<int>(type);
  if (type == 0) out << ' ' << reader.String();
}

std::string Decode(Reader& reader) {
  std::ostringstream out;
  const uint8_t opcode = reader.Byte();
  switch (opcode) {
    case 0: {
      out << "NEW " << static_cast<int>(reader.Byte());
      TypeOperand(reader, out);
      out << ' ' << reader.String();
      break;
    }
    case 1: out << "POP"; break;
    case 2: {
      const uint8_t storage = reader.Byte();
      const uint8_t kind = reader.Byte();
      out << "LOAD " << static_cast<int>(storage) << ' ' << static_cast<int>(kind);
      // The operand's form depends on both bytes. A kind without a branch here has no operand and
      // prints just the two numbers, as in "LOAD 0 2".
      if (storage == 0) {
        if (kind == 0) out << ' ' << reader.String();
        if (kind == 4) out << ' ' << reader.Int32();
        // The stream's default six digits apply: 1.0 prints as 1, and 18.3125 just fits.
        if (kind == 5) out << ' ' << reader.Double();
        if (kind == 6) out << ' ' << reader.String();
        if (kind == 7) out << ' ' << reader.Int64();
      } else {
        if (kind == 4) out << ' ' << reader.Int32();
        if (kind == 6) out << ' ' << reader.String();
      }
      break;
    }
    case 3: out << "STORE " << static_cast<int>(reader.Byte()); break;
    case 4: {
      out << "ENTER " << reader.String();
      const int32_t count = reader.Int32();
      out << ' ' << count;
      if (count == -1) {
        // Two reads in one expression keep their order because << evaluates its left side first
        // since C++17.
        out << ' ' << static_cast<int>(reader.Byte()) << ' ' << reader.Target();
      } else {
        for (int32_t index = 0; index < count && !reader.Failed(); ++index) {
          out << " (";
          std::ostringstream descriptor;
          TypeOperand(reader, descriptor);
          // TypeOperand starts its text with a blank, which is dropped here to give "(4 a)".
          out << descriptor.str().substr(1) << ' ' << reader.String() << ')';
        }
      }
      break;
    }
    case 5: out << "LEAVE"; break;
    case 6: out << "JMP " << reader.Target(); break;
    case 7: {
      const int flag = reader.Byte();
      out << "CJMP " << flag << ' ' << reader.Target();
      break;
    }
    case 8: {
      const int kind = reader.Byte();
      const int32_t count = reader.Int32();
      out << "CALL " << kind << ' ' << count << ' ' << reader.String();
      break;
    }
    case 9: out << "RET " << static_cast<int>(reader.Byte()); break;
    case 10: {
      const int kind = reader.Byte();
      out << "ELEM " << kind << ' ';
      if (kind == 4) {
        out << reader.Int32();
      } else {
        out << reader.String();
      }
      break;
    }
    case 11: out << "IELEM"; break;
    case 12: out << "BIN " << static_cast<int>(reader.Byte()); break;
    case 13: out << "UN " << static_cast<int>(reader.Byte()); break;
    case 14: out << "CMP " << static_cast<int>(reader.Byte()); break;
    case 15: {
      const int kind = reader.Byte();
      out << "CALLOBJ " << kind << ' ' << reader.Int32();
      break;
    }
    // Just the opcode byte has been consumed, so the next instruction is read from the byte right
    // after it.
    default: out << "BAD " << static_cast<int>(opcode); break;
  }
  if (reader.Failed()) out << " <cut>";
  return out.str();
}

}  // namespace

std::vector<Instruction> Disassemble(EVSExecutionImage& image, uint32_t begin, uint32_t end) {
  std::vector<Instruction> instructions;
  const uint8_t* code = image.GetCode();
  end = std::min(end, image.GetCodeLength());
  if (code == nullptr) return instructions;
  Reader reader(image, code, begin, end);
  // Each pass consumes at least the opcode byte, so the loop ends. A begin at or past the clipped
  // end gives an empty list.
  while (!reader.AtEnd()) {
    Instruction instruction;
    instruction.offset = reader.Position();
    instruction.text = Decode(reader);
    instructions.push_back(instruction);
  }
  return instructions;
}

std::vector<std::string> Listing(EVSExecutionImage& image, uint32_t begin, uint32_t end) {
  std::vector<std::string> texts;
  for (const Instruction& instruction : Disassemble(image, begin, end)) texts.push_back(instruction.text);
  return texts;
}

namespace {

// The smallest function address or unit entry after start.
uint32_t NextStart(EVSExecutionImage& image, uint32_t start) {
  uint32_t next = image.GetCodeLength();
  const ETagRecordArray& functions = image.GetFunctionTable();
  for (uint32_t index = 0; index < functions.GetCount(); ++index) {
    const auto* address = static_cast<const EVSFunctionAddress*>(functions.GetObjectAt(index));
    // The comparison is strict so that a function's own address doesn't end it at once. With no
    // later start, the code length stays the end.
    if (address != nullptr && address->address > start) next = std::min(next, address->address);
  }
  EVSOffsetList& units = image.GetUnitEntryPoints();
  for (uint32_t index = 0; index < units.GetCount(); ++index) {
    if (units.GetOffset(index) > start) next = std::min(next, units.GetOffset(index));
  }
  return next;
}

}  // namespace

std::vector<std::string> FunctionListing(EVSExecutionImage& image, const char16_t* name) {
  const uint32_t* address = image.FindFunction(name);
  if (address == nullptr) return {"<no function>"};
  return Listing(image, *address, NextStart(image, *address));
}

std::vector<std::string> UnitListing(EVSExecutionImage& image, uint32_t unit) {
  EVSOffsetList& units = image.GetUnitEntryPoints();
  if (unit >= units.GetCount()) return {"<no unit>"};
  const uint32_t start = units.GetOffset(unit);
  return Listing(image, start, NextStart(image, start));
}

}  // namespace compiler_test
