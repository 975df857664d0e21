// The expression compiler: a precedence climber that writes stack code.

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <memory>
#include <string>

#include "base/xml_escapes.h"
#include "compiler/compiler.h"
#include "base/result.h"
#include "compiler/compiler_internal.h"
#include "compiler/image_access.h"
#include "script/real.h"

using compiler::Text;

namespace {

// Translates expressions into stack code in a single pass, writing operands before the operator
// that uses them. CompileExpression compiles one operand, then loops over the operators that
// follow, calling itself with a minimum level for their right-hand sides. CompileOperand handles
// literals, brackets, compile-time macros, unary operators and types, and passes other words to
// CompileName and CompileVariable, which choose the storage and form of the load. Compiling
// methods return null on success or a message that callers pass up. m_stopped_operator hands an
// operator already parsed by a nested call to its caller.
struct OperatorEntry {
  const char16_t* text;
  int32_t code;
};

// Spellings that share a code, such as "mod" and "%", produce the same instruction. The code
// becomes the operand byte of kVSOpBinary, so a changed number changes the code written.
constexpr OperatorEntry kBinaryOperators[] = {
    {u"+", 0},   {u"-", 1},  {u"*", 2},  {u"/", 3},    {u"mod", 4}, {u"%", 4},   {u"and", 5}, {u"&", 5},
    {u"or", 6},  {u"|", 6},  {u"xor", 7}, {u"^", 7},   {u"land", 8}, {u"&&", 8}, {u"lor", 9}, {u"||", 9},
};
// Each code equals that of the matching binary operator above ("-=" and "-" are both 1) and is
// written as the operand of kVSOpStore.
constexpr OperatorEntry kCompoundAssignments[] = {
    {u"+=", 0}, {u"-=", 1}, {u"*=", 2}, {u"/=", 3}, {u"%=", 4}, {u"&=", 5}, {u"|=", 6}, {u"^=", 7},
};
constexpr OperatorEntry kUnaryOperators[] = {
    {u"+", 0}, {u"-", 1}, {u"not", 2}, {u"~", 2}, {u"lnot", 3}, {u"!", 3},
};
constexpr OperatorEntry kComparisons[] = {
    {u"!=", 0}, {u"==", 1}, {u"<", 2}, {u"<=", 3}, {u">", 4}, {u">=", 5},
};

// Whether text, its letters A-Z read as a-z, is entry (lower case). Operator
// words match in any case; no copy of the token is made.
constexpr bool EqualsLowered(const char16_t* text, const char16_t* entry) {
  if (text == nullptr) return false;
  for (;; ++text, ++entry) {
    char16_t unit = *text;
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + 32);
    // The units are compared before the end is tested, so a token shorter than the entry fails on
    // its own terminator and neither string is read further. "mo" against "mod" stops at 0 against
    // 'd'.
    if (unit != *entry) return false;
    if (unit == 0) return true;
  }
}

// The entries of each table above by their first unit: a bit per entry, so
// that a token is compared only with the entries that start as it does.
template <size_t N>
struct FirstUnitIndex {
  static_assert(N <= 32);
  explicit constexpr FirstUnitIndex(const OperatorEntry (&table)[N]) {
    // Bit numbers are table positions. In kBinaryOperators "&" is entry 7 and "&&" entry 13, so
    // entries['&'] is 0x2080.
    for (size_t index = 0; index < N; ++index) entries[table[index].text[0] & 0x7F] |= uint32_t{1} << index;
  }
  uint32_t entries[128] = {};
};

constexpr FirstUnitIndex kBinaryIndex(kBinaryOperators);
constexpr FirstUnitIndex kCompoundIndex(kCompoundAssignments);
constexpr FirstUnitIndex kUnaryIndex(kUnaryOperators);
constexpr FirstUnitIndex kComparisonIndex(kComparisons);

// Whether unit is the first unit (A-Z read as a-z) of an entry of one of
// the tables above or of ":=", "=", "." or "[".
constexpr bool StartsOperator(char16_t unit) {
  return kBinaryIndex.entries[unit] != 0 || kCompoundIndex.entries[unit] != 0 || kUnaryIndex.entries[unit] != 0 ||
         kComparisonIndex.entries[unit] != 0 || unit == u':' || unit == u'=' || unit == u'.' || unit == u'[';
}

// StartsOperator for every code below 128, A-Z as a-z: one load a token.
constexpr auto kOperatorStarts = [] {
  std::array<bool, 128> starts{};
  for (char16_t unit = 0; unit < 128; ++unit) {
    starts[unit] = StartsOperator(unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit);
  }
  return starts;
}();

constexpr bool CanStartOperator(char16_t unit) { return unit < 128 && kOperatorStarts[unit]; }

// The same for an operator before an operand, where only the unary
// operators, the comparisons, "." and "[" are read: most names that start
// like a binary operator word ("a" as "and") start none of these.
constexpr auto kOperandOperatorStarts = [] {
  std::array<bool, 128> starts{};
  for (char16_t unit = 0; unit < 128; ++unit) {
    const char16_t lowered = unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
    // ':' is left out, as are units such as '*' and '&' that start only binary or compound
    // operators. '=' stays in through "==", and 'n' and 'l' through "not" and "lnot".
    starts[unit] = kUnaryIndex.entries[lowered] != 0 || kComparisonIndex.entries[lowered] != 0 || lowered == u'.' ||
                   lowered == u'[';
  }
  return starts;
}();

