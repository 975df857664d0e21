/*
 * Lets plug-ins call into a context, and carries files across the boundary in both directions. A
 * plug-in holds the address of the entries inside a NativeTable; an entry steps back from that
 * address to the context, turns object handles into values, calls the context and turns the answer
 * into a handle. Engine files go out as EngineNativeFile records, whose functions call the file
 * again, while a plug-in's own streams come in wrapped in an EVSPlugInFile. Whole-context saving
 * and loading go through two registered operations, so SetContextFileOperations must run before
 * those two entries can work.
 */
#include "script/plugin_native.h"

#include <atomic>
#include <cstddef>

#include "base/ansi.h"
#include "base/ewide_string.h"
#include "base/heap.h"
#include "base/raw_file.h"
#include "platform/file.h"
#include "script/array.h"
#include "script/call_protocol.h"
#include "script/context.h"
#include "script/global.h"
#include "script/integer.h"
#include "script/plugin_object.h"
#include "script/real.h"
#include "script/reference.h"
#include "script/vormula_script.h"

namespace {

using script::TableOfValue;
using script::ValueOfTable;

// The table a context hands out: the context, a reserved word, then the
// entries, whose address is the handle.
struct NativeTable {
  // Written when GetNativeInterface builds the table and read back by ContextOfHandle.
  EVSContext* context;
  // Holds entries at an offset of two words; the first assertion below fails if this field goes or
  // changes size.
  uintptr_t reserved;
  EVS_NATIVE_INTERFACE entries;
};
// Plug-ins see these structures as plain runs of pointers, so their sizes are part of the
// contract. With 8-byte pointers the entries start at byte 16 and take 28 * 8 = 224 bytes. An
// added or dropped function stops the build here; a reordering does not.
static_assert(offsetof(NativeTable, entries) == 2 * sizeof(void*));
static_assert(sizeof(EVS_NATIVE_INTERFACE) == 28 * sizeof(void*));
static_assert(sizeof(EVS_OBJECT) == 32 * sizeof(void*));
static_assert(sizeof(EVSNativeFile) == 8 * sizeof(void*));

EVSContext* ContextOf(EVS_NATIVE_INTERFACE* handle) { return script::ContextOfHandle(handle); }

// The handle of a value the plug-in now owns; the value goes when no
// handle can be made for it.
EVS_OBJECT* HandOver(EVSObject* value) {
  // A creation or pop that gave nothing passes through as a null handle.
  if (value == nullptr) return nullptr;
  EVS_OBJECT* handle = TableOfValue(value);
  if (handle == nullptr) delete value;
  return handle;
}

// ---- stream records over engine files ------------------------------------------

TNLFileObject* FileOf(EVSNativeFile* self) {
  // The cast works because functions is the first member of EngineNativeFile, so both have one
  // address. It holds for records made by BorrowedNativeFile and NewOwnedNativeFile; a stream made
  // by a plug-in has no file behind it and must go through EVSPlugInFile instead.
  return self != nullptr ? reinterpret_cast<script::EngineNativeFile*>(self)->file : nullptr;
}

void NativeFileRelease(EVSNativeFile* self) {
  if (self == nullptr) return;
  auto* record = reinterpret_cast<script::EngineNativeFile*>(self);
  if (!record->allocated) return;  // a record of one call: it goes with the call
  // The file goes first, while the record that holds its pointer still exists.
  if (record->owned) delete record->file;
  record->file = nullptr;
  // Pairs with the tnlHeapAllocate in NewOwnedNativeFile; the record did not come from new.
  tnlHeapFree(nullptr, record, 0);
}

uint32_t NativeFileRead(EVSNativeFile* self, void* buffer, uint32_t count) {
  TNLFileObject* file = FileOf(self);
  // A missing file or buffer reads as 0 bytes, which the plug-in cannot tell from a read that
  // found nothing.
  return file != nullptr && buffer != nullptr ? file->Read(buffer, count) : 0;
}

uint32_t NativeFileWrite(EVSNativeFile* self, const void* buffer, uint32_t count) {
  TNLFileObject* file = FileOf(self);
  return file != nullptr && buffer != nullptr ? file->Write(buffer, count) : 0;
}

uint32_t NativeFileGetLength(EVSNativeFile* self) {
  TNLFileObject* file = FileOf(self);
  return file != nullptr ? file->GetLength() : 0;
}

uint32_t NativeFileSeek(EVSNativeFile* self, int32_t offset, int32_t origin) {
  TNLFileObject* file = FileOf(self);
  return file != nullptr ? file->Seek(offset, origin) : 0;
}

uint32_t NativeFileGetPosition(EVSNativeFile* self) {
  TNLFileObject* file = FileOf(self);
  return file != nullptr ? file->GetPosition() : 0;
}

int32_t NativeFileSetEndOfFile(EVSNativeFile* self) {
  TNLFileObject* file = FileOf(self);
  return file != nullptr ? file->SetEndOfFile() : 0;
}

intptr_t NativeFileGetHandle(EVSNativeFile* self) {
  // A descriptor exists just for raw files: a file of another class, or a raw file without a
  // handle, answers -1.
  auto* raw = tnlTypedCast<ERawFile>(FileOf(self), "ERawFile");
  const platform::File* handle = raw != nullptr ? raw->GetHandle() : nullptr;
  return handle != nullptr ? handle->GetDescriptor() : -1;
}

// Copied whole into each record. The order must follow the members of EVSNativeFile, and the
// compiler does not catch every slip: GetLength and GetPosition have the same signature, so
// swapping them would still build.
constexpr EVSNativeFile kNativeFileFunctions = {
    &NativeFileRelease, &NativeFileRead,        &NativeFileWrite,        &NativeFileGetLength,
    &NativeFileSeek,    &NativeFileGetPosition, &NativeFileSetEndOfFile, &NativeFileGetHandle,
};

// ---- context files ------------------------------------------------------------------

std::atomic<script::ContextFileOperation> g_save_context{nullptr};
// Both pointers are null until registered. An entry loads its pointer once and passes the copy on,
// so a registration during a run does not change that run.
std::atomic<script::ContextFileOperation> g_load_context{nullptr};

// Shared by the save and load entries, which differ just in the operation they pass. Arguments are
// checked first, so a null stream gets the argument text even while nothing is registered. The
// adapter lives on the stack, so an operation must not keep the file after it returns.
const char* RunContextFileOperation(EVS_NATIVE_INTERFACE* handle, EVSNativeFile* stream,
                                    script::ContextFileOperation operation) {
  EVSContext* context = ContextOf(handle);
  if (context == nullptr || stream == nullptr) return base::AnsiLiteral(u8"引数が不正です。");
  if (operation == nullptr) return script::NotAvailableText();
  EVSPlugInFile file(stream);
  return operation(*context, file);
}

// ---- the entries ----------------------------------------------------------------------

int32_t evsNativeGetState(EVS_NATIVE_INTERFACE* self) {
  EVSContext* context = ContextOf(self);
  return context != nullptr ? context->GetState() : 0;
}

int32_t evsNativeSetState(EVS_NATIVE_INTERFACE* self, int32_t state) {
  EVSContext* context = ContextOf(self);
  return context != nullptr ? context->SetState(state) : 0;
}

int32_t evsNativeGetInstructionPointer(EVS_NATIVE_INTERFACE* self) {
  EVSContext* context = ContextOf(self);
  return context != nullptr ? context->GetInstructionPointer() : 0;
}

void evsNativeSetInstructionPointer(EVS_NATIVE_INTERFACE* self, int32_t position) {
  if (EVSContext* context = ContextOf(self)) context->SetInstructionPointer(position);
}

uint32_t evsNativeLock(EVS_NATIVE_INTERFACE* self, uint32_t milliseconds) {
  EVSContext* context = ContextOf(self);
  // Without a context the answer is the failure code, so that the caller does not take the lock
  // for held.
  return context != nullptr ? context->Lock(milliseconds) : EVSContext::kWaitFailed;
}

uint32_t evsNativeUnlock(EVS_NATIVE_INTERFACE* self) {
  EVSContext* context = ContextOf(self);
  return context != nullptr ? context->Unlock() : EVSContext::kWaitFailed;
}

uint32_t evsNativeSuspend(EVS_NATIVE_INTERFACE* self, uint32_t milliseconds) {
  EVSContext* context = ContextOf(self);
  return context != nullptr ? context->Suspend(milliseconds) : EVSContext::kSuspendNotRunning;
}

uint32_t evsNativeResume(EVS_NATIVE_INTERFACE* self) {
  EVSContext* context = ContextOf(self);
  return context != nullptr ? context->Resume() : 0;
}

// Code a plug-in runs while an instruction of the context is executing (a
// method or operator of a plug-in value) is a nested run: the argument array
// of that instruction is kept aside, a return marker brings the instruction
// pointer back, and the value the code returns becomes the result value.
// Whatever the nested code leaves behind on failure is cleared.
const char* NestedCallAddress(EVSContext& context, int32_t address, const EVSArgumentArray& values) {
  // Holds the outer instruction's arguments for the length of the run. It is emptied with
  // RemoveAll before it is destroyed, so the values are not released along with it.
  EVSArgumentArray saved;
  EVSArgumentArray& current = context.GetArguments();
  for (uint32_t i = 0; i < current.GetCount(); ++i) saved.Add(current.GetAt(i));
  // The entries are dropped, not deleted: saved refers to the same values and gives them back
  // below.
  current.RemoveAll();
  const int32_t state_before = context.GetState();
  const int32_t pointer_before = context.GetInstructionPointer();
  const uint32_t namespaces_before = context.GetStack().GetNamespaceCount();
  // Counted before the marker is pushed, so the cleanup after a failure takes the marker off as
  // well.
  const uint32_t values_before = context.GetStackCount();
  // The marker has to lie on the stack before the call, since it is what carries pointer_before to
  // the nested code's return.
  context.PushStack(context.NewInteger(script::ReturnMarker(pointer_before)));
  const char* error = context.CallAddress(address, &values);
  // What the nested code left in the array must go before the saved entries return. With 2 left
  // over and 3 saved, the outer instruction would otherwise find 5 arguments and its own first one
  // at index 2.
  context.DeleteArguments();
  for (uint32_t i = 0; i < saved.GetCount(); ++i) current.Add(saved.GetAt(i));
  saved.RemoveAll();
  if (error != nullptr) {
    EWideString name;
    while (context.GetStack().GetNamespaceCount() > namespaces_before) {
      // An error means the namespace count may not fall any more, so the loop ends rather than
      // spin.
      if (context.GetStack().PopNamespace(name, &context) != nullptr) break;
    }
    while (context.GetStackCount() > values_before) {
      EVSObject* left = context.PopStack();
      if (left == nullptr) break;
      context.ReleaseObject(left);
    }
  } else if (context.GetStackCount() > values_before) {
    // With 5 values before the call, a count of 6 here means that the code returned a value; a
    // count of 5 means it returned none, and the result value is left as it was.
    context.SetResultValue(context.PopStack());
  }
  // Put back after success and failure alike, because the outer instruction is still executing and
  // goes on from here.
  context.SetInstructionPointer(pointer_before);
  context.SetState(state_before);
  return error;
}

// The state decides how the code is run: in a running context an instruction is in progress and
// must be shielded by NestedCallAddress, otherwise the call is set up directly on the context.
const char* evsNativeCallAddress(EVS_NATIVE_INTERFACE* self, int32_t address, EVS_OBJECT** values, int32_t count) {
  EVSContext* context = ContextOf(self);
  if (context == nullptr) return base::AnsiLiteral(u8"引数が不正です。");
  // A carrier only: CallAddress copies the values, which stay the plug-in's.
  EVSArgumentArray arguments;
  // A null array or a count of zero or less makes a call without arguments.
  for (int32_t i = 0; values != nullptr && i < count; ++i) arguments.Add(ValueOfTable(values[i]));
  const char* error = context->GetState() == EVSContext::kStateRunning ? NestedCallAddress(*context, address, arguments)
                                                                       : context->CallAddress(address, &arguments);
  arguments.RemoveAll();
  return error;
}

int32_t evsNativePushValue(EVS_NATIVE_INTERFACE* self, EVS_OBJECT* value) {
  EVSContext* context = ContextOf(self);
  // Here 1 is failure and 0 success, the reverse of what a null or zero answer means in the
  // entries that return a value.
  if (context == nullptr) return 1;
  context->PushStack(ValueOfTable(value));
  return 0;
}

EVS_OBJECT* evsNativePopValue(EVS_NATIVE_INTERFACE* self) {
  EVSContext* context = ContextOf(self);
  // An empty stack answers null before PopStack is reached.
  if (context == nullptr || context->GetStackCount() == 0) return nullptr;
  return HandOver(context->PopStack());
}

EVSNativeFile* evsNativeOpenFile(EVS_NATIVE_INTERFACE* self, const EVS_WCHAR* name, uint32_t flags) {
  EVSContext* context = ContextOf(self);
  if (context == nullptr || name == nullptr) return nullptr;
  // A failed open needs no test here, as NewOwnedNativeFile passes null through. Otherwise the
  // file lives until the plug-in calls Release on the record.
  return script::NewOwnedNativeFile(context->OpenFile(name, flags));
}

const char* evsNativeSaveContext(EVS_NATIVE_INTERFACE* self, EVSNativeFile* stream) {
  return RunContextFileOperation(self, stream, g_save_context.load());
}

const char* evsNativeLoadContext(EVS_NATIVE_INTERFACE* self, EVSNativeFile* stream) {
  return RunContextFileOperation(self, stream, g_load_context.load());
}

const char* evsNativeSaveObject(EVS_NATIVE_INTERFACE* self, EVSNativeFile* stream, EVS_OBJECT* value) {
  EVSContext* context = ContextOf(self);
  if (context == nullptr || stream == nullptr) return base::AnsiLiteral(u8"引数が不正です。");
  EVSPlugInFile file(stream);
  return context->SaveObject(file, ValueOfTable(value));
}

const char* evsNativeLoadObject(EVS_NATIVE_INTERFACE* self, EVSNativeFile* stream, EVS_OBJECT** value) {
  EVSContext* context = ContextOf(self);
  if (context == nullptr || stream == nullptr) return base::AnsiLiteral(u8"引数が不正です。");
  EVSPlugInFile file(stream);
  EVSObject* loaded = nullptr;
  const char* error = context->LoadObject(file, loaded);
  if (error != nullptr) return error;
  if (value == nullptr) {
    delete loaded;  // nowhere to hand it
    return nullptr;
  }
  *value = nullptr;
  // Loading may succeed and still yield no value: *value is then null and no error is returned.
  if (loaded == nullptr) return nullptr;
  *value = HandOver(loaded);
  // Since loaded was not null, a null handle means that its table could not be made; HandOver has
  // already deleted the value.
  return *value != nullptr ? nullptr : base::AnsiLiteral(u8"メモリが不足しています。");
}

EVS_OBJECT* evsNativeCreateObject(EVS_NATIVE_INTERFACE* self, int32_t type_code, const EVS_WCHAR* class_name,
                                  int32_t* constructor) {
  EVSContext* context = ContextOf(self);
  if (context == nullptr) return nullptr;
  return HandOver(context->CreateObject(type_code, class_name, constructor));
}

// The stack is lent, as are the image values and image data below: these use TableOfValue and not
// HandOver because the context keeps them. A plug-in must not release such a handle, since
// ForwardRelease deletes the value behind it.
EVS_OBJECT* evsNativeGetStack(EVS_NATIVE_INTERFACE* self) {
  EVSContext* context = ContextOf(self);
  return context != nullptr ? TableOfValue(&context->GetStack()) : nullptr;
}

EVS_OBJECT* evsNativeGetImageValues(EVS_NATIVE_INTERFACE* self) {
  EVSContext* context = ContextOf(self);
  return context != nullptr ? TableOfValue(context->GetImageGlobals()) : nullptr;
}

EVS_OBJECT* evsNativeGetImageData(EVS_NATIVE_INTERFACE* self) {
  EVSContext* context = ContextOf(self);
  return context != nullptr ? TableOfValue(context->GetImageData()) : nullptr;
}

EVS_OBJECT* evsNativeCreateReference(EVS_NATIVE_INTERFACE* self, EVS_OBJECT* target) {
  EVSContext* context = ContextOf(self);
  if (context == nullptr) return nullptr;
  return HandOver(context->NewReference(ValueOfTable(target)));
}

EVS_OBJECT* evsNativeCreateInteger(EVS_NATIVE_INTERFACE* self, int32_t value) {
  EVSContext* context = ContextOf(self);
  return context != nullptr ? HandOver(context->NewInteger(value)) : nullptr;
}

EVS_OBJECT* evsNativeCreateReal(EVS_NATIVE_INTERFACE* self, double value) {
  EVSContext* context = ContextOf(self);
  return context != nullptr ? HandOver(context->NewReal(value)) : nullptr;
}

EVS_OBJECT* evsNativeCreateString(EVS_NATIVE_INTERFACE* self, const EVS_WCHAR* text) {
  EVSContext* context = ContextOf(self);
  // Null text makes an empty string, not a failure.
  return context != nullptr ? HandOver(context->NewString(text != nullptr ? text : u"")) : nullptr;
}

// Needs no context. The object comes with the default table, whose entries the plug-in then
// replaces with its own functions.
EVS_OBJECT* evsNativeCreatePlainObject(EVS_NATIVE_INTERFACE*) {
  auto* object = new EVSPlugInObject;
  EVS_OBJECT* table = object->GetTable();
  // Without a table the plug-in would have no way to reach or release the object.
  if (table == nullptr) delete object;
  return table;
}

void evsNativeCreateSoundMixer(EVS_NATIVE_INTERFACE*) {
  // A mixer that exists is kept, so repeated calls do nothing.
  if (EVormulaScript::GetMixer() != nullptr) return;
  // DirectSound is tried first; the wave-out mixer is made just when that returns null.
  if (EVormulaScript::CreateDirectSoundMixer(200, 33, 44100, 2, 16) == nullptr) {
    EVormulaScript::CreateWaveOutMixer(500, 33, 44100, 2, 16);
  }
}

void evsNativeCreateDirectDraw(EVS_NATIVE_INTERFACE*) { EVormulaScript::CreateDirectDraw(); }

void* evsNativeGetGlobalHeap(EVS_NATIVE_INTERFACE*) { return tnlGetGlobalHeap(); }

// The order is the contract with plug-ins and must follow EVS_NATIVE_INTERFACE. The size assertion
// catches a changed count but not a swap: GetState and GetInstructionPointer share a signature and
// would trade places without a build error.
constexpr EVS_NATIVE_INTERFACE kNativeEntries = {
    &evsNativeGetState,
    &evsNativeSetState,
    &evsNativeGetInstructionPointer,
    &evsNativeSetInstructionPointer,
    &evsNativeLock,
    &evsNativeUnlock,
    &evsNativeSuspend,
    &evsNativeResume,
    &evsNativeCallAddress,
    &evsNativePushValue,
    &evsNativePopValue,
    &evsNativeOpenFile,
    &evsNativeSaveContext,
    &evsNativeLoadContext,
    &evsNativeSaveObject,
    &evsNativeLoadObject,
    &evsNativeCreateObject,
    &evsNativeGetStack,
    &evsNativeGetImageValues,
    &evsNativeGetImageData,
    &evsNativeCreateReference,
    &evsNativeCreateInteger,
    &evsNativeCreateReal,
    &evsNativeCreateString,
    &evsNativeCreatePlainObject,
    &evsNativeCreateSoundMixer,
    &evsNativeCreateDirectDraw,
    &evsNativeGetGlobalHeap,
};

}  // namespace

