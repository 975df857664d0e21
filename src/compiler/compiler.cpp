// The compiler's frame: the unit's run, statements built from physical
// lines, dispatch of a statement, includes, reports.

#include "compiler/compiler.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/raw_file.h"
#include "base/result.h"
#include "compiler/compiler_internal.h"
#include "script/image.h"

using compiler::Text;

namespace {

constexpr const char16_t* kStatementKeywords[EVSCompiler::kKeywordCount] = {
    u"Include", u"DeclareType", u"DeclareDef", u"ExternDef", u"Variable", u"Constant", u"Data", u"EndData",
    u"Structure", u"EndStruct", u"Function", u"EndFunc",
    u"If", u"ElseIf", u"Else", u"EndIf", u"Begin", u"End", u"Break", u"Continue",
    u"Return", u"Goto", u"Label",
    u"Try", u"Catch", u"EndTry", u"Throw",
    u"For", u"Next", u"While", u"EndWhile", u"Repeat", u"Until",
};

constexpr EVSCompiler::StatementHandler kStatementHandlers[EVSCompiler::kKeywordCount] = {
    &EVSCompiler::StatementInclude, &EVSCompiler::StatementDeclareType, &EVSCompiler::StatementDeclareDef,
    &EVSCompiler::StatementExternDef, &EVSCompiler::StatementVariable, &EVSCompiler::StatementConstant,
    &EVSCompiler::StatementData, &EVSCompiler::StatementEndData, &EVSCompiler::StatementStructure,
    &EVSCompiler::StatementEndStruct, &EVSCompiler::StatementFunction, &EVSCompiler::StatementEndFunc,
    &EVSCompiler::StatementIf, &EVSCompiler::StatementElseIf, &EVSCompiler::StatementElse,
    &EVSCompiler::StatementEndIf, &EVSCompiler::StatementBegin, &EVSCompiler::StatementEnd,
    &EVSCompiler::StatementBreak, &EVSCompiler::StatementContinue, &EVSCompiler::StatementReturn,
    &EVSCompiler::StatementGoto, &EVSCompiler::StatementLabel, &EVSCompiler::StatementTry,
    &EVSCompiler::StatementCatch, &EVSCompiler::StatementEndTry, &EVSCompiler::StatementThrow,
    &EVSCompiler::StatementFor, &EVSCompiler::StatementNext, &EVSCompiler::StatementWhile,
    &EVSCompiler::StatementEndWhile, &EVSCompiler::StatementRepeat, &EVSCompiler::StatementUntil,
};

constexpr const char16_t* kDirectiveKeywords[EVSCompiler::kDirectiveCount] = {
    u"@Error", u"@Warning", u"@Compile", u"@If", u"@ElseIf", u"@Else", u"@EndIf", u"@Let",
    u"@Local", u"@For", u"@Next", u"@Literal", u"@Macro", u"@EndMacro", u"@ExitMacro", u"@UndefMacro",
};

constexpr EVSCompiler::StatementHandler kDirectiveHandlers[EVSCompiler::kDirectiveCount] = {
    &EVSCompiler::DirectiveError, &EVSCompiler::DirectiveWarning, &EVSCompiler::DirectiveCompile,
    &EVSCompiler::DirectiveIf, &EVSCompiler::DirectiveElseIf, &EVSCompiler::DirectiveElse,
    &EVSCompiler::DirectiveEndIf, &EVSCompiler::DirectiveLet, &EVSCompiler::DirectiveLocal,
    &EVSCompiler::DirectiveFor, &EVSCompiler::DirectiveNext, &EVSCompiler::DirectiveLiteral,
    &EVSCompiler::DirectiveMacro, &EVSCompiler::DirectiveEndMacro, &EVSCompiler::DirectiveExitMacro,
    &EVSCompiler::DirectiveUndefMacro,
};

// True when length units of a and b are equal with case folded as the
// case-insensitive comparisons fold it.
bool SameFolded(const char16_t* a, const char16_t* b, uint32_t length) {
  for (uint32_t index = 0; index < length; ++index) {
    // Keywords are mostly written as the table writes them.
    if (a[index] != b[index] && base::FoldedUnit(a[index]) != base::FoldedUnit(b[index])) return false;
  }
  return true;
}

// The entries of a keyword table by their first unit (folded): a bit per
// entry, so that every statement compares only with the words that start
// as it does.
template <int32_t kCount>
class KeywordIndex {
  static_assert(kCount <= 64);

