/*
 * Implements the script engine's String value: its construction, operators, comparison, numbered
 * methods, saving, dumps and the function table given to plug-ins. A method name becomes a number
 * in GetMemberFunction. CallMemberFunction checks the argument count for that number and passes
 * the call to CallMethod, or to CallParsingMethod for the methods that work at the text's own read
 * position. Results go onto the context's stack or into the result object, while the returned
 * pointer is an error text, null meaning success. The text and its read position live together in
 * m_text, so code that only looks ahead works on a copy or puts the position back.
 */
#include "script/string.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "base/ansi.h"
#include "base/estring.h"
#include "base/ewide_string.h"
#include "base/file_object.h"
#include "base/file_path.h"
#include "base/stream_buffer.h"
#include "script/array.h"
#include "script/context.h"
#include "script/integer.h"
#include "script/real.h"
#include "script/reference.h"
#include "script/value_record.h"
#include "script/vormula_script.h"

namespace {

// Null until SetStringCalculator stores a function; as long as it is null, Calculate answers with
// NotAvailableText. Being atomic, it can be set on one thread while another runs a script.
std::atomic<script::StringCalculator> g_calculator{nullptr};

const char* MissingSourceText() { return base::AnsiLiteral(u8"代入元オブジェクトが存在しません。"); }
const char* UndefinedOperationText() { return base::AnsiLiteral(u8"定義されていない String 型の演算です。"); }
const char* NotStringArgumentText() { return base::AnsiLiteral(u8"引数に String オブジェクトが指定されていません"); }
const char* TooLongText() { return base::AnsiLiteral(u8"文字列が長すぎます。"); }

bool IsFile(EVSObject* value) { return value->DynamicCast("EVSFile") != nullptr; }
bool IsPathSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }
// Only the 26 ASCII letters fold; every other unit comes back unchanged. Folding goes to upper
// case, which decides the order against the units between the two alphabets: "a" against "_" gives
// 65 - 95 = -30, not 97 - 95 = 2.
char16_t Folded(char16_t unit) { return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit; }

// Operators may run without a context, and the Integer is then allocated directly.
EVSInteger* MakeInteger(EVSContext* context, int64_t value) {
  return context != nullptr ? context->NewInteger(value) : new EVSInteger(value);
}

// The argument's value at the end of its chain; null when absent.
EVSObject* Argument(const EVSArgumentArray& arguments, uint32_t index) {
  return EVSObject::GetReferredObject(arguments.GetAt(index));
}

// Null both for an absent argument and for one of another type, so a caller can't tell the two
// apart. The type code is tested before the cast, which has no check of its own. The String still
// belongs to the arguments.
EVSString* StringArgument(const EVSArgumentArray& arguments, uint32_t index) {
  EVSObject* value = Argument(arguments, index);
  return value != nullptr && value->GetTypeCode() == kVSTypeString ? static_cast<EVSString*>(value) : nullptr;
}

// Out-arguments: an Integer argument receives the value (through its
// mask); anything else is left alone.
void StoreInteger(const EVSArgumentArray& arguments, uint32_t index, int64_t value) {
  EVSObject* target = Argument(arguments, index);
  if (target != nullptr && target->GetTypeCode() == kVSTypeInteger) static_cast<EVSInteger*>(target)->SetValue(value);
}

// The length goes along with the text because a text may hold a zero unit (SetChar can store one),
// which must not be taken for its end.
void PushText(EVSContext* context, const EWideString& text) {
  context->PushStack(context->NewString(text.GetText(), static_cast<int32_t>(text.GetLength())));
}

// The difference of the first differing units, a text that ends first
// reading 0 there. Over own's length only ("CompareLeft"): 0 once other
// ends, and an empty own text gives minus other's first unit.
enum class Span { Both, Own };
// Example: "abc" against "ab" gives 99 - 0 = 99 over Both, but 0 over Own, because other has
// ended. "ab" against "abc" gives -99 over Both and 0 over Own, whose loop stops after two units.
int UnitDifference(const EWideString& own, const EWideString& other, bool fold, Span span) {
  auto unit = [fold](const EWideString& text, uint32_t i) { return fold ? Folded(text.GetAt(i)) : text.GetAt(i); };
  if (span == Span::Own && own.IsEmpty()) return -static_cast<int>(unit(other, 0));
  const uint32_t length = span == Span::Own ? own.GetLength() : std::max(own.GetLength(), other.GetLength());
  for (uint32_t i = 0; i < length; ++i) {
    // Must come before the units are read: past its end other reads as 0, and "abc" against "ab"
    // would give 99 instead of 0.
    if (span == Span::Own && i >= other.GetLength()) return 0;
    const char16_t x = unit(own, i);
    const char16_t y = unit(other, i);
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
  }
  return 0;
}

