/*
 * Carries operations on values across the plug-in boundary in both directions. An ordinary value
 * gets a table of Forward functions, which turn handles into values, call the value's method and
 * turn the result back into a handle. An EVSPlugInObject works the other way round: its table
 * starts with defaults, the plug-in puts its own functions there, and the object's methods call
 * through the table. Those calls run under the fault guard, so a fault in a plug-in comes back as
 * an error text or an empty answer. Files cross as stream records or adapters that last for one
 * call.
 */
#include "script/plugin_object.h"

#include <vector>

#include "base/ansi.h"
#include "base/memory_file.h"
#include "base/stream_buffer.h"
#include "platform/fault_guard.h"
#include "script/array.h"
#include "script/context.h"
#include "script/plugin_native.h"

namespace {

using script::ContextOfHandle;
using script::HandleOfContext;
using script::TableOfValue;
using script::ValueOfTable;

// ---- the forwarding table of ordinary values -----------------------------------

// Handles of the values of arguments, in order (null for null entries).
std::vector<EVS_OBJECT*> HandlesOf(EVSArgumentArray& arguments) {
  // Sized up front so that each handle keeps the index of its argument, with gaps left as null.
  // The handles are lent and stay good just as long as the values in arguments.
  std::vector<EVS_OBJECT*> handles(arguments.GetCount());
  for (uint32_t i = 0; i < arguments.GetCount(); ++i) handles[i] = TableOfValue(arguments.GetAt(i));
  return handles;
}

// An argument array lending the values behind handles: it is emptied
// before it goes, so the values stay their owners'.
class LentArguments {
 public:
  LentArguments(EVS_OBJECT** handles, int32_t count) {
    // A null array or a count of zero or less gives an empty argument list.
    for (int32_t i = 0; handles != nullptr && i < count; ++i) m_array.Add(ValueOfTable(handles[i]));
  }
  ~LentArguments() { m_array.RemoveAll(); }
  // A copy would hold the same lent values a second time, so copying is ruled out.
  LentArguments(const LentArguments&) = delete;
  LentArguments& operator=(const LentArguments&) = delete;
  EVSArgumentArray& Get() { return m_array; }

