// Include, DeclareType, DeclareDef, ExternDef, Variable, Constant, Data and
// EndData.

#include <memory>
#include <vector>

#include "base/file_object.h"
#include "compiler/compiler.h"
#include "base/result.h"
#include "compiler/compiler_internal.h"
#include "compiler/image_access.h"
#include "script/global.h"
#include "script/image.h"

using compiler::Text;

// ---- Include ------------------------------------------------------------------------

const char* EVSCompiler::StatementInclude(EVSSourceStream& stream) {
  // The opening mark decides the closing one: a name begun with " runs to the next ", one begun
  // with < runs to >.
  const char16_t opener = compiler::TestNext(stream, u"\"<");
  if (opener == 0) return Text(u8"インクルードするファイル名が指定されていません。");
  const EWideString name = stream.GetStringUntil(opener == u'"' ? u'"' : u'>', 0);
  // Checked before the file is opened, so a file that includes itself ends with this message once
  // kMaxIncludeDepth levels are open, instead of recursing without end.
  if (m_include_depth >= kMaxIncludeDepth) return Text(u8"インクルードファイルの入れ子が深すぎます。");
  const EString narrow_name(name.GetText());
  std::unique_ptr<TNLFileObject> file(OpenIncludeFile(narrow_name.GetText()));
  if (file == nullptr) return ComposeName(u8"'", name.GetText(), u8"' ファイルを開けませんでした。");
  EVSSourceStream source;
  source.LoadTextFile(*file, nullptr);
  // The file object goes before the text is compiled, so nested includes do not each keep one
  // alive.
  file.reset();
  // A loaded text may end in a terminating unit 0; it is no source.
  while (source.GetLength() != 0 && source.GetAt(source.GetLength() - 1) == 0) {
    source = EWideString(source.Left(static_cast<int32_t>(source.GetLength() - 1)));
  }
  source.SetPosition(0);

  // CompileSource runs under the included file's name. The name and line of the including file are
  // put back afterwards, on failure too, so that later messages point to the right place.
  const EString saved_file(m_file_name);
  const int32_t saved_line = m_line;
  ++m_include_depth;
  const intptr_t result = CompileSource(source, narrow_name.GetText());
  --m_include_depth;
  m_file_name = saved_file;
  m_line = saved_line;
  if (result == 0) return nullptr;
  return tnlGetErrorMessage(result);
}

// ---- names announced ------------------------------------------------------------------

const char* EVSCompiler::DeclareNames(EVSSourceStream& stream, EVSStrTagArray& table, const char8_t* bad_name,
                                      const char8_t* bad_separator) {
  // An empty list is accepted, and so is a comma at the end, since the check after each comma
  // returns success as well.
  if (compiler::PassBlanks(stream)) return nullptr;
  for (;;) {
    int32_t token_class = 0;
    EWideString name = stream.GetToken(&token_class);
    if (!compiler::IsWordToken(token_class, name)) return Text(bad_name);
    // Announcing a name twice is no error; the lookup keeps the table at one entry per name.
    if (table.Find(name.GetText()) < 0) table.Add(new EWideString(name));
    if (compiler::PassBlanks(stream)) return nullptr;
    if (stream.ReadChar() != u',') return Text(bad_separator);
    if (compiler::PassBlanks(stream)) return nullptr;
  }
}

// Shares its parsing with ExternDef; the two differ only in the table they fill and in their
// messages.
const char* EVSCompiler::StatementDeclareType(EVSSourceStream& stream) {
  return DeclareNames(stream, m_type_names, u8"型名に不正な文字が使われています。", u8"型名が , 記号で区切られていません。");
}

const char* EVSCompiler::StatementExternDef(EVSSourceStream& stream) {
  return DeclareNames(stream, m_external_names, u8"変数名に不正な文字が使われています。",
                      u8"変数名が , 記号で区切られていません。");
}

