// The compile-time directives: reports, @Compile, conditional regions,
// @Let, @Local, @For loops, literals and macro definitions.

#include <memory>
#include <string>

#include "base/result.h"
#include "base/xml_escapes.h"
#include "compiler/compiler.h"
#include "compiler/compiler_internal.h"

using compiler::Text;

namespace {

using ValuePointer = std::unique_ptr<EVSObject>;

// References are followed first, so a reference to a string counts as one. StringOf casts without
// a check and may be called only after this has returned true.
bool IsStringValue(EVSObject* value) {
  EVSObject* target = EVSObject::GetReferredObject(value);
  return target != nullptr && target->GetTypeCode() == kVSTypeString;
}

// The truth of a compile-time condition, through the machine's own test.
enum class Truth { kTrue, kFalse, kUntestable };

// A positive test is true, zero is false, a negative one means the value cannot be tested. @If and
// @ElseIf report the last case, while a loop condition simply ends the loop on it.
Truth TestTruth(EVSObject* value) {
  const int32_t test = evsTestCondition(value);
  if (test > 0) return Truth::kTrue;
  return test == 0 ? Truth::kFalse : Truth::kUntestable;
}

const EWideString& StringOf(EVSObject* value) {
  return static_cast<EVSString*>(EVSObject::GetReferredObject(value))->GetStream();
}


}  // namespace

// Evaluates a whole text through a stream of its own, so the caller's position does not move. The
// caller owns the value. Mode 1 is passed where the result is used, mode 0 where it is thrown
// away.
const char* EVSCompiler::EvaluateText(EVSObject*& value, const EWideString& text, int32_t value_mode) {
  EVSSourceStream stream(text.GetText());
  return EvaluateConstantExpression(value, stream, 0, nullptr, value_mode);
}

// ---- reports and @Compile ---------------------------------------------------------------

const char* EVSCompiler::ReportDirective(EVSSourceStream& stream, bool is_error) {
  // @Error and @Warning differ only in their messages and in the handler called. The handler
  // decides what follows: a result of 0 lets compilation go on, any other becomes this statement's
  // message.
  EVSObject* raw = nullptr;
  if (const char* message = EvaluateConstantExpression(raw, stream, 0, nullptr, 1)) return message;
  ValuePointer value(raw);
  if (value == nullptr) {
    return is_error ? Text(u8"エラーメッセージが指定されていません。") : Text(u8"警告メッセージが指定されていません。");
  }
  if (!IsStringValue(value.get())) {
    return is_error ? Text(u8"エラーメッセージに文字列が指定されていません。")
                    : Text(u8"警告メッセージに文字列が指定されていません。");
  }
  // The text is copied into a narrow string first, because the value that holds the original is
  // released before the handler runs.
  const EString text(StringOf(value.get()).GetText());
  value.reset();
  const intptr_t result = is_error ? ReportError(text.GetText(), m_file_name.GetText(), m_line)
                                   : OnWarning(text.GetText(), m_file_name.GetText(), m_line);
  if (result == 0) return nullptr;
  return tnlGetErrorMessage(result);
}

const char* EVSCompiler::DirectiveError(EVSSourceStream& stream) { return ReportDirective(stream, true); }

const char* EVSCompiler::DirectiveWarning(EVSSourceStream& stream) { return ReportDirective(stream, false); }

const char* EVSCompiler::DirectiveCompile(EVSSourceStream& stream) {
  EVSObject* raw = nullptr;
  if (const char* message = EvaluateConstantExpression(raw, stream, 0, nullptr, 1)) return message;
  ValuePointer value(raw);
  // No value means nothing to compile and is not an error.
  if (value == nullptr) return nullptr;
  if (!IsStringValue(value.get())) return Text(u8"@Compile 文に文字列が指定されていません。");
  // The compiled text may itself contain @Compile, so the depth is limited before each step down.
  // It is lowered again whether or not the statement compiles.
  if (m_compile_depth >= kMaxCompileDepth) return Text(u8"@Compile 文の入れ子が深すぎます。");
  EVSSourceStream statement(StringOf(value.get()).GetText());
  value.reset();
  ++m_compile_depth;
  // The current line is passed on, so the generated statement is placed at the line of its
  // directive.
  const char* message = CompileStatement(statement, m_line, nullptr, 0);
  --m_compile_depth;
  return message;
}