 private:
  EVSArgumentArray m_array;
};

// Serves ordinary values and, by default, plug-in objects too. The delete leads back here once
// through the destructor; the owner is cleared by then, ValueOfTable gives null and the second
// pass ends.
void ForwardRelease(EVS_OBJECT* self) {
  // While the value dies, its destructor calls this with the owner cleared.
  if (EVSObject* value = ValueOfTable(self)) delete value;
}

void* ForwardQueryInterface(EVS_OBJECT* self, const EVS_WCHAR* name) {
  EVSObject* value = ValueOfTable(self);
  // The pointer crosses as it is, without conversion to a handle; its type depends on the name
  // asked for.
  return value != nullptr ? value->QueryInterface(name) : nullptr;
}

const EVS_WCHAR* ForwardGetTypeName(EVS_OBJECT* self) {
  EVSObject* value = ValueOfTable(self);
  return value != nullptr ? value->GetTypeName() : nullptr;
}

EVS_OBJECT* ForwardIsTypeOf(EVS_OBJECT* self, const EVS_WCHAR* name) {
  EVSObject* value = ValueOfTable(self);
  return value != nullptr ? TableOfValue(value->IsTypeOf(name)) : nullptr;
}

EVS_OBJECT* ForwardDuplicate(EVS_OBJECT* self) {
  EVSObject* value = ValueOfTable(self);
  if (value == nullptr) return nullptr;
  EVSObject* copy = value->Duplicate();
  if (copy == nullptr) return nullptr;
  EVS_OBJECT* handle = TableOfValue(copy);
  // The copy has no owner yet, so it would leak if it could not be handed over as a handle.
  if (handle == nullptr) delete copy;
  return handle;
}

// In the operations that return a text, null means success. A handle with no value behind it must
// therefore answer with a text, or the caller would believe that the operation was done.
const char* NoValueText() { return base::AnsiLiteral(u8"値がありません。"); }

const char* ForwardMove(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, EVS_OBJECT* source) {
  EVSObject* value = ValueOfTable(self);
  return value != nullptr ? value->Move(ContextOfHandle(context), ValueOfTable(source)) : NoValueText();
}

const char* ForwardUnaryOperate(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t code) {
  EVSObject* value = ValueOfTable(self);
  return value != nullptr ? value->UnaryOperate(ContextOfHandle(context), code) : NoValueText();
}

const char* ForwardOperate(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t code, EVS_OBJECT* operand) {
  EVSObject* value = ValueOfTable(self);
  return value != nullptr ? value->Operate(ContextOfHandle(context), code, ValueOfTable(operand)) : NoValueText();
}

const char* ForwardCompare(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t* result, int32_t code,
                           EVS_OBJECT* other) {
  EVSObject* value = ValueOfTable(self);
  // When there is no value *result is not written, so the caller has to look at the returned text
  // before using it.
  return value != nullptr ? value->Compare(ContextOfHandle(context), result, code, ValueOfTable(other)) : NoValueText();
}

const char* ForwardGetElementReference(EVS_OBJECT* self, int32_t* index, EVS_OBJECT* key) {
  EVSObject* value = ValueOfTable(self);
  return value != nullptr ? value->GetElementReference(index, ValueOfTable(key)) : NoValueText();
}

EVS_OBJECT* ForwardGetElementAt(EVS_OBJECT* self, int32_t index) {
  EVSObject* value = ValueOfTable(self);
  // Null stands for a missing value as well as for a missing element; this entry has no text to
  // tell them apart.
  return value != nullptr ? TableOfValue(value->GetElementAt(index)) : nullptr;
}

EVS_OBJECT* ForwardSetElementAt(EVS_OBJECT* self, int32_t index, EVS_OBJECT* element) {
  EVSObject* value = ValueOfTable(self);
  return value != nullptr ? TableOfValue(value->SetElementAt(index, ValueOfTable(element))) : nullptr;
}

const char* ForwardGetMemberFunction(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t* number,
                                     const EVS_WCHAR* name) {
  EVSObject* value = ValueOfTable(self);
  return value != nullptr ? value->GetMemberFunction(ContextOfHandle(context), number, name) : NoValueText();
}

const char* ForwardCallMemberFunction(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t number,
                                      EVS_OBJECT** arguments, int32_t count) {
  EVSObject* value = ValueOfTable(self);
  if (value == nullptr) return NoValueText();
  // The values are lent for the call. The return expression is evaluated before lent is destroyed,
  // so the array is still filled while the method runs, and the plug-in's values outlive it.
  LentArguments lent(arguments, count);
  return value->CallMemberFunction(ContextOfHandle(context), number, lent.Get());
}

void ForwardSetElementOwner(EVS_OBJECT* self) {
  // There is no result to report through, so a handle without a value is passed over silently.
  if (EVSObject* value = ValueOfTable(self)) value->SetElementOwner();
}

void ForwardDetachFromList(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context) {
  if (EVSObject* value = ValueOfTable(self)) value->DetachFromList(ContextOfHandle(context));
}

const char* ForwardCommitAllReference(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context) {
  EVSObject* value = ValueOfTable(self);
  return value != nullptr ? value->CommitAllReference(ContextOfHandle(context)) : NoValueText();
}

const char* ForwardSave(EVS_OBJECT* self, EVSNativeFile* stream, EVS_NATIVE_INTERFACE* context) {
  EVSObject* value = ValueOfTable(self);
  if (value == nullptr) return NoValueText();
  // Lets the value use the plug-in's stream as an ordinary file. The adapter ends with this call
  // and leaves the stream to the plug-in.
  EVSPlugInFile file(stream);
  return value->Save(file, ContextOfHandle(context));
}

const char* ForwardLoad(EVS_OBJECT* self, EVSNativeFile* stream, EVS_NATIVE_INTERFACE* context) {
  EVSObject* value = ValueOfTable(self);
  if (value == nullptr) return NoValueText();
  EVSPlugInFile file(stream);
  return value->Load(file, ContextOfHandle(context));
}

// A value dumps into a stream buffer, not into a file, so the text is gathered first and then
// passed to the stream in a single Write. The dump runs even when there is no stream to take it,
// and its result is returned either way.
int32_t ForwardDumpObject(EVS_OBJECT* self, EVSNativeFile* stream, int32_t level, EVS_NATIVE_INTERFACE* context) {
  EVSObject* value = ValueOfTable(self);
  if (value == nullptr) return 0;
  EStreamBuffer buffer;
  const int32_t result = value->DumpObject(buffer, level, ContextOfHandle(context));
  // Sized from the buffer after the dump, so one Read can fetch the whole text.
  std::vector<uint8_t> text(buffer.GetLength());
  const uint32_t length = buffer.Read(text.data(), static_cast<uint32_t>(text.size()));
  if (stream != nullptr && stream->Write != nullptr) stream->Write(stream, text.data(), length);
  return result;
}

// ---- defaults of a plug-in value ------------------------------------------------

void* DefaultQueryInterface(EVS_OBJECT* self, const EVS_WCHAR* name) {
  // The two names give pointers of different types, the table and the engine object behind it, so
  // the caller must cast to match the name it asked for. Case is ignored; other names answer null.
  if (vsEqualNoCase(name, u"EVS_OBJECT")) return self;
  if (vsEqualNoCase(name, u"EVSObject")) return ValueOfTable(self);
  return nullptr;
}
const EVS_WCHAR* DefaultGetTypeName(EVS_OBJECT*) { return nullptr; }
EVS_OBJECT* DefaultIsTypeOf(EVS_OBJECT*, const EVS_WCHAR*) { return nullptr; }
EVS_OBJECT* DefaultDuplicate(EVS_OBJECT*) { return nullptr; }
// Operators, assignment, element references and member functions that a plug-in leaves undefined
// fail with a text, so a script that uses them gets an error and not a silent success.
const char* DefaultMove(EVS_OBJECT*, EVS_NATIVE_INTERFACE*, EVS_OBJECT*) {
  return base::AnsiLiteral(u8"定義されていない代入操作です。");
}
const char* DefaultUnaryOperate(EVS_OBJECT*, EVS_NATIVE_INTERFACE*, int32_t) {
  return base::AnsiLiteral(u8"定義されていない単項演算子です。");
}
const char* DefaultOperate(EVS_OBJECT*, EVS_NATIVE_INTERFACE*, int32_t, EVS_OBJECT*) {
  return base::AnsiLiteral(u8"定義されていない二項演算子です。");
}
// Leaves the result untouched, as the text alone tells the outcome.
const char* DefaultCompare(EVS_OBJECT*, EVS_NATIVE_INTERFACE*, int32_t*, int32_t, EVS_OBJECT*) {
  return base::AnsiLiteral(u8"定義されていない比較演算子です。");
}
const char* DefaultGetElementReference(EVS_OBJECT*, int32_t*, EVS_OBJECT*) {
  return base::AnsiLiteral(u8"定義されていない要素参照です。");
}
EVS_OBJECT* DefaultGetElementAt(EVS_OBJECT*, int32_t) { return nullptr; }
EVS_OBJECT* DefaultSetElementAt(EVS_OBJECT*, int32_t, EVS_OBJECT*) { return nullptr; }
// One text for looking a member up and for calling it. The methods of EVSPlugInObject use it too
// when their entry is null.
const char* UndefinedMemberText() { return base::AnsiLiteral(u8"定義されていないメンバ関数の呼び出しです。"); }
const char* DefaultGetMemberFunction(EVS_OBJECT*, EVS_NATIVE_INTERFACE*, int32_t*, const EVS_WCHAR*) {
  return UndefinedMemberText();
}
const char* DefaultCallMemberFunction(EVS_OBJECT*, EVS_NATIVE_INTERFACE*, int32_t, EVS_OBJECT**, int32_t) {
  return UndefinedMemberText();
}
void DefaultSetElementOwner(EVS_OBJECT*) {}
void DefaultDetachFromList(EVS_OBJECT*, EVS_NATIVE_INTERFACE*) {}
// Null is success here and in Save and Load below: a plug-in value with nothing to commit or store
// does not make the whole operation fail.
const char* DefaultCommitAllReference(EVS_OBJECT*, EVS_NATIVE_INTERFACE*) { return nullptr; }
const char* DefaultSave(EVS_OBJECT*, EVSNativeFile*, EVS_NATIVE_INTERFACE*) { return nullptr; }
const char* DefaultLoad(EVS_OBJECT*, EVSNativeFile*, EVS_NATIVE_INTERFACE*) { return nullptr; }
int32_t DefaultDumpObject(EVS_OBJECT*, EVSNativeFile*, int32_t, EVS_NATIVE_INTERFACE*) { return 0; }

// Runs call under the fault guard: true when it returned.
template <typename Call>
bool Guarded(Call&& call) {
  // RunGuarded answers 0 when the call ran to its end. Callers let the lambda write into a local
  // set to null or 0 beforehand, and convert contexts and values to handles before entering, so
  // that inside the guard there is little more than the plug-in's function.
  return platform::RunGuarded(call) == 0;
}

}  // namespace

