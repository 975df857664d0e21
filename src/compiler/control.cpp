// If, Begin, While, Repeat, For and their ends; Break, Continue, Label and
// Goto.

#include <memory>

#include "compiler/compiler.h"
#include "compiler/compiler_internal.h"
#include "script/image.h"
#include "script/real.h"
#include "script/reference.h"
#include "script/source_stream.h"

using compiler::Text;

namespace {

// Whether the text from the stream's position holds upper (A-Z) with
// letters of either case.
bool ContainsWordText(const EVSSourceStream& stream, const char16_t* upper) {
  const uint32_t length = stream.GetLength();
  const char16_t* text = stream.GetText();
  const int first = upper[0];
  for (uint32_t start = stream.GetPosition(); start < length; ++start) {
    // Most places differ in their first unit.
    if (first != 0 && base::FoldedUnit(text[start]) != first) continue;
    uint32_t index = 0;
    while (upper[index] != 0 && start + index < length &&
           base::FoldedUnit(text[start + index]) == static_cast<int>(upper[index])) {
      ++index;
    }
    if (upper[index] == 0) return true;
  }
  return false;
}

// Compiles the text as one expression of its own.
const char* CompileText(EVSCompiler& compiler, const EWideString& text) {
  EVSSourceStream stream(text.GetText());
  return compiler.CompileExpression(stream, 0, nullptr);
}

// Compiles the rest of the statement after the blanks as one expression of
// its own, and consumes it. It is compiled where it stands, as it would be
// from a copy (nothing before it is looked at), unless it holds a unit 0,
// at which a copy would end.
const char* CompileRestOfLine(EVSCompiler& compiler, EVSSourceStream& stream) {
  compiler::PassBlanks(stream);
  const uint32_t start = stream.GetPosition();
  const uint32_t length = stream.GetLength();
  if (start < length && compiler::HoldsNoZero(stream.GetText(), start, length)) {
    const char* message = compiler.CompileExpression(stream, 0, nullptr);
    stream.SetPosition(length);
    return message;
  }
  return CompileText(compiler, compiler::RestOfLine(stream));
}


}  // namespace

// ---- If ---------------------------------------------------------------------------------

const char* EVSCompiler::StatementIf(EVSSourceStream& stream) {
  if (m_block_kind == kData) return Text(u8"Data ブロックの中で If 文が記述されています。");
  EStreamWideString::CaptureArray captures;
  if (!ContainsWordText(stream, u"THEN") && !ContainsWordText(stream, u"ELSE")) {
    // Neither optional part can match anywhere: the pattern then matches
    // as its condition part alone, which always does, its capture running
    // from after the blanks to the end of the text (where the end mark
    // matches, blanks passed). That is taken here without the search.
    compiler::PassBlanks(stream);
    const uint32_t start = stream.GetPosition();
    const uint32_t length = stream.GetLength();
    // The condition, all the rest, is compiled where it stands, as it would
    // be from a copy of its own (nothing before it is looked at, and a copy
    // would end at a zero unit, so a rest holding one is copied).
    if (start < length && compiler::HoldsNoZero(stream.GetText(), start, length)) {
      const char* message = CompileExpression(stream, 0, nullptr);
      stream.SetPosition(length);
      if (message != nullptr) return message;
      StatementBlock* block = OpenBlock(kIf, 1, 0);
      block->code_position = static_cast<int32_t>(WriteForwardJump(kVSOpConditionalJump, 0));
      return nullptr;
    }
    captures.Add(start < length ? new EWideString(stream.GetText() + start, static_cast<int32_t>(length - start))
                                : new EWideString());
    captures.Add(new EWideString());
    captures.Add(new EWideString());
    stream.SetPosition(length);
  } else {
    EString match_message;
    if (!m_if_pattern_compiled) {
      EStreamWideString pattern(u" (%x) [&!Then& (%x)] [&!Else& (%x)]\\");
      if (EStreamWideString().ParseFormat(m_if_pattern, pattern, match_message) != 0) {
        m_if_pattern.DeleteAll();
        return Text(u8"If 文の書式が不正です。");
      }
      m_if_pattern_compiled = true;
    }
    if (stream.MatchPattern(m_if_pattern, 0, match_message, &captures) != nullptr) {
      return Text(u8"If 文の書式が不正です。");
    }
  }
  if (captures.GetCount() < 3) return Text(u8"If 文の書式が不正です。");
  const EWideString condition(*captures.GetAt(0));
  const EWideString then_part(*captures.GetAt(1));
  const EWideString else_part(*captures.GetAt(2));
  if (const char* message = CompileText(*this, condition)) return message;
  StatementBlock* block = OpenBlock(kIf, 1, 0);
  block->code_position = static_cast<int32_t>(WriteForwardJump(kVSOpConditionalJump, 0));
  if (then_part.IsEmpty() && else_part.IsEmpty()) return nullptr;

  const char* message = nullptr;
  if (!then_part.IsEmpty()) {
    message = CompileText(*this, then_part);
    if (message == nullptr) WriteByte(kVSOpPop);
  }
  if (message == nullptr && !else_part.IsEmpty()) {
    ElseBranch(*block);
    m_block_kind = block->kind = kElse;
    message = CompileText(*this, else_part);
    if (message == nullptr) WriteByte(kVSOpPop);
  }
  const char* end_message = EndIfBlock();
  return message != nullptr ? message : end_message;
}

