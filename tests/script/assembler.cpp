/*
 * Turns assembly text into code bytes and tables, then wraps them in an image file that an
 * EVSExecutionImage can read. Assemble takes the source a line at a time: Tokenize cuts the line
 * into words and AssembleLine appends bytes through one Writer, which shares the unit's code
 * vector. Addresses are positions in that vector, so labels, functions and entry points are
 * recorded as the code size so far. Label operands go out as zeros and are patched by Resolve
 * after the last line, which is what allows forward jumps. The first fault ends the work and is
 * kept in the unit's error, which LoadIntoImage checks before it builds a file.
 */
#include "assembler.h"

#include <charconv>
#include <cstring>
#include <map>
#include <optional>

#include "base/memory_file.h"
#include "script/image.h"
#include "script/opcodes.h"

namespace vmtest {

namespace {

struct Token {
  std::string text;
  // Keeps "12" and 12 apart once the quotes are gone: the number, label and #k operands want an
  // unquoted word, inline strings a quoted one.
  bool quoted = false;
};

// Commas count as blanks between tokens. An empty result has two meanings: a blank or comment line
// leaves error alone, an unterminated string sets it, so the caller has to look at error first.
std::vector<Token> Tokenize(std::string_view line, std::string& error) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // Seen only between tokens, so a semicolon inside quotes stays text. The unquoted loop below
    // stops at one too, so "pop;x" still gives "pop".
    if (c == ';') break;
    if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
      ++i;
      continue;
    }
    Token token;
    if (c == '"') {
      token.quoted = true;
      ++i;
      while (i < line.size() && line[i] != '"') {
        if (line[i] == '\\' && i + 1 < line.size()) {
          const char escaped = line[i + 1];
          token.text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
          i += 2;
          continue;
        }
        token.text += line[i++];
      }
      // The closing quote has to be on the same line, since Assemble cuts the source at every
      // newline before this runs.
      if (i >= line.size()) {
        error = "unterminated string";
        return {};
      }
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',' && line[i] != ';' &&
             line[i] != '\r') {
        token.text += line[i++];
      }
    }
    tokens.push_back(token);
  }
  return tokens;
}

// The whole word must be a number: "12x" stops short of the end and gives nullopt. The sign comes
// before the prefix, so "-0x10" is -16.
std::optional<int64_t> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::string_view view(text);
  bool negative = false;
  if (view.front() == '-') {
    negative = true;
    view.remove_prefix(1);
  }
  int base = 10;
  // More than two characters are required, so a bare "0x" is read as decimal and fails at the x.
  if (view.size() > 2 && view[0] == '0' && (view[1] == 'x' || view[1] == 'X')) {
    base = 16;
    view.remove_prefix(2);
  }
  uint64_t value = 0;
  const auto [end, fault] = std::from_chars(view.data(), view.data() + view.size(), value, base);
  if (fault != std::errc() || end != view.data() + view.size()) return std::nullopt;
  // Reading the magnitude as unsigned admits full 64-bit patterns: 0xFFFFFFFFFFFFFFFF becomes -1.
  // Negating it while unsigned also avoids signed overflow for -9223372036854775808.
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

// Holds a reference to the unit, which must outlive it.
class Writer {
 public:
  explicit Writer(AssembledUnit& unit) : unit_(unit) {}