const char* EVSCompiler::StatementDeclareDef(EVSSourceStream& stream) {
  const uint32_t start = stream.GetPosition();
  int32_t token_class = 0;
  EWideString first = stream.GetToken(&token_class);
  // A leading word Data, in any letter case, marks the whole list as data names. Any other first
  // token is already a name, so the position goes back and the loop reads it again: "Data a, b"
  // announces two data names, "a, b" two variables.
  const bool data = compiler::EqualNoCase(first.GetText(), u"Data");
  if (!data) stream.SetPosition(start);
  if (compiler::PassBlanks(stream)) return nullptr;
  for (;;) {
    EWideString name = stream.GetToken(&token_class);
    if (!compiler::IsWordToken(token_class, name)) return Text(u8"変数名に不正な文字が使われています。");
    // The target image may be null here, and then only the unit image learns the name. Names
    // announced before a bad one in the same list stay announced.
    if (m_target_image != nullptr) compiler::AnnounceName(*m_target_image, name.GetText(), data);
    compiler::AnnounceName(*m_unit_image, name.GetText(), data);
    if (compiler::PassBlanks(stream)) return nullptr;
    if (stream.ReadChar() != u',') return Text(u8"変数名が , 記号で区切られていません。");
    if (compiler::PassBlanks(stream)) return nullptr;
  }
}

// ---- Variable -------------------------------------------------------------------------

namespace {

// One declared name with its initial value, if there is one. StatementVariable fills these in a
// first pass and writes code from them in a second, so a syntax error late in the list leaves no
// earlier variable half declared.
struct VariableEntry {
  // The string a local's name table takes over.
  std::unique_ptr<EWideString> name;
  // Null for a variable that starts as a copy of the type's prototype.
  std::unique_ptr<EVSObject> value;
  // Set together with value. In a structure or a local block it tells the second pass to write a
  // load and a store for that value.
  bool constant = false;
  EWideString initial_text;
  // An initial value that runs to the end of the statement is compiled
  // where it stands, from here (0: none or a copy in initial_text).
  uint32_t initial_start = 0;
  // Position 0 can stand for "none" because a type word always precedes the value in the stream,
  // so a real start is greater than 0.
  bool HasInitialText() const { return !initial_text.IsEmpty() || initial_start != 0; }
};

}  // namespace