 public:
  explicit constexpr KeywordIndex(const char16_t* const (&table)[kCount]) : m_table(table) {
    for (int32_t index = 0; index < kCount; ++index) {
      int first = table[index][0];
      if (first >= 'a' && first <= 'z') first -= 'a' - 'A';  // as base::FoldedUnit folds
      if (first < 128) m_by_first[first] |= uint64_t{1} << index;
      uint32_t length = 0;
      while (table[index][length] != 0) ++length;
      m_lengths[index] = length;
    }
  }

  int32_t Find(const compiler::Token& token) const {
    if (token.IsEmpty()) return -1;
    const char16_t* text = token.GetText();
    const int first = base::FoldedUnit(text[0]);
    if (first >= 128) return -1;
    for (uint64_t entries = m_by_first[first]; entries != 0; entries &= entries - 1) {
      const int32_t index = std::countr_zero(entries);
      // Tokens hold no unit 0, so texts of other lengths differ.
      if (m_lengths[index] == token.GetLength() && SameFolded(text, m_table[index], m_lengths[index])) return index;
    }
    return -1;
  }

 private:
  const char16_t* const (&m_table)[kCount];
  uint64_t m_by_first[128] = {};
  uint32_t m_lengths[kCount] = {};
};

constexpr KeywordIndex<EVSCompiler::kDirectiveCount> kDirectiveIndex(kDirectiveKeywords);
constexpr KeywordIndex<EVSCompiler::kKeywordCount> kStatementIndex(kStatementKeywords);

// The words that are operators; a type word followed by one of them starts
// an expression, not a declaration.
constexpr const char16_t* kOperatorWords[] = {u"mod", u"and", u"or", u"xor", u"land", u"lor", u"not", u"lnot"};

bool IsOperatorWord(const char16_t* word) {
  const int first = base::FoldedUnit(word[0]);
  for (const char16_t* text : kOperatorWords) {
    if (base::FoldedUnit(text[0]) != first) continue;
    if (tnlCompareWideStringNoCase(word, text) == 0) return true;
  }
  return false;
}

// The index of the last unit above 32, plus one.
uint32_t TrimmedLength(const EWideString& text) {
  uint32_t length = text.GetLength();
  while (length > 0 && text.GetAt(length - 1) <= 32) --length;
  return length;
}

// The statement buffer is kept from one statement to the next up to this
// many units; a longer one is let go.
constexpr uint32_t kKeptStatementUnits = 4096;

// Keeps the first length units of statement, and its read position.
void CutStatement(EVSSourceStream& statement, uint32_t length) {
  if (length >= statement.GetLength()) return;
  const uint32_t position = statement.GetPosition();
  // Cut in place: every line passes here once or twice.
  if (statement.GetBuffer(statement.GetLength()) == nullptr) return;
  statement.ReleaseBuffer(static_cast<int32_t>(length));
  statement.SetPosition(position);
}

}  // namespace