// ---- EVSPlugInFile ------------------------------------------------------------------------

EVSPlugInFile::EVSPlugInFile(EVSNativeFile* record) : m_record(record) {
  // Both directions are claimed without asking the record. One that lacks Read or Write shows it
  // later, as 0 bytes from the call.
  m_open_flags = TNL_FILE_READ | TNL_FILE_WRITE;
}

// The copy shares the record, so reads and seeks through either adapter act on the same stream.
// The caller owns the new object, not the record.
TNLFileObject* EVSPlugInFile::Duplicate() { return new EVSPlugInFile(m_record); }

uint32_t EVSPlugInFile::Read(void* buffer, uint32_t count) {
  TNLFileLock lock(*this);
  if (m_record == nullptr || m_record->Read == nullptr) return 0;
  const uint32_t read = m_record->Read(m_record, buffer, count);
  // Keeps callers inside their buffer: for a count of 16, an answer of 20 becomes 16 and an answer
  // of 12 stays 12.
  return read <= count ? read : count;
}

uint32_t EVSPlugInFile::Write(const void* buffer, uint32_t count) {
  TNLFileLock lock(*this);
  if (m_record == nullptr || m_record->Write == nullptr) return 0;
  const uint32_t written = m_record->Write(m_record, buffer, count);
  return written <= count ? written : count;
}

