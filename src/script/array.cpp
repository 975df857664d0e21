/*
 * Implements the script array: a growable list of element pointers the array owns, where a null
 * pointer is a hole. Elements know their owner and index, so whatever shifts them renumbers them
 * afterwards. Scripts look a method up by name and call it by number, while plug-ins go through a
 * function table; both end in the same storage methods. Operations that can fail return an error
 * text, or null on success, and ownership of a value passes to the array only once it has been
 * stored.
 */
#include "script/array.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/ansi.h"
#include "base/estring.h"
#include "base/ewide_string.h"
#include "base/stream_buffer.h"
#include "script/context.h"
#include "script/integer.h"
#include "script/reference.h"
#include "script/value_record.h"
#include "script/vormula_script.h"

namespace script {

// Steps back from the table to the block that contains it and reads the owner there. The table
// must therefore be the one embedded in an InterfaceBlock; a copy of its entries elsewhere would
// lead to a stray pointer.
EVSObject* ValueOfTable(EVS_OBJECT* table) {
  if (table == nullptr) return nullptr;
  auto* block = reinterpret_cast<EVSObject::InterfaceBlock*>(reinterpret_cast<char*>(table) -
                                                             offsetof(EVSObject::InterfaceBlock, table));
  return block->owner;
}

EVS_OBJECT* TableOfValue(EVSObject* value) {
  if (value == nullptr) return nullptr;
  EVSObject::InterfaceBlock* block = value->CreateInterface();
  return block != nullptr ? &block->table : nullptr;
}

void WriteWide(EStreamBuffer& buffer, const char16_t* text, int32_t length) {
  const EString narrow(text != nullptr ? text : u"", length);
  buffer.Write(narrow.GetText(), narrow.GetLength());
}

void WriteNarrow(EStreamBuffer& buffer, const char* text) {
  buffer.Write(text, static_cast<uint32_t>(std::strlen(text)));
}

void WriteDecimal(EStreamBuffer& buffer, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters and the terminator, so 24 bytes
  // cannot be cut short.
  char text[24];
  const int length = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  buffer.Write(text, static_cast<uint32_t>(length));
}

}  // namespace script

namespace {

const char* NoSourceText() { return base::AnsiLiteral(u8"代入元オブジェクトが存在しません。"); }

// The array an interface table belongs to: the back pointer stored just
// before the entries.
EVSArray* ArrayOf(EVSArray::EVS_ARRAY_INTERFACE* self) { return reinterpret_cast<EVSArray* const*>(self)[-1]; }

// A script count or index below 0 counts as 0.
uint32_t NotNegative(int32_t value) { return value < 0 ? 0u : static_cast<uint32_t>(value); }

}  // namespace

EVSArray::~EVSArray() { DeleteAllElements(); }

// ---- element storage --------------------------------------------------------

// The elements go while the slots' own FreeBuffer still runs, so their
// bytes are given back.
EVSElementArray::~EVSElementArray() {
  DeleteAll();
  FreeBuffer();
}

namespace {
// A slot counts with the smallest value record it may hold: copies of
// arrays of small values (integers, empty arrays) are then bounded by what
// they really take, not only by their pointers.
constexpr size_t kSlotBytes = sizeof(void*) + sizeof(EVSInteger);
}  // namespace

// The charge is raised before the memory is asked for, so a refused charge leaves the buffer as it
// was. A request for 0 slots is charged as one.
bool EVSElementArray::AllocBuffer(uint32_t n) {
  const size_t charged = m_charge.GetHeld();
  if (!m_charge.Resize(size_t{n > 0 ? n : 1} * kSlotBytes)) return false;
  if (EObjArray<EVSObject>::AllocBuffer(n)) return true;
  // The buffer did not change, so the charge goes back to what was held on entry.
  m_charge.Resize(charged);
  script::NoteMemoryShortage();
  return false;
}

