#pragma once
// Plug-in modules: a loaded module with the table its entry point returned,
// and the list of them in load order that the environment keeps.
//
// A module attaches to a context (its Attach entry hears the context's
// native interface handle) when the context attaches an image or when the
// module is loaded for a context; a context's detaching reset detaches every
// attached module. Calls by name look a function up among the modules'
// exports in load order; the object factory asks each module's CreateObject
// entry in load order.
//
// The list a context sees is its environment's (the environment's source,
// script::EnvironmentPlugInModules) unless another source is registered
// (SetPlugInModuleSource). Everything here runs on the
// thread of the context concerned.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/estring.h"
#include "script/plugin_interface.h"

namespace platform {
class Module;
}

class EVSContext;
class EVSObject;

class EVSPlugInModule {
 public:
  // Loads the module at path (code page 932; "name.dll" stands for the
  // "name.so" beside it) and calls its entry point when it exports one.
  // Null when it cannot be loaded, with the reason in error when given.
  static std::unique_ptr<EVSPlugInModule> Load(const char* path, std::string* error = nullptr);
  ~EVSPlugInModule();
  EVSPlugInModule(const EVSPlugInModule&) = delete;
  EVSPlugInModule& operator=(const EVSPlugInModule&) = delete;

  const EString& GetPath() const { return m_path; }
  bool IsAttached() const { return m_attached; }
  // Null when the module exports no entry point.
  EVS_PLUGIN_ENTRY* GetEntryTable() const { return m_entries; }

  // Calls the Attach entry with the context's handle unless attached
  // already; the module counts as attached afterwards when it has a table.
  void Attach(EVSContext& context);
  // Calls the Detach entry when attached, and clears the flag.
  void Detach(EVSContext& context);
  // The address of the module's export of that name, or null.
  void* GetExport(std::string_view name) const;
  // The module's value of the class, owned by the caller, or null.
  EVSObject* CreateObject(EVSContext& context, const char16_t* class_name);

 private:
  EVSPlugInModule() = default;

  bool m_attached = false;
  EString m_path;
  std::unique_ptr<platform::Module> m_library;
  EVS_PLUGIN_ENTRY* m_entries = nullptr;
};

class EVSPlugInModuleList {
 public:
  EVSPlugInModuleList();
  ~EVSPlugInModuleList();
  EVSPlugInModuleList(const EVSPlugInModuleList&) = delete;
  EVSPlugInModuleList& operator=(const EVSPlugInModuleList&) = delete;

  // 0 when the module is loaded now or was already (the same path, ASCII
  // letters in any case), 1 when it cannot be loaded. A module loaded now
  // is attached to context when one is given.
  int32_t LoadModule(const char* path, EVSContext* context, std::string* error = nullptr);
  // Attaches every module not attached yet / detaches every attached one.
  void AttachAll(EVSContext& context);
  void DetachAll(EVSContext& context);
  // Frees every module without detaching it.
  void RemoveAll();

  size_t GetCount() const { return m_modules.size(); }
  EVSPlugInModule* GetAt(size_t index) const { return index < m_modules.size() ? m_modules[index].get() : nullptr; }
  // The first export of that name in load order, or null.
  void* FindExport(std::string_view name) const;
  // The first value a module makes of the class, in load order, or null.
  EVSObject* CreateObject(EVSContext& context, const char16_t* class_name) const;

 private:
  std::vector<std::unique_ptr<EVSPlugInModule>> m_modules;
};

namespace script {

// How a context finds the module list of its environment: null for none.
using PlugInModuleSource = EVSPlugInModuleList* (*)(EVSContext& context);
// Registers the source (null: the environment's again); process-wide.
void SetPlugInModuleSource(PlugInModuleSource source);
// The module list context sees, or null.
EVSPlugInModuleList* FindPlugInModules(EVSContext& context);

}  // namespace script
