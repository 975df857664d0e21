#include "script/factory.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "base/estring.h"
#include "base/ewide_string.h"
#include "base/trace.h"
#include "platform/native_call.h"
#include "script/call_protocol.h"
#include "script/context.h"
#include "script/environment.h"
#include "script/integer.h"
#include "script/plugin_module.h"
#include "script/real.h"
#include "script/reference.h"
#include "script/string.h"
#include "script/structure.h"
#include "script/vormula_script.h"

namespace {

// ---- name tables ---------------------------------------------------------------

char16_t FoldCase(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c; }

// Code units compared with a to z folded to A to Z.
int CompareFolded(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    const char16_t x = FoldCase(*a);
    const char16_t y = FoldCase(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

template <class Row, size_t N>
const Row* SearchFolded(const Row (&rows)[N], const char16_t* name) {
  if (name == nullptr) return nullptr;
  const Row* found = std::lower_bound(std::begin(rows), std::end(rows), name, [](const Row& row, const char16_t* key) {
    return CompareFolded(row.name, key) < 0;
  });
  return (found != std::end(rows) && CompareFolded(found->name, name) == 0) ? found : nullptr;
}

constexpr int64_t kAllOnes = EVSInteger::kAllOnes;
constexpr int64_t Mask(uint32_t high, uint32_t low) {
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

// Sorted by the folded comparison. "Integer" carries the all-ones mask: a
// zero mask would make every value stored in such an integer read 0.
constexpr script::TypeNameRow kTypeNames[] = {
    {u"Array", kVSTypeArray, kAllOnes},
    {u"Hash", kVSTypeHash, kAllOnes},
    {u"Int16", kVSTypeInteger, Mask(0x80000000, 0x7FFF)},
    {u"Int32", kVSTypeInteger, Mask(0x80000000, 0x7FFFFFFF)},
    {u"Int64", kVSTypeInteger, kAllOnes},
    {u"Int8", kVSTypeInteger, Mask(0x80000000, 0x7F)},
    {u"Integer", kVSTypeInteger, kAllOnes},
    {u"Real", kVSTypeReal, kAllOnes},
    {u"Reference", kVSTypeReference, kAllOnes},
    {u"String", kVSTypeString, kAllOnes},
    {u"Uint16", kVSTypeInteger, Mask(0, 0xFFFF)},
    {u"Uint32", kVSTypeInteger, Mask(0, 0xFFFFFFFF)},
    {u"Uint8", kVSTypeInteger, Mask(0, 0xFF)},
    {u"Var", kVSTypeReference, kAllOnes},
};

struct ClassRow {
  const char16_t* name;
};

// Sorted by the folded comparison; a row's position is its registry slot.
constexpr ClassRow kBuiltInClasses[] = {
    {u"File"},         {u"InputFilter"},   {u"MessageSprite"},   {u"ModelJoint"},
    {u"MovieSprite"},  {u"ParticleModel"}, {u"ParticleSprite"},  {u"PolygonModel"},
    {u"RenderSprite"}, {u"Resource"},      {u"ResourceManager"}, {u"Setup"},
    {u"Sprite"},       {u"SuperSprite"},   {u"Thread"},          {u"ThreadEvent"},
    {u"ThreadMutex"},  {u"ToneFilter"},    {u"Window"},
};
constexpr size_t kBuiltInClassCount = std::size(kBuiltInClasses);
static_assert(kBuiltInClassCount == 19);

std::atomic<EVSClassConstructor> g_class_constructors[kBuiltInClassCount] = {};

// ---- executable exports --------------------------------------------------------

struct ExportTable {
  std::mutex lock;
  std::map<std::string, EVSExportedFunction, std::less<>> functions;
};

ExportTable& Exports() {
  static ExportTable table;
  return table;
}

std::atomic<EVSExportedObjectCreator> g_object_creator{nullptr};
std::atomic<bool> g_smooth_glyph{true};

// "関数 '" name "'" followed by tail, composed in the context's error text.
const char* FunctionError(EVSContext& context, const char* name, const char* tail) {
  EString text(base::AnsiLiteral(u8"関数 '"));
  text.Append(name);
  text.Append(tail);
  return context.SetErrorText(text);
}

size_t ClassSlot(const ClassRow* row) { return static_cast<size_t>(row - std::begin(kBuiltInClasses)); }

}  // namespace

namespace script {

const TypeNameRow* FindTypeName(const char16_t* name) { return SearchFolded(kTypeNames, name); }

bool IsBuiltInClassName(const char16_t* name) { return SearchFolded(kBuiltInClasses, name) != nullptr; }

bool RegisterClassConstructor(const char16_t* name, EVSClassConstructor constructor) {
  const ClassRow* row = SearchFolded(kBuiltInClasses, name);
  if (row == nullptr) return false;
  g_class_constructors[ClassSlot(row)].store(constructor);
  return true;
}

EVSClassConstructor FindClassConstructor(const char16_t* name) {
  const ClassRow* row = SearchFolded(kBuiltInClasses, name);
  return row != nullptr ? g_class_constructors[ClassSlot(row)].load() : nullptr;
}

void RegisterExport(std::string_view name, EVSExportedFunction function) {
  ExportTable& table = Exports();
  std::lock_guard<std::mutex> hold(table.lock);
  if (function == nullptr) {
    if (auto found = table.functions.find(name); found != table.functions.end()) table.functions.erase(found);
    return;
  }
  table.functions[std::string(name)] = function;
}

EVSExportedFunction FindExport(std::string_view name) {
  ExportTable& table = Exports();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.functions.find(name);
  return found != table.functions.end() ? found->second : nullptr;
}

void RegisterObjectCreatorExport(EVSExportedObjectCreator creator) { g_object_creator.store(creator); }
EVSExportedObjectCreator FindObjectCreatorExport() { return g_object_creator.load(); }

bool IsSmoothGlyphEnabled() { return g_smooth_glyph.load(std::memory_order_relaxed); }
void SetSmoothGlyphEnabled(bool enabled) { g_smooth_glyph.store(enabled, std::memory_order_relaxed); }

// ---- plug-in exports -------------------------------------------------------------

const char* CallPlugInExport(EVSContext& context, void* address, const char16_t* name, EVSArgumentArray& arguments) {
  // What each passed pointer points at, kept until the results are copied
  // back. The vectors are sized before any pointer into them is taken.
  struct Passed {
    EVSObject* value = nullptr;
    size_t storage = 0;  // index into integers, reals or texts by the value's type
  };
  const uint32_t count = arguments.GetCount();
  std::vector<platform::NativeArgument> native;
  std::vector<Passed> passed;
  std::vector<int64_t> integers;
  std::vector<double> reals;
  std::vector<std::unique_ptr<char[]>> texts;
  std::vector<size_t> text_sizes;
  native.reserve(count);
  integers.reserve(count);
  reals.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    EVSObject* argument = arguments.GetAt(i);
    EVSObject* value = EVSObject::GetReferredObject(argument);
    if (value == nullptr) continue;
    const bool through_reference = argument->GetTypeCode() == kVSTypeReference;
    platform::NativeArgument out;
    switch (value->GetTypeCode()) {
      case kVSTypeInteger: {
        const int64_t number = static_cast<EVSInteger*>(value)->GetValue();
        if (!through_reference) {
          out.kind = platform::NativeArgument::Kind::Int32;
          out.int32_value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(number)));
          break;
        }
        integers.push_back(number);
        passed.push_back({value, integers.size() - 1});
        out.kind = platform::NativeArgument::Kind::Pointer;
        out.pointer_value = &integers.back();
        break;
      }
      case kVSTypeReal: {
        const double number = static_cast<EVSReal*>(value)->GetValue();
        if (!through_reference) {
          out.kind = platform::NativeArgument::Kind::Double;
          out.double_value = number;
          break;
        }
        reals.push_back(number);
        passed.push_back({value, reals.size() - 1});
        out.kind = platform::NativeArgument::Kind::Pointer;
        out.pointer_value = &reals.back();
        break;
      }
      case kVSTypeString: {
        const EVSSourceStream& stream = static_cast<EVSString*>(value)->GetStream();
        const EString narrow(stream.GetText(), static_cast<int32_t>(stream.GetLength()));
        // Room for what the function may write, and for a longer text.
        const size_t size = std::max<size_t>(kPlugInStringCapacity + 1, size_t{narrow.GetLength()} + 1);
        auto buffer = std::make_unique<char[]>(size);
        std::copy_n(narrow.GetText(), narrow.GetLength(), buffer.get());
        out.kind = platform::NativeArgument::Kind::Pointer;
        out.pointer_value = buffer.get();
        texts.push_back(std::move(buffer));
        text_sizes.push_back(size);
        passed.push_back({value, texts.size() - 1});
        break;
      }
      default:
        continue;  // other values pass nothing
    }
    native.push_back(out);
  }
  int32_t result = 0;
  const uint32_t fault = platform::CallNativeFunction(address, native, result);
  if (fault != 0) {
    return FunctionError(context, EString(name != nullptr ? name : u"").GetText(),
                         fault == platform::kNativeCallUnprepared
                             ? base::AnsiLiteral(u8"' を呼び出せませんでした。")
                             : base::AnsiLiteral(u8"' の実行中に例外が発生しました。"));
  }
  for (const Passed& item : passed) {
    switch (item.value->GetTypeCode()) {
      case kVSTypeInteger:
        static_cast<EVSInteger*>(item.value)->SetValue(integers[item.storage]);
        break;
      case kVSTypeReal:
        static_cast<EVSReal*>(item.value)->SetValue(reals[item.storage]);
        break;
      default: {
        const char* buffer = texts[item.storage].get();
        const size_t length = std::find(buffer, buffer + text_sizes[item.storage], '\0') - buffer;
        const EWideString wide(buffer, static_cast<int32_t>(length));
        static_cast<EVSString*>(item.value)->GetStream() = wide;
        break;
      }
    }
  }
  context.PushStack(context.NewInteger(result));
  return nullptr;
}

EVSObject* CreateObjectForLoad(EVSContext* context, int32_t type_code, const char16_t* class_name,
                               int32_t* constructor) {
  if (constructor != nullptr) *constructor = -1;
  if (context == nullptr) return nullptr;
  if (EVSObject* object = context->CreateObject(type_code, class_name, nullptr)) return object;
  if (type_code != kVSTypeObject || class_name == nullptr || *class_name == 0 || IsBuiltInClassName(class_name)) {
    return nullptr;
  }
  return new EVSStructure(class_name);
}

}  // namespace script