// Leaves the branch: its namespace, a jump to the end, the false jump
// patched to here, and the next branch starts without locals.
const char* EVSCompiler::ElseBranch(StatementBlock& block) {
  if (block.HasLocals()) WriteByte(kVSOpLeave);
  block.pending_jumps.push_back(WriteForwardJump(kVSOpJump));
  PatchJump(static_cast<uint32_t>(block.code_position), CodePosition());
  block.lazy_namespace = 1;
  block.local_names.DeleteAll();
  block.prototypes.DeleteAll();
  return nullptr;
}

const char* EVSCompiler::StatementElseIf(EVSSourceStream& stream) {
  if (m_block_kind != kIf && m_block_kind != kElseIf) return Text(u8"ElseIf 文が If 文と対応していません。");
  StatementBlock* block = InnermostBlock();
  ElseBranch(*block);
  if (const char* message = CompileRestOfLine(*this, stream)) return message;
  m_block_kind = block->kind = kElseIf;
  block->code_position = static_cast<int32_t>(WriteForwardJump(kVSOpConditionalJump, 0));
  return nullptr;
}

const char* EVSCompiler::StatementElse(EVSSourceStream& /*stream*/) {
  if (m_block_kind != kIf && m_block_kind != kElseIf) return Text(u8"Else 文が If 文と対応していません。");
  StatementBlock* block = InnermostBlock();
  ElseBranch(*block);
  m_block_kind = block->kind = kElse;
  return nullptr;
}

const char* EVSCompiler::EndIfBlock() {
  StatementBlock* block = InnermostBlock();
  if (block->HasLocals()) WriteByte(kVSOpLeave);
  if (block->kind != kElse) PatchJump(static_cast<uint32_t>(block->code_position), CodePosition());
  PatchJumps(block->pending_jumps, CodePosition());
  CloseBlock();
  return nullptr;
}

const char* EVSCompiler::StatementEndIf(EVSSourceStream& /*stream*/) {
  if (m_block_kind != kIf && m_block_kind != kElseIf && m_block_kind != kElse) {
    return Text(u8"EndIf 文が If 文と対応していません。");
  }
  return EndIfBlock();
}

// ---- Begin --------------------------------------------------------------------------------

const char* EVSCompiler::StatementBegin(EVSSourceStream& stream) {
  if (m_block_kind == kData) return Text(u8"Data ブロックの中で Begin 文が記述されています。");
  EWideString name;
  if (!compiler::PassBlanks(stream)) {
    EVSObject* raw = nullptr;
    if (const char* message = EvaluateConstantExpression(raw, stream, 0, nullptr, 1)) return message;
    std::unique_ptr<EVSObject> value(raw);
    if (value == nullptr || value->GetTypeCode() != kVSTypeString) return Text(u8"Begin 名前空間名が文字列ではありません。");
    name = static_cast<EVSString*>(value.get())->GetStream();
  }
  OpenBlock(kBegin, 0, 0);
  WriteByte(kVSOpEnter);
  WriteConstString(name.GetText());
  WriteInt32(0);
  return nullptr;
}

const char* EVSCompiler::StatementEnd(EVSSourceStream& /*stream*/) {
  if (m_block_kind != kBegin) return Text(u8"End 文が Begin 文と対応していません。");
  WriteByte(kVSOpLeave);
  CloseBlock();
  return nullptr;
}

