// Name-sorted tables, blocks and the routines the handlers share: parameter
// lists, jump patching, block lookup.

#include <array>
#include <bit>

#include "compiler/compiler.h"
#include "compiler/compiler_internal.h"
#include "script/array.h"
#include "script/hash.h"
#include "script/real.h"
#include "script/reference.h"

using compiler::Text;

// ---- name-sorted tables -------------------------------------------------------------

TNLObject* FindTaggedElement(const ETagRecordArray& table, const char16_t* name, int32_t* index) {
  const int32_t found = table.FindKey(name);
  if (found < 0) return nullptr;
  if (index != nullptr) *index = found;
  return table.GetObjectAt(static_cast<uint32_t>(found));
}

int32_t SetTaggedElement(ETagRecordArray& table, const char16_t* name, TNLObject* object) {
  const int32_t index = table.SetAt(name, object);
  if (index < 0) delete object;
  return index;
}

// ---- blocks --------------------------------------------------------------------------

EVSCompiler::StatementBlock* EVSCompiler::OpenBlock(int32_t kind, uint8_t lazy, int32_t code_position) {
  StatementBlock* block = nullptr;
  if (m_spare_blocks.GetCount() != 0) {
    block = m_spare_blocks.TakeAt(m_spare_blocks.GetCount() - 1);
    m_spare_blocks.RemoveAt(m_spare_blocks.GetCount() - 1);
  } else {
    block = new StatementBlock();
    if (block == nullptr) return nullptr;
  }
  block->kind = kind;
  block->lazy_namespace = lazy;
  block->code_position = code_position;
  block->outer_image = m_current_image;
  if (kind == kCatch) ++m_catch_blocks;
  m_blocks.Add(block);
  m_block_kind = kind;
  return block;
}

void EVSCompiler::CloseBlock() {
  if (m_blocks.GetCount() == 0) return;
  StatementBlock* block = m_blocks.GetFromTop(0);
  m_current_image = block->outer_image != nullptr ? block->outer_image : m_unit_image.get();
  m_blocks.TakeAt(m_blocks.GetCount() - 1);
  m_blocks.RemoveAt(m_blocks.GetCount() - 1);
  if (block->kind == kCatch && m_catch_blocks != 0) --m_catch_blocks;
  // The names go to the spare ones (the last first, as they would be
  // deleted); Empty drops what is left.
  for (uint32_t index = block->local_names.GetCount(); index-- > 0 && m_spare_names.GetCount() < kSpareNames;) {
    EWideString* name = block->local_names.TakeAt(index);
    if (name != nullptr && m_spare_names.Add(name) < 0) delete name;
  }
  block->Empty();
  if (m_spare_blocks.Add(block) < 0) delete block;
  m_block_kind = m_blocks.GetCount() != 0 ? m_blocks.GetFromTop(0)->kind : -1;
}

void EVSCompiler::StatementBlock::Empty() {
  kind = -1;
  // Emptied, its room kept for the next block's name.
  name = static_cast<const char16_t*>(nullptr);
  lazy_namespace = 0;
  goto_flag = 0;
  parameter_count = 0;
  code_position = 0;
  pending_jumps.clear();
  // The last first, as deleting the array would; its room stays.
  for (uint32_t i = prototypes.GetCount(); i-- > 0;) delete prototypes.TakeAt(i);
  prototypes.RemoveAt(0, prototypes.GetCount());
  local_names.Clear();
  labels.DeleteAll();
  outer_image = nullptr;
}

EWideString* EVSCompiler::NewLocalName(const char16_t* text) {
  if (m_spare_names.GetCount() == 0) return new EWideString(text);
  EWideString* name = m_spare_names.TakeAt(m_spare_names.GetCount() - 1);
  m_spare_names.RemoveAt(m_spare_names.GetCount() - 1);
  if (name == nullptr) return new EWideString(text);
  *name = text;
  // A string that could not take the text (memory ran out) is not used.
  if (!compiler::EqualText(name->GetText(), text)) {
    delete name;
    return new EWideString(text);
  }
  return name;
}