namespace script {

// Sets 20 entries by name, so their order here does not matter. EVS_OBJECT has 32 words, and the
// other 12 are not touched.
void FillForwardingTable(EVS_OBJECT& table) {
  table.Release = &ForwardRelease;
  table.QueryInterface = &ForwardQueryInterface;
  table.GetTypeName = &ForwardGetTypeName;
  table.IsTypeOf = &ForwardIsTypeOf;
  table.Duplicate = &ForwardDuplicate;
  table.Move = &ForwardMove;
  table.UnaryOperate = &ForwardUnaryOperate;
  table.Operate = &ForwardOperate;
  table.Compare = &ForwardCompare;
  table.GetElementReference = &ForwardGetElementReference;
  table.GetElementAt = &ForwardGetElementAt;
  table.SetElementAt = &ForwardSetElementAt;
  table.GetMemberFunction = &ForwardGetMemberFunction;
  table.CallMemberFunction = &ForwardCallMemberFunction;
  table.SetElementOwner = &ForwardSetElementOwner;
  table.DetachFromList = &ForwardDetachFromList;
  table.CommitAllReference = &ForwardCommitAllReference;
  table.Save = &ForwardSave;
  table.Load = &ForwardLoad;
  table.DumpObject = &ForwardDumpObject;
}

// Covers the same 20 entries as FillForwardingTable. A new operation needs a line in both, and a
// method in EVSPlugInObject that calls it.
void FillPlugInDefaultTable(EVS_OBJECT& table) {
  // The one entry shared with ordinary values: releasing the handle has to delete the engine
  // object even when the plug-in defines nothing.
  table.Release = &ForwardRelease;
  table.QueryInterface = &DefaultQueryInterface;
  table.GetTypeName = &DefaultGetTypeName;
  table.IsTypeOf = &DefaultIsTypeOf;
  table.Duplicate = &DefaultDuplicate;
  table.Move = &DefaultMove;
  table.UnaryOperate = &DefaultUnaryOperate;
  table.Operate = &DefaultOperate;
  table.Compare = &DefaultCompare;
  table.GetElementReference = &DefaultGetElementReference;
  table.GetElementAt = &DefaultGetElementAt;
  table.SetElementAt = &DefaultSetElementAt;
  table.GetMemberFunction = &DefaultGetMemberFunction;
  table.CallMemberFunction = &DefaultCallMemberFunction;
  table.SetElementOwner = &DefaultSetElementOwner;
  table.DetachFromList = &DefaultDetachFromList;
  table.CommitAllReference = &DefaultCommitAllReference;
  table.Save = &DefaultSave;
  table.Load = &DefaultLoad;
  table.DumpObject = &DefaultDumpObject;
}

}  // namespace script

