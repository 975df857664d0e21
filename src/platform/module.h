#pragma once
// Loadable modules (plug-ins) and their exports. A name ending in ".dll"
// (any letter case) stands for the ".so" of the same stem beside it, since
// modules are built for this system under that name. Names resolve as file
// names do (file.h); a bare name that is no file in the current directory is
// left to the system's library search.

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Module {
 public:
  // Null on failure, with a message naming the module in error when given.
  static std::unique_ptr<Module> Load(std::string_view name, std::string* error = nullptr);
  // The running program itself, for looking up its own exports.
  static std::unique_ptr<Module> OpenMainProgram(std::string* error = nullptr);

  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The address of an exported function or variable; null when there is none.
  void* GetExport(std::string_view name) const;
  // The file loaded (empty for the main program).
  const std::string& GetPath() const { return path_; }

 private:
  Module(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

}  // namespace platform