void EVSElementArray::FreeBuffer() {
  EObjArray<EVSObject>::FreeBuffer();
  m_charge.Resize(0);
}

// Gives the elements from start on their current index and this array as owner, skipping holes.
// Callers pass the lowest position they changed: after an insertion at 1 into [a, b, c], the new
// element, b and c are visited, and a keeps its 0.
void EVSArray::RenumberFrom(uint32_t start) {
  for (uint32_t i = start; i < m_elements.GetCount(); ++i) {
    if (EVSObject* element = m_elements.GetAt(i)) element->SetOwner(this, static_cast<int32_t>(i));
  }
}

// On false the value still belongs to the caller, which has to delete it; both callers in this
// file do.
bool EVSArray::InsertElement(uint32_t index, EVSObject* value) {
  if (!m_elements.InsertAt(index, value)) return false;
  RenumberFrom(index);
  return true;
}

// Removes the slot without deleting its element, which then belongs to the caller and no longer
// names this array as owner. Null means an index out of range or a hole; the hole's slot is
// removed all the same.
EVSObject* EVSArray::DetachElement(uint32_t index) {
  if (index >= m_elements.GetCount()) return nullptr;
  EVSObject* element = m_elements.GetAt(index);
  m_elements.RemoveAt(index);
  RenumberFrom(index);
  if (element != nullptr) element->SetOwner(nullptr, 0);
  return element;
}

// The elements behind the gap slide down to index: with two of five deleted at 1, the one formerly
// at 3 is renumbered to 1.
void EVSArray::DeleteElements(uint32_t index, uint32_t count) {
  m_elements.DeleteAt(index, count);
  RenumberFrom(index);
}

// Giving up the buffer as well brings the memory charge back to 0; deleting the elements alone
// would leave the empty slots charged.
void EVSArray::DeleteAllElements() {
  m_elements.DeleteAll();
  m_elements.FreeBuffer();
}

// Undoes growth since the mark. With a mark at length 3 and 5 elements now, the last two are
// deleted, and only then is the buffer reduced, as it must not drop below what it holds. Elements
// replaced or removed below the marked length are not brought back.
void EVSArray::RestoreStorage(const StorageMark& mark) {
  if (GetLength() > mark.length) DeleteElements(mark.length, GetLength() - mark.length);
  if (MarkStorage() == mark) return;
  // The buffer shrinks back to hold the same slots (a failure to shrink
  // leaves it larger, which holds the elements all the same).
  if (!mark.buffered) {
    m_elements.FreeBuffer();
  } else {
    m_elements.AllocBuffer(mark.capacity);
  }
}

bool EVSArray::SwapElements(uint32_t first, uint32_t second) {
  // The indexes come from scripts and plug-ins: the pointer array itself
  // does not check them.
  if (first >= m_elements.GetCount() || second >= m_elements.GetCount()) return false;
  m_elements.Swap(first, second);
  // Starting at the lower index covers both swapped slots; those in between just receive the index
  // they already have.
  RenumberFrom(first < second ? first : second);
  return true;
}

// Appends a duplicate of each element and keeps holes as holes. When an append fails, the copy in
// hand is deleted but those added before it stay, which is why Duplicate throws its whole new
// array away on false.
bool EVSArray::AppendCopies(const EVSArray& source) {
  const uint32_t count = source.GetLength();
  // Room for all of them first, so the copies go in without regrowing.
  if (m_elements.GetCapacity() < m_elements.GetCount() + count) m_elements.SetLimit(m_elements.GetCount() + count);
  for (uint32_t i = 0; i < count; ++i) {
    EVSObject* element = source.GetAt(i);
    EVSObject* copy = element != nullptr ? element->Duplicate() : nullptr;
    if (Append(copy) < 0) {
      delete copy;
      return false;
    }
  }
  return true;
}

// ---- value operations -------------------------------------------------------