const char* EVSCompiler::StatementVariable(EVSSourceStream& stream) {
  int32_t token_class = 0;
  compiler::Token type_word;
  type_word.Read(stream, &token_class);
  // A token of another class is not looked up at all. Index 0 is refused along with -1.
  const int32_t type_index = token_class == 0 ? FindTypeCode(type_word.GetText()) : -1;
  if (type_index <= 0) return ComposeName(u8"'", type_word.GetText(), u8"' は型名ではありません。");
  // From index 9 on, a type is written as code 0 followed by its name; below that the index itself
  // is the code. Index 12 thus gives type_code 0 plus a name, index 3 gives type_code 3 and no
  // name.
  const char16_t* type_name = type_index >= 9 ? TypeNameAt(type_index) : type_word.GetText();
  // One prototype serves all variables of the statement, which is why the second pass duplicates
  // it for each of them.
  std::unique_ptr<EVSObject> prototype(MakePrototype(type_index, type_name));
  if (prototype == nullptr) return Text(u8"コンパイラの内部エラー。");
  const int32_t type_code = type_index >= 9 ? 0 : type_index;

  std::vector<VariableEntry> entries;
  if (!compiler::PassBlanks(stream)) {
    for (;;) {
      // Built in its place: the strings have no move, and a copy of each
      // would cost an allocation. The entries are used only once the list
      // is complete, so one left half-built by an error is never read.
      VariableEntry& entry = entries.emplace_back();
      {
        compiler::Token word;
        word.Read(stream, &token_class);
        if (!compiler::IsWordToken(token_class, word)) return Text(u8"変数名に不正な文字が使われています。");
        entry.name.reset(NewLocalName(word.GetText()));
        if (entry.name == nullptr) return Text(u8"コンパイラの内部エラー。");
      }
      const uint32_t before_operator = stream.GetPosition();
      compiler::Token separator;
      // This token is either an operator or already the separator. Without an initial value, the
      // comma or the empty token at the end falls through to the checks after the branch.
      separator.Read(stream, &token_class);
      const bool plain = separator.Is(u"=");
      if (separator.Is(u":=") || plain) {
        if (plain) {
          if (const char* message = Warn(u8"変数の初期値の指定に = が用いられています。:= を使ってください（推奨）。")) {
            return message;
          }
        }
        const uint32_t value_start = stream.GetPosition();
        bool evaluated = false;
        // Integers, reals and strings are tried as constants everywhere, and outside any block
        // every type is, because a global's value is placed in the image and not computed by code.
        if (type_code == kVSTypeInteger || type_code == kVSTypeReal || type_code == kVSTypeString || m_block_kind == -1) {
          EVSObject* raw = nullptr;
          const bool trial = m_trial_evaluation;
          // The earlier flag is restored, not cleared, so a trial inside another trial leaves the
          // outer one in force. A failed trial is not reported: its message is dropped and the
          // text is read again as a run-time expression.
          m_trial_evaluation = true;
          const char* failure = EvaluateConstantExpression(raw, stream, 0, u",", 1);
          m_trial_evaluation = trial;
          if (failure == nullptr) {
            std::unique_ptr<EVSObject> value(raw);
            // A constant of another type is an error, not a reason to fall back to run-time code.
            // No conversion is made, so an integer constant does not fit a real variable.
            if (value == nullptr || value->GetTypeCode() != type_code) return Text(u8"初期値が変数の型と一致しません。");
            entry.value = std::move(value);
            entry.constant = true;
            evaluated = true;
          } else {
            stream.SetPosition(value_start);
          }
        }
        if (!evaluated) {
          stream.SkipTo(u',', 0);
          const uint32_t value_end = stream.GetPosition();
          // A copy would end at a unit 0: a text holding one is copied.
          if (value_end == stream.GetLength() && value_start < value_end &&
              compiler::HoldsNoZero(stream.GetText(), value_start, value_end)) {
            entry.initial_start = value_start;
          } else {
            entry.initial_text =
                stream.Middle(static_cast<int32_t>(value_start), static_cast<int32_t>(value_end - value_start));
          }
        }
        // Both ways of reading a value stop in front of the comma, so the separator is still to be
        // read.
        separator.Read(stream, &token_class);
      } else {
        (void)before_operator;
      }
      if (separator.IsEmpty()) break;
      if (!separator.Is(u",")) return Text(u8"変数が , 記号で区切られていません。");
      if (compiler::PassBlanks(stream)) break;
    }
  }

  for (VariableEntry& entry : entries) {
    // The variable's own value: its constant, or a copy of the prototype.
    EVSObject* value = entry.value != nullptr ? entry.value.get() : prototype.get();
    if (m_block_kind == -1) {
      if (m_target_image == nullptr) return Text(u8"コンパイラの内部エラー。");
      // Only the image's variables are searched; the flag is true where StatementData looks for
      // data names.
      if (compiler::FindDefinition(*m_target_image, entry.name->GetText(), false) >= 0) {
        return ComposeName(u8"大域変数 '", entry.name->GetText(), u8"' は既に定義されています。");
      }
      EVSObject* copy = value->Duplicate();
      if (copy == nullptr) return Text(u8"コンパイラの内部エラー。");
      compiler::AddDefinition(*m_target_image, entry.name->GetText(), copy, false);
      compiler::AnnounceName(*m_unit_image, entry.name->GetText(), false);
      // Tested after the definition is added, so the name exists with the prototype's value even
      // when its initial value is refused.
      if (entry.HasInitialText()) return Text(u8"大域変数の初期値には定数式を指定してください。");
      continue;
    }
    if (m_block_kind == kStructure) {
      // A member is created by name: type code, then the type name if the code is 0, then the
      // member name. This order is the instruction's layout and must match the one used for locals
      // below.
      WriteBytes(kVSOpNew, kVSStorageThis, static_cast<uint8_t>(type_code));
      if (type_code == 0) WriteConstString(type_name);
      WriteConstString(*entry.name);
      if (entry.HasInitialText()) return Text(u8"メンバ変数の初期値には定数式を指定してください。");
      if (entry.constant) {
        // The new member is loaded by name, assigned the constant, and popped again, since it was
        // loaded only for this assignment.
        WriteBytes(kVSOpLoad, kVSStorageThis, compiler::kLoadString);
        WriteConstString(*entry.name);
        if (!WriteValueLoad(entry.value.get(), true)) return Text(u8"コンパイラの内部エラー。");
        WriteBytes(kVSOpStore, kVSStoreAssign, kVSOpPop);
      }
      continue;
    }
    if (m_block_kind == kData) return Text(u8"Variable 文が不正な制御ブロックの中で指定されました。");

    StatementBlock* block = InnermostBlock();
    // Only the innermost block is searched, so a name of an outer block may be declared again
    // here.
    if (block->local_names.Find(entry.name->GetText()) >= 0) {
      return ComposeName(u8"局所変数 '", entry.name->GetText(), u8"' は既に定義されています。");
    }
    EVSObject* copy = value->Duplicate();
    if (copy == nullptr) return Text(u8"コンパイラの内部エラー。");
    // With lazy_namespace 1 the enter code is written only when the first local appears. HasLocals
    // has to be asked before this local is added.
    if (block->lazy_namespace == 1 && !block->HasLocals()) WriteEnterEmpty();
    // prototypes and local_names grow by one entry each per local, in the same order. The Goto
    // branch below adds the name before it returns, which keeps the two in step.
    block->prototypes.Add(copy);
    if (block->goto_flag != 0) {
      block->local_names.Add(entry.name.release());
      return Text(u8"局所名前空間の中で Goto 文の後に局所変数が定義されています。");
    }
    WriteBytes(kVSOpNew, kVSStorageStack, static_cast<uint8_t>(type_code));
    if (type_code == 0) WriteConstString(type_name);
    WriteConstString(*entry.name);
    // The table takes the name once it is written (the writing reads no
    // table), before the initial value, which may read the new local.
    block->local_names.Add(entry.name.release());
    if (entry.constant) {
      // The stored value is written without a Pop, unlike for a member: the new local has to stay
      // on the stack.
      if (!WriteValueLoad(entry.value.get(), true)) return Text(u8"コンパイラの内部エラー。");
      WriteBytes(kVSOpStore, kVSStoreAssign);
    } else if (entry.HasInitialText()) {
      const char* message = nullptr;
      if (entry.initial_start != 0) {
        // The list is fully parsed by now, so moving the position disturbs no other entry.
        // Afterwards the stream is put at its end, because this value was the last text of the
        // statement.
        stream.SetPosition(entry.initial_start);
        message = CompileExpression(stream, 0, nullptr);
        stream.SetPosition(stream.GetLength());
      } else {
        EVSSourceStream text(entry.initial_text.GetText());
        message = CompileExpression(text, 0, nullptr);
      }
      if (message != nullptr) return message;
      WriteBytes(kVSOpStore, kVSStoreAssign);
    }
  }
  return nullptr;
}