constexpr bool CanStartOperandOperator(char16_t unit) { return unit < 128 && kOperandOperatorStarts[unit]; }

// The first entry (in table order) that text equals, A-Z read as a-z.
template <size_t N>
constexpr const OperatorEntry* Lookup(const OperatorEntry (&table)[N], const FirstUnitIndex<N>& index,
                                      const char16_t* text) {
  if (text == nullptr) return nullptr;
  char16_t first = text[0];
  if (first >= u'A' && first <= u'Z') first = static_cast<char16_t>(first + 32);
  if (first >= 128) return nullptr;
  // The lowest set bit is the earliest table entry, and entries & (entries - 1) clears it for the
  // next round. For "&&" the candidates are 7 and 13: "&" fails at the second unit, then entry 13
  // matches with code 8.
  for (uint32_t entries = index.entries[first]; entries != 0; entries &= entries - 1) {
    const OperatorEntry& entry = table[std::countr_zero(entries)];
    if (EqualsLowered(text, entry.text)) return &entry;
  }
  return nullptr;
}


// What a token is as an operator (token null for an empty one), the
// description filled in as ParseOperator gives it; a plain "=" is the
// assignment, which warns.
enum class OperatorMatch { kFound, kPlainAssignment, kUndefined };
using OperatorDescription = EVSCompiler::OperatorDescription;

// An operand_position of 0 means that an operand stands before the token; any other value means
// one is still to come, and the binary and assignment operators are skipped. "-" is therefore
// binary code 1 in the first case and unary code 1 in the second. A null token matches nothing,
// since the lookups and comparisons below refuse it.
constexpr OperatorMatch MatchOperator(OperatorDescription& description, const char16_t* token,
                                      int32_t operand_position) {
  description = OperatorDescription();
  // Every operand word comes here first: one that cannot start any operator
  // is refused before the tables are read.
  if (token != nullptr && !CanStartOperator(token[0])) return OperatorMatch::kUndefined;
  if (operand_position == 0) {
    if (const OperatorEntry* entry = Lookup(kBinaryOperators, kBinaryIndex, token)) {
      description.kind = EVSCompiler::kBinary;
      description.code_a = entry->code;
      description.code_b = entry->code == 0 || entry->code == 1 ? entry->code : 4;
      return OperatorMatch::kFound;
    }
    if (EqualsLowered(token, u":=")) {
      description.kind = EVSCompiler::kAssign;
      description.code_a = -1;
      return OperatorMatch::kFound;
    }
    // Whole tokens are compared, so "==" doesn't match here and goes on to the comparisons. The
    // description stays at its defaults; ParseOperator fills it in after the warning.
    if (EqualsLowered(token, u"=")) return OperatorMatch::kPlainAssignment;
    if (const OperatorEntry* entry = Lookup(kCompoundAssignments, kCompoundIndex, token)) {
      description.kind = EVSCompiler::kAssign;
      description.code_a = entry->code;
      return OperatorMatch::kFound;
    }
  }
  if (const OperatorEntry* entry = Lookup(kUnaryOperators, kUnaryIndex, token)) {
    description.kind = EVSCompiler::kUnary;
    description.code_b = entry->code;
    return OperatorMatch::kFound;
  }
  if (const OperatorEntry* entry = Lookup(kComparisons, kComparisonIndex, token)) {
    description.kind = EVSCompiler::kComparison;
    description.compare = entry->code;
    return OperatorMatch::kFound;
  }
  if (EqualsLowered(token, u".")) {
    description.kind = EVSCompiler::kMember;
    return OperatorMatch::kFound;
  }
  if (EqualsLowered(token, u"[")) {
    description.kind = EVSCompiler::kElement;
    return OperatorMatch::kFound;
  }
  return OperatorMatch::kUndefined;
}

// MatchOperator after an operand for every token of one unit below 128,
// worked out once: most operators an expression reads are such tokens.
struct SingleUnitOperator {
  OperatorMatch match = OperatorMatch::kUndefined;
  OperatorDescription description;
};
constexpr auto kSingleUnitOperators = [] {
  std::array<SingleUnitOperator, 128> table{};
  for (char16_t unit = 1; unit < 128; ++unit) {
    const char16_t token[2] = {unit, 0};
    // Position 0 is fixed here, so the table holds good only after an operand; before one, '-' has
    // to be read as unary. '=' is stored as kPlainAssignment, which keeps it off the fast path in
    // CompileExpression and sends it to ParseOperator for its warning. Unit 0 keeps the default
    // kUndefined.
    table[unit].match = MatchOperator(table[unit].description, token, 0);
  }
  return table;
}();

