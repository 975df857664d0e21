#include "platform/directory_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/file_names.h"

namespace platform::files {
namespace {

// Timestamps have a coarse grain (a clock tick) on many file systems: a
// directory changed within this time of its reading may have changed again
// without a new modification time, so a miss in such an index reads it again.
constexpr int64_t kRacyWindowNanoseconds = 100'000'000;

// Past this many directories the cache starts over rather than grow for ever.
constexpr size_t kMaximumIndexes = 4096;

struct DirectoryIndex {
  int64_t modified = 0;  // nanoseconds since 1970
  dev_t device = 0;
  ino_t inode = 0;
  bool racy = false;
  // Folded name -> spellings on disk, in byte order.
  std::unordered_map<std::string, std::vector<std::string>> names;
};

std::mutex g_lock;
std::unordered_map<std::string, DirectoryIndex> g_indexes;

int64_t ModifiedNanoseconds(const struct stat& status) {
  return static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

void StampFrom(DirectoryIndex& index, const struct stat& status) {
  index.modified = ModifiedNanoseconds(status);
  index.device = status.st_dev;
  index.inode = status.st_ino;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  index.racy = now - index.modified < kRacyWindowNanoseconds;
}

void AddName(DirectoryIndex& index, const std::string& name) {
  auto& spellings = index.names[FoldCase(name)];
  auto at = std::lower_bound(spellings.begin(), spellings.end(), name);
  if (at == spellings.end() || *at != name) spellings.insert(at, name);
}

bool Read(const std::string& directory, const struct stat& status, DirectoryIndex& index) {
  DIR* stream = opendir(directory.c_str());
  if (stream == nullptr) return false;
  index.names.clear();
  while (const dirent* entry = readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    AddName(index, std::string(name));
  }
  closedir(stream);
  StampFrom(index, status);
  return true;
}

// The index of a directory, current as far as its modification time tells;
// null when it is no readable directory. g_lock held.
DirectoryIndex* CurrentIndex(const std::string& directory) {
  struct stat status {};
  if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    g_indexes.erase(directory);
    return nullptr;
  }
  auto found = g_indexes.find(directory);
  if (found != g_indexes.end() && found->second.modified == ModifiedNanoseconds(status) &&
      found->second.device == status.st_dev && found->second.inode == status.st_ino) {
    return &found->second;
  }
  if (found == g_indexes.end()) {
    if (g_indexes.size() >= kMaximumIndexes) g_indexes.clear();
    found = g_indexes.emplace(directory, DirectoryIndex{}).first;
  }
  if (!Read(directory, status, found->second)) {
    g_indexes.erase(found);
    return nullptr;
  }
  return &found->second;
}

std::optional<std::string> Find(const DirectoryIndex& index, const std::string& name) {
  auto found = index.names.find(FoldCase(name));
  if (found == index.names.end()) return std::nullopt;
  const auto& spellings = found->second;
  if (std::binary_search(spellings.begin(), spellings.end(), name)) return name;
  return spellings.front();
}

std::optional<std::string> LookUp(const std::string& directory, const std::string& name) {
  std::lock_guard guard(g_lock);
  DirectoryIndex* index = CurrentIndex(directory);
  if (index == nullptr) return std::nullopt;
  std::optional<std::string> found = Find(*index, name);
  if (found || !index->racy) return found;
  struct stat status {};
  if (stat(directory.c_str(), &status) != 0 || !Read(directory, status, *index)) return std::nullopt;
  return Find(*index, name);
}

// The cached index of a directory the layer has just changed, stamped with
// the directory's new time; null when it is not cached. g_lock held.
DirectoryIndex* ChangedIndex(const std::string& directory) {
  auto found = g_indexes.find(directory);
  if (found == g_indexes.end()) return nullptr;
  struct stat status {};
  if (stat(directory.c_str(), &status) != 0) {
    g_indexes.erase(found);
    return nullptr;
  }
  StampFrom(found->second, status);
  return &found->second;
}

std::string Child(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

}  // namespace

ResolvedPath Resolve(std::string_view name) {
  const std::vector<std::string> components = SplitAbsolute(name);
  ResolvedPath result;
  if (components.empty()) {
    // One character each: g++ 12 at -O3 warns falsely (-Wrestrict) on the
    // assignment of a literal to a string.
    result.path.assign(1, '/');
    result.parent.assign(1, '/');
    result.exists = result.parent_exists = true;
    return result;
  }
  result.leaf = components.back();
  result.path = JoinComponents(components, components.size());
  struct stat status {};
  if (lstat(result.path.c_str(), &status) == 0) {
    result.parent = JoinComponents(components, components.size() - 1);
    result.exists = result.parent_exists = true;
    return result;
  }
  std::string directory = "/";
  for (size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    std::optional<std::string> real = LookUp(directory, components[i]);
    if (!real) {
      // Not there: this component and the rest keep the spelling given.
      result.parent_exists = last;
      for (size_t k = i; k + 1 < components.size(); ++k) directory = Child(directory, components[k]);
      result.parent = directory;
      result.path = Child(directory, result.leaf);
      return result;
    }
    if (last) {
      result.parent = directory;
      result.leaf = *real;
    }
    directory = Child(directory, *real);
  }
  result.path = directory;
  result.exists = result.parent_exists = true;
  return result;
}

void NoteAdded(const std::string& parent, const std::string& leaf) {
  std::lock_guard guard(g_lock);
  if (DirectoryIndex* index = ChangedIndex(parent)) AddName(*index, leaf);
}

void NoteRemoved(const std::string& parent, const std::string& leaf) {
  std::lock_guard guard(g_lock);
  DirectoryIndex* index = ChangedIndex(parent);
  if (index == nullptr) return;
  auto spellings = index->names.find(FoldCase(leaf));
  if (spellings == index->names.end()) return;
  auto& list = spellings->second;
  list.erase(std::remove(list.begin(), list.end(), leaf), list.end());
  if (list.empty()) index->names.erase(spellings);
}

void NoteTreeGone(const std::string& path) {
  std::lock_guard guard(g_lock);
  const std::string below = path + "/";
  for (auto it = g_indexes.begin(); it != g_indexes.end();) {
    if (it->first == path || it->first.compare(0, below.size(), below) == 0) {
      it = g_indexes.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace platform::files
