#include "platform/module.h"

#include <dlfcn.h>

#include "platform/directory_index.h"
#include "platform/file_names.h"

namespace platform {
namespace {

bool EndsWithDll(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'd' && (tail[2] | 0x20) == 'l' && (tail[3] | 0x20) == 'l';
}

bool HasSeparator(std::string_view name) { return name.find_first_of("/\\") != std::string_view::npos; }

void Report(std::string* out, std::string text) {
  if (out != nullptr) *out = std::move(text);
}

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace

std::unique_ptr<Module> Module::Load(std::string_view name, std::string* error) {
  if (error != nullptr) error->clear();
  if (name.empty()) {
    Report(error, "cannot load a module without a name");
    return nullptr;
  }
  if (!files::IsUsableName(name)) {
    Report(error, "cannot load module " + Quoted(name) + ": the name holds a NUL byte");
    return nullptr;
  }
  std::string wanted(name);
  const bool windows_name = EndsWithDll(name);
  if (windows_name) wanted = std::string(name.substr(0, name.size() - 4)) + ".so";

  const files::ResolvedPath resolved = files::Resolve(wanted);
  std::string target;
  if (resolved.exists) {
    target = resolved.path;
  } else if (!HasSeparator(wanted)) {
    target = wanted;  // the system's library search
  } else if (windows_name && files::Resolve(name).exists) {
    Report(error, "cannot load module " + Quoted(name) + ": it is built for another system, and " +
                      Quoted(resolved.path) + " does not exist");
    return nullptr;
  } else {
    Report(error, "cannot load module " + Quoted(name) + ": " + Quoted(resolved.path) + " does not exist");
    return nullptr;
  }

  void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    Report(error, "cannot load module " + Quoted(name) + ": " + (reason != nullptr ? reason : "unknown reason"));
    return nullptr;
  }
  return std::unique_ptr<Module>(new Module(handle, resolved.exists ? resolved.path : target));
}

std::unique_ptr<Module> Module::OpenMainProgram(std::string* error) {
  void* handle = dlopen(nullptr, RTLD_NOW);
  if (handle == nullptr) {
    const char* reason = dlerror();
    Report(error, std::string("cannot open the main program: ") + (reason != nullptr ? reason : "unknown reason"));
    return nullptr;
  }
  return std::unique_ptr<Module>(new Module(handle, std::string()));
}

Module::~Module() { dlclose(handle_); }

void* Module::GetExport(std::string_view name) const {
  if (!files::IsUsableName(name)) return nullptr;
  return dlsym(handle_, std::string(name).c_str());
}

}  // namespace platform