// Index of the first unit after the last path separator.
uint32_t FileNameStart(const EWideString& path) {
  // Walks back from the end, so a path that ends in a separator gives its own length (an empty
  // name) and one without separators gives 0. For "C:\dir\a.txt" the result is 7. A colon does not
  // count as a separator, so "C:a.txt" gives 0.
  uint32_t start = path.GetLength();
  while (start > 0 && !IsPathSeparator(path.GetAt(start - 1))) --start;
  return start;
}

// The extension comes without its dot: "a.tar.gz" gives "gz". The search stops at the start of the
// file name, otherwise "dir.x\name" would take the folder's dot and give "x\name". A name without
// a dot gives an empty text.
EWideString FileExtension(const EWideString& path) {
  const uint32_t start = FileNameStart(path);
  for (uint32_t end = path.GetLength(); end > start; --end) {
    if (path.GetAt(end - 1) == u'.') return path.Middle(static_cast<int32_t>(end), -1);
  }
  return EWideString();
}

int32_t FindText(const EWideString& text, const EWideString& what, int32_t start) {
  const uint32_t from = start < 0 ? 0 : static_cast<uint32_t>(start);
  const uint32_t length = text.GetLength();
  // Also keeps length - from below from wrapping around. As it comes before the test for an empty
  // what, even an empty what is not found at or past the end, nor in an empty text.
  if (from >= length) return -1;
  if (what.IsEmpty()) return static_cast<int32_t>(from);
  const char16_t* units = text.GetText();
  const std::u16string_view haystack(units + from, length - from);
  const size_t found = haystack.find(std::u16string_view(what.GetText(), what.GetLength()));
  // The view starts at from, so its offset is added back. Looking for "c" in "abcabc" from 3
  // searches "abc", finds 2 and returns 5.
  return found == std::u16string_view::npos ? -1 : static_cast<int32_t>(from + found);
}

EVSArray* ArrayArgument(const EVSArgumentArray& arguments, uint32_t index) {
  EVSObject* value = Argument(arguments, index);
  return value != nullptr && value->DynamicCast("EVSArray") != nullptr ? static_cast<EVSArray*>(value) : nullptr;
}

// True when value is held by array, directly or inside one of its elements.
bool IsInside(const EVSObject* value, const EVSObject* array) {
  // Starts at the owner, not at value itself, so an object does not count as being inside itself.
  for (const EVSObject* owner = value->GetOwner(); owner != nullptr; owner = owner->GetOwner()) {
    if (owner == array) return true;
  }
  return false;
}

// Appends each text to array as a new String, in order. Null when all went
// in; the array keeps those that did when memory runs out.
const char* AppendTexts(EVSContext* context, EVSArray& array, const EObjArray<EWideString>& texts) {
  for (uint32_t i = 0; i < texts.GetCount(); ++i) {
    const EWideString& text = *texts.GetAt(i);
    EVSString* element = context->NewString(text.GetText(), static_cast<int32_t>(text.GetLength()));
    if (element == nullptr) return script::NotAvailableText();
    if (array.Append(element) < 0) {
      // An element the array refused still belongs to this function; one it accepted belongs to
      // the array.
      delete element;
      return script::NotAvailableText();
    }
  }
  return nullptr;
}