namespace compiler {

namespace {

// What a line is scanned for, a bit each (kLineEnd for the line end, the
// others as PassLine reports them).
constexpr uint8_t kLineEnd = 4;
constexpr auto kLineUnits = [] {
  std::array<uint8_t, 128> kinds{};
  kinds[u'\r'] = kinds[u'\n'] = kLineEnd;
  kinds[u';'] = kLineSemicolon;
  kinds[u'@'] = kLineAtSign;
  return kinds;
}();

// Past the line end at position (or at length), as SkipLine moves.
uint32_t PassLineEnd(const char16_t* text, uint32_t position, uint32_t length) {
  if (position >= length) return length;
  const char16_t first = text[position++];
  // CR LF and LF CR are one line end; CR CR and LF LF are two.
  if (position < length) {
    const char16_t second = text[position];
    if ((second == u'\r' || second == u'\n') && second != first) ++position;
  }
  return position;
}

}  // namespace

uint32_t PassLinePortable(const char16_t* text, uint32_t position, uint32_t length, uint32_t& found) {
  found = 0;
  for (; position < length; ++position) {
    const char16_t unit = text[position];
    if (unit >= 128) continue;
    const uint32_t kind = kLineUnits[unit];
    if (kind == kLineEnd) break;
    found |= kind;
  }
  return PassLineEnd(text, position, length);
}

uint32_t PassLine(const char16_t* text, uint32_t position, uint32_t length, uint32_t& found) {
#if defined(__SSE2__)
  // Eight units at a time while eight are left: a mask of the line ends,
  // one of the ";" and one of the "@".
  const __m128i carriage_return = _mm_set1_epi16(u'\r');
  const __m128i line_feed = _mm_set1_epi16(u'\n');
  const __m128i semicolon = _mm_set1_epi16(u';');
  const __m128i at_sign = _mm_set1_epi16(u'@');
  uint32_t seen = 0;
  for (; position + 8 <= length; position += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + position));
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi16(units, carriage_return), _mm_cmpeq_epi16(units, line_feed));
    const auto end_mask = static_cast<uint32_t>(_mm_movemask_epi8(ends));
    const auto semicolon_mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(units, semicolon)));
    const auto at_mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(units, at_sign)));
    if ((end_mask | semicolon_mask | at_mask) == 0) continue;
    if (end_mask != 0) {
      const auto offset = static_cast<uint32_t>(std::countr_zero(end_mask));
      // Only the units before the line end count.
      const uint32_t before = (uint32_t{1} << offset) - 1;
      found = seen | ((semicolon_mask & before) != 0 ? kLineSemicolon : 0) | ((at_mask & before) != 0 ? kLineAtSign : 0);
      return PassLineEnd(text, position + offset / 2, length);
    }
    seen |= (semicolon_mask != 0 ? kLineSemicolon : 0) | (at_mask != 0 ? kLineAtSign : 0);
  }
  const uint32_t end = PassLinePortable(text, position, length, found);
  found |= seen;
  return end;
#else
  return PassLinePortable(text, position, length, found);
#endif
}

bool MayStartNumber(const EVSSourceStream& stream) {
  const char16_t* text = stream.GetText();
  const uint32_t length = stream.GetLength();
  uint32_t position = stream.GetPosition();
  while (position < length && text[position] <= 32) ++position;
  if (position >= length) return false;
  const char16_t unit = text[position];
  return unit == u'+' || unit == u'-' || unit == u'.' || (unit >= u'0' && unit <= u'9');
}

uint32_t PlainDecimalEnd(const EVSSourceStream& stream) {
  const char16_t* text = stream.GetText();
  const uint32_t length = stream.GetLength();
  uint32_t position = stream.GetPosition();
  while (position < length && text[position] <= 32) ++position;
  if (position >= length || text[position] < u'0' || text[position] > u'9') return 0;
  while (position < length && text[position] >= u'0' && text[position] <= u'9') ++position;
  if (position >= length) return position;
  const char16_t next = text[position];
  const char16_t lower = static_cast<char16_t>(next | 0x20);
  // A hexadecimal digit, a point or a suffix letter (B and b are digits).
  if ((next >= u'0' && next <= u'9') || (lower >= u'a' && lower <= u'f') || next == u'.' || lower == u'o' ||
      lower == u't' || lower == u'h') {
    return 0;
  }
  return position;
}

bool IsWordToken(int32_t token_class, const EWideString& token) { return token_class == 0 && !token.IsEmpty(); }

bool Token::Is(const char16_t* text) const {
  for (uint32_t index = 0; index < m_length; ++index) {
    if (text[index] == 0 || text[index] != m_text[index]) return false;
  }
  return text[m_length] == 0;
}

EWideString RestOfLine(EVSSourceStream& stream) {
  compiler::PassBlanks(stream);
  const uint32_t start = stream.GetPosition();
  EWideString rest = stream.Middle(static_cast<int32_t>(start), static_cast<int32_t>(stream.GetLength() - start));
  stream.SetPosition(stream.GetLength());
  return rest;
}

}  // namespace compiler

// ---- the object --------------------------------------------------------------------

EVSCompiler::EVSCompiler() : m_unit_image(new EVSExecutionImage()) { m_current_image = m_unit_image.get(); }

