#pragma once
// Inside the platform layer only: how file names compare. Names are UTF-8.
// Game data names its files in any letter case, as on Windows, so letters
// compare without regard to case: ASCII, Latin-1, Latin Extended-A, Greek,
// Cyrillic and the full-width Latin letters (the cased letters code page 932
// can hold, and the Latin ones around them). Bytes that are no valid UTF-8
// compare as themselves.

#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

// False for an empty name and for one with a NUL byte inside, which the
// system calls would cut short and so take for another name.
bool IsUsableName(std::string_view name);

// The name with every letter in its lower-case form.
std::string FoldCase(std::string_view name);

// Does the name match the pattern, letter case ignored? "*" matches any run
// of characters, "?" any one character. A pattern ending in ".*" also
// matches the name without that part, so "*.*" matches every name and
// "readme.*" matches "readme", as on Windows.
bool MatchWildcard(std::string_view pattern, std::string_view name);

// The components of an absolute path made of name: "\" and "/" both
// separate, a relative name is taken from the current directory, "." and
// empty components drop out and ".." goes up (never above the root).
std::vector<std::string> SplitAbsolute(std::string_view name);

// "/" followed by the components joined with "/" ("/" for none).
std::string JoinComponents(const std::vector<std::string>& components, size_t count);

}  // namespace platform::files