// The position of the name of length units among a block's local names,
// as EVSStrTagArray::Find answers. A block holds a few names, which are
// compared in turn at less cost than the search; a name held twice (two
// parameters of one name), or a block of many names, is searched, since
// the search decides which of the equal names it meets first.
int32_t FindLocalName(const EVSStrTagArray& names, const char16_t* name, uint32_t length) {
  constexpr uint32_t kComparedNames = 8;
  const uint32_t count = names.GetCount();
  if (count > kComparedNames) return names.Find(name, length);
  int32_t found = -1;
  for (uint32_t position = 0; position < count; ++position) {
    const EWideString* tag = names.GetAt(position);
    if (tag == nullptr || tag->GetLength() != length) continue;
    const char16_t* units = tag->GetData();
    uint32_t index = 0;
    while (index < length && units[index] == name[index]) ++index;
    if (index != length) continue;
    if (found >= 0) return names.Find(name, length);
    found = static_cast<int32_t>(position);
  }
  return found;
}

}  // namespace

namespace compiler {

// Asked for on every operand word (the operator test fails there): the text
// is looked up once.
const char* UndefinedOperatorText() {
  // CompileExpression recognises this message by its address, not by its words, so every call has
  // to return the same pointer.
  static const char* const text = Text(u8"定義されていない演算子が指定されました。");
  return text;
}
const char* NestingTooDeepText() { return Text(u8"式の入れ子が深すぎます。"); }

// The opening quote decides which quote closes the string, so the other kind can stand inside it.
// Positions are taken in the raw source, which is why escapes are decoded only after the text has
// been cut out.
const char* ReadQuotedString(EVSSourceStream& stream, EWideString& text) {
  const char16_t quote = stream.ReadChar();
  const uint32_t start = stream.GetPosition();
  stream.SkipTo(quote, 0);
  if (stream.PeekChar() != quote) return Text(u8"文字列がクォーテーションで閉じられていません。");
  text = stream.Middle(static_cast<int32_t>(start), static_cast<int32_t>(stream.GetPosition() - start));
  stream.ReadChar();
  tnlDecodeEscapes(text);
  return nullptr;
}

// Returns true when the literal is real and false when integer holds the result. For "12.5" the
// integer reader stops at the point with 12, the position goes back, and the real reader takes the
// whole literal. integer is then still 12, so a caller has to go by the return value.
bool ReadNumber(EVSSourceStream& stream, int32_t found_radix, int64_t& integer, double& real) {
  // The radix GetNumberRadix found here, as the readers would find it again.
  const int32_t radix = found_radix == 0 ? 10 : found_radix;
  const uint32_t start = stream.GetPosition();
  // Both readers take the same digits; the real one goes on only past a
  // point where the digits stop, which the integer reader leaves unread
  // (a point is no suffix). Without that point the integer stands.
  integer = stream.GetInteger64(radix);
  if (stream.PeekChar() != u'.') {
    real = 0.0;
    return false;
  }
  stream.SetPosition(start);
  real = stream.GetRealNumber(radix);
  const uint32_t end = stream.GetPosition();
  // If the real reader stopped before the point, no '.' lies in the units it took. The literal is
  // then read again as an integer, and the point is left for whatever reads the next token.
  for (uint32_t index = start; index < end; ++index) {
    if (stream.GetAt(index) == u'.') return true;
  }
  stream.SetPosition(start);
  integer = stream.GetInteger64(radix);
  return false;
}

}  // namespace compiler

// ---- operators ------------------------------------------------------------------------

const char* EVSCompiler::ParseOperator(OperatorDescription& description, const char16_t* text,
                                       int32_t operand_position) {
  const char16_t* token = text;
  // An empty token is treated like a missing one. Past this test token[0] is a real unit, so
  // token[1] in the condition below is at worst the terminator.
  if (token != nullptr && token[0] == 0) token = nullptr;
  OperatorMatch match = OperatorMatch::kUndefined;
  if (token != nullptr && operand_position == 0 && token[0] < 128 && token[1] == 0) {
    const SingleUnitOperator& known = kSingleUnitOperators[token[0]];
    description = known.description;
    match = known.match;
  } else {
    match = MatchOperator(description, token, operand_position);
  }
  switch (match) {
    case OperatorMatch::kFound: return nullptr;
    case OperatorMatch::kPlainAssignment:
      if (const char* message = Warn(u8"代入演算子に = が使用されています。:= を用いてください。（推奨）")) return message;
      description.kind = kAssign;
      description.code_a = -1;
      return nullptr;
    default: return compiler::UndefinedOperatorText();
  }
}

// ---- expressions ----------------------------------------------------------------------