uint32_t EVSPlugInFile::GetLength() {
  TNLFileLock lock(*this);
  return m_record != nullptr && m_record->GetLength != nullptr ? m_record->GetLength(m_record) : 0;
}

uint32_t EVSPlugInFile::Seek(int32_t distance, int32_t origin) {
  TNLFileLock lock(*this);
  return m_record != nullptr && m_record->Seek != nullptr ? m_record->Seek(m_record, distance, origin) : 0;
}

uint32_t EVSPlugInFile::GetPosition() {
  TNLFileLock lock(*this);
  return m_record != nullptr && m_record->GetPosition != nullptr ? m_record->GetPosition(m_record) : 0;
}

int32_t EVSPlugInFile::SetEndOfFile() {
  TNLFileLock lock(*this);
  return m_record != nullptr && m_record->SetEndOfFile != nullptr ? m_record->SetEndOfFile(m_record) : 1;
}

// ---- the context's table ----------------------------------------------------------------

EVS_NATIVE_INTERFACE* EVSContext::GetNativeInterface() {
  // Built on the first request and then kept, so later calls return the same handle. When memory
  // runs out the field stays null and the next call tries again.
  if (m_native_interface == nullptr) {
    auto* table = static_cast<NativeTable*>(tnlHeapAllocate(nullptr, sizeof(NativeTable), 0));
    if (table == nullptr) return nullptr;
    table->context = this;
    table->reserved = 0;
    table->entries = kNativeEntries;
    m_native_interface = table;
  }
  // The handle points inside the block, so it cannot be freed itself; m_native_interface keeps the
  // start that FreeNativeInterface needs.
  return &static_cast<NativeTable*>(m_native_interface)->entries;
}