// ---- conditional regions ---------------------------------------------------------------------

const char* EVSCompiler::DirectiveIf(EVSSourceStream& stream) {
  // Five captures result: 0 is the condition, 1 and 3 are non-empty when the words Then and Else
  // are present, 2 and 4 hold the expressions after them.
  EStreamWideString pattern(u" (%x) [(&!then&) (%x)] [(&!else&) (%x)]\\");
  EStreamWideString::CaptureArray captures;
  EString match_message;
  if (stream.MatchFormat(pattern, match_message, &captures) != nullptr || captures.GetCount() < 5) {
    return Text(u8"@If 文の書式が不正です。");
  }
  const DirectiveBlock* innermost = InnermostDirective();
  // Inside a skipped region the condition is not evaluated, since it may use names that were never
  // set there.
  const bool evaluated = innermost == nullptr || innermost->state == 0;
  bool condition = false;
  if (evaluated) {
    EVSObject* raw = nullptr;
    if (const char* message = EvaluateText(raw, *captures.GetAt(0), 1)) return message;
    ValuePointer value(raw);
    const Truth test = TestTruth(value.get());
    if (test == Truth::kUntestable) return Text(u8"条件式の型が不正です。");
    condition = test == Truth::kTrue;
  }
  const bool has_then = !captures.GetAt(1)->IsEmpty();
  const bool has_else = !captures.GetAt(3)->IsEmpty();
  // Without Then and Else this is the block form, closed by @EndIf. With either word the directive
  // is complete in one line and opens no region.
  if (!has_then && !has_else) {
    auto* region = new DirectiveBlock();
    region->kind = kDirectiveIf;
    // State 0 is the active branch, 1 means no branch has been taken yet, 2 means the rest is
    // skipped. A region nested in a skipped one starts at 2, so none of its branches can become
    // active, yet it is still pushed so that its @EndIf finds a partner.
    region->state = !evaluated ? 2 : (condition ? 0 : 1);
    region->file_name = m_file_name;
    region->line = m_line;
    m_directives.Add(region);
    return nullptr;
  }
  if (!evaluated) return nullptr;
  const EWideString* part = nullptr;
  if (condition && has_then) part = captures.GetAt(2);
  if (!condition && has_else) part = captures.GetAt(4);
  // A false condition with only a Then part, or a true one with only an Else part, does nothing.
  if (part == nullptr) return nullptr;
  // The part may be written as an @Let directive; it is the expression
  // that follows the word.
  EVSSourceStream text(part->GetText());
  const EWideString first = text.GetToken(nullptr);
  // For "@Let x := 1" evaluation starts behind the word; for "x := 1" the position goes back to 0
  // so that the first token is not lost.
  if (!compiler::EqualNoCase(first.GetText(), u"@Let")) text.SetPosition(0);
  EVSObject* raw = nullptr;
  const char* message = EvaluateConstantExpression(raw, text, 0, nullptr, 0);
  delete raw;
  return message;
}

const char* EVSCompiler::DirectiveElseIf(EVSSourceStream& stream) {
  DirectiveBlock* region = InnermostDirective();
  if (region == nullptr || region->kind != kDirectiveIf) return Text(u8"@ElseIf に対応する @If がありません。");
  const EWideString condition = compiler::RestOfLine(stream);
  // The condition is evaluated only while no branch has been taken. With a false @If the state
  // goes from 1 to 0 at the first true @ElseIf, then to 2 at the next one, whose condition is not
  // even looked at.
  if (region->state == 1) {
    EVSObject* raw = nullptr;
    if (const char* message = EvaluateText(raw, condition, 1)) return message;
    ValuePointer value(raw);
    const Truth test = TestTruth(value.get());
    if (test == Truth::kUntestable) return Text(u8"条件式の型が不正です。");
    if (test == Truth::kTrue) region->state = 0;
  } else if (region->state == 0) {
    region->state = 2;
  }
  return nullptr;
}