// ---- While and Repeat -------------------------------------------------------------------------

const char* EVSCompiler::StatementWhile(EVSSourceStream& stream) {
  if (m_block_kind == kData) return Text(u8"While 文は Data ブロックの中では記述できません。");
  StatementBlock* block = OpenBlock(kWhile, 1, static_cast<int32_t>(CodePosition()));
  if (const char* message = CompileRestOfLine(*this, stream)) return message;
  block->pending_jumps.push_back(WriteForwardJump(kVSOpConditionalJump, 0));
  return nullptr;
}

const char* EVSCompiler::StatementEndWhile(EVSSourceStream& /*stream*/) {
  if (m_block_kind != kWhile) return Text(u8"EndWhile 文に対応する While 文がありません。");
  StatementBlock* block = InnermostBlock();
  if (block->HasLocals()) WriteByte(kVSOpLeave);
  WriteBackwardJump(kVSOpJump, static_cast<uint32_t>(block->code_position));
  PatchJumps(block->pending_jumps, CodePosition());
  CloseBlock();
  return nullptr;
}

const char* EVSCompiler::StatementRepeat(EVSSourceStream& stream) {
  if (m_block_kind == kData) return Text(u8"Repeat 文は Data ブロックの中では記述できません。");
  OpenBlock(kRepeat, 1, static_cast<int32_t>(CodePosition()));
  // The rest of the line is not read.
  stream.SetPosition(stream.GetLength());
  return nullptr;
}

const char* EVSCompiler::StatementUntil(EVSSourceStream& stream) {
  if (m_block_kind != kRepeat) return Text(u8"Until 文に対応する Repeat 文がありません。");
  StatementBlock* block = InnermostBlock();
  if (block->HasLocals()) WriteByte(kVSOpLeave);
  // What the block knows is taken before it is closed (and deleted); the
  // condition is then compiled outside the body's names.
  const uint32_t top = static_cast<uint32_t>(block->code_position);
  const std::vector<uint32_t> breaks = block->pending_jumps;
  CloseBlock();
  if (const char* message = CompileRestOfLine(*this, stream)) return message;
  WriteBackwardJump(kVSOpConditionalJump, top, 0);
  PatchJumps(breaks, CodePosition());
  return nullptr;
}

// ---- For ----------------------------------------------------------------------------------------

namespace {

enum ForPart { kPartFrom = 0, kPartTo, kPartUntil, kPartWhile, kPartStep, kPartBy, kPartCount };
constexpr const char16_t* kForKeywords[kPartCount] = {u"From", u"To", u"Until", u"While", u"Step", u"By"};

struct ForHeader {
  bool element_form = false;
  EWideString variable;  // the index name, or the element name
  EWideString initial;
  bool present[kPartCount] = {};
  EWideString parts[kPartCount];
};

}  // namespace