const char* EVSCompiler::CompileExpression(EVSSourceStream& stream, int32_t minimum_level,
                                           const char16_t* terminators) {
  // A successful call stops at the end of the source, before a terminator or before an operator of
  // too low a level, and leaves that unit unread. The caller therefore has to consume its own ')'
  // or ']'. The guard counts nested calls through the shared m_expression_depth, so deeply nested
  // source ends in a message instead of unbounded recursion.
  compiler::DepthGuard guard(m_expression_depth);
  // Only the call that a nested one returns to may take its operator.
  m_stopped_operator.stream = nullptr;
  if (guard.Exceeded(kMaxExpressionDepth)) return compiler::NestingTooDeepText();
  // Running out of source is an error here, where an operand is due, but a normal end in the loop
  // below, where one has been compiled.
  if (compiler::PassBlanks(stream)) return Text(u8"式の解析中に行末に到達しました。");
  if (const char* message = CompileOperand(stream, terminators)) return message;

  for (;;) {
    if (compiler::PassBlanks(stream)) return nullptr;
    const uint32_t before = stream.GetPosition();
    if (terminators != nullptr && compiler::TestNext(stream, terminators) != 0) {
      stream.SetPosition(before);
      return nullptr;
    }
    int32_t token_class = 0;
    OperatorDescription description;
    bool warned = false;
    // The entry counts only for the same stream, text and position. The stream's address alone
    // wouldn't do, since CompileExpressionText uses a local stream whose address can come up again
    // with other text.
    if (m_stopped_operator.stream == &stream && m_stopped_operator.text == stream.GetText() &&
        m_stopped_operator.position == before) {
      // A nested call stopped at this operator and has parsed it already.
      description = m_stopped_operator.description;
      stream.SetPosition(m_stopped_operator.end);
      m_stopped_operator.stream = nullptr;
    } else if (const uint32_t token_start = stream.GetPosition(),
               token_end = compiler::ScanToken(stream.GetText(), token_start, stream.GetLength(), token_class);
               token_end == token_start + 1 && stream.GetText()[token_start] < 128 &&
               kSingleUnitOperators[stream.GetText()[token_start]].match == OperatorMatch::kFound) {
      // An operator of one unit, as ParseOperator finds it, without a copy.
      description = kSingleUnitOperators[stream.GetText()[token_start]].description;
      stream.SetPosition(token_end);
    } else {
      // The operator token is read in place (GetToken would copy it): short
      // ones into a buffer here, longer ones (never an operator) as a string.
      stream.SetPosition(token_end);
      const uint32_t token_length = token_end - token_start;
      char16_t short_token[16];
      std::unique_ptr<EWideString> long_token;
      const char16_t* token = short_token;
      if (token_length < std::size(short_token)) {
        std::copy_n(stream.GetText() + token_start, token_length, short_token);
        short_token[token_length] = 0;
      } else {
        long_token = std::make_unique<EWideString>(stream.GetText() + token_start, static_cast<int32_t>(token_length));
        token = long_token->GetText();
      }
      if (const char* message = ParseOperator(description, token, 0)) {
        if (message == compiler::UndefinedOperatorText()) {
          return ComposeName(u8"", token, u8"は有効な演算子ではありません。");
        }
        return message;
      }
      // "=" warns each time it is parsed.
      warned = token_length == 1 && token[0] == u'=';
    }
    // Equal levels stop too, which makes binary operators group from the left. In "a - b - c" the
    // call for "b" meets the second "-" at its own minimum and puts it back, and the outer loop
    // writes the first subtraction before it reads "c".
    if (OperatorLevel(description) <= minimum_level) {
      // The operator and the position behind it are kept, so the calling loop, which resumes at
      // the same position, needn't scan the token again. A "=" isn't kept and is parsed afresh.
      if (!warned) m_stopped_operator = {&stream, stream.GetText(), before, stream.GetPosition(), description};
      stream.SetPosition(before);
      return nullptr;
    }
    switch (description.kind) {
      case kAssign:
        // Level 0 lets the right side take further assignments, so these group from the right: "a
        // := b := c" loads a, b and c, then writes two stores.
        if (const char* message = CompileExpression(stream, 0, terminators)) return message;
        WriteBytes(kVSOpStore, description.code_a < 0 ? kVSStoreAssign : static_cast<uint8_t>(description.code_a));
        break;
      case kMember: {
        compiler::Token name;
        name.Read(stream, &token_class);
        if (!compiler::IsWordToken(token_class, name)) return Text(u8"不正なメンバ名が指定されています。");
        if (compiler::TestNext(stream, u"(") != 0) {
          int32_t count = 0;
          if (const char* message = CompileArguments(count, stream)) return message;
          // The object is already on the stack and counts as the first argument: "p.f(1, 2)"
          // writes a count of 3.
          WriteBytes(kVSOpCall, kVSStorageThis);
          WriteInt32(count + 1);
          WriteConstString(name.GetText());
        } else {
          WriteBytes(kVSOpElement, compiler::kLoadString);
          WriteConstString(name.GetText());
        }
        break;
      }
      case kElement:
        if (const char* message = CompileExpression(stream, 0, u"]")) return message;
        WriteByte(kVSOpIndirectElement);
        if (compiler::TestNext(stream, u"]") == 0) return Text(u8"'[' に対応する ']' が見つかりません。");
        break;
      case kComparison:
        if (const char* message = CompileExpression(stream, 4, terminators)) return message;
        WriteBytes(kVSOpCompare, static_cast<uint8_t>(description.compare));
        break;
      case kBinary:
        if (const char* message = CompileExpression(stream, OperatorLevel(description), terminators)) return message;
        WriteBytes(kVSOpBinary, static_cast<uint8_t>(description.code_a));
        break;
      // A unary operator that follows an operand, as in "a not b", matches in the tables but has
      // no case here.
      default: return Text(u8"不正な演算子です。");
    }
  }
}