const char* EVSCompiler::DirectiveElse(EVSSourceStream& /*stream*/) {
  DirectiveBlock* region = InnermostDirective();
  if (region == nullptr || region->kind != kDirectiveIf) return Text(u8"@Else に対応する @If がありません。");
  // Changing the kind makes a second @Else or a later @ElseIf fail its check, while @EndIf accepts
  // both kinds.
  region->kind = kDirectiveElse;
  if (region->state == 1) {
    region->state = 0;
  } else if (region->state == 0) {
    region->state = 2;
  }
  return nullptr;
}

const char* EVSCompiler::DirectiveEndIf(EVSSourceStream& /*stream*/) {
  DirectiveBlock* region = InnermostDirective();
  // Only the innermost block is considered, so a loop or macro opened inside the region must be
  // closed before it.
  if (region == nullptr || (region->kind != kDirectiveIf && region->kind != kDirectiveElse)) {
    return Text(u8"@EndIf に対応する @If がありません。");
  }
  m_directives.DeleteAt(m_directives.GetCount() - 1);
  return nullptr;
}

// ---- variables ------------------------------------------------------------------------------------

const char* EVSCompiler::DirectiveLet(EVSSourceStream& stream) {
  // The assignment happens inside the expression evaluation, and the resulting value is not
  // needed.
  EVSObject* raw = nullptr;
  const char* message = EvaluateConstantExpression(raw, stream, 0, nullptr, 0);
  delete raw;
  return message;
}

const char* EVSCompiler::DirectiveLocal(EVSSourceStream& stream) {
  // The variables belong to the innermost directive block of whatever kind and vanish with it: one
  // declared inside an @If region lasts until its @EndIf.
  DirectiveBlock* record = InnermostDirective();
  if (record == nullptr) return Text(u8"@Local 文はマクロブロック内で有効です");
  if (compiler::PassBlanks(stream)) return nullptr;
  for (;;) {
    int32_t token_class = 0;
    const EWideString name = stream.GetToken(&token_class);
    if (!compiler::IsWordToken(token_class, name)) return Text(u8"マクロ変数名が不正です。");
    // Only this block is searched, so a variable of an enclosing block can be hidden by a new one.
    if (FindTaggedElement(record->variables, name.GetText(), nullptr) != nullptr) {
      return ComposeName(u8"マクロ変数 '", name.GetText(), u8"' はすでに定義されています。");
    }
    EVSObject* value = nullptr;
    if (stream.TestNextToken(u":=")) {
      if (const char* message = EvaluateConstantExpression(value, stream, 0, u",", 1)) return message;
    } else {
      // A variable without an initial value starts as the integer 0.
      value = new EVSInteger(0);
    }
    SetTaggedElement(record->variables, name.GetText(), value);
    if (compiler::TestNext(stream, u",") == 0) return nullptr;
    if (compiler::PassBlanks(stream)) return nullptr;
  }
}

// ---- @For loops -------------------------------------------------------------------------------------