namespace script {

// With allocated false, NativeFileRelease returns at once, so a plug-in that releases the stream
// does no harm to the caller's file.
EngineNativeFile BorrowedNativeFile(TNLFileObject* file) { return {kNativeFileFunctions, file, false, false}; }

// Takes the file over from the moment of the call, even on failure, so the caller must not delete
// it afterwards.
EVSNativeFile* NewOwnedNativeFile(TNLFileObject* file) {
  if (file == nullptr) return nullptr;
  auto* record = static_cast<EngineNativeFile*>(tnlHeapAllocate(nullptr, sizeof(EngineNativeFile), 0));
  if (record == nullptr) {
    delete file;
    return nullptr;
  }
  *record = {kNativeFileFunctions, file, true, true};
  return &record->functions;
}

EVSContext* ContextOfHandle(EVS_NATIVE_INTERFACE* handle) {
  if (handle == nullptr) return nullptr;
  // Undoes the offset added by GetNativeInterface: with 8-byte pointers a handle of 0x1010 gives a
  // table at 0x1000. This holds for the address that was handed out, not for a copy of the entries
  // made elsewhere.
  return reinterpret_cast<NativeTable*>(reinterpret_cast<char*>(handle) - offsetof(NativeTable, entries))->context;
}

EVS_NATIVE_INTERFACE* HandleOfContext(EVSContext* context) {
  return context != nullptr ? context->GetNativeInterface() : nullptr;
}

// Passing null for either one withdraws it, and its entry answers with the not-available text
// again.
void SetContextFileOperations(ContextFileOperation save, ContextFileOperation load) {
  g_save_context.store(save);
  g_load_context.store(load);
}

void FreeNativeInterface(void* table) {
  // Expects the start of the block as kept in the context, not the handle, which lies two words
  // further on.
  if (table != nullptr) tnlHeapFree(nullptr, table, 0);
}

}  // namespace script