// ---- Constant --------------------------------------------------------------------------

const char* EVSCompiler::StatementConstant(EVSSourceStream& stream) {
  if (compiler::PassBlanks(stream)) return nullptr;
  for (;;) {
    int32_t token_class = 0;
    EWideString name = stream.GetToken(&token_class);
    EWideString operator_token;
    // An operator in place of the name means the name was left out. It becomes empty, which is
    // accepted only inside a Data block.
    if (name.Compare(u":=") == 0 || name.Compare(u"=") == 0) {
      operator_token = name;
      name = EWideString();
    } else {
      if (!compiler::IsWordToken(token_class, name)) return Text(u8"定数名に不正な文字が使用されています。");
      operator_token = stream.GetToken(&token_class);
    }
    if (operator_token.Compare(u"=") == 0) {
      if (const char* message = Warn(u8"定数値の定義に = が使われています。:= を使用してください（推奨）。")) return message;
    } else if (operator_token.Compare(u":=") != 0) {
      return Text(u8"定数値を := で結び付けてください。");
    }
    EVSObject* raw = nullptr;
    // Evaluation stops in front of a comma, which is read as the separator further down.
    if (const char* message = EvaluateConstantExpression(raw, stream, 0, u",", 1)) return message;
    std::unique_ptr<EVSObject> value(raw);
    // Inside Data the value goes into the table that StatementData registered under the block's
    // name. Elsewhere it becomes a global compile-time variable, and no instruction is written for
    // it.
    if (m_block_kind == kData) {
      StatementBlock* block = InnermostBlock();
      EVSObject* table = m_target_image != nullptr ? compiler::FindDataObject(*m_target_image, block->name.GetText()) : nullptr;
      auto* global = tnlTypedCast<EVSGlobal>(table, "EVSGlobal");
      if (global == nullptr) return Text(u8"Data 文コンパイラー内部エラー");
      global->AddGlobal(name.GetText(), value.release());
    } else {
      // The value is already evaluated at this point; on either refusal the unique_ptr frees it.
      if (name.IsEmpty()) return Text(u8"Data ブロックの外の Constant 文では、定数名を省略できません。");
      if (FindTaggedElement(m_global_variables, name.GetText(), nullptr) != nullptr) {
        return ComposeName(u8"大域定数 '", name.GetText(), u8"' は既に定義されています。");
      }
      SetGlobalMacroVariable(name.GetText(), value.release());
    }
    EWideString separator = stream.GetToken(&token_class);
    if (separator.IsEmpty()) return nullptr;
    if (separator.Compare(u",") != 0) return Text(u8"定数数が , 記号で区切られていません。");
    if (compiler::PassBlanks(stream)) return nullptr;
  }
}