const char* EVSCompiler::StatementFor(EVSSourceStream& stream) {
  if (m_block_kind == kData) return Text(u8"For 文は Data ブロックの中では記述できません。");
  ForHeader header;
  int32_t token_class = 0;
  EWideString index_name;
  EWideString element_name;
  EWideString array_text;
  bool has_header = false;
  if (!compiler::PassBlanks(stream)) {
    has_header = true;
    header.variable = stream.GetToken(&token_class);
    if (!compiler::IsWordToken(token_class, header.variable)) {
      return Text(u8"For 文の中で参照変数名に不正な文字が用いられています。");
    }
    const EWideString separator = stream.GetToken(&token_class);
    if (separator.Compare(u"|") == 0) {
      header.element_form = true;
    } else if (separator.Compare(u"=") == 0) {
      if (const char* message = Warn(u8"変数の初期値の指定に = が用いられています。:= を使ってください（推奨）。")) return message;
    } else if (separator.Compare(u":=") != 0) {
      return Text(u8"For 文の参照変数と配列は | 記号、初期値とは := で区切ってください。");
    }
    // The parts, each from after its keyword to the next keyword.
    int32_t current = -1;
    uint32_t part_start = stream.GetPosition();
    auto close_part = [&](uint32_t end) {
      const EWideString text = stream.Middle(static_cast<int32_t>(part_start), static_cast<int32_t>(end - part_start));
      if (current < 0) {
        header.initial = text;
      } else {
        header.parts[current] = text;
      }
    };
    for (;;) {
      if (compiler::PassBlanks(stream)) break;
      const uint32_t token_start = stream.GetPosition();
      const char16_t unit = stream.PeekChar();
      if (unit == u'"' || unit == u'\'' || unit == u'(') {
        stream.PassToken();
        continue;
      }
      const EWideString token = stream.GetToken(&token_class);
      if (token_class != 0) continue;
      int32_t keyword = -1;
      for (int32_t part = 0; part < kPartCount; ++part) {
        if (compiler::EqualNoCase(token.GetText(), kForKeywords[part])) keyword = part;
      }
      if (keyword < 0) continue;
      close_part(token_start);
      if (header.present[keyword]) {
        return ComposeName(u8"", kForKeywords[keyword], u8" キーワードが複数指定されています。");
      }
      header.present[keyword] = true;
      current = keyword;
      part_start = stream.GetPosition();
    }
    close_part(stream.GetLength());

    if (header.element_form) {
      element_name = header.variable;
      EVSSourceStream scan(header.initial.GetText());
      int32_t last_bracket = -1;
      for (;;) {
        scan.SkipTo(u'[', 0);
        if (scan.IsEnd()) break;
        last_bracket = static_cast<int32_t>(scan.GetPosition());
        scan.ReadChar();
        scan.SkipTo(u']', 0);
        if (scan.IsEnd()) break;
        scan.ReadChar();
      }
      if (last_bracket < 0) return Text(u8"For 文に配列の指標変数名が指定されていません。");
      array_text = header.initial.Left(last_bracket);
      scan.SetPosition(static_cast<uint32_t>(last_bracket) + 1);
      index_name = scan.GetToken(&token_class);
      if (!compiler::IsWordToken(token_class, index_name)) {
        return Text(u8"For 文の中で指標変数名に不正な文字が用いられています。");
      }
      if (scan.GetToken(&token_class).Compare(u"]") != 0) return Text(u8"指標が ']' 記号で閉じられていません。");
    } else {
      index_name = header.variable;
      if (header.present[kPartFrom]) {
        return Text(u8"配列を参照しない For 文では From キーワードを指定することは出来ません。");
      }
      header.present[kPartFrom] = true;
      header.parts[kPartFrom] = header.initial;
    }
    if ((header.present[kPartTo] && (header.present[kPartUntil] || header.present[kPartWhile])) ||
        (header.present[kPartUntil] && header.present[kPartWhile])) {
      return Text(u8"To, Unti, While 構文は同時に指定することは出来ません。");
    }
    if (header.present[kPartStep] && header.present[kPartBy]) {
      return Text(u8"Step, By 構文は同時に指定することは出来ません。");
    }
  }

  StatementBlock* block = OpenBlock(kFor, 0, 0);
  WriteEnterEmpty();
  const bool has_index = has_header && !index_name.IsEmpty();
  if (has_index) {
    block->prototypes.Add(new EVSInteger(0));
    block->local_names.Add(new EWideString(index_name));
    WriteBytes(kVSOpNew, kVSStorageStack, kVSTypeInteger);
    WriteConstString(index_name.GetText());
    if (header.present[kPartFrom]) {
      if (const char* message = CompileText(*this, header.parts[kPartFrom])) return message;
      WriteBytes(kVSOpStore, kVSStoreAssign);
    }
  }

  EWideString step;
  bool default_step = false;
  if (header.present[kPartStep] && has_index) {
    step = index_name + u" += " + header.parts[kPartStep];
  } else if (header.present[kPartBy]) {
    step = header.parts[kPartBy];
  } else if (has_index) {
    step = index_name + u" += 1";
    default_step = true;
  }
  const bool has_step = !step.IsEmpty();

  EWideString condition;
  bool ends_when_true = true;
  if (header.present[kPartTo] && has_index) {
    condition = index_name + (default_step ? u" > (" : u" == (") + header.parts[kPartTo] + u")";
  } else if (header.present[kPartUntil]) {
    condition = header.parts[kPartUntil];
  } else if (header.present[kPartWhile]) {
    condition = header.parts[kPartWhile];
    ends_when_true = false;
  } else if (header.element_form) {
    condition = index_name + u" >= (" + array_text + u").GetLength()";
  }
  const bool to_with_step = header.present[kPartTo] && has_index && !default_step;

  if (has_step && (default_step || !header.present[kPartTo])) {
    const uint32_t skip = WriteForwardJump(kVSOpJump);
    block->code_position = static_cast<int32_t>(CodePosition());
    if (const char* message = CompileText(*this, step)) return message;
    WriteByte(kVSOpPop);
    PatchJump(skip, CodePosition());
  } else {
    block->code_position = static_cast<int32_t>(CodePosition());
  }
  if (!condition.IsEmpty()) {
    uint32_t first_pass = 0;
    if (to_with_step) {
      first_pass = WriteForwardJump(kVSOpJump);
      block->code_position = static_cast<int32_t>(CodePosition());
    }
    if (const char* message = CompileText(*this, condition)) return message;
    WriteBytes(kVSOpConditionalJump, ends_when_true ? 0 : 1);
    WriteInt32(6);
    WriteByte(kVSOpLeave);
    block->pending_jumps.push_back(WriteForwardJump(kVSOpJump));
    if (to_with_step) {
      if (has_step) {
        if (const char* message = CompileText(*this, step)) return message;
        WriteByte(kVSOpPop);
      }
      PatchJump(first_pass, CodePosition());
    }
  }
  WriteEnterEmpty();
  if (header.element_form) {
    block->prototypes.Add(new EVSReference());
    block->local_names.Add(new EWideString(element_name));
    WriteBytes(kVSOpNew, kVSStorageStack, kVSTypeReference);
    WriteConstString(element_name.GetText());
    if (const char* message = CompileText(*this, array_text + u"[" + index_name + u"]")) return message;
    WriteBytes(kVSOpStore, kVSStoreAssign);
  }
  return nullptr;
}