// Follows references to the value itself and writes it as a constant load. A type that
// WriteValueLoad can't write gives the message. The object isn't deleted here, so a caller that
// owns it keeps that duty.
const char* EVSCompiler::CompileImmediate(EVSObject* value) {
  EVSObject* target = EVSObject::GetReferredObject(value);
  if (target == nullptr || !WriteValueLoad(target, false)) return Text(u8"不正な定数型です。");
  return nullptr;
}

const char* EVSCompiler::CompileExpressionText(const EWideString& text) {
  if (text.IsEmpty()) {
    // Empty text still has to leave one value for the surrounding expression, so it stands for the
    // integer 0.
    WriteBytesAndInt32(kVSOpLoad, kVSStorageImmediate, compiler::kLoadInt32, 0);
    return nullptr;
  }
  EVSSourceStream stream(text.GetText());
  return CompileExpression(stream, 0, nullptr);
}

const char* EVSCompiler::CompileOperand(EVSSourceStream& stream, const char16_t* terminators) {
  // Most number literals are plain decimal digits: read here when the unit
  // after them rules out a point, a radix suffix and more digits, as the
  // number readers would read them.
  const char16_t* units = stream.GetText();
  const uint32_t length = stream.GetLength();
  uint32_t position = stream.GetPosition();
  while (position < length && units[position] <= 32) ++position;
  const char16_t first_unit = position < length ? units[position] : char16_t{0};
  if (const uint32_t digits_end = first_unit >= u'0' && first_unit <= u'9' ? compiler::PlainDecimalEnd(stream) : 0;
      digits_end != 0) {
    uint64_t value = 0;
    for (; position < digits_end; ++position) value = value * 10 + static_cast<uint64_t>(units[position] - u'0');
    stream.SetPosition(digits_end);
    const auto integer = static_cast<int64_t>(value);
    if (integer >= -2147483647 && integer <= 2147483647) {
      WriteBytesAndInt32(kVSOpLoad, kVSStorageImmediate, compiler::kLoadInt32, static_cast<int32_t>(integer));
    } else {
      WriteBytes(kVSOpLoad, kVSStorageImmediate, compiler::kLoadInt64);
      WriteInt64(integer);
    }
    return nullptr;
  }
  // MayStartNumber, from the unit found above.
  const bool may_be_number =
      first_unit == u'+' || first_unit == u'-' || first_unit == u'.' || (first_unit >= u'0' && first_unit <= u'9');
  // A negative radix means that no number starts here. A sign before a name, as in "-a", thus goes
  // on to the unary operators under (d).
  if (const int32_t radix = may_be_number ? stream.GetNumberRadix() : -1; radix >= 0) {
    int64_t integer = 0;
    double real = 0.0;
    WriteBytes(kVSOpLoad, kVSStorageImmediate);
    if (compiler::ReadNumber(stream, radix, integer, real)) {
      WriteByte(compiler::kLoadReal);
      WriteDouble(real);
    } else if (integer >= -2147483647 && integer <= 2147483647) {
      WriteByte(compiler::kLoadInt32);
      WriteInt32(static_cast<int32_t>(integer));
    } else {
      WriteByte(compiler::kLoadInt64);
      WriteInt64(integer);
    }
    return nullptr;
  }
  const char16_t unit = stream.PeekChar();
  if (unit == u'"' || unit == u'\'') {
    EWideString text;
    if (const char* message = compiler::ReadQuotedString(stream, text)) return message;
    WriteBytes(kVSOpLoad, kVSStorageImmediate, compiler::kLoadString);
    WriteString(text.GetText());
    return nullptr;
  }
  if (unit == u'(') {
    stream.ReadChar();
    if (const char* message = CompileExpression(stream, 0, u")")) return message;
    if (compiler::TestNext(stream, u")") == 0) return Text(u8"'(' に対応する ')' が見つかりません。");
    return nullptr;
  }
  if (unit == u'[') {
    stream.ReadChar();
    // A leading '[' indexes automatic storage as a whole: its reference goes first, the index
    // expression next, and kVSOpIndirectElement combines the two.
    WriteBytes(kVSOpLoad, kVSStorageAutomatic, compiler::kLoadReference);
    if (const char* message = CompileExpression(stream, 0, u"]")) return message;
    if (compiler::TestNext(stream, u"]") == 0) return Text(u8"'[' に対応する ']' が見つかりません。");
    WriteByte(kVSOpIndirectElement);
    return nullptr;
  }
  if (unit == u'{') {
    stream.ReadChar();
    // The array is built at run time by adding to the one loaded here: "{1, 2}" writes the array
    // load, load 1, add, load 2, add. "{}" is the load alone.
    WriteBytes(kVSOpLoad, kVSStorageImmediate, compiler::kLoadArray);
    if (compiler::TestNext(stream, u"}") != 0) return nullptr;
    for (;;) {
      if (const char* message = CompileExpression(stream, 0, u",}")) return message;
      WriteBytes(kVSOpBinary, kVSOperatorAdd);
      const char16_t next = compiler::TestNext(stream, u",}");
      if (next == u'}') return nullptr;
      if (next != u',') return Text(u8"'{' に対応する '}' が見つかりません。");
    }
  }

  int32_t token_class = 0;
  compiler::Token word;
  word.Read(stream, &token_class);

  // (a) a compile-time variable, indexed while it is an array.
  if (EVSObject* variable = GetMacroVariable(word.GetText())) {
    EVSObject* value = variable;
    for (;;) {
      EVSObject* target = EVSObject::GetReferredObject(value);
      // Once the value isn't an array, a following '[' is left to CompileExpression, which
      // compiles it as an element access at run time.
      if (target == nullptr || target->GetTypeCode() != kVSTypeArray) break;
      const uint32_t before = stream.GetPosition();
      if (compiler::TestNext(stream, u"[") == 0) {
        stream.SetPosition(before);
        break;
      }
      EVSObject* index_value = nullptr;
      if (const char* message = EvaluateConstantExpression(index_value, stream, 0, u"]", 1)) return message;
      std::unique_ptr<EVSObject> index_owner(index_value);
      if (compiler::TestNext(stream, u"]") == 0) return Text(u8"']' 閉じ括弧がありません。");
      int32_t element_index = -1;
      EVSObject* element = nullptr;
      // A null result is taken as success, and only then is element_index used. A failed lookup
      // and a missing element end in the same message.
      if (index_value != nullptr && target->GetElementReference(&element_index, index_value) == nullptr) {
        element = target->GetElementAt(element_index);
      }
      if (element == nullptr) return Text(u8"定数式の参照している配列要素がありません。");
      value = element;
    }
    return CompileImmediate(value);
  }
  // (b) a function macro, expanded here.
  if (MacroDefinition* macro = FindMacro(word.GetText()); macro != nullptr && macro->function_macro != 0) {
    EObjArray<EWideString> arguments;
    if (const char* message = ReadMacroArguments(arguments, stream)) return message;
    EVSObject* result = nullptr;
    if (const char* message = ExpandMacroFunction(*macro, arguments, &result)) return message;
    // The expansion result is owned here and freed after CompileImmediate has written its value
    // into the code.
    std::unique_ptr<EVSObject> owner(result);
    if (result == nullptr) return Text(u8"マクロ関数に返り値がありません。");
    return CompileImmediate(result);
  }
  // (c) @compile("expression text").
  if (word.GetText()[0] == u'@' && compiler::EqualNoCase(word.GetText(), u"@compile")) {
    if (compiler::TestNext(stream, u"(") == 0) return Text(u8"@compile マクロ関数に引数がありません。");
    EVSObject* value = nullptr;
    if (const char* message = EvaluateConstantExpression(value, stream, 0, u")", 1)) return message;
    std::unique_ptr<EVSObject> owner(value);
    if (compiler::TestNext(stream, u")") == 0) return Text(u8"@compile マクロ関数の引数が ')' 括弧で閉じられていません。");
    EVSObject* target = EVSObject::GetReferredObject(value);
    if (target == nullptr || target->GetTypeCode() != kVSTypeString) {
      return Text(u8"@compile マクロ関数の引数が文字列型でありません。");
    }
    // The text is compiled as a complete expression and forms one operand, as if in parentheses:
    // @compile("1+2")*3 gives 9.
    const EWideString text(static_cast<EVSString*>(target)->GetStream());
    return CompileExpressionText(text);
  }
  // (d) a unary operator (a word that starts none is none).
  if (CanStartOperandOperator(word.GetText()[0])) {
    OperatorDescription description;
    // Failure is no error at this point: a name such as "next" shares its first letter with "not"
    // and goes on to (e). An operator that is found but isn't unary, such as "<", can't start an
    // operand.
    if (ParseOperator(description, word.GetText(), 1) == nullptr) {
      if (description.kind != kUnary) return Text(u8"不正な演算子です。");
      if (const char* message = CompileExpression(stream, UnaryLevel(description), terminators)) return message;
      WriteBytes(kVSOpUnary, static_cast<uint8_t>(description.code_b));
      return nullptr;
    }
  }
  // (e) a type: a new value, assigned from "(expression)".
  if (token_class == 0) {
    const int32_t type_index = MayBeTypeWord(word.GetText()[0]) ? FindTypeCode(word.GetText()) : -1;
    if (type_index > 0) {
      WriteBytes(kVSOpLoad, kVSStorageImmediate);
      if (type_index >= 9) {
        WriteByte(compiler::kLoadObject);
        WriteConstString(TypeNameAt(type_index));
      } else {
        WriteByte(static_cast<uint8_t>(type_index));
        // These kinds carry a value behind the kind byte, and it has to be written for the code to
        // stay in step: four zero bytes for integer and string, eight for real, where all bits
        // zero is 0.0.
        if (type_index == kVSTypeInteger || type_index == kVSTypeString) WriteInt32(0);
        if (type_index == kVSTypeReal) WriteInt64(0);
      }
      const uint32_t before = stream.GetPosition();
      if (compiler::TestNext(stream, u"(") != 0) {
        if (const char* message = CompileExpression(stream, 0, u")")) return message;
        if (compiler::TestNext(stream, u")") == 0) return Text(u8"'(' に対応する ')' が見つかりません。");
        // The new value was loaded first, so it's the target of the store and "(expression)"
        // supplies what is assigned.
        WriteBytes(kVSOpStore, kVSStoreAssign);
      } else {
        stream.SetPosition(before);
      }
      return nullptr;
    }
    return CompileName(stream, word);
  }
  return ComposeName(u8"", word.GetText(), u8"は有効な演算子ではありません。");
}