// ---- EVSPlugInObject ------------------------------------------------------------------

// The block is made at once and starts with the defaults; later requests
// find it made.
EVSPlugInObject::EVSPlugInObject() : EVSObject(kVSTypeObject) {
  // The table of a plug-in object must not hold the Forward functions: Operate would call the
  // entry, ForwardOperate would call Operate on the same object, and the two would never end.
  // Filling in the defaults here rules that out. If no block could be made the object exists
  // without a table, and evsNativeCreatePlainObject then deletes it.
  if (InterfaceBlock* block = EVSObject::CreateInterface()) script::FillPlugInDefaultTable(block->table);
}

// Each operation reads its entry when it is called: the plug-in may change
// its table at any time. An entry set to null answers as its default.

const char16_t* EVSPlugInObject::GetTypeName() const {
  // This method is const, so it reads the block directly and does not go through GetTable.
  EVS_OBJECT* table = m_interface != nullptr ? &m_interface->table : nullptr;
  if (table == nullptr || table->GetTypeName == nullptr) return nullptr;
  const EVS_WCHAR* name = nullptr;
  if (!Guarded([&] { name = table->GetTypeName(table); })) return nullptr;
  // The text is not copied; it has to stay valid in the plug-in after the call.
  return name;
}

EVSObject* EVSPlugInObject::IsTypeOf(const char16_t* name) {
  EVS_OBJECT* table = GetTable();
  if (table == nullptr || table->IsTypeOf == nullptr) return nullptr;
  EVS_OBJECT* result = nullptr;
  // A fault gives the same answer as a type that does not match.
  if (!Guarded([&] { result = table->IsTypeOf(table, name); })) return nullptr;
  return ValueOfTable(result);
}