EVSObject* EVSArray::Duplicate() {
  // Out of memory the copy is not handed out half made.
  auto* copy = new EVSArray;
  if (copy != nullptr && copy->AppendCopies(*this)) return copy;
  delete copy;
  script::NoteMemoryShortage();
  return nullptr;
}

// The source is used up on success only; when an error text is returned it remains the caller's.
const char* EVSArray::Move(EVSContext* context, EVSObject* source) {
  EVSObject* operand = GetReferredObject(source);
  if (operand == nullptr) return NoSourceText();
  if (operand->GetTypeCode() != kVSTypeArray) return base::AnsiLiteral(u8"定義されていない Array 型への変換です。");
  // Copied before this array's elements go: the source may be this array
  // or lie inside it.
  EVSArray copies;
  copies.AppendCopies(*static_cast<EVSArray*>(operand));
  DeleteAllElements();
  m_elements.SetLimit(copies.GetLength());
  for (uint32_t i = 0; i < copies.GetLength(); ++i) Append(copies.m_elements.GetAt(i));
  // Both arrays hold the same pointers at this point. The temporary one has to forget them without
  // deleting, or its destructor would free the elements that now belong to this array.
  copies.m_elements.RemoveAll();
  // The operand may be the source itself, so the source has to live until the copying is done.
  script::ReleaseValue(context, source);
  return nullptr;
}

const char* EVSArray::UnaryOperate(EVSContext*, int32_t) {
  return base::AnsiLiteral(u8"定義されていない Array 型の単項演算子です。");
}

// Addition appends the operand: adding a value to an array of length 3 stores it at index 3. A
// bound reference contributes a duplicate of its target and is then released; any other operand,
// an unbound reference included, is stored itself and belongs to the array from then on.
const char* EVSArray::Operate(EVSContext* context, int32_t code, EVSObject* source) {
  if (code != kVSOperatorAdd) return base::AnsiLiteral(u8"定義されていない Array 型の演算です。");
  if (source == nullptr) return NoSourceText();
  EVSObject* stored = source;
  if (source->GetTypeCode() == kVSTypeReference) {
    if (EVSObject* target = static_cast<EVSReference*>(source)->GetTarget()) {
      stored = target->Duplicate();
      if (stored == nullptr) return NoSourceText();
    }
  }
  if (Append(stored) < 0) {
    // Only a duplicate made here is deleted; the source stays with the caller on failure.
    if (stored != source) delete stored;
    return script::NotAvailableText();
  }
  if (stored != source) script::ReleaseValue(context, source);
  return nullptr;
}

const char* EVSArray::Compare(EVSContext*, int32_t*, int32_t, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない Array 型の比較演算です。");
}

// Turns the key into an index without looking at the array's length, and keeps only the low 32
// bits of the value. A key of -1 stays -1, which SetElementAt then refuses.
const char* EVSArray::GetElementReference(int32_t* index, EVSObject* key) {
  if (key == nullptr || key->GetTypeCode() != kVSTypeInteger) {
    return base::AnsiLiteral(u8"Array 型の指標は整数型でなければなりません。");
  }
  *index = static_cast<int32_t>(static_cast<uint32_t>(static_cast<EVSInteger*>(key)->GetValue()));
  return nullptr;
}

EVSObject* EVSArray::GetElementAt(int32_t index) { return m_elements.GetAt(static_cast<uint32_t>(index)); }

// No other element moves, so only the new one is given its owner and index. A null result does not
// tell a failure from a null value stored as a hole.
EVSObject* EVSArray::SetElementAt(int32_t index, EVSObject* value) {
  if (index < 0) return nullptr;
  // Growing to index + 1 may ask for a lot: when it cannot be had, nothing
  // is stored and the value stays the caller's. The old element goes.
  if (!m_elements.SetAt(static_cast<uint32_t>(index), value)) return nullptr;
  if (value != nullptr) value->SetOwner(this, index);
  return value;
}