// The pattern texts MatchFormat gives for a malformed pattern start so.
bool IsPatternSyntaxError(const char* message) {
  // MatchFormat returns a message for a plain mismatch as well as for a malformed pattern, and
  // only this prefix separates them. Null, the sign of a match, is no syntax error.
  const char* prefix = base::AnsiLiteral(u8"書式構文のエラー：");
  return message != nullptr && std::strncmp(message, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

namespace script {

// Gives only -1, 0 or 1, for the comparison operators. Unlike UnitDifference it looks at the
// lengths once the common part is equal: "a" against "a" followed by a zero unit is -1 here, while
// UnitDifference reads 0 on both sides and calls them equal.
int CompareUnits(const EWideString& a, const EWideString& b) {
  const uint32_t common = std::min(a.GetLength(), b.GetLength());
  for (uint32_t i = 0; i < common; ++i) {
    const char16_t x = a.GetAt(i);
    const char16_t y = b.GetAt(i);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.GetLength() == b.GetLength()) return 0;
  return a.GetLength() < b.GetLength() ? -1 : 1;
}

// With a separator there is always one piece more than there are separators, and empty pieces are
// kept: "a,,b," cut at "," gives "a", "", "b" and "". An empty text gives one empty piece. Each
// piece is allocated here and left to the caller's array.
void SeparateText(const EVSSourceStream& text, const EWideString& separator, ETypedPtrArray<EWideString>& pieces) {
  if (separator.IsEmpty()) {
    // The tokens from the read position, on a copy.
    EVSSourceStream copy(text);
    while (copy.PassSpace() == 0) pieces.Add(new EWideString(copy.GetToken(nullptr)));
    return;
  }
  int32_t start = 0;
  for (;;) {
    const int32_t found = FindText(text, separator, start);
    if (found < 0) break;
    pieces.Add(new EWideString(text.Middle(start, found - start)));
    // Continues after the whole separator, so matches never overlap: "aaa" cut at "aa" gives ""
    // and "a".
    start = found + static_cast<int32_t>(separator.GetLength());
  }
  pieces.Add(new EWideString(text.Middle(start, -1)));
}

}  // namespace script

// ---------------------------------------------------------------------------
// Value operations

EVSString::EVSString(const char16_t* text, int32_t length) : EVSObject(kVSTypeString) {
  // As assigning a string of these units would: a buffer of the length + 1
  // on the library heap, without the string made on the way; no units (or
  // too many) leave the text empty.
  if (text == nullptr) return;
  // A negative length means a zero-terminated text, which is measured here. The count stays 64
  // bits wide until it has passed the limit, so a huge length can't be cut down to a small one
  // that seems to fit.
  const uint64_t count = length < 0 ? base::TextLength(text) : static_cast<uint64_t>(length);
  if (count == 0 || count > base::kStringCapacityLimit) return;
  const auto n = static_cast<uint32_t>(count);
  if (m_text.SetBufferSize(n + 1)) m_text.AssignFitting(text, n);
}

// Reads the number at the current read position, not at the start of the text: with "12 34" and
// the position at 3 the result is 34. The position is put back afterwards, so the caller sees no
// change, but it does move during the call; two threads must not read the same String at once.
int64_t EVSString::ReadInteger64() const {
  auto& stream = const_cast<EVSSourceStream&>(m_text);
  const uint32_t position = stream.GetPosition();
  const int64_t value = stream.GetInteger64(0);
  stream.SetPosition(position);
  return value;
}

double EVSString::ReadReal() const {
  auto& stream = const_cast<EVSSourceStream&>(m_text);
  const uint32_t position = stream.GetPosition();
  const double value = stream.GetRealNumber(0);
  stream.SetPosition(position);
  return value;
}

EVSObject* EVSString::Duplicate() {
  auto* copy = new EVSString;
  if (copy != nullptr) copy->m_text = m_text;
  return copy;
}

// Replaces the text by the String, Integer or Real that source leads to, numbers being formatted
// as text. On an error the text keeps its old value and source is not released.
const char* EVSString::Move(EVSContext* context, EVSObject* source) {
  EVSObject* operand = GetReferredObject(source);
  if (operand == nullptr) return MissingSourceText();
  switch (operand->GetTypeCode()) {
    case kVSTypeString:
      // Assigning a String to itself, perhaps through a reference, needs no copy.
      if (operand != this) m_text = static_cast<EVSString*>(operand)->m_text;
      break;
    case kVSTypeInteger:
      m_text = script::FormatInteger(static_cast<EVSInteger*>(operand)->GetValue(), 0, 0);
      break;
    case kVSTypeReal: m_text = EWideString(static_cast<EVSReal*>(operand)->GetValue(), 0); break;
    default:
      // FIXME: a File gives its next text line once the File class is there.
      if (IsFile(operand)) return script::NotAvailableText();
      return base::AnsiLiteral(u8"定義されていない String 型への代入操作です。");
  }
  // Comes last because operand may be source itself or be reached through it; it must not be used
  // after this call.
  script::ReleaseValue(context, source);
  return nullptr;
}

// Plus changes nothing, minus reverses the text in place ("abc" becomes "cba"), and logical not
// leaves the text alone and sets a separate Integer result: -1 for an empty text, otherwise 0.
const char* EVSString::UnaryOperate(EVSContext* context, int32_t code) {
  switch (code) {
    case kVSUnaryPlus: return nullptr;
    case kVSUnaryMinus:
      if (char16_t* units = m_text.GetWritableText()) std::reverse(units, units + m_text.GetLength());
      return nullptr;
    case kVSUnaryLogicalNot: SetResultObject(MakeInteger(context, m_text.IsEmpty() ? -1 : 0)); return nullptr;
    default: return base::AnsiLiteral(u8"定義されていない String 型の単項演算子です。");
  }
}

const char* EVSString::Operate(EVSContext* context, int32_t code, EVSObject* source) {
  // String + String, the step of text built piece by piece, before the
  // general dispatch.
  if (code == kVSOperatorAdd && source != nullptr && source->GetTypeCode() == kVSTypeString) {
    // source is itself a String here, not a reference to one, so there is no chain to follow. A
    // String behind a reference takes the general path below, which does the same append.
    const EVSSourceStream& other = static_cast<EVSString*>(source)->m_text;
    if (!m_text.AppendUnits(other.GetText(), other.GetLength())) return TooLongText();
    // source is used up by a successful append only; when the text gets too long it is left as it
    // was.
    if (context != nullptr) {
      context->ReleaseObject(source);
    } else {
      delete source;
    }
    return nullptr;
  }
  EVSObject* operand = GetReferredObject(source);
  if (operand == nullptr) return MissingSourceText();
  const bool this_true = !m_text.IsEmpty();
  const int32_t type = operand->GetTypeCode();
  if (type == kVSTypeString || type == kVSTypeInteger) {
    // Any text that isn't empty counts as true, even "0"; an Integer is true when it isn't zero.
    // Both sides have already been evaluated at this point, so nothing is short-circuited.
    const bool source_true = type == kVSTypeString ? !static_cast<EVSString*>(operand)->m_text.IsEmpty()
                                                   : static_cast<EVSInteger*>(operand)->GetValue() != 0;
    if (code == kVSOperatorLogicalAnd || code == kVSOperatorLogicalOr) {
      const bool truth = code == kVSOperatorLogicalAnd ? (this_true && source_true) : (this_true || source_true);
      // The truth value becomes a separate result object; this String's own text stays unchanged.
      SetResultObject(MakeInteger(context, truth ? -1 : 0));
    } else if (type == kVSTypeString && code == kVSOperatorAdd) {
      const EVSSourceStream& other = static_cast<EVSString*>(operand)->m_text;
      // Too long, or no memory for the longer text.
      if (!m_text.AppendUnits(other.GetText(), other.GetLength())) return TooLongText();
    } else if (type == kVSTypeInteger && code == kVSOperatorMultiply) {
      // Counts beyond 32 bits give texts no string can hold.
      const int64_t count = static_cast<EVSInteger*>(operand)->GetValue();
      // The range is tested before the count is narrowed: 4294967297 would otherwise turn into 1
      // and pass. The lower bound also refuses -2147483648, whose magnitude does not fit in 32
      // bits. An empty text skips all this, since it stays empty whatever the count.
      if (!m_text.IsEmpty() &&
          (count > INT32_MAX || count < -INT32_MAX || !m_text.RepeatFits(static_cast<int32_t>(count)))) {
        return TooLongText();
      }
      // The position is taken before the text is replaced and set again afterwards, so parsing
      // goes on at the same number.
      const uint32_t position = m_text.GetPosition();
      m_text = m_text.IsEmpty() ? EWideString() : m_text.Repeat(static_cast<int32_t>(count));
      m_text.SetPosition(position);
    } else {
      return UndefinedOperationText();
    }
  } else if (code == kVSOperatorAdd && IsFile(operand)) {
    // FIXME: appends the file's next text line once the File class is there.
    return script::NotAvailableText();
  } else {
    return UndefinedOperationText();
  }
  script::ReleaseValue(context, source);
  return nullptr;
}

const char* EVSString::Compare(EVSContext*, int32_t* result, int32_t code, EVSObject* other) {
  if (other == nullptr) return base::AnsiLiteral(u8"比較元オブジェクトが存在しません。");
  // other is taken as it is: unlike Move and Operate, this method follows no reference chain, so
  // the caller has to pass the final value. It is not released either.
  if (other->GetTypeCode() != kVSTypeString) return base::AnsiLiteral(u8"定義されていない String 型の比較です。");
  const int order = script::CompareUnits(m_text, static_cast<EVSString*>(other)->m_text);
  // The order is compared with 0 by the operator in code: for "ab" < "b" the order is -1, and -1 <
  // 0 holds.
  script::CompareNumbers(code, order, 0, result);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Methods

const char* EVSString::GetMemberFunction(EVSContext*, int32_t* index, const char16_t* name) {
  // The number found here is the one CallMemberFunction takes, so the method table, the two
  // argument count tables and the case numbers must stay in the same order. For an unknown name
  // *index is left untouched.
  const int32_t found = script::FindMethod(EVSMethodTable::String, name);
  if (found < 0) return base::AnsiLiteral(u8"定義されていないメンバ関数を呼び出しています。");
  *index = found;
  return nullptr;
}

const char* EVSString::CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  if (index < 0 || index > 36) return base::AnsiLiteral(u8"不正なメンバ関数を呼び出そうとしました。");
  // Has to be handled before the count tables, which have 36 entries and so end at number 35.
  if (index == 36) {  // Call: any number of arguments
    if (m_text.IsEmpty()) return base::AnsiLiteral(u8"不正な関数の呼び出しです。");
    // FIXME: calls the function of that name once the context runs functions.
    return script::NotAvailableText();
  }
  // Argument counts including the object; a maximum of 0: exactly the minimum.
  static constexpr int8_t kMinimum[36] = {1, 1, 3, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 2, 1, 1, 1,
                                          1, 1, 2, 3, 2, 1, 2, 1, 1, 1, 1, 1, 1, 2, 1, 1, 2, 2};
  // Example: method 5 (Middle) has 2 and 3, the object and a start with an optional count; method
  // 3 (Left) has 2 and 0, exactly the object and a count.
  static constexpr int8_t kMaximum[36] = {0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 3, 4, 3, 2, 4, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0, 3};
  if (const char* error = context->VerifyArgumentCount(arguments, kMinimum[index], kMaximum[index])) return error;
  // Numbers from 25 on work at m_text's own read position, so one call can affect what the next
  // one finds. The lower ones take the text as a whole or parse a copy.
  return index < 25 ? CallMethod(context, index, arguments) : CallParsingMethod(context, index, arguments);
}

// A case either pushes its own result and returns, or breaks out to the shared push of 0 at the
// end. A successful call thus pushes exactly one value and a failed one pushes none, a rule that
// new cases must keep.
const char* EVSString::CallMethod(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  const EVSSourceStream& text = m_text;
  switch (index) {
    case 0: context->PushStack(context->NewInteger(text.GetLength())); return nullptr;
    case 1: {  // Char
      int32_t at = 0;
      if (const char* error = context->GetIntegerArgument(at, arguments, 1, 0)) return error;
      // An index outside the text gives 0. A negative one becomes a large unsigned number, -1 for
      // instance 4294967295, and so lies past the end too.
      context->PushStack(context->NewInteger(text.GetAt(static_cast<uint32_t>(at))));
      return nullptr;
    }
    case 2: {  // SetChar
      EVSObject* character = Argument(arguments, 2);
      // The count check only proves that the arguments were passed; each may still lead to no
      // object.
      if (Argument(arguments, 1) == nullptr || character == nullptr) {
        return base::AnsiLiteral(u8"引数が指定されていません。");
      }
      int32_t at = 0;
      if (const char* error = context->GetIntegerArgument(at, arguments, 1, 0)) return error;
      char16_t unit = 0;
      if (character->GetTypeCode() == kVSTypeInteger) {
        // Only the low 16 bits are kept: 65601 (0x10041) stores 0x41, "A".
        unit = static_cast<char16_t>(static_cast<EVSInteger*>(character)->GetValue() & 0xFFFF);
      } else if (character->GetTypeCode() == kVSTypeString) {
        unit = static_cast<EVSString*>(character)->m_text.GetAt(0);
      } else {
        return base::AnsiLiteral(u8"2 番目の引数が整数型でも文字列型でもありません。");
      }
      // The unsigned comparison rejects negative and too large indexes in one test. Such a call
      // changes nothing and still succeeds with 0; SetChar never lengthens the text.
      if (static_cast<uint32_t>(at) < m_text.GetLength()) {
        if (char16_t* units = m_text.GetWritableText()) units[static_cast<uint32_t>(at)] = unit;
      }
      break;
    }
    case 3:
    case 4: {  // Left, Right
      int32_t count = 0;
      if (const char* error = context->GetIntegerArgument(count, arguments, 1, 0)) return error;
      PushText(context, index == 3 ? text.Left(count) : text.Right(count));
      return nullptr;
    }
    case 5: {  // Middle
      int32_t start = 0;
      int32_t count = -1;
      if (const char* error = context->GetIntegerArgument(start, arguments, 1, 0)) return error;
      if (const char* error = context->GetIntegerArgument(count, arguments, 2, -1)) return error;
      PushText(context, text.Middle(start, count));
      return nullptr;
    }
    case 6:
    case 7:  // MakeUpper, MakeLower
      if (char16_t* units = m_text.GetWritableText()) {
        const char16_t first = index == 6 ? u'a' : u'A';
        for (uint32_t i = 0; i < m_text.GetLength(); ++i) {
          // The exclusive or flips the case in both directions, so the range test is needed to
          // leave letters already in the wanted case alone. Only ASCII letters change.
          if (units[i] >= first && units[i] <= first + 25) units[i] = static_cast<char16_t>(units[i] ^ 0x20);
        }
      }
      break;
    case 8:
    case 9: {  // TrimLeft, TrimRight; the read position keeps its number
      const uint32_t length = text.GetLength();
      uint32_t start = 0;
      uint32_t end = length;
      // Every unit up to 32 is trimmed, control characters included, but not wider blanks such as
      // U+3000. The bounds tests end the loops for a text made only of such units, which becomes
      // empty.
      if (index == 8) {
        while (start < length && text.GetAt(start) <= 32) ++start;
      } else {
        while (end > 0 && text.GetAt(end - 1) <= 32) --end;
      }
      if (start != 0 || end != length) {
        const uint32_t position = m_text.GetPosition();
        m_text = text.Middle(static_cast<int32_t>(start), static_cast<int32_t>(end - start));
        m_text.SetPosition(position);
      }
      break;
    }
    case 10:
    case 11:
    case 12:
    case 13: {  // Compare, CompareNoCase, CompareLeft, CompareLeftNoCase
      const EVSString* other = StringArgument(arguments, 1);
      if (other == nullptr) return NotStringArgumentText();
      const bool fold = index == 11 || index == 13;
      // The script gets the difference itself, not just its sign: "a" against "c" gives -2.
      const int difference = UnitDifference(text, other->m_text, fold, index < 12 ? Span::Both : Span::Own);
      context->PushStack(context->NewInteger(difference));
      return nullptr;
    }
    case 14: {  // OffsetFilePath
      EWideString path;
      if (const char* error = context->GetStringArgument(path, arguments, 1, u"")) return error;
      EWideString result;
      tnlCombineFilePath(text, result, path.GetText());
      PushText(context, result);
      return nullptr;
    }
    case 15: PushText(context, text.GetFileDrive()); return nullptr;
    case 16: PushText(context, text.GetFileDirectory()); return nullptr;
    case 17: PushText(context, text.Middle(static_cast<int32_t>(FileNameStart(text)), -1)); return nullptr;
    case 18: PushText(context, text.GetFileTitle()); return nullptr;
    case 19: PushText(context, FileExtension(text)); return nullptr;
    case 20: {  // Find
      EWideString what;
      int32_t start = 0;
      if (const char* error = context->GetStringArgument(what, arguments, 1, u"")) return error;
      if (const char* error = context->GetIntegerArgument(start, arguments, 2, 0)) return error;
      context->PushStack(context->NewInteger(FindText(text, what, start)));
      return nullptr;
    }
    case 21: {  // Replace
      EWideString old_text;
      EWideString new_text;
      int32_t mode = 0;
      if (const char* error = context->GetStringArgument(old_text, arguments, 1, u"")) return error;
      if (const char* error = context->GetStringArgument(new_text, arguments, 2, u"")) return error;
      if (const char* error = context->GetIntegerArgument(mode, arguments, 3, 0)) return error;
      EWideString result;
      bool done = false;
      if (mode != 0) {
        // A pattern and its template, from the read position of a copy; a
        // malformed pattern falls back to the plain replacement.
        EVSSourceStream copy(m_text);
        EStreamWideString pattern(old_text);
        done = copy.ReplaceFormat(result, pattern, new_text, 0) == nullptr;
      }
      // Overwrites whatever a failed ReplaceFormat may have left in result. The String itself is
      // not changed; the new text is only pushed.
      if (!done) result = text.Replace(old_text, new_text.GetText());
      PushText(context, result);
      return nullptr;
    }
    case 22: {  // Separate
      EVSArray* array = ArrayArgument(arguments, 1);
      if (array == nullptr) return base::AnsiLiteral(u8"引数に Array オブジェクトが指定されていません");
      EWideString separator;
      if (const char* error = context->GetStringArgument(separator, arguments, 2, u"")) return error;
      EObjArray<EWideString> pieces;
      script::SeparateText(m_text, separator, pieces);
      // The pieces go after the elements the array already has. Unlike MatchUsage, Separate
      // doesn't empty the array first.
      if (const char* error = AppendTexts(context, *array, pieces)) return error;
      break;
    }
    case 23:  // Calculate
      return Calculate(context, arguments);
    default: return MatchUsage(context, arguments, true);  // IsMatchUsage
  }
  context->PushStack(context->NewInteger(0));
  return nullptr;
}

const char* EVSString::Calculate(EVSContext* context, EVSArgumentArray& arguments) {
  // Loaded once, so the pointer tested is also the one called, even if another is stored in
  // between.
  const script::StringCalculator calculator = script::GetStringCalculator();
  if (calculator == nullptr) return script::NotAvailableText();
  // The calculator parses a copy, which leaves this text's read position alone and lets the
  // message be written even when the report argument is this very String.
  EVSSourceStream copy(m_text);
  EVSObject* value = nullptr;
  EWideString message;
  const bool done = calculator(value, copy, message);
  // The message argument: emptied on success, the error text on failure.
  if (EVSString* report = StringArgument(arguments, 1)) report->m_text = done ? EWideString() : message;
  if (!done) {
    delete value;
    value = nullptr;
  }
  // A failed calculation is no script error: the script receives an empty reference and can read
  // the reason in the message argument.
  context->PushStack(value != nullptr ? value : static_cast<EVSObject*>(context->NewReference(nullptr)));
  return nullptr;
}

const char* EVSString::CallParsingMethod(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  EVSSourceStream& text = m_text;
  switch (index) {
    case 25: context->PushStack(context->NewInteger(text.GetPosition())); return nullptr;
    case 26: {  // SeekIndex
      int32_t position = 0;
      if (const char* error = context->GetIntegerArgument(position, arguments, 1, 0)) return error;
      // Any negative position means the end of the text. The position pushed is read back from the
      // stream, not taken from the argument.
      text.SetPosition(position < 0 ? text.GetLength() : static_cast<uint32_t>(position));
      context->PushStack(context->NewInteger(text.GetPosition()));
      return nullptr;
    }
    case 27: context->PushStack(context->NewInteger(text.PassSpace())); return nullptr;
    case 28: {  // NextChar
      const char16_t unit = text.ReadChar();
      PushText(context, unit != 0 ? EWideString(unit) : EWideString());
      return nullptr;
    }
    case 29:
    case 30: {  // NextInteger, NextRealNumber
      const uint32_t start = text.GetPosition();
      // Only a probe: it moves the read position, so that is put back before the number itself is
      // read. A negative radix means that no number follows; the value pushed is then 0, and the
      // out-argument (0 or -1) lets the script tell this from a real 0.
      const bool number = text.GetNumberRadix() >= 0;
      text.SetPosition(start);
      if (index == 29) {
        const int64_t value = text.GetInteger64(0);
        context->PushStack(context->NewInteger(number ? value : 0));
      } else {
        const double value = text.GetRealNumber(0);
        context->PushStack(context->NewReal(number ? value : 0.0));
      }
      StoreInteger(arguments, 1, number ? 0 : -1);
      return nullptr;
    }
    case 31: {  // NextNeedChar
      EWideString set;
      if (const char* error = context->GetStringArgument(set, arguments, 1, u"")) return error;
      // An empty set can match nothing, so the text isn't even asked.
      const char16_t unit = set.IsEmpty() ? char16_t{0} : text.TestNextChar(set.GetText());
      PushText(context, unit != 0 ? EWideString(unit) : EWideString());
      return nullptr;
    }
    case 32: PushText(context, text.GetWord()); return nullptr;
    case 33: {  // NextToken
      int32_t token_class = -1;
      const EWideString token = text.GetToken(&token_class);
      StoreInteger(arguments, 1, token_class);
      PushText(context, token);
      return nullptr;
    }
    case 34: {  // NextEnclosedString
      EWideString delimiter;
      if (const char* error = context->GetStringArgument(delimiter, arguments, 1, u"")) return error;
      // Only the delimiter's first unit counts. An empty delimiter makes this the same as
      // NextWord's reading, GetWord.
      PushText(context, delimiter.IsEmpty() ? text.GetWord() : text.GetStringUntil(delimiter.GetAt(0), 0));
      return nullptr;
    }
    default: return MatchUsage(context, arguments, false);  // NextMatchUsage
  }
}

// Serves IsMatchUsage, which matches on a copy and leaves the read position alone, and
// NextMatchUsage, which matches on the String itself and so moves on through it.
const char* EVSString::MatchUsage(EVSContext* context, EVSArgumentArray& arguments, bool on_copy) {
  EWideString pattern_text;
  if (const char* error = context->GetStringArgument(pattern_text, arguments, 1, u"")) return error;
  // The fields go into an Array argument; anything else there is ignored,
  // as the other out-arguments are.
  EVSArray* fields = ArrayArgument(arguments, 2);
  // Emptying an array that holds this string would delete it during its
  // own call.
  if (fields != nullptr && IsInside(this, fields)) return base::AnsiLiteral(u8"配列がこの文字列自身を含んでいます。");
  EVSSourceStream copy;
  if (on_copy) copy = m_text;
  EVSSourceStream& subject = on_copy ? copy : m_text;
  EStreamWideString pattern(pattern_text);
  EString message;
  EStreamWideString::CaptureArray captures;
  const char* failure = subject.MatchFormat(pattern, message, &captures);
  // The array is emptied only after a match, so a failed one leaves its old elements in place. By
  // then the captured texts are in captures and the pattern in a local text, so either may have
  // come from this array.
  if (failure == nullptr && fields != nullptr) {
    fields->DeleteAllElements();
    if (const char* error = AppendTexts(context, *fields, captures)) return error;
  }
  // Reports where the match on the copy ended, since the copy is about to disappear.
  // NextMatchUsage has no such argument.
  if (failure == nullptr && on_copy) StoreInteger(arguments, 3, subject.GetPosition());
  // A match and a plain mismatch both push an empty text; only a malformed pattern pushes its
  // message.
  PushText(context, IsPatternSyntaxError(failure) ? EWideString(failure, -1) : EWideString());
  return nullptr;
}

// ---------------------------------------------------------------------------
// Saving, dumps and the plug-in table

const char* EVSString::Save(TNLFileObject& file, EVSContext*) {
  // Only the units are stored, not the read position.
  if (!script::WriteWideText(file, m_text.GetText(), m_text.GetLength())) {
    return base::AnsiLiteral(u8"文字列の書き出しに失敗しました。");
  }
  return nullptr;
}

const char* EVSString::Load(TNLFileObject& file, EVSContext*) {
  std::u16string units;
  const bool complete = script::ReadWideText(file, &units);
  // A cut text is not kept in part.
  m_text = EWideString(units.data(), static_cast<int32_t>(units.size()));
  // Tested after the assignment, so a failed Load doesn't bring back the text held before.
  if (!complete) return base::AnsiLiteral(u8"文字列の読み込みに失敗しました。");
  return nullptr;
}

int32_t EVSString::DumpObject(EStreamBuffer& buffer, int32_t, EVSContext*) {
  const uint32_t length = m_text.GetLength();
  const EString count(static_cast<int32_t>(length), 0);
  // Shows at most kDumpUnits units, while the length written before them is that of the whole
  // text; an ellipsis marks a cut one.
  const EString shown(m_text.GetText(), static_cast<int32_t>(std::min(length, kDumpUnits)));
  EString line = EString("length = ") + count.GetText();
  line.Append(", \"");
  line.Append(shown.GetText());
  if (length > kDumpUnits) line.Append(base::AnsiLiteral(u8"…"));
  line.Append("\"");
  buffer.Write(line.GetText(), line.GetLength());
  return 0;
}

void* EVSString::QueryInterface(const char16_t* name) {
  if (vsEqualNoCase(name, u"EVS_STRING_INTERFACE")) {
    // The functions below get only the interface pointer and step back one pointer from it to find
    // the String. m_interface_back must therefore stay directly before m_string_interface in the
    // class, and a copy of the structure elsewhere would not work. The table is part of the String
    // and is valid only as long as the String lives.
    m_interface_back = this;
    m_string_interface.GetText = [](EVS_STRING_INTERFACE* self) {
      return reinterpret_cast<EVSString* const*>(self)[-1]->m_text.GetData();
    };
    // Goes together with ReleaseBuffer: a plug-in writes its units between PrepareBuffer and
    // CommitBuffer.
    m_string_interface.GetBuffer = [](EVS_STRING_INTERFACE* self, int32_t length) {
      return reinterpret_cast<EVSString* const*>(self)[-1]->m_text.PrepareBuffer(length);
    };
    m_string_interface.ReleaseBuffer = [](EVS_STRING_INTERFACE* self, int32_t length) {
      reinterpret_cast<EVSString* const*>(self)[-1]->m_text.CommitBuffer(length);
    };
    return &m_string_interface;
  }
  return EVSObject::QueryInterface(name);
}

namespace script {

// Replaces the function for later Calculate calls; one already running keeps the pointer it
// loaded. Passing null makes Calculate unavailable again.
void SetStringCalculator(StringCalculator calculator) { g_calculator.store(calculator); }

StringCalculator GetStringCalculator() { return g_calculator.load(); }

}  // namespace script
