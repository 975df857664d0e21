#include "platform/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/environment.h"

namespace platform {

namespace {

constexpr std::array<std::string_view, 7> kRootNames = {
    "HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE", "HKEY_USERS",
    "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA",
};

char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (FoldAscii(a[k]) != FoldAscii(b[k])) return false;
  }
  return true;
}

// A key path with empty components dropped and "/" read as "\".
std::string NormaliseKeyPath(std::string_view path) {
  std::string result;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      if (!result.empty()) result += '\\';
      result.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return result;
}

struct Value {
  std::string name;
  bool number = false;
  std::string text;
};

struct Key {
  std::string name;  // "ROOT\path"
  std::vector<Value> values;
};

std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case ']':
        out += "\\]";
        break;
      case '=':
        out += "\\=";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Reads up to an unescaped stop character (or the end); position moves past
// the stop. False when the stop is not there.
bool Unescape(std::string_view line, size_t& position, char stop, std::string& out) {
  out.clear();
  while (position < line.size()) {
    const char c = line[position++];
    if (c == stop) return true;
    if (c == '\\' && position < line.size()) {
      const char next = line[position++];
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      out += c;
    }
  }
  return stop == '\0';
}

std::mutex& FileMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<Key> LoadKeys() {
  std::vector<Key> keys;
  std::ifstream in(GetRegistryFilePath(), std::ios::binary);
  if (!in) return keys;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t position = 0;
    std::string first;
    if (line[0] == '[') {
      // Key names are written as they are: a line holds one, up to its last "]".
      const size_t close = line.rfind(']');
      if (close == std::string::npos) continue;
      keys.push_back(Key{NormaliseKeyPath(std::string_view(line).substr(1, close - 1)), {}});
      continue;
    }
    if (keys.empty()) continue;
    if (!Unescape(line, position, '=', first)) continue;
    if (line.size() < position + 2 || line[position + 1] != ':') continue;
    const char kind = line[position];
    position += 2;
    std::string text;
    Unescape(line, position, '\0', text);
    if (kind != 's' && kind != 'd') continue;
    keys.back().values.push_back(Value{first, kind == 'd', text});
  }
  return keys;
}

bool MakeDirectories(const std::string& directory) {
  for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string part = directory.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

bool SaveKeys(const std::vector<Key>& keys) {
  const std::string path = GetRegistryFilePath();
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && !MakeDirectories(path.substr(0, slash))) return false;
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const Key& key : keys) {
      out << '[' << key.name << "]\n";
      for (const Value& value : key.values) {
        out << Escape(value.name) << '=' << (value.number ? 'd' : 's') << ':' << Escape(value.text) << '\n';
      }
    }
    out.flush();
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

Key* FindKey(std::vector<Key>& keys, std::string_view name) {
  for (Key& key : keys) {
    if (SameNoCase(key.name, name)) return &key;
  }
  return nullptr;
}

std::string FullName(RegistryRoot root, const std::string& path) {
  std::string name(kRootNames[static_cast<size_t>(root)]);
  if (!path.empty()) name += '\\' + path;
  return name;
}

std::string HomeFolder() { return GetEnvironmentVariable("HOME").value_or(""); }

std::string XdgFolder(const char* variable, const char* fallback) {
  if (auto value = GetEnvironmentVariable(variable); value && !value->empty() && (*value)[0] == '/') return *value;
  return HomeFolder() + fallback;
}

constexpr std::string_view kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// The values every installation has; nothing for any other.
std::optional<std::string> PredefinedString(RegistryRoot root, const std::string& path, std::string_view name) {
  if (root != RegistryRoot::CurrentUser || !SameNoCase(path, kShellFolders)) return std::nullopt;
  if (SameNoCase(name, "AppData") || SameNoCase(name, "Local AppData")) {
    return XdgFolder("XDG_DATA_HOME", "/.local/share");
  }
  if (SameNoCase(name, "Personal")) return HomeFolder();
  return std::nullopt;
}

bool IsPredefinedKey(RegistryRoot root, const std::string& path) {
  if (path.empty()) return true;
  if (root != RegistryRoot::CurrentUser) return false;
  // The shell-folder key and the keys above it.
  return path.size() <= kShellFolders.size() && SameNoCase(path, kShellFolders.substr(0, path.size())) &&
         (path.size() == kShellFolders.size() || kShellFolders[path.size()] == '\\');
}

}  // namespace