// The number handed back is the one CallMemberFunction expects, that is, a case of the switch in
// CallMethod.
const char* EVSArray::GetMemberFunction(EVSContext*, int32_t* index, const char16_t* name) {
  const int32_t found = script::FindMethod(EVSMethodTable::Array, name);
  if (found < 0) return base::AnsiLiteral(u8"定義されていない関数を呼び出しています。");
  *index = found;
  return nullptr;
}

const char* EVSArray::CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  // CallMethod indexes its ten-entry argument tables without a check of its own, so this bound has
  // to match them. A further method needs a new bound, an entry in both tables and a case.
  if (index < 0 || index > 9) return base::AnsiLiteral(u8"不正な関数を呼び出そうとしました。");
  return CallMethod(context, index, arguments);
}

// On success exactly one value is pushed on the context's stack, also by methods with nothing to
// report, which push 0. With an error text nothing has been pushed.
const char* EVSArray::CallMethod(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  // Counts include the object at position 0; a maximum of 0: exactly.
  static constexpr int32_t kMinimum[] = {1, 2, 2, 3, 2, 1, 3, 1, 2, 2};
  // Find, at index 2, has 2 and 3: the array and the value, then an optional start. Remove, at
  // index 7, has 1 and 3, so both position and count may be left out.
  static constexpr int32_t kMaximum[] = {0, 0, 3, 0, 0, 0, 0, 3, 0, 0};
  if (const char* error = context->VerifyArgumentCount(arguments, kMinimum[index], kMaximum[index])) return error;
  // A value argument: a reference gives its Duplicate, anything else is
  // taken out of the argument array.
  auto take_value = [&arguments](uint32_t position) -> EVSObject* {
    EVSObject* argument = arguments.GetAt(position);
    if (argument == nullptr) return nullptr;
    if (argument->GetTypeCode() == kVSTypeReference) return argument->Duplicate();
    // Taking the value out leaves it with one owner; if it stayed among the arguments as well,
    // both they and the array would hold it.
    return arguments.TakeAt(position);
  };
  switch (index) {
    case 0:  // GetLength
      context->PushStack(context->NewInteger(GetLength()));
      return nullptr;
    case 1: {  // IsEmpty
      int32_t position = 0;
      if (const char* error = context->GetIntegerArgument(position, arguments, 1, 0)) return error;
      // Scripts get -1 for true here, whereas the plug-in table's IsEmpty answers 1.
      context->PushStack(context->NewInteger(GetAt(static_cast<uint32_t>(position)) == nullptr ? -1 : 0));
      return nullptr;
    }
    case 2: {  // Find
      int32_t start = 0;
      if (const char* error = context->GetIntegerArgument(start, arguments, 2, 0)) return error;
      EVSObject* value = GetReferredObject(arguments.GetAt(1));
      int64_t found = -1;
      // A missing value skips the loop and gives -1, as does a start at or past the end.
      for (uint32_t i = NotNegative(start); value != nullptr && i < GetLength(); ++i) {
        EVSObject* element = GetAt(i);
        int32_t equal = 0;
        // An error from Compare counts as not equal, so a search passes over elements of types
        // that cannot be compared. EVSArray::Compare returns an error for any operand, so a nested
        // array is never matched by it.
        if (element != nullptr && element->Compare(context, &equal, kVSCompareEqual, value) == nullptr && equal != 0) {
          found = i;
          break;
        }
      }
      context->PushStack(context->NewInteger(found));
      return nullptr;
    }
    case 3: {  // Swap
      int32_t first = 0;
      int32_t second = 0;
      if (const char* error = context->GetIntegerArgument(first, arguments, 1, 0)) return error;
      if (const char* error = context->GetIntegerArgument(second, arguments, 2, 0)) return error;
      // A negative index turns into a huge unsigned one, so it fails the range check instead of
      // counting as 0.
      if (!SwapElements(static_cast<uint32_t>(first), static_cast<uint32_t>(second))) {
        return base::AnsiLiteral(u8"Array 型の指標が範囲外です。");
      }
      context->PushStack(context->NewInteger(0));
      return nullptr;
    }
    case 4: {  // Push
      if (arguments.GetAt(1) == nullptr) return base::AnsiLiteral(u8"第1引数が指定されていません。");
      EVSObject* value = take_value(1);
      // The result is the new element's index: 3 for a push onto an array of length 3.
      const int32_t position = Append(value);
      if (position < 0) {
        // The value has already left the arguments or is a duplicate, so nobody else would delete
        // it.
        delete value;
        return script::NotAvailableText();
      }
      context->PushStack(context->NewInteger(position));
      return nullptr;
    }
    case 5: {  // Pop
      // The reference pushed owns the removed value, so the value dies with
      // it instead of being lost.
      auto* reference = static_cast<EVSReference*>(context->AllocateObject(kVSTypeReference));
      // An empty array leaves the reference unbound, which is still pushed as the result. So does
      // a hole at the end, though its slot is removed.
      if (GetLength() != 0) {
        EVSObject* value = DetachElement(GetLength() - 1);
        if (value != nullptr && value->GetTypeCode() == kVSTypeReference) {
          // Bound past the removed reference, which then goes.
          reference->SetReference(value, context);
          delete value;
        } else if (value != nullptr) {
          reference->Move(context, value);
        }
      }
      context->PushStack(reference);
      return nullptr;
    }
    case 6: {  // Insert
      int32_t position = 0;
      if (const char* error = context->GetIntegerArgument(position, arguments, 1, 0)) return error;
      // Checked before anything is taken from the arguments, so this return has nothing to give
      // back.
      if (arguments.GetAt(2) == nullptr) return base::AnsiLiteral(u8"第2引数が指定されていません。");
      EVSObject* value = take_value(2);
      if (!InsertElement(NotNegative(position), value)) {
        delete value;
        return script::NotAvailableText();
      }
      context->PushStack(context->NewInteger(0));
      return nullptr;
    }
    case 7: {  // Remove
      int32_t position = 0;
      int32_t count = -1;
      if (const char* error = context->GetIntegerArgument(position, arguments, 1, 0)) return error;
      if (const char* error = context->GetIntegerArgument(count, arguments, 2, -1)) return error;
      const uint32_t start = NotNegative(position);
      // A negative count means up to the end: with length 5 and position 2, three elements go.
      // Called without position and count, the method therefore empties the array. A start past
      // the end deletes nothing and is no error.
      if (start < GetLength()) DeleteElements(start, count < 0 ? GetLength() - start : static_cast<uint32_t>(count));
      context->PushStack(context->NewInteger(0));
      return nullptr;
    }
    case 8: {  // Detach
      int32_t position = 0;
      if (const char* error = context->GetIntegerArgument(position, arguments, 1, 0)) return error;
      // The stack receives the element itself, not a reference that owns it as Pop does. A
      // negative position is out of range here, while Insert and Remove count it as 0. For a bad
      // index or a hole an unbound reference is pushed, so the caller still finds a result.
      EVSObject* value = DetachElement(static_cast<uint32_t>(position));
      context->PushStack(value != nullptr ? value : context->AllocateObject(kVSTypeReference));
      return nullptr;
    }
    default: {  // Merge
      EVSObject* source = GetReferredObject(arguments.GetAt(1));
      if (source == nullptr || source->GetTypeCode() != kVSTypeArray) {
        return base::AnsiLiteral(u8"引数が指定されていません。");
      }
      // Merging an array into itself reads from a separate copy, so the source does not grow while
      // it is being read: [a, b] becomes [a, b, a, b].
      if (source == this) {
        EVSArray copy;
        copy.AppendCopies(*this);
        AppendCopies(copy);
      } else {
        AppendCopies(*static_cast<EVSArray*>(source));
      }
      context->PushStack(context->NewInteger(0));
      return nullptr;
    }
  }
}