const char* EVSCompiler::StatementNext(EVSSourceStream& /*stream*/) {
  if (m_block_kind != kFor) return Text(u8"Next 文に対応する For 文がありません。");
  StatementBlock* block = InnermostBlock();
  WriteByte(kVSOpLeave);
  WriteBackwardJump(kVSOpJump, static_cast<uint32_t>(block->code_position));
  PatchJumps(block->pending_jumps, CodePosition());
  CloseBlock();
  return nullptr;
}

// ---- Break and Continue ------------------------------------------------------------------------------

const char* EVSCompiler::LeaveAndJump(bool is_break, EVSSourceStream& stream) {
  int32_t depth = 0;
  StatementBlock* loop = FindBlock(kFor, kUntil, &depth);
  if (loop == nullptr) {
    return is_break ? Text(u8"Break 文に対応する反復文が見つかりません。") : Text(u8"Continue 文に対応する反復文が見つかりません。");
  }
  int32_t leaves = 0;
  for (int32_t from_top = 0; from_top <= depth; ++from_top) {
    const StatementBlock* block = m_blocks.GetFromTop(static_cast<uint32_t>(from_top));
    if (block->HasNamespace()) ++leaves;
    if (is_break && block->kind == kFor) ++leaves;
  }
  int32_t token_class = 0;
  const EWideString token = stream.GetToken(&token_class);
  if (!token.IsEmpty()) {
    if (!compiler::EqualNoCase(token.GetText(), u"If")) {
      return is_break ? Text(u8"Break 文に不正な構文が指定されています。") : Text(u8"Continue 文に不正な構文が指定されています。");
    }
    if (const char* message = CompileRestOfLine(*this, stream)) return message;
    WriteBytes(kVSOpConditionalJump, 0);
    WriteInt32(leaves + 5);
  }
  for (int32_t count = 0; count < leaves; ++count) WriteByte(kVSOpLeave);
  if (is_break) {
    loop->pending_jumps.push_back(WriteForwardJump(kVSOpJump));
  } else {
    WriteBackwardJump(kVSOpJump, static_cast<uint32_t>(loop->code_position));
  }
  return nullptr;
}

const char* EVSCompiler::StatementBreak(EVSSourceStream& stream) { return LeaveAndJump(true, stream); }

const char* EVSCompiler::StatementContinue(EVSSourceStream& stream) { return LeaveAndJump(false, stream); }

// ---- Label and Goto -------------------------------------------------------------------------------------

