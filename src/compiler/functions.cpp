// Structure, EndStruct, Function, EndFunc and Return. Their code goes
// straight into the program image.

#include <vector>

#include "compiler/compiler.h"
#include "compiler/compiler_internal.h"
#include "compiler/image_access.h"
#include "script/image.h"
#include "script/reference.h"

using compiler::Text;

const char* EVSCompiler::StatementStructure(EVSSourceStream& stream) {
  int32_t token_class = 0;
  const EWideString name = stream.GetToken(&token_class);
  if (!compiler::IsWordToken(token_class, name)) return Text(u8"構造体名に不正な文字が使用されています。");
  if (m_target_image == nullptr) return Text(u8"コンパイラの内部エラー。");
  const EWideString constructor = name + u"::" + name;
  if (compiler::HasFunction(*m_target_image, constructor.GetText())) {
    return ComposeName(u8"構造体 '", name.GetText(), u8"' は既に定義されています。");
  }
  EVSExecutionImage* outer_image = m_current_image;
  m_current_image = m_target_image;
  if (const char* message = m_target_image->AddFunction(constructor.GetText(), CodePosition())) {
    m_current_image = outer_image;
    return message;
  }
  if (m_type_names.Find(name.GetText()) < 0) m_type_names.Add(new EWideString(name));
  WriteByte(kVSOpEnter);
  WriteConstString(constructor.GetText());
  WriteInt32(1);
  WriteByte(kVSTypeReference);
  WriteString(u"this");

  // The block opens before the parent is read, so that a failure leaves
  // the constructor's code in a block that EndStruct can close.
  StatementBlock* block = OpenBlock(kStructure, 0, 0);
  block->outer_image = outer_image;
  block->name = name;
  block->prototypes.Add(new EVSReference());
  block->local_names.Add(new EWideString(u"this"));

  EWideString next = stream.GetToken(&token_class);
  if (!next.IsEmpty()) {
    if (next.Compare(u":") != 0) return Text(u8"構造体の派生構文に誤りがあります。");
    const EWideString parent = stream.GetToken(&token_class);
    const int32_t parent_index = token_class == 0 ? FindTypeCode(parent.GetText()) : -1;
    if (parent_index <= 0) return ComposeName(u8"'", parent.GetText(), u8"' は宣言されていない構造体です。");
    WriteBytes(kVSOpNew, kVSStorageThis);
    if (parent_index < 9) {
      WriteByte(static_cast<uint8_t>(parent_index));
    } else {
      WriteByte(0);
      WriteConstString(TypeNameAt(parent_index));
    }
    WriteConstString(u"parent");
  }
  if (m_blocks.GetCount() >= 2) return Text(u8"Structure 構文が他の制御ブロックの中に記述されています。");
  return nullptr;
}

const char* EVSCompiler::StatementEndStruct(EVSSourceStream& stream) {
  if (m_block_kind != kStructure) return Text(u8"EndStruct 文が Structure 文と対応していません。");
  const uint32_t before = stream.GetPosition();
  int32_t token_class = 0;
  const EWideString name = stream.GetToken(&token_class);
  if (!name.IsEmpty() && token_class == 0) {
    if (name.Compare(InnermostBlock()->name.GetText()) != 0) {
      return Text(u8"EndStruct 文の構造体名が Structure 文と一致していません。");
    }
  } else {
    stream.SetPosition(before);
  }
  // The constructor's end is written before the block gives the image back.
  WriteBytesAndInt32(kVSOpLoad, kVSStorageImmediate, compiler::kLoadInt32, 0);
  WriteBytes(kVSOpReturn, 1);
  CloseBlock();
  return nullptr;
}