  // Keeps the low eight bits, so callers can pass a shifted value without masking it.
  void Byte(uint32_t value) { unit_.code.push_back(static_cast<uint8_t>(value)); }
  // Low byte first: 60000, which is 0xEA60, becomes 60 EA 00 00, and -1 becomes four FF bytes.
  // Bits above the lowest 32 are dropped.
  void Int32(int64_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) Byte(bits >> shift);
  }
  void Int64(int64_t value) {
    const auto bits = static_cast<uint64_t>(value);
    for (int shift = 0; shift < 64; shift += 8) Byte(static_cast<uint32_t>(bits >> shift));
  }
  int32_t Here() const { return static_cast<int32_t>(unit_.code.size()); }

  // Writes one of two forms. "ab" gives the count 2 and then 61 00 62 00; #3 gives the marker in
  // place of a count and then the number 3. On false nothing has been written.
  bool String(const Token& token) {
    if (!token.quoted && token.text.size() > 1 && token.text[0] == '#') {
      const auto number = ParseNumber(token.text.substr(1));
      if (!number) return false;
      Int32(static_cast<int32_t>(kVSConstantStringMarker));
      Int32(*number);
      return true;
    }
    if (!token.quoted) return false;
    const std::u16string text = Utf16(token.text);
    // The count is in UTF-16 units, not characters, so one beyond U+FFFF adds two.
    Int32(static_cast<int64_t>(text.size()));
    for (char16_t unit : text) {
      Byte(unit & 0xFF);
      Byte(unit >> 8);
    }
    return true;
  }

  // A four-byte operand that receives a label: relative to its end, or the
  // label's address.
  void LabelOperand(const std::string& label, bool relative) {
    // Here() has to be taken before the placeholder is written, so that it points at the operand's
    // first byte.
    fixups_.push_back({Here(), label, relative});
    Int32(0);
  }

  // Needs the complete label map, so it runs after the last line. It stops at the first label that
  // was not defined.
  bool Resolve(const std::map<std::string, int32_t>& labels, std::string& error) {
    for (const Fixup& fixup : fixups_) {
      const auto found = labels.find(fixup.label);
      if (found == labels.end()) {
        error = "unknown label " + fixup.label;
        return false;
      }
      // A relative operand counts from the byte after itself. With the operand at 10, a label at
      // 30 gives 30 - 14 = 16 and a label at 5 gives -9.
      const int32_t value = fixup.relative ? found->second - (fixup.at + 4) : found->second;
      for (int i = 0; i < 4; ++i) {
        unit_.code[static_cast<size_t>(fixup.at + i)] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
      }
    }
    return true;
  }

 private:
  struct Fixup {
    int32_t at;
    // A copy, because the tokens of a line are gone by the time Resolve runs.
    std::string label;
    bool relative;
  };
  AssembledUnit& unit_;
  std::vector<Fixup> fixups_;
};

// A word outside the table is tried as a number, so a line can also give a storage byte that has
// no name here.
std::optional<int64_t> StorageClass(const std::string& word) {
  static const std::map<std::string, int64_t> kNames = {
      {"imm", 0}, {"stack", 1}, {"this", 2}, {"global", 3}, {"data", 4}, {"auto", 5}};
  const auto found = kNames.find(word);
  if (found != kNames.end()) return found->second;
  return ParseNumber(word);
}

// The table has no word for 7; that code can still be given as a number.
std::optional<int64_t> TypeCode(const std::string& word) {
  static const std::map<std::string, int64_t> kNames = {
      {"object", 0}, {"ref", 1}, {"array", 2}, {"hash", 3}, {"int", 4},
      {"real", 5},   {"string", 6}, {"function", 8}};
  const auto found = kNames.find(word);
  if (found != kNames.end()) return found->second;
  return ParseNumber(word);
}

std::optional<int64_t> OperatorCode(const std::string& word, const std::map<std::string, int64_t>& names) {
  const auto found = names.find(word);
  if (found != names.end()) return found->second;
  return ParseNumber(word);
}

// Shared by binary and store. Some codes have two spellings, such as % and mod for 4 or & and
// "and" for 5, while land and lor have codes of their own.
const std::map<std::string, int64_t> kBinaryNames = {{"+", 0}, {"-", 1},   {"*", 2},  {"/", 3},    {"%", 4},
                                                     {"mod", 4}, {"&", 5}, {"|", 6},  {"^", 7},    {"land", 8},
                                                     {"lor", 9}, {"and", 5}, {"or", 6}, {"xor", 7}, {":=", 255}};