EVSCompiler::~EVSCompiler() {
  // Records may hold values whose deletion uses the context: drop them first.
  m_directives.DeleteAll();
  m_blocks.DeleteAll();
  m_spare_blocks.DeleteAll();
  m_global_variables.DeleteAll();
  m_macros.DeleteAll();
  m_literals.DeleteAll();
}

int32_t EVSCompiler::Initialize(EVSExecutionImage* target, const char* source_name) {
  m_external_names.DeleteAll();
  m_type_names.DeleteAll();
  m_type_name_starts = TypeNameStarts();
  m_storage_classes.DeleteAll();
  m_global_variables.DeleteAll();
  m_blocks.DeleteAll();
  m_catch_blocks = 0;
  // Records an earlier unit left open would swallow or skip this one; they
  // were reported when that unit ended.
  m_directives.DeleteAll();
  m_block_kind = -1;
  m_target_image = target;
  m_unit_image->Clear();
  m_current_image = m_unit_image.get();
  WriteByte(kVSOpEnter);
  WriteConstString(u"@Initialize");
  WriteInt32(0);
  m_macro_mode.SetValue(0);
  m_source_name.GetStream() = EWideString(source_name != nullptr ? source_name : "");
  m_error_count = 0;
  m_warning_count = 0;
  m_include_depth = 0;
  m_expression_depth = 0;
  m_compile_depth = 0;
  m_repetition_count = 0;
  m_line = 0;
  m_last_report = 0;

  static constexpr const char16_t* kTypeNames[9] = {nullptr, u"Reference", u"Array", u"Hash", u"Integer",
                                                    u"Real",  u"String",    nullptr,  nullptr};
  for (const char16_t* name : kTypeNames) m_type_names.Add(name != nullptr ? new EWideString(name) : nullptr);
  static constexpr const char16_t* kStorageNames[6] = {nullptr, u"STACK", u"THIS", u"GLOBAL", u"STATIC", u"AUTO"};
  for (const char16_t* name : kStorageNames) m_storage_classes.Add(name != nullptr ? new EWideString(name) : nullptr);
  m_storage_class_starts[0] = m_storage_class_starts[1] = 0;
  for (const char16_t* name : kStorageNames) {
    if (name != nullptr) m_storage_class_starts[name[0] >> 6] |= uint64_t{1} << (name[0] & 63);
  }
  return 0;
}

// ---- statements from lines ---------------------------------------------------------

intptr_t EVSCompiler::CompileSource(EVSSourceStream& source, const char* file_name) {
  m_file_name = file_name != nullptr ? file_name : "";
  if (m_source_name.GetStream().IsEmpty() && file_name != nullptr) {
    m_source_name.GetStream() = EWideString(file_name);
  }
  int32_t line_counter = 1;
  // One statement buffer for the whole source: each statement's lines are
  // copied into it once, straight from the source text.
  EVSSourceStream statement;
  while (!source.IsEnd()) {
    statement.ClearForReuse(kKeptStatementUnits);
    const int32_t statement_line = line_counter;
    bool without_at = true;
    bool more = true;
    while (more) {
      if (source.IsEnd()) break;
      const uint32_t start = source.GetPosition();
      uint32_t found = 0;
      source.SetPosition(compiler::PassLine(source.GetText(), start, source.GetLength(), found));
      // Without a ";" in the line the search for one passes it all.
      const bool plain = (found & compiler::kLineSemicolon) == 0;
      without_at = without_at && (found & compiler::kLineAtSign) == 0;
      ++line_counter;
      const uint32_t end = std::min(source.GetPosition(), source.GetLength());
      const bool searched_all = statement.GetPosition() >= statement.GetLength();
      // The blanks that end the line (the line end among them) would be cut
      // below: a line with other units is taken without them.
      uint32_t taken = end;
      while (taken > start && source.GetText()[taken - 1] <= 32) --taken;
      if (taken == start) taken = end;
      if (taken > start) {
        // Copied straight into the room the buffer has, as AppendUnits would
        // copy them there.
        const uint32_t count = taken - start;
        if (char16_t* room = statement.GetAppendRoom(count)) {
          std::copy_n(source.GetText() + start, count, room);
          statement.CommitAppended(count);
        } else {
          statement.AppendUnits(source.GetText() + start, count);
        }
      }
      if ((m_macro_mode.GetValue() & kModeCutAfterExpansion) == 0) {
        if (plain && searched_all) {
          // The search would pass the whole line and find nothing.
          statement.SetPosition(statement.GetLength());
        } else {
          // The search goes on from where the previous line's stopped, so a
          // group opened on an earlier line is not searched again.
          statement.SkipTo(u';', 0);
          if (statement.PeekChar() == u';') CutStatement(statement, statement.GetPosition());
        }
      }
      CutStatement(statement, TrimmedLength(statement));
      if (statement.IsEmpty()) break;
      const char16_t last = statement.GetAt(statement.GetLength() - 1);
      if (last == u'\\') {
        CutStatement(statement, statement.GetLength() - 1);
      } else if (last != u'(' && last != u'+' && last != u',') {
        more = false;
      }
    }
    statement.SetPosition(0);
    m_statement_without_at = without_at;
    const char* message = CompileStatement(statement, statement_line, nullptr, 1);
    m_statement_without_at = false;
    if (message != nullptr) {
      intptr_t result = ReportError(message, m_file_name.GetText(), statement_line);
      if (result != 0) return result;
    }
  }
  return 0;
}

