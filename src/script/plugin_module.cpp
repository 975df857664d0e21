/*
 * Loads plug-in modules and passes contexts, export lookups and object creation on to them. A
 * module is loaded once per path, its entry point yields a table of entries, and later calls go
 * through that table under a fault guard, so a faulting entry leaves a trace line and the engine
 * carries on. The list keeps modules in load order, and that order decides which one answers a
 * lookup. Contexts reach their list through a process-wide source function that can be replaced.
 */
#include "script/plugin_module.h"

#include <atomic>

#include "base/ansi.h"
#include "base/trace.h"
#include "base/utf8.h"
#include "platform/fault_guard.h"
#include "platform/module.h"
#include "script/array.h"
#include "script/context.h"
#include "script/environment.h"

namespace {

std::atomic<script::PlugInModuleSource> g_module_source{&script::EnvironmentPlugInModules};

// Folds only a to z, so "Foo.DLL" equals "foo.dll", while "./foo.dll" and "foo.dll" differ. A null
// text in a compares as empty; b must not be null.
bool SamePathIgnoringCase(const EString& a, const char* b) {
  const char* x = a.GetText() != nullptr ? a.GetText() : "";
  for (;; ++x, ++b) {
    const auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; };
    if (fold(*x) != fold(*b)) return false;
    if (*x == 0) return true;
  }
}

// A module entry that faults is told to the trace and counts as returned.
template <typename Call>
void RunModuleEntry(const EString& path, const char* entry, Call&& call) {
  // Zero means the call ran through. After a fault, whatever the callable was to assign keeps its
  // earlier value, so callers set their result to null first.
  const uint32_t fault = platform::RunGuarded(call);
  if (fault != 0) {
    tnlTrace("%s%s (%s, 0x%08X)\n", base::AnsiLiteral(u8"プラグインで例外が発生しました: "), path.GetText(), entry,
             fault);
  }
}

}  // namespace

// ---- EVSPlugInModule ---------------------------------------------------------------

std::unique_ptr<EVSPlugInModule> EVSPlugInModule::Load(const char* path, std::string* error) {
  if (path == nullptr || *path == 0) {
    if (error != nullptr) *error = "no module name";
    return nullptr;
  }
  std::unique_ptr<platform::Module> library = platform::Module::Load(base::AnsiToUtf8(path), error);
  if (library == nullptr) return nullptr;
  std::unique_ptr<EVSPlugInModule> module(new EVSPlugInModule);
  module->m_path = path;
  module->m_library = std::move(library);
  if (auto entry_point =
          reinterpret_cast<EVS_PLUGIN_ENTRYPOINT_FUNCTION>(module->m_library->GetExport(EVS_PLUGIN_ENTRYPOINT_NAME))) {
    EVS_PLUGIN_ENTRY* entries = nullptr;
    // If the entry point faults, the table stays null but the module still loads: its exports can
    // be found by name, while Attach and CreateObject do nothing.
    RunModuleEntry(module->m_path, EVS_PLUGIN_ENTRYPOINT_NAME, [&] { entries = entry_point(); });
    module->m_entries = entries;
  }
  return module;
}

// Defined here because destroying m_library needs the complete platform::Module, which the header
// only declares.
EVSPlugInModule::~EVSPlugInModule() = default;

void EVSPlugInModule::Attach(EVSContext& context) {
  if (m_attached || m_entries == nullptr) return;
  EVS_NATIVE_INTERFACE* handle = context.GetNativeInterface();
  if (m_entries->Attach != nullptr) RunModuleEntry(m_path, "Attach", [&] { m_entries->Attach(handle); });
  // Set even when the entry is null or faulted, so a later Detach still runs the Detach entry.
  m_attached = true;
}

void EVSPlugInModule::Detach(EVSContext& context) {
  if (!m_attached) return;
  // Cleared before the entry runs, so a nested Detach returns at once.
  m_attached = false;
  EVS_NATIVE_INTERFACE* handle = context.GetNativeInterface();
  if (m_entries != nullptr && m_entries->Detach != nullptr) {
    RunModuleEntry(m_path, "Detach", [&] { m_entries->Detach(handle); });
  }
}

void* EVSPlugInModule::GetExport(std::string_view name) const {
  return m_library != nullptr ? m_library->GetExport(name) : nullptr;
}

EVSObject* EVSPlugInModule::CreateObject(EVSContext& context, const char16_t* class_name) {
  if (m_entries == nullptr || m_entries->CreateObject == nullptr || class_name == nullptr) return nullptr;
  EVS_NATIVE_INTERFACE* handle = context.GetNativeInterface();
  EVS_OBJECT* made = nullptr;
  RunModuleEntry(m_path, "CreateObject", [&] { made = m_entries->CreateObject(handle, class_name); });
  return script::ValueOfTable(made);
}

// ---- EVSPlugInModuleList ---------------------------------------------------------------

EVSPlugInModuleList::EVSPlugInModuleList() = default;
EVSPlugInModuleList::~EVSPlugInModuleList() = default;

int32_t EVSPlugInModuleList::LoadModule(const char* path, EVSContext* context, std::string* error) {
  if (path == nullptr) return 1;
  for (const auto& module : m_modules) {
    // A module already listed counts as success and is not attached here; AttachAll does that.
    if (SamePathIgnoringCase(module->GetPath(), path)) return 0;
  }
  std::unique_ptr<EVSPlugInModule> module = EVSPlugInModule::Load(path, error);
  if (module == nullptr) return 1;
  // Taken before the move, which leaves module null.
  EVSPlugInModule* loaded = module.get();
  m_modules.push_back(std::move(module));
  if (context != nullptr) loaded->Attach(*context);
  return 0;
}

void EVSPlugInModuleList::AttachAll(EVSContext& context) {
  for (const auto& module : m_modules) module->Attach(context);
}

void EVSPlugInModuleList::DetachAll(EVSContext& context) {
  for (const auto& module : m_modules) module->Detach(context);
}

// Pointers from GetAt end here. Call DetachAll first if the Detach entries are to run.
void EVSPlugInModuleList::RemoveAll() { m_modules.clear(); }

void* EVSPlugInModuleList::FindExport(std::string_view name) const {
  for (const auto& module : m_modules) {
    if (void* address = module->GetExport(name)) return address;
  }
  return nullptr;
}

EVSObject* EVSPlugInModuleList::CreateObject(EVSContext& context, const char16_t* class_name) const {
  for (const auto& module : m_modules) {
    // A module that faults or returns null is passed over, and the next one is asked.
    if (EVSObject* object = module->CreateObject(context, class_name)) return object;
  }
  return nullptr;
}

namespace script {

void SetPlugInModuleSource(PlugInModuleSource source) {
  g_module_source.store(source != nullptr ? source : &EnvironmentPlugInModules);
}

EVSPlugInModuleList* FindPlugInModules(EVSContext& context) {
  // Read once, so the test and the call use the same function even if another source is registered
  // in between.
  PlugInModuleSource source = g_module_source.load();
  return source != nullptr ? source(context) : nullptr;
}

}  // namespace script