EVSCompiler::StatementBlock* EVSCompiler::InnermostBlock() const {
  return m_blocks.GetCount() != 0 ? m_blocks.GetFromTop(0) : nullptr;
}

EVSCompiler::StatementBlock* EVSCompiler::FindBlock(int32_t lowest_kind, int32_t highest_kind, int32_t* depth) const {
  for (uint32_t from_top = 0; from_top < m_blocks.GetCount(); ++from_top) {
    StatementBlock* block = m_blocks.GetFromTop(from_top);
    if (block->kind >= lowest_kind && block->kind <= highest_kind) {
      if (depth != nullptr) *depth = static_cast<int32_t>(from_top);
      return block;
    }
  }
  return nullptr;
}

void EVSCompiler::RemoveDirectivesFrom(uint32_t depth) {
  if (depth < m_directives.GetCount()) m_directives.DeleteAt(depth, m_directives.GetCount() - depth);
}

EVSCompiler::MacroDefinition* EVSCompiler::FindMacro(const char16_t* name) const {
  return static_cast<MacroDefinition*>(compiler::FindTagged(m_macros, name, nullptr));
}

// ---- small readers --------------------------------------------------------------------

char16_t EVSCompiler::ReadUnit(EVSSourceStream& stream) { return stream.ReadChar(); }

void EVSCompiler::MakeUpper(EWideString& text) {
  char16_t* buffer = text.GetBuffer(text.GetLength());
  if (buffer == nullptr) return;
  const uint32_t length = text.GetLength();
  for (uint32_t index = 0; index < length; ++index) {
    if (buffer[index] >= u'a' && buffer[index] <= u'z') buffer[index] = static_cast<char16_t>(buffer[index] - 32);
  }
  text.ReleaseBuffer(static_cast<int32_t>(length));
}

// ---- types ----------------------------------------------------------------------------

bool EVSCompiler::MayNameType(char16_t first) const {
  TypeNameStarts& starts = m_type_name_starts;
  if (starts.count != m_type_names.GetCount()) {
    starts = TypeNameStarts();
    for (uint32_t position = 0; position < m_type_names.GetCount(); ++position) {
      const EWideString* name = m_type_names.GetAt(position);
      if (name == nullptr || name->IsEmpty()) continue;
      const char16_t unit = name->GetAt(0);
      if (unit < 128) {
        starts.bits[unit >> 6] |= uint64_t{1} << (unit & 63);
      } else {
        starts.wide = true;
      }
    }
    starts.count = m_type_names.GetCount();
  }
  if (first >= 128) return starts.wide;
  return (starts.bits[first >> 6] >> (first & 63) & 1) != 0;
}

int32_t EVSCompiler::FindTypeCode(const char16_t* name) const {
  if (name == nullptr || name[0] == 0) return -1;
  // Up to slot 8 the table holds only the built-in names, each at its own
  // code, which the comparisons below find as well: only declared names
  // need the search.
  if (m_type_names.GetCount() > 9 && MayNameType(name[0])) {
    const int32_t position = m_type_names.Find(name);
    if (position >= 0) return position;
  }
  static constexpr const char16_t* kBuiltIn[] = {u"Reference", u"Array", u"Hash", u"Integer", u"Real", u"String"};
  // Every operand word is tried as a type: most differ in the first letter,
  // so the names are found by theirs (upper case, as folding reads a word's
  // first unit), a bit each.
  static constexpr auto kByFirst = [] {
    std::array<uint8_t, 128> entries{};
    for (uint32_t index = 0; index < 6; ++index) entries[kBuiltIn[index][0]] |= static_cast<uint8_t>(1u << index);
    return entries;
  }();
  const int first = base::FoldedUnit(name[0]);
  if (first >= 128) return -1;
  for (uint32_t entries = kByFirst[first]; entries != 0; entries &= entries - 1) {
    const int index = std::countr_zero(entries);
    if (compiler::EqualNoCase(name, kBuiltIn[index])) return index + 1;
  }
  return -1;
}

