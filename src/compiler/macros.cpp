// Compile-time variables, text macros, macro expansion and statement
// macros.

#include <memory>
#include <string>

#include "compiler/compiler.h"
#include "compiler/compiler_internal.h"
#include "script/source_stream.h"
#include "script/array.h"

using compiler::Text;

// ---- compile-time variables -------------------------------------------------------

EVSObject* EVSCompiler::GetMacroVariable(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return nullptr;
  for (uint32_t from_top = 0; from_top < m_directives.GetCount(); ++from_top) {
    TNLObject* value = compiler::FindTagged(m_directives.GetFromTop(from_top)->variables, name, nullptr);
    if (value != nullptr) return static_cast<EVSObject*>(value);
  }
  if (TNLObject* value = compiler::FindTagged(m_global_variables, name, nullptr)) return static_cast<EVSObject*>(value);
  // The built-in variables all start with '@'; most names asked for do not.
  if (name[0] != u'@') return nullptr;
  if (compiler::EqualNoCase(name, u"@macromode")) return &m_macro_mode;
  if (compiler::EqualNoCase(name, u"@linenum")) {
    m_line_value.SetValue(m_line);
    return &m_line_value;
  }
  if (compiler::EqualNoCase(name, u"@filename")) return &m_source_name;
  return nullptr;
}

void EVSCompiler::SetGlobalMacroVariable(const char16_t* name, EVSObject* value) {
  SetTaggedElement(m_global_variables, name, value);
}

// ---- text macros ---------------------------------------------------------------------

const char* EVSCompiler::ExpandTextMacros(EVSSourceStream& statement) {
  // Nothing to replace: no literal is defined and no "@<" can be there.
  const bool without_at = m_statement_without_at;
  m_statement_without_at = false;
  if (m_literals.GetCount() == 0 &&
      (without_at ||
       script::FindEitherUnit(statement.GetText(), 0, statement.GetLength(), u'@', u'@') == statement.GetLength())) {
    return nullptr;
  }

  EWideString expanded;
  uint32_t copied = statement.GetPosition();
  const uint32_t begin = copied;
  EWideString head = statement.Left(static_cast<int32_t>(begin));
  while (!statement.IsEnd()) {
    const uint32_t start = statement.GetPosition();
    if (statement.GetAt(start) == u'@' && statement.GetAt(start + 1) == u'<') {
      expanded.Append(statement.Middle(static_cast<int32_t>(copied), static_cast<int32_t>(start - copied)));
      statement.SetPosition(start + 2);
      EVSObject* raw = nullptr;
      if (const char* message = EvaluateConstantExpression(raw, statement, 0, u">", 1)) return message;
      std::unique_ptr<EVSObject> value(raw);
      if (compiler::TestNext(statement, u">") == 0) return Text(u8"テキストマクロ演算子が '>' 括弧で閉じられていません。");
      EVSObject* target = EVSObject::GetReferredObject(value.get());
      if (target == nullptr || target->GetTypeCode() != kVSTypeString) {
        return Text(u8"テキストマクロ演算子のパラメータが文字列型でありません。");
      }
      expanded.Append(static_cast<EVSString*>(target)->GetStream());
      copied = statement.GetPosition();
      continue;
    }
    int32_t token_class = 0;
    statement.SkipToken(&token_class);
    const uint32_t end = statement.GetPosition();
    if (end == start) break;
    const char16_t first = statement.GetAt(start);
    if (first == u'"' || first == u'\'') {
      statement.SkipTo(first, 0);
      if (statement.PeekChar() == first) statement.ReadChar();
      continue;
    }
    if (token_class != 0 || m_literals.GetCount() == 0) continue;
    const EWideString word = statement.Middle(static_cast<int32_t>(start), static_cast<int32_t>(end - start));
    auto* literal = static_cast<EVSSourceStream*>(FindTaggedElement(m_literals, word.GetText(), nullptr));
    if (literal == nullptr) continue;
    EVSSourceStream text(*literal);
    text.SetPosition(0);
    EVSObject* raw = nullptr;
    if (const char* message = EvaluateConstantExpression(raw, text, 0, nullptr, 1)) return message;
    std::unique_ptr<EVSObject> value(raw);
    EVSObject* target = EVSObject::GetReferredObject(value.get());
    if (target == nullptr || target->GetTypeCode() != kVSTypeString) {
      return Text(u8"リテラルの評価値が文字列型でありません。");
    }
    expanded.Append(statement.Middle(static_cast<int32_t>(copied), static_cast<int32_t>(start - copied)));
    expanded.Append(static_cast<EVSString*>(target)->GetStream());
    copied = end;
  }
  expanded.Append(statement.Middle(static_cast<int32_t>(copied), static_cast<int32_t>(statement.GetLength() - copied)));
  head.Append(expanded);
  statement = head;
  statement.SetPosition(0);
  return nullptr;
}

// ---- macro calls ----------------------------------------------------------------------

const char* EVSCompiler::ReadMacroArguments(EObjArray<EWideString>& arguments, EVSSourceStream& stream) {
  if (compiler::TestNext(stream, u"(") == 0) return Text(u8"マクロ引数が指定されていません。");
  if (compiler::TestNext(stream, u")") != 0) return nullptr;
  for (;;) {
    compiler::PassBlanks(stream);
    const uint32_t start = stream.GetPosition();
    uint32_t end = start;
    char16_t separator = 0;
    for (;;) {
      separator = compiler::TestNext(stream, u",)");
      if (separator != 0) break;
      if (stream.IsEnd()) return Text(u8"マクロ引数が丸括弧で閉じられていません。");
      stream.PassToken();
      end = stream.GetPosition();
    }
    arguments.Add(new EWideString(stream.Middle(static_cast<int32_t>(start), static_cast<int32_t>(end - start))));
    if (separator == u')') return nullptr;
  }
}