// The function has a this object if "this" is among its local names. A kEndStruct block found by
// the search counts as having none.
bool EVSCompiler::HasThis() const {
  const StatementBlock* block = FindBlock(kStructure, kFunction, nullptr);
  return block != nullptr && block->kind != kEndStruct && block->local_names.Find(u"this") >= 0;
}

const char* EVSCompiler::CompileName(EVSSourceStream& stream, const compiler::Token& word_token) {
  const char16_t* word = word_token.GetText();
  int32_t storage = FindStorageClass(word);
  // The name is the word itself, or the member after a storage word.
  compiler::Token member;
  const char16_t* name = word;
  uint32_t name_length = word_token.GetLength();
  if (storage != 0) {
    if (storage == kVSStorageThis && !HasThis()) return Text(u8"この関数には this オブジェクトは存在しません。");
    // A storage word without a member stands for the storage as a whole, with an optional index
    // behind it.
    if (compiler::TestNext(stream, u".") == 0) {
      WriteBytes(kVSOpLoad, static_cast<uint8_t>(storage), compiler::kLoadReference);
      const uint32_t before = stream.GetPosition();
      if (compiler::TestNext(stream, u"[") != 0) {
        if (const char* message = CompileExpression(stream, 0, u"]")) return message;
        if (compiler::TestNext(stream, u"]") == 0) return Text(u8"'[' に対応する ']' が見つかりません。");
        WriteByte(kVSOpIndirectElement);
      } else {
        stream.SetPosition(before);
      }
      return nullptr;
    }
    int32_t token_class = 0;
    member.Read(stream, &token_class);
    if (!compiler::IsWordToken(token_class, member)) return Text(u8"不正なメンバ名が指定されています。");
    // name now points into member, which is declared outside this branch so that the text lasts
    // until the code below uses it.
    name = member.GetText();
    name_length = member.GetLength();
  } else if (compiler::EqualText(word, u"parent") && HasThis()) {
    // "parent" is matched in this exact case and ahead of locals and globals; in a function
    // without this it's an ordinary name.
    WriteBytes(kVSOpLoad, kVSStorageThis, compiler::kLoadString);
    WriteConstString(u"parent");
    return nullptr;
  } else {
    storage = kVSStorageAutomatic;
  }

  const uint32_t before = stream.GetPosition();
  if (compiler::TestNext(stream, u"(") != 0) {
    if (storage == kVSStorageStack || storage == kVSStorageData) {
      return Text(u8"関数の呼び出しが不正な記憶クラスを伴っています。");
    }
    if (storage == kVSStorageThis) {
      // this has to be pushed before the arguments because it's the first of them; count is raised
      // to match, so two written arguments give 3.
      WriteBytes(kVSOpLoad, kVSStorageThis, compiler::kLoadReference);
    }
    int32_t count = 0;
    if (const char* message = CompileArguments(count, stream)) return message;
    if (storage == kVSStorageThis) ++count;
    WriteBytes(kVSOpCall, static_cast<uint8_t>(storage));
    WriteInt32(count);
    WriteConstString(name);
    return nullptr;
  }
  stream.SetPosition(before);
  return CompileVariable(storage, name, name_length);
}

