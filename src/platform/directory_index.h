#pragma once
// Inside the platform layer only: resolving names case-insensitively.
//
// When the path a name makes does not exist as spelled, each component is
// looked up in its directory's index: the directory's names by their folded
// form (file_names.h). An index is read once and kept; it is read again when
// the directory's modification time changes, and the layer's own creates,
// deletes and renames update it in place. A component with no entry, and
// everything after it, keeps the spelling it was given, so a file created
// in a directory reached case-insensitively lands in the existing directory.
//
// Where a folded name has several spellings on disk, the exact one wins,
// then the first in byte order.

#include <string>
#include <string_view>

namespace platform::files {

struct ResolvedPath {
  std::string path;            // absolute, with the spelling found on disk where there was one
  std::string parent;          // the directory holding the last component, resolved the same way
  std::string leaf;            // the last component (empty for the root)
  bool exists = false;         // every component was found
  bool parent_exists = false;  // every component but the last was found
};

ResolvedPath Resolve(std::string_view name);

// The layer's own changes, reported after they succeeded.
void NoteAdded(const std::string& parent, const std::string& leaf);
void NoteRemoved(const std::string& parent, const std::string& leaf);
// A directory went away or moved: drops the indexes of it and below it.
void NoteTreeGone(const std::string& path);

}  // namespace platform::files