EVSObject* EVSPlugInObject::Duplicate() {
  EVS_OBJECT* table = GetTable();
  if (table == nullptr || table->Duplicate == nullptr) return nullptr;
  EVS_OBJECT* result = nullptr;
  // A fault reads as a value that cannot be duplicated, because this method has no text to return.
  if (!Guarded([&] { result = table->Duplicate(table); })) return nullptr;
  return ValueOfTable(result);
}

const char* EVSPlugInObject::Move(EVSContext* context, EVSObject* source) {
  EVS_OBJECT* table = GetTable();
  // Calling the default with nulls works because it ignores its arguments, and it keeps the
  // wording in one place.
  if (table == nullptr || table->Move == nullptr) return DefaultMove(nullptr, nullptr, nullptr);
  // This may build the context's table on first use, so it is done before the guarded call. A null
  // context reaches the plug-in as a null handle.
  EVS_NATIVE_INTERFACE* native = HandleOfContext(context);
  EVS_OBJECT* operand = TableOfValue(source);
  const char* error = nullptr;
  // A fault yields the engine's text. An error reported by the plug-in itself is passed on as the
  // pointer it returned, so that text must outlive the call.
  if (!Guarded([&] { error = table->Move(table, native, operand); })) {
    return base::AnsiLiteral(u8"代入操作中にプラグインでエラーが発生しました。");
  }
  return error;
}

const char* EVSPlugInObject::UnaryOperate(EVSContext* context, int32_t code) {
  EVS_OBJECT* table = GetTable();
  // With no operand to convert, just the context handle is prepared here.
  if (table == nullptr || table->UnaryOperate == nullptr) return DefaultUnaryOperate(nullptr, nullptr, 0);
  EVS_NATIVE_INTERFACE* native = HandleOfContext(context);
  const char* error = nullptr;
  if (!Guarded([&] { error = table->UnaryOperate(table, native, code); })) {
    return base::AnsiLiteral(u8"単項演算子実行中にプラグインでエラーが発生しました。");
  }
  return error;
}

const char* EVSPlugInObject::Operate(EVSContext* context, int32_t code, EVSObject* source) {
  EVS_OBJECT* table = GetTable();
  if (table == nullptr || table->Operate == nullptr) return DefaultOperate(nullptr, nullptr, 0, nullptr);
  EVS_NATIVE_INTERFACE* native = HandleOfContext(context);
  EVS_OBJECT* operand = TableOfValue(source);
  const char* error = nullptr;
  // The code is handed on as it came; which operators exist is for the plug-in to decide.
  if (!Guarded([&] { error = table->Operate(table, native, code, operand); })) {
    return base::AnsiLiteral(u8"二項演算子実行中にプラグインでエラーが発生しました。");
  }
  return error;
}