// ---- links, references, storage ------------------------------------------

void EVSArray::SetElementOwner() {
  for (uint32_t i = 0; i < GetLength(); ++i) {
    if (EVSObject* element = GetAt(i)) {
      element->SetOwner(this, static_cast<int32_t>(i));
      // Goes on into the element, so the links of nested arrays are set at every depth.
      element->SetElementOwner();
    }
  }
}

// Covers the elements only; DetachFromList calls this first and then releases the array's own
// reference list as well.
void EVSArray::DetachElementsFromList(EVSContext* context) {
  for (uint32_t i = 0; i < GetLength(); ++i) {
    if (EVSObject* element = GetAt(i)) element->DetachFromList(context);
  }
}

void EVSArray::DetachFromList(EVSContext* context) {
  DetachElementsFromList(context);
  ReleaseReferenceList();
}

const char* EVSArray::CommitAllReference(EVSContext* context) {
  for (uint32_t i = 0; i < GetLength(); ++i) {
    // An element's error text is dropped, so the remaining elements are still committed and the
    // result is always null.
    if (EVSObject* element = GetAt(i)) element->CommitAllReference(context);
  }
  return nullptr;
}

// Writes the length and then one record per slot, holes included. Load counts on that: it reads as
// many records as the length says and puts each at its own position.
const char* EVSArray::Save(TNLFileObject& file, EVSContext* context) {
  if (!script::WriteUint32(file, GetLength())) return base::AnsiLiteral(u8"オブジェクトの保存に失敗しました。");
  for (uint32_t i = 0; i < GetLength(); ++i) {
    if (const char* error = context->SaveObject(file, GetAt(i))) return error;
  }
  return nullptr;
}