const char* EVSCompiler::DirectiveFor(EVSSourceStream& stream) {
  // This only records the loop; the passes are run by DirectiveNext. The captures are, in order,
  // the element name, array, index name, initial value, To, While, Step and By.
  EStreamWideString pattern(
      u" [(%t) | (%x)] [&!as& (%t) [:= (%x)]] [{&!to& (%x)|&!while& (%x)}] [{&!step& (%x)|&!by& (%x)}]\\");
  EStreamWideString::CaptureArray captures;
  EString match_message;
  if (stream.MatchFormat(pattern, match_message, &captures) != nullptr || captures.GetCount() < 8) {
    return Text(u8"@For 構文が不正です。");
  }
  auto capture = [&captures](uint32_t index) { return EWideString(*captures.GetAt(index)); };
  std::unique_ptr<DirectiveBlock> record(new DirectiveBlock());
  record->kind = kDirectiveFor;
  record->element_name = capture(0);
  record->array_expression = capture(1);
  record->index_name = capture(2);
  record->initial_value = capture(3);
  record->to_expression = capture(4);
  record->while_expression = capture(5);
  const EWideString step = capture(6);
  const EWideString by = capture(7);
  // Element name and array expression are accepted only as a pair.
  if (record->element_name.IsEmpty() && !record->array_expression.IsEmpty()) {
    return Text(u8"配列参照変数名が指定されていません。");
  }
  if (!record->element_name.IsEmpty() && record->array_expression.IsEmpty()) return Text(u8"配列式が指定されていません。");
  bool any = false;
  for (uint32_t index = 0; index < 8; ++index) any = any || !captures.GetAt(index)->IsEmpty();
  if (record->index_name.IsEmpty() && any) record->index_name = u"@I";
  if (record->initial_value.IsEmpty()) record->initial_value = u"0";
  if (record->to_expression.IsEmpty() && record->while_expression.IsEmpty() && !record->array_expression.IsEmpty()) {
    // For element e over array a the loop tests "@I < (a).GetLength()", steps with "@I += 1" and
    // reads "(a)[@I]". The parentheses keep an array expression with operators in one piece. An
    // empty array gives no pass at all.
    record->while_expression = record->index_name + u" < (" + record->array_expression + u").GetLength()";
  }
  // Step is an amount added to the index, so 2 becomes "@I += 2". By is a complete statement and
  // is used as written.
  if (!step.IsEmpty()) {
    record->step_statement = record->index_name + u" += " + step;
  } else if (!by.IsEmpty()) {
    record->step_statement = by;
  } else if (!record->index_name.IsEmpty()) {
    record->step_statement = record->index_name + u" += 1";
  }
  record->file_name = m_file_name;
  record->line = m_line;
  m_directives.Add(record.release());
  return nullptr;
}

const char* EVSCompiler::RunRecordedLines(DirectiveBlock& /*owner*/, const EObjArray<EVSSourceStream>& lines,
                                          uint32_t depth, bool& exited) {
  exited = false;
  for (uint32_t index = 0; index < lines.GetCount(); ++index) {
    // A copy rewound to the start is compiled, since reading moves the position and the same lines
    // serve every pass.
    EVSSourceStream line(*lines.GetAt(index));
    line.SetPosition(0);
    if (const char* message = CompileStatement(line, m_line, nullptr, 0)) {
      // The message names the line within the loop body, counted from 1: a failure in the second
      // recorded line reads "@For(2): " and the original message.
      EString composed("@For(");
      composed.Append(std::to_string(index + 1).c_str());
      composed.Append("): ");
      composed.Append(message);
      return ComposeText(composed.GetText());
    }
    // The scope of this pass sits at index depth. With depth 3 the count is 4 while it exists;
    // once @ExitMacro removes it the count is at most 3, and the remaining lines are not run.
    if (m_directives.GetCount() <= depth) {
      exited = true;
      return nullptr;
    }
  }
  return nullptr;
}