// ---- dispatch ------------------------------------------------------------------------

EVSCompiler::DirectiveBlock* EVSCompiler::InnermostDirective() const {
  return m_directives.GetCount() != 0 ? m_directives.GetFromTop(0) : nullptr;
}

bool EVSCompiler::InFunctionMacro() const {
  for (uint32_t index = 0; index < m_directives.GetCount(); ++index) {
    const DirectiveBlock* record = m_directives.GetAt(index);
    if (record->kind == kRecordScope && record->function_macro != 0) return true;
  }
  return false;
}

bool EVSCompiler::IsDeclaration(EVSSourceStream& statement, const compiler::Token& first, int32_t first_class) {
  if (first_class != 0 || !MayBeTypeWord(first.GetText()[0]) || FindTypeCode(first.GetText()) <= 0) return false;
  const uint32_t start = statement.GetPosition();
  int32_t token_class = 0;
  compiler::Token word;
  word.Read(statement, &token_class);
  statement.SetPosition(start);
  return word.IsEmpty() || (token_class == 0 && !IsOperatorWord(word.GetText()));
}

const char* EVSCompiler::CompileStatement(EVSSourceStream& statement, int32_t line, const char* file_name,
                                          int32_t statement_macros) {
  struct FullTexts {
    bool& trial;
    const bool saved = trial;
    explicit FullTexts(bool& flag) : trial(flag) { trial = false; }
    ~FullTexts() { trial = saved; }
  } full_texts(m_trial_evaluation);
  m_line = line;
  if (file_name != nullptr && file_name[0] != 0) m_file_name = file_name;
  // Known of this statement only until it is first expanded.
  const bool without_at = m_statement_without_at;
  m_statement_without_at = false;

  const DirectiveBlock* innermost = InnermostDirective();
  const bool recording = innermost != nullptr && (innermost->kind == kDirectiveMacro || innermost->kind == kDirectiveFor);
  const int64_t mode = m_macro_mode.GetValue();

  if (!recording && (mode & (kModeTextMacrosLate | kModeNoTextMacros)) == 0) {
    m_statement_without_at = without_at;
    const char* message = ExpandTextMacros(statement);
    m_statement_without_at = false;
    if (message != nullptr) return message;
  }
  if (!statement.IsEmpty() && statement_macros != 0 && (m_macro_mode.GetValue() & kModeStatementMacros) != 0) {
    innermost = InnermostDirective();
    const bool skipping = innermost != nullptr && innermost->kind >= kDirectiveIf && innermost->kind <= kDirectiveEndIf &&
                          innermost->state != 0;
    if (!skipping) {
      bool handled = false;
      if (const char* message = TryStatementMacros(statement, handled)) return message;
      if (handled) return nullptr;
    }
  }
  if (!recording && (mode & kModeNoTextMacros) == 0 && (mode & kModeTextMacrosLate) != 0) {
    if (const char* message = ExpandTextMacros(statement)) return message;
  }
  if ((m_macro_mode.GetValue() & kModeCutAfterExpansion) != 0) {
    statement.SetPosition(0);
    statement.SkipTo(u';', 0);
    if (statement.PeekChar() == u';') CutStatement(statement, statement.GetPosition());
  }
  statement.SetPosition(0);
  return DispatchStatement(statement, statement_macros != 0);
}