const char* EVSCompiler::StatementFunction(EVSSourceStream& stream) {
  int32_t token_class = 0;
  // The name is read into room of its own; a member function's is composed.
  compiler::Token word;
  word.Read(stream, &token_class);
  if (!compiler::IsWordToken(token_class, word)) return Text(u8"関数名に不正な文字が使用されています。");
  const char16_t* name = word.GetText();
  EWideString member_name;
  // The parameter lists are the compiler's, kept with their room for the
  // next function; the names left in them go when this statement ends.
  std::vector<int32_t>& type_codes = m_parameter_types;
  type_codes.clear();
  EObjArray<EWideString>& names = m_parameter_names;
  struct EmptyNames {
    EObjArray<EWideString>& names;
    ~EmptyNames() {
      // The last first, as deleting the array would; its room stays.
      for (uint32_t index = names.GetCount(); index-- > 0;) delete names.TakeAt(index);
      names.RemoveAt(0, names.GetCount());
    }
  } empty_names{names};
  compiler::Token next;
  next.Read(stream, &token_class);
  if (next.Is(u"::")) {
    if (FindTypeCode(name) <= 0) return Text(u8"宣言されていない構造体のメンバ関数を定義しようとしています。");
    const EWideString member = stream.GetToken(&token_class);
    if (!compiler::IsWordToken(token_class, member)) return Text(u8"関数名に不正な文字が使用されています。");
    member_name = EWideString(name) + u"::" + member;
    name = member_name.GetText();
    type_codes.push_back(kVSTypeReference);
    names.Add(new EWideString(u"this"));
    next.Read(stream, &token_class);
  }
  if (!next.Is(u"(")) return Text(u8"関数の引数が指定されていません。");
  if (const char* message = ParseParameterList(stream, type_codes, names)) return message;
  if (m_target_image == nullptr) return Text(u8"コンパイラの内部エラー。");
  EVSExecutionImage* outer_image = m_current_image;
  m_current_image = m_target_image;
  // The table is searched once: the image refuses a name it already holds
  // with this text, which is reported as the compiler's own.
  if (const char* message = m_target_image->AddFunction(name, CodePosition())) {
    m_current_image = outer_image;
    if (message == Text(u8"既に定義されている関数を追加しようとしました。")) {
      return ComposeName(u8"関数 '", name, u8"' は既に定義されています。");
    }
    return message;
  }
  StatementBlock* block = OpenBlock(kFunction, 0, 0);
  block->outer_image = outer_image;
  block->name = name;
  block->parameter_count = static_cast<int32_t>(names.GetCount());
  WriteByte(kVSOpEnter);
  WriteConstString(name);
  WriteInt32(block->parameter_count);
  WriteParameters(*block, type_codes, names);
  if (m_blocks.GetCount() > 1) return Text(u8"Function 構文が他の制御ブロックの中に記述されています。");
  return nullptr;
}

const char* EVSCompiler::StatementEndFunc(EVSSourceStream& stream) {
  if (m_block_kind == kLabel && m_blocks.GetCount() >= 2 && m_blocks.GetFromTop(1)->kind == kFunction) {
    // A label section directly in the function ends with it; the return
    // below leaves its namespace.
    CloseBlock();
  }
  if (m_block_kind != kFunction) return Text(u8"EndFunc 文が Function 文と対応していません。");
  StatementBlock* block = InnermostBlock();
  const uint32_t before = stream.GetPosition();
  int32_t token_class = 0;
  EWideString name = stream.GetToken(&token_class);
  if (!name.IsEmpty() && token_class == 0) {
    const uint32_t after_name = stream.GetPosition();
    if (stream.GetToken(&token_class).Compare(u"::") == 0) {
      name = name + u"::" + stream.GetToken(&token_class);
    } else {
      stream.SetPosition(after_name);
    }
    if (name.Compare(block->name.GetText()) != 0) return Text(u8"EndFunc 文の関数名が Function 文と一致していません。");
  } else {
    stream.SetPosition(before);
  }
  for (uint32_t index = 0; index < block->labels.GetCount(); ++index) {
    const ETagRecord* record = block->labels.GetAt(index);
    const auto* label = static_cast<const LabelEntry*>(record->GetObject());
    if (label == nullptr) continue;
    if (label->position < 0) return ComposeName(u8"ラベル '", record->GetText(), u8"' は定義されていないラベルです。");
    for (uint32_t operand : label->operands) {
      PatchInt32(operand, static_cast<int32_t>(static_cast<int64_t>(label->position) - operand - 4));
    }
  }
  WriteBytesAndInt32(kVSOpLoad, kVSStorageImmediate, compiler::kLoadInt32, 0);
  WriteBytes(kVSOpReturn, 0);
  CloseBlock();
  return nullptr;
}

const char* EVSCompiler::StatementReturn(EVSSourceStream& stream) {
  if (FindBlock(kFunction, kFunction, nullptr) == nullptr) return Text(u8"Return 文に対応する Function 文が見つかりません。");
  const uint32_t before = stream.GetPosition();
  int32_t token_class = 0;
  uint8_t form = 0;
  compiler::Token word;
  word.Read(stream, &token_class);
  if (compiler::EqualNoCase(word.GetText(), u"LEAVE")) {
    form = 2;
  } else {
    stream.SetPosition(before);
  }
  if (compiler::PassBlanks(stream)) {
    WriteBytesAndInt32(kVSOpLoad, kVSStorageImmediate, compiler::kLoadInt32, 0);
  } else if (const char* message = CompileExpression(stream, 0, nullptr)) {
    return message;
  }
  WriteBytes(kVSOpReturn, form);
  return nullptr;
}