const char* EVSCompiler::StatementLabel(EVSSourceStream& stream) {
  StatementBlock* function = FindBlock(kFunction, kFunction, nullptr);
  if (function == nullptr) return Text(u8"Label 文は Function ブロック内でしか使用できません。");
  if (m_block_kind != kFunction && m_block_kind != kLabel) return Text(u8"Label 文が制御ブロックの中に記述されています。");
  int32_t token_class = 0;
  EWideString name = stream.GetToken(&token_class);
  bool is_public = false;
  if (compiler::EqualNoCase(name.GetText(), u"Public")) {
    is_public = true;
    name = stream.GetToken(&token_class);
  } else if (compiler::EqualNoCase(name.GetText(), u"Private")) {
    name = stream.GetToken(&token_class);
  }
  if (!compiler::IsWordToken(token_class, name)) return Text(u8"ラベル名に不正な文字が使用されています。");
  if (m_block_kind == kLabel) {
    CloseBlock();
    WriteByte(kVSOpLeave);
  }
  if (is_public && m_target_image != nullptr) {
    const uint32_t skip = WriteForwardJump(kVSOpJump);
    const EWideString entry = name + u"@" + function->name;
    if (const char* message = m_target_image->AddFunction(entry.GetText(), CodePosition())) return message;
    WriteByte(kVSOpEnter);
    WriteConstString(entry.GetText());
    WriteInt32(function->parameter_count);
    auto write_type = [this](EVSObject* prototype) {
      const int32_t code = prototype != nullptr ? prototype->GetTypeCode() : kVSTypeInteger;
      if (code == 0) {
        WriteByte(0);
        WriteConstString(prototype->GetTypeName());
      } else {
        WriteByte(static_cast<uint8_t>(code));
      }
    };
    const uint32_t count = function->local_names.GetCount();
    for (uint32_t index = 0; index < count; ++index) {
      EVSObject* prototype = function->prototypes.GetAt(index);
      const EWideString* local = function->local_names.GetAt(index);
      if (static_cast<int32_t>(index) < function->parameter_count) {
        write_type(prototype);
        WriteConstString(local->GetText());
        continue;
      }
      WriteBytes(kVSOpNew, kVSStorageStack);
      write_type(prototype);
      WriteConstString(local->GetText());
      const int32_t code = prototype != nullptr ? prototype->GetTypeCode() : -1;
      if (code == kVSTypeInteger || code == kVSTypeReal) {
        WriteValueLoad(prototype, true);
      } else if (code == kVSTypeString) {
        WriteBytes(kVSOpLoad, kVSStorageImmediate, compiler::kLoadString);
        WriteConstString(static_cast<EVSString*>(prototype)->GetStream().GetText());
      } else {
        continue;
      }
      WriteBytes(kVSOpStore, kVSStoreAssign);
    }
    PatchJump(skip, CodePosition());
  }
  auto* label = static_cast<LabelEntry*>(FindTaggedElement(function->labels, name.GetText(), nullptr));
  if (label == nullptr) {
    label = new LabelEntry();
    SetTaggedElement(function->labels, name.GetText(), label);
  } else if (label->position != -1) {
    return ComposeName(u8"ラベル '", name.GetText(), u8"' は既に定義されています。");
  }
  label->position = static_cast<int32_t>(CodePosition());
  StatementBlock* block = OpenBlock(kLabel, 0, label->position);
  block->name = name;
  WriteEnterEmpty();
  return nullptr;
}

const char* EVSCompiler::StatementGoto(EVSSourceStream& stream) {
  int32_t label_depth = -1;
  int32_t function_depth = -1;
  StatementBlock* section = FindBlock(kLabel, kLabel, &label_depth);
  StatementBlock* function = FindBlock(kFunction, kFunction, &function_depth);
  if (function == nullptr) return Text(u8"Goto 文は Function ブロック内でしか使用できません。");
  StatementBlock* marked = section != nullptr ? section : function;
  const int32_t last_depth = section != nullptr ? label_depth : function_depth - 1;
  int32_t token_class = 0;
  const EWideString name = stream.GetToken(&token_class);
  auto* label = static_cast<LabelEntry*>(FindTaggedElement(function->labels, name.GetText(), nullptr));
  if (label == nullptr) {
    label = new LabelEntry();
    SetTaggedElement(function->labels, name.GetText(), label);
  }
  marked->goto_flag = 1;
  for (int32_t from_top = 0; from_top <= last_depth; ++from_top) {
    const StatementBlock* block = m_blocks.GetFromTop(static_cast<uint32_t>(from_top));
    if (block->kind == kFor) WriteByte(kVSOpLeave);
    if (block->HasNamespace()) WriteByte(kVSOpLeave);
  }
  label->operands.push_back(WriteForwardJump(kVSOpJump));
  return nullptr;
}