const std::map<std::string, int64_t> kUnaryNames = {{"+", 0}, {"-", 1}, {"not", 2}, {"lnot", 3}};
const std::map<std::string, int64_t> kCompareNames = {{"!=", 0}, {"==", 1}, {"<", 2},
                                                      {"<=", 3}, {">", 4},  {">=", 5}};

// Assembles one line's tokens; an empty result is success.
std::string AssembleLine(const std::vector<Token>& t, Writer& out, AssembledUnit& unit,
                         std::map<std::string, int32_t>& labels) {
  // Needs at least one token; Assemble skips lines without any.
  const std::string& op = t[0].text;
  const auto need = [&](size_t count) { return t.size() >= count; };
  // Missing, quoted and non-numeric tokens all give nullopt, so callers need a single test.
  const auto number = [&](size_t i) -> std::optional<int64_t> {
    return i < t.size() && !t[i].quoted ? ParseNumber(t[i].text) : std::nullopt;
  };
  const auto label = [&](size_t i) -> std::optional<std::string> {
    if (i < t.size() && !t[i].quoted && t[i].text.size() > 1 && t[i].text[0] == '@') return t[i].text.substr(1);
    return std::nullopt;
  };
  const auto string_at = [&](size_t i) { return i < t.size() && out.String(t[i]); };
  // A type operand: the type byte, then a class name for objects. Returns
  // the index of the next token, 0 on a fault.
  const auto type_at = [&](size_t i) -> size_t {
    // 0 can stand for a fault because token 0 is the instruction word and so is never the next
    // operand.
    if (i >= t.size()) return 0;
    const auto code = TypeCode(t[i].text);
    if (!code) return 0;
    out.Byte(static_cast<uint32_t>(*code));
    if (*code == 0) return string_at(i + 1) ? i + 2 : 0;
    return i + 1;
  };

  // A label must be alone on its line. Defining it again moves it: the later address replaces the
  // earlier one for all its uses, since operands are resolved at the end.
  if (op.size() > 1 && op.back() == ':' && t.size() == 1) {
    labels[op.substr(0, op.size() - 1)] = out.Here();
    return {};
  }
  if (op == ".function") {
    if (!need(2)) return "function name missing";
    // Writes no code. The address is that of the next byte, so the directive goes just before the
    // function's first instruction.
    unit.functions.emplace_back(Utf16(t[1].text), out.Here());
    return {};
  }
  if (op == ".entry") {
    unit.entry_points.push_back(out.Here());
    return {};
  }
  if (op == ".const") {
    if (!need(2) || !t[1].quoted) return "constant text missing";
    // The position in this list is the number used by #k: the third .const is #2.
    unit.constants.push_back(Utf16(t[1].text));
    return {};
  }
  if (op == "bytes") {
    for (size_t i = 1; i < t.size(); ++i) {
      uint32_t value = 0;
      // Hexadecimal without a prefix: FF is 255, while 100 is 256 and is refused because it does
      // not fit a byte.
      const auto [end, fault] = std::from_chars(t[i].text.data(), t[i].text.data() + t[i].text.size(), value, 16);
      if (fault != std::errc() || value > 0xFF) return "bad byte " + t[i].text;
      out.Byte(value);
    }
    return {};
  }
  // The comma operator writes the byte and then yields the empty string, which means success. Many
  // returns below use the same form.
  if (op == "pop") return out.Byte(kVSOpPop), std::string();
  if (op == "leave") return out.Byte(kVSOpLeave), std::string();
  if (op == "indirect") return out.Byte(kVSOpIndirectElement), std::string();
  if (op == "new") {
    // The opcode goes out before the operands are checked, so a faulty line can leave part of
    // itself in the code. The unit's error marks such a result as failed.
    out.Byte(kVSOpNew);
    const auto storage = need(2) ? StorageClass(t[1].text) : std::nullopt;
    if (!storage) return "bad storage class";
    out.Byte(static_cast<uint32_t>(*storage));
    // The name's place depends on the type: after "int" it is token 3, after "object" and its
    // class name token 4.
    const size_t next = type_at(2);
    if (next == 0 || !string_at(next)) return "bad variable";
    return {};
  }
  if (op == "load") {
    out.Byte(kVSOpLoad);
    // Three tokens are required here because the mode is read from t[2] below.
    const auto storage = need(3) ? StorageClass(t[1].text) : std::nullopt;
    if (!storage) return "bad storage class";
    out.Byte(static_cast<uint32_t>(*storage));
    const std::string& mode = t[2].text;
    if (*storage == 0) {
      if (mode == "ref") return out.Byte(1), std::string();
      if (mode == "array") return out.Byte(2), std::string();
      if (mode == "hash") return out.Byte(3), std::string();
      // Opcode, storage, mode and value make 7 bytes for an int; int64 has its own mode byte and
      // an 8-byte value, 11 in all.
      if (mode == "int" && number(3)) return out.Byte(4), out.Int32(*number(3)), std::string();
      if (mode == "int64" && number(3)) return out.Byte(7), out.Int64(*number(3)), std::string();
      if (mode == "real" && need(4)) {
        out.Byte(5);
        double value = std::stod(t[3].text);
        int64_t bits = 0;
        // Copies the bit pattern rather than converting the value: 1.0 is stored as
        // 0x3FF0000000000000, low byte first.
        std::memcpy(&bits, &value, sizeof bits);
        out.Int64(bits);
        return {};
      }
      if (mode == "string") return out.Byte(6), string_at(3) ? std::string() : "bad string";
      if (mode == "object") return out.Byte(0), string_at(3) ? std::string() : "bad class name";
      if (mode == "function") {
        out.Byte(8);
        // Passes false, so the operand becomes the label's address, unlike the jump targets below.
        if (const auto target = label(3)) {
          out.LabelOperand(*target, false);
        } else if (number(3)) {
          out.Int32(*number(3));
        } else {
          return "bad function address";
        }
        return {};
      }
      // Writes the mode byte alone; whatever should follow it has to come from a bytes line.
      if (mode == "mode" && number(3)) return out.Byte(static_cast<uint32_t>(*number(3))), std::string();
      return "bad immediate";
    }
    if (mode == "int" && number(3)) return out.Byte(4), out.Int32(*number(3)), std::string();
    if (mode == "name") return out.Byte(6), string_at(3) ? std::string() : "bad name";
    if (mode == "self") return out.Byte(1), std::string();
    if (mode == "mode" && number(3)) return out.Byte(static_cast<uint32_t>(*number(3))), std::string();
    return "bad variable load";
  }
  if (op == "store") {
    out.Byte(kVSOpStore);
    const auto code = need(2) ? OperatorCode(t[1].text, kBinaryNames) : std::nullopt;
    if (!code) return "bad operator";
    out.Byte(static_cast<uint32_t>(*code));
    return {};
  }
  if (op == "enter") {
    out.Byte(kVSOpEnter);
    if (!string_at(1)) return "bad namespace name";
    size_t i = 2;
    // The parameter count precedes the parameters in the code, so a first pass finds where each
    // one starts and a second writes them. An object parameter takes three tokens, the others two.
    std::vector<size_t> starts;
    while (i < t.size()) {
      starts.push_back(i);
      if (TypeCode(t[i].text) == std::optional<int64_t>(0)) i += 1;
      i += 2;
    }
    out.Int32(static_cast<int64_t>(starts.size()));
    for (size_t start : starts) {
      const size_t next = type_at(start);
      // The first pass does not check that the last parameter is complete; the bounds tests in
      // type_at and string_at catch that here.
      if (next == 0 || !string_at(next)) return "bad parameter";
    }
    return {};
  }
  if (op == "try") {
    // Uses the opcode of enter, with -1 where enter puts its parameter count. That count is never
    // negative, so the two forms stay distinct.
    out.Byte(kVSOpEnter);
    size_t i = 1;
    if (need(2) && t[1].quoted) {
      out.String(t[1]);
      i = 2;
    } else {
      // A zero count is the same four bytes as an empty inline string.
      out.Int32(0);
    }
    out.Int32(-1);
    out.Byte(0);
    const auto target = label(i);
    if (!target) return "try handler missing";
    out.LabelOperand(*target, true);
    return {};
  }
  if (op == "jump" || op == "jumpif") {
    size_t i = 1;
    if (op == "jump") {
      out.Byte(kVSOpJump);
    } else {
      out.Byte(kVSOpConditionalJump);
      if (!need(2) || (t[1].text != "true" && t[1].text != "false")) return "bad jump flag";
      out.Byte(t[1].text == "true" ? 1 : 0);
      i = 2;
    }
    if (const auto target = label(i)) {
      out.LabelOperand(*target, true);
    } else if (number(i)) {
      // A number is written unchanged, so it is the distance itself and not an address.
      out.Int32(*number(i));
    } else {
      return "bad jump target";
    }
    return {};
  }
  if (op == "call") {
    out.Byte(kVSOpCall);
    if (!number(1) || !number(2)) return "bad call";
    out.Byte(static_cast<uint32_t>(*number(1)));
    out.Int32(*number(2));
    return string_at(3) ? std::string() : "bad function name";
  }
  if (op == "callobject") {
    out.Byte(kVSOpCallObject);
    if (!number(1) || !number(2)) return "bad call";
    out.Byte(static_cast<uint32_t>(*number(1)));
    out.Int32(*number(2));
    return {};
  }
  if (op == "return") {
    out.Byte(kVSOpReturn);
    if (!number(1)) return "bad return form";
    out.Byte(static_cast<uint32_t>(*number(1)));
    return {};
  }
  if (op == "element") {
    out.Byte(kVSOpElement);
    // An unquoted number gives mode 4, a string mode 6: element 5 and element "5" are different
    // code.
    if (number(1)) return out.Byte(4), out.Int32(*number(1)), std::string();
    out.Byte(6);
    return string_at(1) ? std::string() : "bad member";
  }
  // The three instructions differ only in opcode and name table, so the same sign can have
  // different codes.
  const auto coded = [&](uint8_t opcode, const std::map<std::string, int64_t>& names) -> std::string {
    out.Byte(opcode);
    const auto code = need(2) ? OperatorCode(t[1].text, names) : std::nullopt;
    if (!code) return "bad operator";
    out.Byte(static_cast<uint32_t>(*code));
    return {};
  };
  if (op == "binary") return coded(kVSOpBinary, kBinaryNames);
  if (op == "unary") return coded(kVSOpUnary, kUnaryNames);
  if (op == "compare") return coded(kVSOpCompare, kCompareNames);
  return "unknown instruction " + op;
}

}  // namespace