const char* EVSArray::Load(TNLFileObject& file, EVSContext* context) {
  uint32_t count = 0;
  if (!script::ReadUint32(file, &count)) return base::AnsiLiteral(u8"配列オブジェクトの読み込みに失敗しました。");
  // The old elements go only once the count has been read, so a failure before this leaves the
  // array unchanged. A failure further down leaves the elements loaded so far in place.
  DeleteAllElements();
  // Sized to the count with holes, as far as the bytes left can fill it;
  // a count beyond them fails below when the records run out.
  m_elements.SetLength(script::ElementsAhead(file, count));
  for (uint32_t i = 0; i < count; ++i) {
    EVSObject* element = nullptr;
    if (const char* error = context->LoadObject(file, element)) return error;
    if (!m_elements.SetAt(i, element)) {
      delete element;
      return base::AnsiLiteral(u8"配列オブジェクトの読み込みに失敗しました。");
    }
    // Storing straight into m_elements does not set the owner, as SetElementAt would, so it is
    // done here.
    if (element != nullptr) element->SetOwner(this, static_cast<int32_t>(i));
  }
  return nullptr;
}

// Writes one tab more than the indentation: at indentation 1, slot 3 starts with two tabs and [3].
void EVSArray::DumpSlotStart(EStreamBuffer& buffer, int32_t indentation, uint32_t index) {
  for (int32_t i = 0; i < indentation; ++i) buffer.Write("\t", 1);
  buffer.Write("\t[", 2);
  script::WriteDecimal(buffer, index);
  buffer.Write("]", 1);
}

// Writes a full line for one slot, the name in quotes when there is one. A hole is shown as
// <nothing>, while DumpObject leaves holes out.
void EVSArray::DumpNamedSlot(EStreamBuffer& buffer, int32_t indentation, uint32_t index, const EWideString* name,
                             EVSContext* context) {
  DumpSlotStart(buffer, indentation, index);
  if (name != nullptr) {
    buffer.Write(" \"", 2);
    script::WriteWide(buffer, name->GetText(), static_cast<int32_t>(name->GetLength()));
    buffer.Write("\"", 1);
  }
  buffer.Write(" = ", 3);
  if (EVSObject* value = GetAt(index)) {
    script::WriteWide(buffer, value->GetTypeName());
    buffer.Write(" : ", 3);
    value->DumpObject(buffer, indentation + 1, context);  // its result is not checked
  } else {
    script::WriteNarrow(buffer, "<nothing>");
  }
  buffer.Write("\r\n", 2);
}