const char* EVSCompiler::DirectiveNext(EVSSourceStream& /*stream*/) {
  DirectiveBlock* record = InnermostDirective();
  if (record == nullptr || record->kind != kDirectiveFor) return Text(u8"@Next に対応する @For 文がありません。");
  // Index of the loop's own record, used at the end to drop it together with anything above it.
  const uint32_t record_depth = m_directives.GetCount() - 1;
  // The recorded lines are copied: the loop's own lines may not change
  // under it, and the record goes when the loop ends.
  EObjArray<EVSSourceStream> lines;
  for (uint32_t index = 0; index < record->lines.GetCount(); ++index) lines.Add(record->lines.GetAt(index)->Duplicate());
  const EWideString element_name(record->element_name);
  const EWideString array_expression(record->array_expression);
  const EWideString index_name(record->index_name);
  const EWideString to_expression(record->to_expression);
  const EWideString while_expression(record->while_expression);
  const EWideString step_statement(record->step_statement);

  const char* message = nullptr;
  if (!index_name.IsEmpty()) {
    EVSObject* initial = nullptr;
    message = EvaluateText(initial, record->initial_value, 1);
    // The index lives in the record and not in the scope of one pass, so it keeps its value from
    // pass to pass.
    if (message == nullptr) SetTaggedElement(record->variables, index_name.GetText(), initial);
  }
  while (message == nullptr) {
    // While is tested before the pass, so the body may run zero times.
    if (!while_expression.IsEmpty()) {
      EVSObject* raw = nullptr;
      message = EvaluateText(raw, while_expression, 1);
      ValuePointer value(raw);
      if (message != nullptr || TestTruth(value.get()) != Truth::kTrue) break;
    }
    message = CountRepetition();
    if (message != nullptr) break;
    // Each pass gets a fresh scope for the element and the @Local variables. With one scope for
    // all passes, a @Local line would be refused as already defined in the second pass.
    std::unique_ptr<DirectiveBlock> scope(new DirectiveBlock());
    scope->kind = kRecordScope;
    scope->file_name = m_file_name;
    scope->line = m_line;
    if (!element_name.IsEmpty() && !array_expression.IsEmpty()) {
      EVSObject* element = nullptr;
      message = EvaluateText(element, u"(" + array_expression + u")[" + index_name + u"]", 1);
      if (message != nullptr) break;
      SetTaggedElement(scope->variables, element_name.GetText(), element);
    }
    // Taken before the scope is added, so it is the scope's index.
    const uint32_t depth = m_directives.GetCount();
    m_directives.Add(scope.release());
    bool exited = false;
    message = RunRecordedLines(*record, lines, depth, exited);
    // This also drops regions that the recorded lines opened and did not close, so they cannot
    // pile up over the passes.
    RemoveDirectivesFrom(depth);
    if (message != nullptr || exited) break;
    // To is tested after the body and by equality: from 0 to 3 in steps of 1 the body runs four
    // times, with 0, 1, 2 and 3. The end value must be one the index lands on exactly.
    if (!index_name.IsEmpty() && !to_expression.IsEmpty()) {
      EVSObject* raw = nullptr;
      message = EvaluateText(raw, index_name + u" == (" + to_expression + u")", 1);
      ValuePointer value(raw);
      if (message != nullptr || TestTruth(value.get()) == Truth::kTrue) break;
    }
    if (!step_statement.IsEmpty()) {
      EVSObject* raw = nullptr;
      // A failing step sets message, which ends the loop at the while condition.
      message = EvaluateText(raw, step_statement, 0);
      delete raw;
    }
  }
  // Every way out of the loop, errors included, passes here, so the record does not stay on the
  // stack.
  RemoveDirectivesFrom(record_depth);
  return message;
}

const char* EVSCompiler::CountRepetition() {
  // A limit of 0 means no limit, and then nothing is counted. With a limit of 3 the fourth pass
  // fails. DirectiveNext does not reset the count, so nested and successive loops share it.
  if (m_repetition_limit == 0 || ++m_repetition_count <= m_repetition_limit) return nullptr;
  return Text(u8"コンパイル時の繰り返し回数が上限を超えました。");
}

// ---- literals ------------------------------------------------------------------------------------------