// ---- Data ---------------------------------------------------------------------------------

const char* EVSCompiler::StatementData(EVSSourceStream& stream) {
  // Two forms are read here: "Data name : type" defines a single object and is complete at once,
  // while "Data name" opens a block that takes Constant statements until EndData.
  int32_t token_class = 0;
  EWideString name = stream.GetToken(&token_class);
  if (!compiler::IsWordToken(token_class, name)) return Text(u8"定数テーブル名に不正な文字が使用されています。");
  if (m_target_image == nullptr) return Text(u8"Data 文コンパイラー内部エラー");
  if (compiler::FindDefinition(*m_target_image, name.GetText(), true) >= 0) {
    return ComposeName(u8"定数テーブル名 '", name.GetText(), u8"' は既に定義されています。");
  }
  EWideString next = stream.GetToken(&token_class);
  if (!next.IsEmpty()) {
    if (next.Compare(u":") != 0) return ComposeName(u8"Data 文に不正なトークン '", next.GetText(), u8"' が記述されています。");
    EWideString type_word = stream.GetToken(&token_class);
    const int32_t type_index = token_class == 0 ? FindTypeCode(type_word.GetText()) : -1;
    if (type_index <= 0) return ComposeName(u8"", type_word.GetText(), u8" は有効な型名ではありません。");
    EVSObject* prototype = MakePrototype(type_index, type_index >= 9 ? TypeNameAt(type_index) : type_word.GetText());
    if (prototype == nullptr) return Text(u8"Data 文コンパイラー内部エラー");
    // The prototype itself becomes the definition. Unlike in Variable there is one name per
    // statement, so no duplicate is needed.
    compiler::AddDefinition(*m_target_image, name.GetText(), prototype, true);
    compiler::AnnounceName(*m_unit_image, name.GetText(), true);
    return nullptr;
  }
  auto* table = new EVSGlobal();
  if (table == nullptr) return Text(u8"Data 文コンパイラー内部エラー");
  // The table is registered before the block opens, because Constant finds it through the image by
  // the name kept in the block.
  compiler::AddDefinition(*m_target_image, name.GetText(), table, true);
  compiler::AnnounceName(*m_unit_image, name.GetText(), true);
  StatementBlock* block = OpenBlock(kData, 0, 0);
  if (block == nullptr) return Text(u8"Data 文コンパイラー内部エラー");
  block->name = name;
  // The count includes the block just opened, so 1 means it stands outside all others.
  if (m_blocks.GetCount() > 1) return Text(u8"Data 構文が他の制御ブロックの中に記述されています。");
  return nullptr;
}

const char* EVSCompiler::StatementEndData(EVSSourceStream& stream) {
  if (m_block_kind != kData) return Text(u8"EndData 文が Data 文と対応していません。");
  int32_t token_class = 0;
  const uint32_t before = stream.GetPosition();
  EWideString name = stream.GetToken(&token_class);
  // The name after EndData is optional. A token that is not a word is put back, and a wrong name
  // returns before CloseBlock, leaving the block open.
  if (!name.IsEmpty() && token_class == 0) {
    if (name.Compare(InnermostBlock()->name.GetText()) != 0) {
      return Text(u8"EndData 文の定数テーブル名が Data 文と一致していません。");
    }
  } else {
    stream.SetPosition(before);
  }
  CloseBlock();
  return nullptr;
}