int32_t EVSArray::DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) {
  script::WriteNarrow(buffer, base::AnsiLiteral(u8"要素数 = "));
  script::WriteDecimal(buffer, GetLength());
  buffer.Write("\r\n", 2);
  // Holes are left out; the separator goes between the elements written.
  bool separator_due = false;
  for (uint32_t i = 0; i < GetLength(); ++i) {
    EVSObject* element = GetAt(i);
    if (element == nullptr) continue;
    if (separator_due) buffer.Write("\r\n", 2);
    DumpSlotStart(buffer, indentation, i);
    buffer.Write(" = ", 3);
    script::WriteWide(buffer, element->GetTypeName());
    buffer.Write(" : ", 3);
    // Nested values are indented one level deeper. No line break follows the last element;
    // DumpNamedSlot adds its own after the value.
    element->DumpObject(buffer, indentation + 1, context);
    separator_due = true;
  }
  return 0;
}

// The table handed out is a member of the array, so it is valid only while the array lives. Asking
// again fills in the same table and returns the same address.
void* EVSArray::QueryInterface(const char16_t* name) {
  // Unlike the other typed names, this one is compared exactly.
  if (name == nullptr || std::u16string_view(name) != u"EVS_ARRAY_INTERFACE") return EVSObject::QueryInterface(name);
  // ArrayOf reads the pointer directly in front of the table, so this member has to stay
  // immediately before m_array_interface in the class. It must be set before any entry is called.
  m_interface_back = this;
  m_array_interface.GetLength = [](EVS_ARRAY_INTERFACE* self) {
    return static_cast<int32_t>(ArrayOf(self)->GetLength());
  };
  // An index comes in unchecked by the plug-in's side and is passed on as unsigned, like the
  // script method does; the answer for a hole is 1.
  m_array_interface.IsEmpty = [](EVS_ARRAY_INTERFACE* self, int32_t index) {
    return ArrayOf(self)->GetAt(static_cast<uint32_t>(index)) == nullptr ? 1 : 0;
  };
  // The entry has no result, so a swap with an index out of range silently does nothing.
  m_array_interface.Swap = [](EVS_ARRAY_INTERFACE* self, int32_t first, int32_t second) {
    ArrayOf(self)->SwapElements(static_cast<uint32_t>(first), static_cast<uint32_t>(second));
  };
  m_array_interface.Insert = [](EVS_ARRAY_INTERFACE* self, int32_t index, EVS_OBJECT* table) {
    // The array takes over the value behind the table, and a null table inserts a hole. If the
    // insertion fails the value is deleted, so the plug-in must not use its table afterwards
    // without knowing the array still holds it.
    EVSObject* value = script::ValueOfTable(table);
    if (!ArrayOf(self)->InsertElement(NotNegative(index), value)) delete value;
  };
  // Follows the script method Remove: a negative index counts as 0 and a negative count reaches to
  // the end.
  m_array_interface.Remove = [](EVS_ARRAY_INTERFACE* self, int32_t index, int32_t count) {
    EVSArray* array = ArrayOf(self);
    const uint32_t start = NotNegative(index);
    if (start < array->GetLength()) {
      array->DeleteElements(start, count < 0 ? array->GetLength() - start : static_cast<uint32_t>(count));
    }
  };
  // The detached value no longer belongs to the array, so the plug-in becomes responsible for it.
  // A hole gives null as well.
  m_array_interface.Detach = [](EVS_ARRAY_INTERFACE* self, int32_t index) -> EVS_OBJECT* {
    // A plug-in's bad index gives null instead of a stray value.
    return script::TableOfValue(ArrayOf(self)->DetachElement(static_cast<uint32_t>(index)));
  };
  return &m_array_interface;
}