const char* EVSCompiler::DispatchStatement(EVSSourceStream& statement, bool /*statement_macros*/) {
  int32_t token_class = 0;
  compiler::Token token;
  token.Read(statement, &token_class);
  const uint32_t after_token = statement.GetPosition();
  const int32_t directive = kDirectiveIndex.Find(token);

  if (DirectiveBlock* record = InnermostDirective()) {
    if (record->kind == kDirectiveMacro) {
      if (directive != kDirectiveEndMacro) {
        if (record->state == 0) {
          statement.SetPosition(0);
          record->lines.Add(statement.Duplicate());
        }
        return nullptr;
      }
    } else if (record->kind == kDirectiveFor) {
      if (directive == kDirectiveFor) ++record->nesting;
      if (directive == kDirectiveNext) --record->nesting;
      if (record->nesting >= 0) {
        if (record->state == 0) {
          statement.SetPosition(0);
          record->lines.Add(statement.Duplicate());
        }
        return nullptr;
      }
    } else if (record->kind >= kDirectiveIf && record->kind <= kDirectiveEndIf && record->state != 0) {
      if (directive != kDirectiveIf && directive != kDirectiveElseIf && directive != kDirectiveElse &&
          directive != kDirectiveEndIf) {
        return nullptr;
      }
    }
  }
  if (token.IsEmpty()) return nullptr;

  auto check_rest = [&](const char* message) -> const char* {
    if (message != nullptr) return message;
    int32_t rest_class = 0;
    compiler::Token rest;
    rest.Read(statement, &rest_class);
    if (rest.IsEmpty()) return nullptr;
    return ComposeName(u8"ステートメントの末尾に謎の構文 '", rest.GetText(), u8"' を発見しました。");
  };

  if (directive >= 0) return check_rest((this->*kDirectiveHandlers[directive])(statement));
  if (InFunctionMacro()) return Text(u8"マクロ関数内では擬似命令以外は使用できません。");

  const int32_t keyword = token_class == 0 ? kStatementIndex.Find(token) : -1;
  if (keyword >= 0) return check_rest((this->*kStatementHandlers[keyword])(statement));

  // Nothing has moved the statement since its first token was read.
  statement.SetPosition(after_token);
  const bool declaration = IsDeclaration(statement, token, token_class);
  statement.SetPosition(0);
  if (declaration) return StatementVariable(statement);
  if (m_block_kind == kData) return StatementConstant(statement);
  if (const char* message = CompileExpression(statement, 0, nullptr)) return message;
  WriteByte(kVSOpPop);
  return nullptr;
}

// ---- the end of a unit ----------------------------------------------------------------

intptr_t EVSCompiler::CheckUnclosedBlocks() {
  if (MacroDefinition* epilogue = FindMacro(u"@epilogue")) {
    EObjArray<EWideString> no_arguments;
    if (const char* message = ExpandMacroFunction(*epilogue, no_arguments, nullptr)) {
      intptr_t result = ReportError(message, m_file_name.GetText(), m_line);
      if (result != 0) return result;
    }
  }
  const char8_t* unclosed = nullptr;
  switch (m_block_kind) {
    case -1: break;
    case kData: unclosed = u8"Data ブロックが閉じられていません。"; break;
    case kStructure: unclosed = u8"Structure ブロックが閉じられていません。"; break;
    case kFunction: unclosed = u8"Function ブロックが閉じられていません。"; break;
    case kIf:
    case kElseIf:
    case kElse: unclosed = u8"If ブロックが閉じられていません。"; break;
    case kBegin: unclosed = u8"Begin ブロックが閉じられていません。"; break;
    case kFor: unclosed = u8"For ブロックが閉じられていません。"; break;
    case kWhile: unclosed = u8"While ブロックが閉じられていません。"; break;
    case kRepeat: unclosed = u8"Repeat ブロックが閉じられていません。"; break;
    default: unclosed = u8"制御ブロックが閉じられていません。"; break;
  }
  if (unclosed != nullptr) {
    intptr_t result = ReportError(Text(unclosed), m_file_name.GetText(), m_line);
    if (result != 0) return result;
  }
  // Directive records left open would swallow or skip what follows; say so
  // where the record was opened.
  for (uint32_t index = 0; index < m_directives.GetCount(); ++index) {
    const DirectiveBlock* record = m_directives.GetAt(index);
    const char8_t* text = nullptr;
    if (record->kind == kDirectiveIf || record->kind == kDirectiveElse) text = u8"@If ブロックが閉じられていません。";
    if (record->kind == kDirectiveFor) text = u8"@For ブロックが閉じられていません。";
    if (record->kind == kDirectiveMacro) text = u8"@Macro ブロックが閉じられていません。";
    if (text == nullptr) continue;
    intptr_t result = OnWarning(Text(text), record->file_name.GetText(), record->line);
    if (result != 0) return result;
  }

  // Code still pending in a program-image block (a Function left open)
  // stays where it is; the unit's own code ends here.
  m_current_image = m_unit_image.get();
  WriteBytes(kVSOpReturn, 1);
  m_unit_image->CommitCode();
  if (m_target_image == nullptr) return 0;
  m_target_image->CommitCode();
  const uint32_t unit_start = m_target_image->GetCodeLength();
  if (const char* message = m_target_image->Link(*m_unit_image, 0)) {
    return ReportError(message, m_file_name.GetText(), m_line);
  }
  m_target_image->GetUnitEntryPoints().AddOffset(unit_start);
  return 0;
}