// Expects well-formed UTF-8. For C3 A9 the lead byte gives 3 and length 2, and 3 << 6 | 0x29 is
// 0xE9.
std::u16string Utf16(std::string_view utf8) {
  std::u16string result;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    uint32_t code = c;
    size_t length = 1;
    // Tested from the largest lead byte down, since 0xF0 would also pass the 0xC0 test.
    if (c >= 0xF0) {
      code = c & 0x07;
      length = 4;
    } else if (c >= 0xE0) {
      code = c & 0x0F;
      length = 3;
    } else if (c >= 0xC0) {
      code = c & 0x1F;
      length = 2;
    }
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      code = code << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    }
    i += length;
    // Beyond 16 bits a surrogate pair is needed: 0x1F600 leaves 0xF600, which splits into D83D and
    // DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      result += static_cast<char16_t>(0xD800 + (code >> 10));
      result += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      result += static_cast<char16_t>(code);
    }
  }
  return result;
}

AssembledUnit Assemble(std::string_view source) {
  AssembledUnit unit;
  Writer out(unit);
  std::map<std::string, int32_t> labels;
  int line_number = 0;
  while (!source.empty()) {
    const size_t end = source.find('\n');
    const std::string_view line = source.substr(0, end);
    // The npos test is what ends the loop: npos + 1 wraps to 0 and would start the source over.
    source = end == std::string_view::npos ? std::string_view() : source.substr(end + 1);
    ++line_number;
    std::string error;
    const std::vector<Token> tokens = Tokenize(line, error);
    // error is tested first because a tokenizing fault also returns no tokens.
    if (error.empty() && !tokens.empty()) error = AssembleLine(tokens, out, unit, labels);
    if (!error.empty()) {
      unit.error = "line " + std::to_string(line_number) + ": " + error + " in '" + std::string(line) + "'";
      return unit;
    }
  }
  // Leaves unit.error empty on success. An unknown label is reported without a line number, as the
  // lines are already done.
  out.Resolve(labels, unit.error);
  return unit;
}