int32_t EVSCompiler::FindStorageWord(const char16_t* name) const {
  // The few storage words are compared with a-z read as A-Z, without an
  // upper-case copy.
  for (uint32_t position = 1; position < m_storage_classes.GetCount(); ++position) {
    const EWideString* word = m_storage_classes.GetAt(position);
    if (word == nullptr) continue;
    const char16_t* expected = word->GetText();
    const char16_t* text = name;
    for (;; ++text, ++expected) {
      const char16_t unit = *text >= u'a' && *text <= u'z' ? static_cast<char16_t>(*text - 32) : *text;
      if (unit != *expected || unit == 0) break;
    }
    if (*text == 0 && *expected == 0) return static_cast<int32_t>(position);
  }
  return 0;
}

const char16_t* EVSCompiler::TypeNameAt(int32_t type_index) const {
  const EWideString* name = m_type_names.GetAt(static_cast<uint32_t>(type_index));
  return name != nullptr ? name->GetText() : u"";
}

EVSObject* EVSCompiler::MakePrototype(int32_t type_index, const char16_t* type_name) const {
  switch (type_index) {
    case kVSTypeReference: return new EVSReference();
    case kVSTypeArray: return new EVSArray();
    case kVSTypeHash: return new EVSHash();
    case kVSTypeReal: return new EVSReal(0.0);
    case kVSTypeString: return new EVSString();
    case kVSTypeInteger: return new EVSInteger(0);
    default: break;
  }
  if (type_index >= 9) return compiler::MakeStructureValue(type_name);
  return new EVSInteger(0);
}

// ---- parameter lists -------------------------------------------------------------------

const char* EVSCompiler::ParseParameterList(EVSSourceStream& stream, std::vector<int32_t>& type_codes,
                                            EObjArray<EWideString>& names) {
  if (compiler::TestNext(stream, u")") != 0) return nullptr;
  for (;;) {
    int32_t token_class = 0;
    compiler::Token word;
    word.Read(stream, &token_class);
    const int32_t type_index = token_class == 0 ? FindTypeCode(word.GetText()) : -1;
    if (type_index <= 0) return ComposeName(u8"'", word.GetText(), u8"' は不正な型名です。");
    word.Read(stream, &token_class);
    if (!compiler::IsWordToken(token_class, word)) return Text(u8"引数名に不正な文字が使用されています。");
    type_codes.push_back(type_index);
    names.Add(NewLocalName(word.GetText()));
    const char16_t separator = compiler::TestNext(stream, u",)");
    if (separator == u')') return nullptr;
    if (separator != u',') return Text(u8"関数の引数が , 記号で区切られていません。");
  }
}

void EVSCompiler::WriteParameters(StatementBlock& block, const std::vector<int32_t>& type_codes,
                                  EObjArray<EWideString>& names) {
  for (uint32_t index = 0; index < names.GetCount(); ++index) {
    const int32_t type_index = type_codes[index];
    const char16_t* type_name = TypeNameAt(type_index);
    WriteTypeDescriptor(type_index, type_name);
    EWideString* name = names.TakeAt(index);
    WriteConstString(*name);
    block.prototypes.Add(MakePrototype(type_index, type_name));
    block.local_names.Add(name);
  }
}

// ---- jumps ---------------------------------------------------------------------------------

uint32_t EVSCompiler::PatchJumps(const std::vector<uint32_t>& offsets, uint32_t target) {
  uint32_t count = 0;
  for (uint32_t offset : offsets) {
    if (PatchJump(offset, target)) ++count;
  }
  return count;
}

bool EVSCompiler::PatchJump(uint32_t offset, uint32_t target) {
  const int64_t displacement = static_cast<int64_t>(target) - offset - 4;
  return PatchInt32(offset, static_cast<int32_t>(displacement));
}