std::optional<RegistryRoot> FindRegistryRoot(std::string_view name) {
  for (size_t k = 0; k < kRootNames.size(); ++k) {
    if (SameNoCase(name, kRootNames[k])) return static_cast<RegistryRoot>(k);
  }
  return std::nullopt;
}

std::string GetRegistryFilePath() { return XdgFolder("XDG_CONFIG_HOME", "/.config") + "/brisel/registry"; }

std::unique_ptr<RegistryKey> RegistryKey::Open(RegistryRoot root, std::string_view path, bool create) {
  std::string normal = NormaliseKeyPath(path);
  const std::string full = FullName(root, normal);
  std::lock_guard lock(FileMutex());
  std::vector<Key> keys = LoadKeys();
  const bool exists = IsPredefinedKey(root, normal) || [&] {
    // A key exists when it or a key below it is in the file.
    for (const Key& key : keys) {
      if (key.name.size() >= full.size() && SameNoCase(std::string_view(key.name).substr(0, full.size()), full) &&
          (key.name.size() == full.size() || key.name[full.size()] == '\\')) {
        return true;
      }
    }
    return false;
  }();
  if (!exists) {
    if (!create) return nullptr;
    keys.push_back(Key{full, {}});
    if (!SaveKeys(keys)) return nullptr;
  }
  return std::unique_ptr<RegistryKey>(new RegistryKey(root, std::move(normal)));
}

std::optional<std::string> RegistryKey::GetString(std::string_view name) const {
  std::lock_guard lock(FileMutex());
  std::vector<Key> keys = LoadKeys();
  if (Key* key = FindKey(keys, FullName(root_, path_))) {
    for (const Value& value : key->values) {
      if (SameNoCase(value.name, name)) {
        if (value.number) return std::nullopt;
        return value.text;
      }
    }
  }
  return PredefinedString(root_, path_, name);
}

std::optional<uint32_t> RegistryKey::GetNumber(std::string_view name) const {
  std::lock_guard lock(FileMutex());
  std::vector<Key> keys = LoadKeys();
  Key* key = FindKey(keys, FullName(root_, path_));
  if (key == nullptr) return std::nullopt;
  for (const Value& value : key->values) {
    if (!SameNoCase(value.name, name)) continue;
    if (!value.number) return std::nullopt;
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(value.text.data(), value.text.data() + value.text.size(), number);
    if (error != std::errc() || end != value.text.data() + value.text.size()) return std::nullopt;
    return number;
  }
  return std::nullopt;
}

namespace {

bool StoreValue(RegistryRoot root, const std::string& path, std::string_view name, bool number, std::string_view text) {
  std::lock_guard lock(FileMutex());
  std::vector<Key> keys = LoadKeys();
  const std::string full = FullName(root, path);
  Key* key = FindKey(keys, full);
  if (key == nullptr) {
    keys.push_back(Key{full, {}});
    key = &keys.back();
  }
  for (Value& value : key->values) {
    if (SameNoCase(value.name, name)) {
      value.number = number;
      value.text = text;
      return SaveKeys(keys);
    }
  }
  key->values.push_back(Value{std::string(name), number, std::string(text)});
  return SaveKeys(keys);
}

}  // namespace

bool RegistryKey::SetString(std::string_view name, std::string_view value) {
  return StoreValue(root_, path_, name, false, value);
}

bool RegistryKey::SetNumber(std::string_view name, uint32_t value) {
  return StoreValue(root_, path_, name, true, std::to_string(value));
}

bool RegistryKey::DeleteValue(std::string_view name) {
  std::lock_guard lock(FileMutex());
  std::vector<Key> keys = LoadKeys();
  Key* key = FindKey(keys, FullName(root_, path_));
  if (key == nullptr) return false;
  for (size_t k = 0; k < key->values.size(); ++k) {
    if (SameNoCase(key->values[k].name, name)) {
      key->values.erase(key->values.begin() + static_cast<ptrdiff_t>(k));
      return SaveKeys(keys);
    }
  }
  return false;
}

}  // namespace platform