const char* EVSPlugInObject::Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) {
  EVS_OBJECT* table = GetTable();
  if (table == nullptr || table->Compare == nullptr) return DefaultCompare(nullptr, nullptr, nullptr, 0, nullptr);
  EVS_NATIVE_INTERFACE* native = HandleOfContext(context);
  EVS_OBJECT* operand = TableOfValue(other);
  const char* error = nullptr;
  // The plug-in writes straight into the caller's result. After a fault it may or may not have
  // been set, so the returned text has to be checked first.
  if (!Guarded([&] { error = table->Compare(table, native, result, code, operand); })) {
    return base::AnsiLiteral(u8"比較演算子実行中にプラグインでエラーが発生しました。");
  }
  return error;
}

const char* EVSPlugInObject::GetElementReference(int32_t* index, EVSObject* key) {
  EVS_OBJECT* table = GetTable();
  // This operation takes no context, so the plug-in's function gets just the table, the index to
  // fill in and the key.
  if (table == nullptr || table->GetElementReference == nullptr) {
    return DefaultGetElementReference(nullptr, nullptr, nullptr);
  }
  EVS_OBJECT* operand = TableOfValue(key);
  const char* error = nullptr;
  if (!Guarded([&] { error = table->GetElementReference(table, index, operand); })) {
    return base::AnsiLiteral(u8"メンバ変数参照中にプラグインでエラーが発生しました。");
  }
  return error;
}

EVSObject* EVSPlugInObject::GetElementAt(int32_t index) {
  EVS_OBJECT* table = GetTable();
  if (table == nullptr || table->GetElementAt == nullptr) return nullptr;
  EVS_OBJECT* result = nullptr;
  // A null answer covers three cases alike: no entry, no such element and a fault.
  if (!Guarded([&] { result = table->GetElementAt(table, index); })) return nullptr;
  return ValueOfTable(result);
}

EVSObject* EVSPlugInObject::SetElementAt(int32_t index, EVSObject* value) {
  EVS_OBJECT* table = GetTable();
  if (table == nullptr || table->SetElementAt == nullptr) return nullptr;
  // The new element crosses as a handle made before the guarded call; a null value crosses as a
  // null handle.
  EVS_OBJECT* element = TableOfValue(value);
  EVS_OBJECT* result = nullptr;
  if (!Guarded([&] { result = table->SetElementAt(table, index, element); })) return nullptr;
  return ValueOfTable(result);
}

const char* EVSPlugInObject::GetMemberFunction(EVSContext* context, int32_t* index, const char16_t* name) {
  EVS_OBJECT* table = GetTable();
  // Gives the same text that the default entry would, so clearing the entry and leaving it alone
  // look the same to a script.
  if (table == nullptr || table->GetMemberFunction == nullptr) return UndefinedMemberText();
  EVS_NATIVE_INTERFACE* native = HandleOfContext(context);
  const char* error = nullptr;
  if (!Guarded([&] { error = table->GetMemberFunction(table, native, index, name); })) {
    return base::AnsiLiteral(u8"メンバ関数照会中にプラグインでエラーが発生しました。");
  }
  return error;
}

const char* EVSPlugInObject::CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  EVS_OBJECT* table = GetTable();
  if (table == nullptr || table->CallMemberFunction == nullptr) return UndefinedMemberText();
  EVS_NATIVE_INTERFACE* native = HandleOfContext(context);
  // The vector lives outside the guarded lambda, so it is released here even after a fault. The
  // plug-in must not keep the array beyond the call, and the values remain in arguments. With no
  // arguments the count is 0 and the pointer may be null.
  std::vector<EVS_OBJECT*> handles = HandlesOf(arguments);
  const auto count = static_cast<int32_t>(handles.size());
  const char* error = nullptr;
  if (!Guarded([&] { error = table->CallMemberFunction(table, native, index, handles.data(), count); })) {
    return base::AnsiLiteral(u8"メンバ関数呼び出し中にプラグインでエラーが発生しました。");
  }
  return error;
}

void EVSPlugInObject::SetElementOwner() {
  EVS_OBJECT* table = GetTable();
  if (table == nullptr || table->SetElementOwner == nullptr) return;
  // The guard's answer is dropped, since a method without a result has no way to report the fault.
  Guarded([&] { table->SetElementOwner(table); });
}