namespace {

// The value reader makes its objects through the factory from the start.
[[maybe_unused]] const bool g_load_factory_registered = [] {
  EVSContext::SetObjectFactory(&script::CreateObjectForLoad);
  return true;
}();

}  // namespace

// ---- the factory ---------------------------------------------------------------------

EVSObject* EVSContext::CreateObject(int32_t type_code, const char16_t* class_name, int32_t* constructor) {
  if (constructor != nullptr) *constructor = -1;
  int64_t mask = EVSInteger::kAllOnes;
  if (type_code == kVSTypeObject) {
    if (const script::TypeNameRow* row = script::FindTypeName(class_name)) {
      type_code = row->type_code;
      mask = row->mask;
    }
  }
  switch (type_code) {
    case kVSTypeReference:
    case kVSTypeArray:
    case kVSTypeHash:
    case kVSTypeString:
    // The compiler declares no function variables, but code that does
    // gets an unresolved function value rather than a failure.
    case kVSTypeFunction:
      return AllocateObject(type_code);
    case kVSTypeInteger: {
      auto* integer = static_cast<EVSInteger*>(AllocateObject(kVSTypeInteger));
      if (integer != nullptr) {
        integer->SetMask(mask);
        integer->SetValue(0);
      }
      return integer;
    }
    case kVSTypeReal: {
      auto* real = static_cast<EVSReal*>(AllocateObject(kVSTypeReal));
      if (real != nullptr) real->SetValue(0.0);
      return real;
    }
    default:
      break;
  }
  if (EVSObject* object = CreateExtendedObject(type_code, class_name, constructor)) return object;
  // A class of the program: its constructor is the function named by the
  // class name, "::" and the class name again.
  if (class_name == nullptr || *class_name == 0) return nullptr;
  const int32_t address = script::FindClassFunction(this, EWideString(class_name), class_name);
  if (address < 0) return nullptr;
  auto* structure = new EVSStructure(class_name);
  if (structure != nullptr && constructor != nullptr) *constructor = address;
  return structure;
}