namespace {

void PutUint32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The same layout as an inline string operand: the count of units, then each unit low byte first.
void PutText(std::vector<uint8_t>& out, const std::u16string& text) {
  PutUint32(out, static_cast<uint32_t>(text.size()));
  for (char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
}

// A record is an eight-character id, a 64-bit body length and the body. The array type accepts
// only literals of exactly eight characters, so short ids are padded with blanks; the terminator
// is not written.
void PutRecord(std::vector<uint8_t>& out, const char (&id)[9], const std::vector<uint8_t>& body) {
  out.insert(out.end(), id, id + 8);
  const uint64_t length = body.size();
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<uint8_t>(length >> shift));
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

std::vector<uint8_t> ImageFileBytes(const AssembledUnit& unit) {
  std::vector<uint8_t> file = {'V', 'e', 'l', 'k', 'a', 0x1A, 0, 0};
  PutUint32(file, 0xFFFFFFFF);
  PutUint32(file, 0);
  const char description[] = "Vormula Image file";
  // The terminator is left out; the resize below fills the header with zeros up to 64 bytes.
  file.insert(file.end(), description, description + sizeof description - 1);
  file.resize(64, 0);
  PutRecord(file, "header  ", {1, 0, 0, 0, 64, 0, 0, 0});
  PutRecord(file, "image   ", unit.code);
  std::vector<uint8_t> functions;
  PutUint32(functions, static_cast<uint32_t>(unit.entry_points.size()));
  for (int32_t entry : unit.entry_points) PutUint32(functions, static_cast<uint32_t>(entry));
  PutUint32(functions, 0);
  PutUint32(functions, static_cast<uint32_t>(unit.functions.size()));
  for (const auto& [name, address] : unit.functions) {
    PutUint32(functions, static_cast<uint32_t>(address));
    PutText(functions, name);
  }
  PutRecord(file, "function", functions);
  // Constant k of the unit is string k of the image: the record keeps the
  // order it is given in. No code offsets are recorded: the operands hold
  // their final numbers already.
  std::vector<uint8_t> constants;
  PutUint32(constants, static_cast<uint32_t>(unit.constants.size()));
  for (const std::u16string& text : unit.constants) {
    PutText(constants, text);
    PutUint32(constants, 0);
  }
  PutRecord(file, "conststr", constants);
  return file;
}

bool LoadIntoImage(const AssembledUnit& unit, EVSExecutionImage& image, std::string* error) {
  if (!unit.error.empty()) {
    if (error != nullptr) *error = unit.error;
    return false;
  }
  const std::vector<uint8_t> bytes = ImageFileBytes(unit);
  EMemoryFile file;
  // Both calls return 0 on success, and the image is read only if the memory file opened.
  if (file.Open(bytes.data(), static_cast<uint32_t>(bytes.size())) != 0 || image.ReadImage(file) != 0) {
    if (error != nullptr) *error = "the image did not read back";
    return false;
  }
  return true;
}

}  // namespace vmtest