const char* EVSCompiler::CompileVariable(int32_t storage, const char16_t* name, uint32_t name_length) {
  auto load_index = [this](uint8_t load_storage, int32_t index) {
    WriteBytesAndInt32(kVSOpLoad, load_storage, compiler::kLoadInt32, index);
  };
  auto load_name = [this, &name](uint8_t load_storage) {
    WriteBytes(kVSOpLoad, load_storage, compiler::kLoadString);
    WriteConstString(name);
  };
  auto undefined = [this, &name] {
    return ComposeName(u8"定義されていない変数名 '", name, u8"' が指定されています。");
  };
  // The index operand follows the opcode, storage and kind bytes.
  const uint32_t operand = CodePosition() + 3;
  // The position in operand is fixed before anything is written: with the code at 100 the index
  // will stand at 103. A load therefore has to follow ReferGlobal or ReferStatic directly, with no
  // other code between, or the position passed to them would be wrong.
  switch (storage) {
    case kVSStorageStack: {
      const int32_t index = FindLocalVariable(name, name_length);
      if (index < 0) return undefined();
      if (m_catch_blocks != 0 && LoadLocalByName(name)) {
        load_name(kVSStorageStack);
      } else {
        load_index(kVSStorageStack, index);
      }
      return nullptr;
    }
    case kVSStorageGlobal: {
      const int32_t index = ReferGlobal(name, operand);
      if (index < 0) return undefined();
      load_index(kVSStorageGlobal, index);
      return nullptr;
    }
    case kVSStorageData: {
      const int32_t index = ReferStatic(name, operand);
      if (index < 0) return undefined();
      load_index(kVSStorageData, index);
      return nullptr;
    }
    case kVSStorageThis: load_name(kVSStorageThis); return nullptr;
    default: break;
  }
  // Without a storage word the search runs through locals, globals, statics and external names, so
  // an earlier group hides a later one. Only then does this come into play.
  if (const int32_t index = FindLocalVariable(name, name_length); index >= 0) {
    if (m_catch_blocks != 0 && LoadLocalByName(name)) {
      load_name(kVSStorageStack);
    } else {
      load_index(kVSStorageStack, index);
    }
    return nullptr;
  }
  if (const int32_t index = ReferGlobal(name, operand); index >= 0) {
    load_index(kVSStorageGlobal, index);
    return nullptr;
  }
  if (const int32_t index = ReferStatic(name, operand); index >= 0) {
    load_index(kVSStorageData, index);
    return nullptr;
  }
  if (m_external_names.Find(name) >= 0) {
    load_name(kVSStorageGlobal);
    return nullptr;
  }
  if (HasThis()) {
    const char* message = ComposeName(u8"定義されていない変数名 '", name,
                                      u8"' が指定されていますが、動的に名前を解決します。this オブジェクトのメンバであれば明示してください。");
    const intptr_t result = OnWarning(message, m_file_name.GetText(), m_line);
    // A nonzero result from the warning handler stops the compile; on 0 the name is loaded from
    // this and resolved at run time.
    if (result != 0) return tnlGetErrorMessage(result);
    load_name(kVSStorageThis);
    return nullptr;
  }
  return undefined();
}