EVSObject* EVSContext::CreateExtendedObject(int32_t, const char16_t* class_name, int32_t*) {
  if (script::IsBuiltInClassName(class_name)) {
    if (EVSClassConstructor make = script::FindClassConstructor(class_name)) return make(this);
    const EString name(class_name);
    tnlTrace("%s%s\n", base::AnsiLiteral(u8"このビルドには組み込みクラスがありません: "), name.GetText());
    return nullptr;
  }
  if (EVSExportedObjectCreator creator = script::FindObjectCreatorExport()) {
    if (EVSObject* object = creator(this, class_name)) return object;
  }
  if (EVSPlugInModuleList* modules = script::FindPlugInModules(*this)) return modules->CreateObject(*this, class_name);
  return nullptr;
}

// ---- calls by name -----------------------------------------------------------------

namespace {

using BuiltInHandler = const char* (EVSContext::*)(EVSArgumentArray&);

// In the order of the built-in function names: a name's number is its
// handler's index.
constexpr BuiltInHandler kBuiltInHandlers[] = {
    &EVSContext::GetSystemPerformance,
    &EVSContext::SetSystemPerformance,
    &EVSContext::GetCurrentTime,
    &EVSContext::GetLocalTime,
    &EVSContext::GetMemoryStatus,
    &EVSContext::AddModule,
    &EVSContext::OpenToAddArchiveFile,
    &EVSContext::Sleep,
    &EVSContext::Exit,
};

}  // namespace

const char* EVSContext::CallFunction(const char16_t* name) {
  const int32_t address = script::FindFunctionAddress(this, name);
  if (address >= 0) {
    EnterFunction(address);
    return nullptr;
  }
  const int32_t index = script::FindMethod(EVSMethodTable::BuiltInFunctions, name);
  if (index >= 0 && static_cast<size_t>(index) < std::size(kBuiltInHandlers)) {
    const char* error = (this->*kBuiltInHandlers[index])(GetArguments());
    DeleteArguments();
    return error;
  }
  const EString narrow(name != nullptr ? name : u"");
  EString export_name("evs_");
  export_name.Append(narrow.GetText());
  if (EVSExportedFunction function = script::FindExport(export_name.GetText())) {
    const char* error = function(this, GetArguments());
    DeleteArguments();
    return error;
  }
  if (EVSPlugInModuleList* modules = script::FindPlugInModules(*this)) {
    if (void* address = modules->FindExport(narrow.GetText() != nullptr ? narrow.GetText() : "")) {
      const char* error = script::CallPlugInExport(*this, address, name, GetArguments());
      DeleteArguments();
      return error;
    }
  }
  return FunctionError(*this, narrow.GetText(), base::AnsiLiteral(u8"' が見つかりません。"));
}