intptr_t EVSCompiler::CompileUnit(EVSExecutionImage& target, EVSSourceStream& source, const char* file_name) {
  Initialize(&target, file_name);
  // The positions the unit's strings were found at are of no use once it
  // is compiled; an image kept for running should not hold them.
  struct ForgetPositions {
    EVSExecutionImage& image;
    ~ForgetPositions() { image.ForgetConstStringPositions(); }
  } forget{target};
  intptr_t result = CompileSource(source, file_name);
  if (result != 0) return result;
  result = CheckUnclosedBlocks();
  if (result != 0) return result;
  if (m_error_count != 0) return TNL_RESULT_ERROR;
  if (const char* message = target.ResolveReferences()) {
    result = ReportError(ComposeText(message), m_file_name.GetText(), m_line);
    return result != 0 ? result : TNL_RESULT_ERROR;
  }
  if (target.GetUnresolvedCount() != 0) {
    const char* message = ComposeName(u8"", target.GetUnresolvedName(0), u8" は未解決です。");
    result = ReportError(message, m_file_name.GetText(), m_line);
    return result != 0 ? result : TNL_RESULT_ERROR;
  }
  return 0;
}

// ---- files and reports -----------------------------------------------------------------

TNLFileObject* EVSCompiler::OpenIncludeFile(const char* file_name) {
  auto* file = new ERawFile();
  if (file == nullptr) return nullptr;
  if (file->Open(file_name, 18) != 0) {
    delete file;
    return nullptr;
  }
  return file;
}

intptr_t EVSCompiler::OnError(const char* /*message*/, const char* /*file_name*/, int32_t /*line*/) {
  ++m_error_count;
  return 0;
}

intptr_t EVSCompiler::OnWarning(const char* /*message*/, const char* /*file_name*/, int32_t /*line*/) {
  ++m_warning_count;
  return 0;
}

const char* EVSCompiler::ComposeName(const char8_t* first, const char16_t* name, const char8_t* second) {
  // Built in a temporary first: name may be a text of the message string.
  EString composed(Text(first));
  composed.Append(EString(name).GetText());
  composed.Append(Text(second));
  m_message = composed;
  return m_message.GetText();
}

const char* EVSCompiler::ComposeText(const char* text) {
  EString composed(text);
  m_message = composed;
  return m_message.GetText();
}

const char* EVSCompiler::Warn(const char8_t* message) {
  intptr_t result = OnWarning(Text(message), m_file_name.GetText(), m_line);
  if (result == 0) return nullptr;
  return tnlGetErrorMessage(result);
}

intptr_t EVSCompiler::ReportError(const char* message, const char* file_name, int32_t line) {
  if (m_last_report != 0 && message == tnlGetErrorMessage(m_last_report)) return m_last_report;
  const intptr_t result = OnError(message, file_name, line);
  if (result != 0) m_last_report = result;
  return result;
}