// The '(' must already be consumed; the closing ')' is consumed here. A gap before a comma pushes
// an immediate reference and is counted, but one before ')' isn't: "f(1,,2)" gives 3 and "f(1,)"
// gives 1.
const char* EVSCompiler::CompileArguments(int32_t& count, EVSSourceStream& stream) {
  count = 0;
  for (;;) {
    const char16_t next = compiler::TestNext(stream, u",)");
    if (next == u')') return nullptr;
    if (next == u',') {
      WriteBytes(kVSOpLoad, kVSStorageImmediate, compiler::kLoadReference);
      ++count;
      continue;
    }
    if (const char* message = CompileExpression(stream, 0, u",)")) return message;
    ++count;
    const char16_t separator = compiler::TestNext(stream, u",)");
    if (separator == u')') return nullptr;
    if (separator != u',') return Text(u8"関数の引数が、, 記号で区切られていません。");
  }
}

// ---- names ----------------------------------------------------------------------------

int32_t EVSCompiler::FindLocalVariable(const char16_t* name) const { return FindLocalVariable(name, UINT32_MAX); }

// Returns the index counted from the function's first local, or -1. Blocks are searched from the
// innermost, so an inner name hides an outer one. With position 1 in the inner block, 2 names in
// the block around it and 3 in the function, the result is 1 + 2 + 3 = 6.
int32_t EVSCompiler::FindLocalVariable(const char16_t* name, uint32_t name_length) const {
  const uint32_t count = m_blocks.GetCount();
  // Most blocks hold no locals: the name's length, when not known, is taken
  // once, and only for a block that has some.
  for (uint32_t from_top = 0; from_top < count; ++from_top) {
    const StatementBlock* holder = m_blocks.GetFromTop(from_top);
    int32_t position = -1;
    if (holder->HasLocals()) {
      if (name_length == UINT32_MAX) {
        name_length = name != nullptr ? static_cast<uint32_t>(std::char_traits<char16_t>::length(name)) : 0;
      }
      position = FindLocalName(holder->local_names, name, name_length);
    }
    if (position >= 0) {
      if (holder->kind == kFunction) return position;
      int32_t index = position;
      for (uint32_t outer = from_top + 1; outer < count; ++outer) {
        const StatementBlock* block = m_blocks.GetFromTop(outer);
        index += static_cast<int32_t>(block->local_names.GetCount());
        if (block->kind == kFunction) break;
      }
      return index;
    }
    // The function block is the limit: names held by blocks around it aren't found as locals.
    if (holder->kind == kFunction) return -1;
  }
  return -1;
}

bool EVSCompiler::LoadLocalByName(const char16_t* name) const {
  // Asked for every local read: most are read outside any Catch block.
  if (m_catch_blocks == 0) return false;
  int32_t catch_depth = -1;
  if (FindBlock(kCatch, kCatch, &catch_depth) == nullptr) return false;
  const uint32_t count = m_blocks.GetCount();
  for (uint32_t from_top = 0; from_top < count; ++from_top) {
    const StatementBlock* holder = m_blocks.GetFromTop(from_top);
    if (holder->local_names.Find(name) >= 0) {
      const auto depth = static_cast<int32_t>(from_top);
      // Names held by the innermost Catch, by blocks inside it and by the Try directly around it
      // are loaded by name; those further out keep their index. With an inner block at 0, Catch at
      // 1, Try at 2 and the function at 3, only the function's locals go by index.
      return depth <= catch_depth || (depth == catch_depth + 1 && holder->kind == kTry);
    }
    if (holder->kind == kFunction) return false;
  }
  return false;
}

int32_t EVSCompiler::ReferGlobal(const char16_t* name, uint32_t code_position) {
  // Callers take a negative result as not found. code_position is where the index will be written,
  // not the start of the load instruction.
  return compiler::ReferName(*m_current_image, name, code_position, false);
}

int32_t EVSCompiler::ReferStatic(const char16_t* name, uint32_t code_position) {
  return compiler::ReferName(*m_current_image, name, code_position, true);
}