const char* EVSCompiler::DirectiveLiteral(EVSSourceStream& stream) {
  if (compiler::TestNext(stream, u"\"") == 0) return Text(u8"リテラル定数名が \" 記号で囲まれていません。");
  const uint32_t start = stream.GetPosition();
  int32_t token_class = 0;
  // The token is skipped and then cut out by position, which gives the name exactly as written
  // between the quotes.
  stream.SkipToken(&token_class);
  const EWideString name = stream.Middle(static_cast<int32_t>(start), static_cast<int32_t>(stream.GetPosition() - start));
  if (!compiler::IsWordToken(token_class, name)) return Text(u8"リテラル定数名が不正です。");
  if (compiler::TestNext(stream, u"\"") == 0) return Text(u8"リテラル定数名が \" 記号で閉じられていません。");
  if (!stream.TestNextToken(u":=")) return Text(u8"文字列式が := 演算子で結び付けられていません。");
  const EWideString text = compiler::RestOfLine(stream);
  // The rest of the line is stored as text and is not evaluated here.
  SetTaggedElement(m_literals, name.GetText(), new EVSSourceStream(text.GetText()));
  return nullptr;
}

// ---- macro definitions ----------------------------------------------------------------------------------

const char* EVSCompiler::DirectiveMacro(EVSSourceStream& stream) {
  int32_t token_class = 0;
  const EWideString name = stream.GetToken(&token_class);
  if (!compiler::IsWordToken(token_class, name)) return Text(u8"マクロ名が不正です。");
  // A name can be defined again only after @UndefMacro has removed it.
  if (FindMacro(name.GetText()) != nullptr) return ComposeName(u8"マクロ '", name.GetText(), u8"' はすでに定義されています。");
  std::unique_ptr<DirectiveBlock> record(new DirectiveBlock());
  record->kind = kDirectiveMacro;
  record->macro_name = name;
  EWideString syntax;
  // The mark after the name selects the form: a quoted syntax has its escapes decoded, one after a
  // colon is taken raw to the end of the line, and a parenthesis starts the parameter list of a
  // function macro. With no mark, the rest must be blank.
  const char16_t opener = compiler::TestNext(stream, u":\"'(");
  if (opener == u'"' || opener == u'\'') {
    syntax = stream.GetStringUntil(opener, 0);
    tnlDecodeEscapes(syntax);
  } else if (opener == u':') {
    const uint32_t start = stream.GetPosition();
    syntax = stream.Middle(static_cast<int32_t>(start), static_cast<int32_t>(stream.GetLength() - start));
    stream.SetPosition(stream.GetLength());
  } else if (opener == u'(') {
    record->function_macro = 1;
    // An empty pair of parentheses gives a function macro without parameters.
    if (compiler::TestNext(stream, u")") == 0) {
      for (;;) {
        const EWideString parameter = stream.GetToken(&token_class);
        if (!compiler::IsWordToken(token_class, parameter)) return Text(u8"マクロ関数の引数名が不正です。");
        record->parameter_names.Add(new EWideString(parameter));
        const char16_t separator = compiler::TestNext(stream, u",)");
        if (separator == u')') break;
        if (separator != u',') return Text(u8"マクロ関数の引数が丸括弧で閉じられていません。");
      }
    }
  } else if (!compiler::PassBlanks(stream)) {
    return Text(u8"@Macro 文の書式が不正です。");
  }
  if (record->function_macro == 0) {
    // The stored syntax always ends in a backslash, as the patterns of @If and @For do. "abc"
    // becomes "abc\", an empty syntax becomes "\", and one that already ends in a backslash is
    // left alone.
    if (syntax.IsEmpty() || syntax.GetAt(syntax.GetLength() - 1) != u'\\') syntax.AppendChar(u'\\');
    record->macro_syntax = syntax;
  }
  record->file_name = m_file_name;
  record->line = m_line;
  m_directives.Add(record.release());
  return nullptr;
}

