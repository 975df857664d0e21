#pragma once
// Registry keys with string and number values under the predefined roots,
// kept in one per-user file: $XDG_CONFIG_HOME/brisel/registry (or
// ~/.config/brisel/registry). Key paths use "\" between components and, as
// value names, compare ignoring ASCII case. Texts are UTF-8.
//
// The file holds one section a key, "[ROOT\path]" as it stands, followed by
// its values, "name=s:text" or "name=d:number", where "\\", "\n", "\r",
// "\]" and "\=" stand for those characters. Lines that cannot be read are
// skipped. Writes replace the file as a whole (a new file renamed over it).
//
// Values that every Windows installation has and that programs read without
// writing them first answer from the user's XDG folders when the file holds
// none: "Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"
// under the current user, "AppData" and "Local AppData" (both
// XDG_DATA_HOME) and "Personal" (HOME).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class RegistryRoot {
  ClassesRoot,
  CurrentUser,
  LocalMachine,
  Users,
  PerformanceData,
  CurrentConfig,
  DynData,
};

// The root of a predefined name ("HKEY_CURRENT_USER"...), ASCII case ignored.
std::optional<RegistryRoot> FindRegistryRoot(std::string_view name);

// The file the registry lives in.
std::string GetRegistryFilePath();

class RegistryKey {
 public:
  // Null when the key does not exist (and create is false) or the file
  // cannot be written (create is true and the key was new). Read access
  // needs nothing but the key.
  static std::unique_ptr<RegistryKey> Open(RegistryRoot root, std::string_view path, bool create = false);

  std::optional<std::string> GetString(std::string_view name) const;
  std::optional<uint32_t> GetNumber(std::string_view name) const;
  // False when the file could not be written.
  bool SetString(std::string_view name, std::string_view value);
  bool SetNumber(std::string_view name, uint32_t value);
  bool DeleteValue(std::string_view name);

 private:
  RegistryKey(RegistryRoot root, std::string path) : root_(root), path_(std::move(path)) {}
  RegistryRoot root_;
  std::string path_;
};

}  // namespace platform