const char* EVSCompiler::ExpandMacroFunction(MacroDefinition& definition, EObjArray<EWideString>& arguments,
                                             EVSObject** result) {
  if (result != nullptr) *result = nullptr;
  if (m_directives.GetCount() > kMaxDirectiveRecords) return Text(u8"マクロ展開の入れ子が深すぎます。");
  if (const char* message = CountRepetition()) return message;

  const uint32_t return_depth = m_directives.GetCount();
  auto* return_scope = new DirectiveBlock();
  return_scope->kind = kRecordScope;
  return_scope->function_macro = definition.function_macro;
  return_scope->second_mark = definition.function_macro == 0 ? 1 : 0;
  return_scope->file_name = m_file_name;
  return_scope->line = m_line;
  m_directives.Add(return_scope);
  auto* argument_scope = new DirectiveBlock();
  argument_scope->kind = kRecordScope;
  argument_scope->file_name = m_file_name;
  argument_scope->line = m_line;
  m_directives.Add(argument_scope);

  // The definition may be replaced or removed by its own body: work on
  // copies of what the expansion reads.
  const EWideString name(definition.name);
  EObjArray<EVSSourceStream> lines;
  for (uint32_t index = 0; index < definition.lines.GetCount(); ++index) {
    lines.Add(definition.lines.GetAt(index)->Duplicate());
  }

  const char* message = nullptr;
  if (definition.function_macro == 0) {
    auto* texts = new EVSArray();
    for (uint32_t index = 0; index < arguments.GetCount(); ++index) {
      const EWideString* text = arguments.GetAt(index);
      texts->Append(new EVSString(text->GetText(), static_cast<int32_t>(text->GetLength())));
    }
    SetTaggedElement(argument_scope->variables, u"@arg", texts);
  } else {
    for (uint32_t index = 0; index < arguments.GetCount() && message == nullptr; ++index) {
      if (index >= definition.parameter_names.GetCount()) {
        message = Text(u8"マクロ関数の引数の数が多すぎます。");
        break;
      }
      EVSSourceStream text(arguments.GetAt(index)->GetText());
      EVSObject* value = nullptr;
      message = EvaluateConstantExpression(value, text, 0, nullptr, 1);
      if (message == nullptr) SetTaggedElement(argument_scope->variables, definition.parameter_names.GetAt(index)->GetText(), value);
    }
  }

  for (uint32_t index = 0; message == nullptr && index < lines.GetCount(); ++index) {
    EVSSourceStream line(*lines.GetAt(index));
    line.SetPosition(0);
    const char* line_message = CompileStatement(line, m_line, nullptr, 0);
    if (line_message != nullptr) {
      // Composed in a temporary: the line's message may be the message
      // string itself.
      EString composed(name.GetText());
      composed.Append("(");
      composed.Append(std::to_string(index + 1).c_str());
      composed.Append("): ");
      composed.Append(line_message);
      message = ComposeText(composed.GetText());
      break;
    }
    // An @ExitMacro took the argument scope away.
    if (m_directives.GetCount() <= return_depth + 1) break;
  }

  RemoveDirectivesFrom(return_depth + 1);
  if (message == nullptr && result != nullptr && m_directives.GetCount() > return_depth) {
    EVSObject* value = static_cast<EVSObject*>(
        FindTaggedElement(m_directives.GetAt(return_depth)->variables, u"@return", nullptr));
    if (value != nullptr) *result = value->Duplicate();
  }
  RemoveDirectivesFrom(return_depth);
  return message;
}

// ---- statement macros -------------------------------------------------------------------

const char* EVSCompiler::TryStatementMacros(EVSSourceStream& statement, bool& handled) {
  handled = false;
  for (uint32_t index = 0; index < m_macros.GetCount(); ++index) {
    const ETagRecord* record = m_macros.GetAt(index);
    auto* definition = static_cast<MacroDefinition*>(record->GetObject());
    if (definition == nullptr || definition->function_macro != 0 || definition->pattern.GetCount() == 0) continue;
    if (record->Compare(u"@epilogue") == 0) continue;
    auto* control = static_cast<EVSObject*>(FindTaggedElement(m_global_variables, record->GetText(), nullptr));
    if (control != nullptr && control->GetTypeCode() == kVSTypeInteger && static_cast<EVSInteger*>(control)->GetValue() == 0) {
      continue;
    }
    statement.SetPosition(0);
    EStreamWideString::CaptureArray captures;
    EString match_message;
    if (statement.MatchPattern(definition->pattern, 0, match_message, &captures) != nullptr) continue;
    EVSObject* raw = nullptr;
    if (const char* message = ExpandMacroFunction(*definition, captures, &raw)) return message;
    std::unique_ptr<EVSObject> result(raw);
    EVSObject* target = EVSObject::GetReferredObject(result.get());
    const bool declined = target != nullptr && target->GetTypeCode() == kVSTypeInteger &&
                          static_cast<EVSInteger*>(target)->GetValue() != 0;
    if (!declined) {
      handled = true;
      return nullptr;
    }
  }
  statement.SetPosition(0);
  return nullptr;
}