const char* EVSCompiler::DirectiveEndMacro(EVSSourceStream& /*stream*/) {
  DirectiveBlock* record = InnermostDirective();
  if (record == nullptr || record->kind != kDirectiveMacro) return Text(u8"@EndMacro に対応する @Macro 文がありません。");
  auto* definition = new MacroDefinition();
  definition->function_macro = record->function_macro;
  definition->name = record->macro_name;
  const char* result = nullptr;
  if (record->function_macro != 0) {
    // The parameter names, and the lines further down, change owner by pointer. RemoveAll then
    // empties the record's arrays, so that deleting the record does not free what the definition
    // now holds.
    for (uint32_t index = 0; index < record->parameter_names.GetCount(); ++index) {
      definition->parameter_names.Add(record->parameter_names.GetAt(index));
    }
    record->parameter_names.RemoveAll();
  } else {
    definition->syntax_text = record->macro_syntax;
    EStreamWideString pattern_text(record->macro_syntax);
    EStreamWideString compiler_stream;
    EString pattern_message;
    if (compiler_stream.ParseFormat(definition->pattern, pattern_text, pattern_message) != 0) {
      // A bad syntax is reported only at the end. The macro is still registered, with an empty
      // pattern, and the record is still removed, so the directive stack stays balanced.
      definition->pattern.DeleteAll();
      result = Text(u8"マクロの書式構文が不正です。");
    }
    // A syntax macro also gets a compile-time variable of its own name with the value -1, unless
    // one exists already.
    if (FindTaggedElement(m_global_variables, definition->name.GetText(), nullptr) == nullptr) {
      SetGlobalMacroVariable(definition->name.GetText(), new EVSInteger(-1));
    }
  }
  for (uint32_t index = 0; index < record->lines.GetCount(); ++index) definition->lines.Add(record->lines.GetAt(index));
  record->lines.RemoveAll();
  // The name is copied so that the key does not point into the definition being handed over.
  const EWideString name(definition->name);
  SetTaggedElement(m_macros, name.GetText(), definition);
  m_directives.DeleteAt(m_directives.GetCount() - 1);
  return result;
}

const char* EVSCompiler::DirectiveExitMacro(EVSSourceStream& stream) {
  ValuePointer value;
  // The value is evaluated before any scope is removed, so it can still read the variables of the
  // body it leaves.
  if (!compiler::PassBlanks(stream)) {
    EVSObject* raw = nullptr;
    if (const char* message = EvaluateConstantExpression(raw, stream, 0, nullptr, 1)) return message;
    value.reset(raw);
  }
  int32_t scope_index = -1;
  // The search goes down from the top and passes over regions such as an open @If, up to the
  // nearest scope. With 5 blocks and a match at from_top 1 the index is 3.
  for (uint32_t from_top = 0; from_top < m_directives.GetCount(); ++from_top) {
    if (m_directives.GetFromTop(from_top)->kind == kRecordScope) {
      scope_index = static_cast<int32_t>(m_directives.GetCount() - 1 - from_top);
      break;
    }
  }
  if (scope_index < 0) return Text(u8"@ExitMacro 文に対応するマクロブロックがありません。");
  // Removes the scope and everything above it. RunRecordedLines sees the lower count and stops
  // running lines.
  RemoveDirectivesFrom(static_cast<uint32_t>(scope_index));
  DirectiveBlock* innermost = InnermostDirective();
  // The value is kept only if the block now innermost takes a return value; otherwise it is freed
  // on return.
  if (innermost != nullptr && innermost->IsReturnScope()) {
    SetTaggedElement(innermost->variables, u"@return", value.release());
  }
  return nullptr;
}

const char* EVSCompiler::DirectiveUndefMacro(EVSSourceStream& stream) {
  const EWideString name = stream.GetToken(nullptr);
  int32_t index = -1;
  // Undefining an unknown name is no error. Only the macro table changes here: the variable that
  // @EndMacro may have set under the same name stays.
  if (FindTaggedElement(m_macros, name.GetText(), &index) != nullptr || m_macros.FindKey(name.GetText()) >= 0) {
    m_macros.DeleteAt(static_cast<uint32_t>(m_macros.FindKey(name.GetText())));
  }
  return nullptr;
}