void EVSPlugInObject::DetachFromList(EVSContext* context) {
  EVS_OBJECT* table = GetTable();
  if (table == nullptr || table->DetachFromList == nullptr) return;
  EVS_NATIVE_INTERFACE* native = HandleOfContext(context);
  // A fault here is swallowed as in SetElementOwner, and the caller goes on as though the value
  // had been detached.
  Guarded([&] { table->DetachFromList(table, native); });
}

const char* EVSPlugInObject::CommitAllReference(EVSContext* context) {
  EVS_OBJECT* table = GetTable();
  // A missing entry counts as success, the same as DefaultCommitAllReference.
  if (table == nullptr || table->CommitAllReference == nullptr) return nullptr;
  EVS_NATIVE_INTERFACE* native = HandleOfContext(context);
  const char* error = nullptr;
  if (!Guarded([&] { error = table->CommitAllReference(table, native); })) {
    return base::AnsiLiteral(u8"CommitAllReference 関数呼び出し中にプラグインでエラーが発生しました。");
  }
  return error;
}

namespace {

using StreamEntry = const char* (*)(EVS_OBJECT* self, EVSNativeFile* stream, EVS_NATIVE_INTERFACE* context);

// Save and Load: the entry over a record of file for the call.
const char* CallStreamEntry(EVS_OBJECT* table, StreamEntry entry, TNLFileObject& file, EVSContext* context,
                            const char* fault_text) {
  // An object without this entry succeeds without touching the file, as the default entries do.
  if (entry == nullptr) return nullptr;
  EVS_NATIVE_INTERFACE* native = HandleOfContext(context);
  // The record lies on the stack and borrows the file, so a Release by the plug-in changes nothing
  // and the file stays the caller's. A plug-in must not keep the stream after it returns.
  script::EngineNativeFile record = script::BorrowedNativeFile(&file);
  const char* error = nullptr;
  // The address of functions is also that of the record, which is how the stream functions find
  // the file again.
  if (!Guarded([&] { error = entry(table, &record.functions, native); })) return fault_text;
  return error;
}

}  // namespace

const char* EVSPlugInObject::Save(TNLFileObject& file, EVSContext* context) {
  EVS_OBJECT* table = GetTable();
  if (table == nullptr) return nullptr;
  // Save and Load entries have the same signature, so one helper serves both; the text passed
  // along is returned just in case of a fault.
  return CallStreamEntry(table, table->Save, file, context,
                         base::AnsiLiteral(u8"Save 関数呼び出し中にプラグインでエラーが発生しました。"));
}

const char* EVSPlugInObject::Load(TNLFileObject& file, EVSContext* context) {
  EVS_OBJECT* table = GetTable();
  if (table == nullptr) return nullptr;
  return CallStreamEntry(table, table->Load, file, context,
                         base::AnsiLiteral(u8"Load 関数呼び出し中にプラグインでエラーが発生しました。"));
}

int32_t EVSPlugInObject::DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) {
  EVS_OBJECT* table = GetTable();
  if (table == nullptr || table->DumpObject == nullptr) return 0;
  EMemoryFile text;
  // Create answers non-zero on failure; the plug-in is then not called at all.
  if (text.Create(1024) != 0) return 0;
  EVS_NATIVE_INTERFACE* native = HandleOfContext(context);
  // The plug-in knows streams, not EStreamBuffer, so it dumps into a memory file whose content is
  // copied over afterwards.
  script::EngineNativeFile record = script::BorrowedNativeFile(&text);
  int32_t result = 0;
  // The outcome is kept and not acted on at once, because text written before a fault is still
  // wanted. A plug-in that writes "a = 1" and then faults leaves "a = 1" in the buffer, followed
  // by the fault text, and the result is 0.
  const bool returned = Guarded([&] { result = table->DumpObject(table, &record.functions, indentation, native); });
  // Nothing is copied when the plug-in wrote nothing.
  if (text.GetLength() != 0) buffer.Write(text.GetData(), text.GetLength());
  if (returned) return result;
  // A dump has no error text of its own to return: the fault is told in it.
  script::WriteNarrow(buffer, base::AnsiLiteral(u8"DumpObject 関数呼び出し中にプラグインでエラーが発生しました。"));
  return 0;
}
