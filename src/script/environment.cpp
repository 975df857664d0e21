/*
 * Builds the surroundings of a script run from the current directory, the registry and a
 * configuration document. Initialize sets the folder variables, resets the rest and then has
 * LoadConfiguration parse the document into this object and walk the children of its "script"
 * element in document order. Paths are expanded with the variable table as it stands at that
 * moment, so an "envvar" element must come before the elements that use it. Trouble with a single
 * element ends in Warn and the walk goes on. Icon and cursor handles are plain pointers into
 * m_images and are valid until Reset.
 */
#include "script/environment.h"

#include <algorithm>
#include <string_view>

#include "base/ansi.h"
#include "base/trace.h"
#include "base/utf8.h"
#include "base/xml_reader.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace {

// The system the configuration's "save_dir" elements are matched against:
// the version and platform identifier (2, the NT family) that the games'
// documents were written for.
constexpr int32_t kSystemMajorVersion = 5;
constexpr int32_t kSystemMinorVersion = 1;
constexpr int32_t kSystemPlatform = 2;

// What stands in for the Windows directory: the shared data folder, which
// holds "fonts" as the Windows directory does. There are no drives, so the
// system drive is the empty root.
constexpr std::string_view kSystemFolder = "/usr/share";

constexpr const char16_t* kShellFolders = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

EWideString FromUtf8(std::string_view utf8) {
  const std::u16string wide = base::Utf8ToUtf16(utf8);
  return EWideString(wide.c_str());
}

std::string ToUtf8(const EWideString& text) {
  return base::Utf16ToUtf8(std::u16string_view(text.GetText(), text.GetLength()));
}

// Removes one separator at most, so that "$(CURRENT)/x" does not get two. The root "/" becomes
// empty, and "$(CURRENT)/x" then still expands to "/x".
void DropTrailingSeparator(EWideString& text) {
  const uint32_t length = text.GetLength();
  if (length > 0 && (text.GetAt(length - 1) == u'\\' || text.GetAt(length - 1) == u'/')) {
    text = text.Left(static_cast<int32_t>(length - 1));
  }
}

// One part of a "version" attribute as a decimal number: blanks (code 32 or
// below) skipped, one sign before the first digit, any other character ends
// it. False when it holds no digit.
bool ReadVersionPart(std::u16string_view text, int32_t& value) {
  int64_t number = 0;
  bool negative = false;
  bool sign_taken = false;
  bool digits = false;
  for (char16_t c : text) {
    // Blanks are skipped between digits as well: "1 2" reads as 12.
    if (c <= 32) continue;
    // Only one sign is taken. In "+-5" the second sign ends the scan before any digit, so the
    // result is false.
    if (!digits && !sign_taken && (c == u'+' || c == u'-')) {
      sign_taken = true;
      negative = c == u'-';
      continue;
    }
    if (c < u'0' || c > u'9') break;
    digits = true;
    // The running value is held at 2^40, which leaves room for the next multiplication by 10 in 64
    // bits however long the text is. That cap is still above the 32-bit range, so the clamp below
    // gives the proper limit: "-99999999999" becomes INT32_MIN.
    number = std::min<int64_t>(number * 10 + (c - u'0'), int64_t{1} << 40);
  }
  if (!digits) return false;
  value = static_cast<int32_t>(std::clamp<int64_t>(negative ? -number : number, INT32_MIN, INT32_MAX));
  return true;
}

// An empty version matches, and so does a major number alone: "5" passes, "5.1" passes, "5.2" and
// "5.10" do not. "5." fails because the part after the dot has no digit, while "5.1.7" passes
// because reading the second part stops at its dot.
bool VersionMatches(const EWideString& version) {
  if (version.IsEmpty()) return true;
  const std::u16string_view text(version.GetText(), version.GetLength());
  const size_t dot = text.find(u'.');
  int32_t major = 0;
  if (!ReadVersionPart(text.substr(0, dot), major) || major != kSystemMajorVersion) return false;
  if (dot == std::u16string_view::npos) return true;
  int32_t minor = 0;
  return ReadVersionPart(text.substr(dot + 1), minor) && minor == kSystemMinorVersion;
}

// An icon or cursor file: the bytes when they begin with the header of
// that kind (reserved 0, type 1 icon or 2 cursor, at least one image).
std::unique_ptr<EVSEnvironment::ImageFile> LoadImageFile(const EWideString& source, uint16_t type) {
  if (source.IsEmpty()) return nullptr;
  const EString narrow(source.GetText());
  ERawFile file;
  if (file.Open(narrow.GetText(), TNL_FILE_READ | TNL_FILE_SHARE_READ) != 0) return nullptr;
  const uint32_t length = file.GetLength();
  // Six bytes are what the three header words below read, so a shorter file must not reach them.
  // The upper limit of 64 MiB is checked before the buffer is allocated.
  if (length < 6 || length > (64u << 20)) return nullptr;
  auto image = std::make_unique<EVSEnvironment::ImageFile>();
  image->source = narrow;
  image->bytes.resize(length);
  if (file.Read(image->bytes.data(), length) != length) return nullptr;
  // Header words are little-endian: the bytes 01 00 read as 1.
  const auto word = [&](size_t at) { return static_cast<uint16_t>(image->bytes[at] | (image->bytes[at + 1] << 8)); };
  if (word(0) != 0 || word(2) != type || word(4) == 0) return nullptr;
  return image;
}

bool FolderExists(const EWideString& folder) {
  platform::FindData data;
  platform::FileError error = platform::FileError::None;
  const std::string pattern = base::AnsiToUtf8(EString(folder.GetText()).GetText()) + "/*";
  // A failed search with NotFound counts as an existing folder in which nothing matched; any other
  // error means that the folder is not there for use.
  return platform::FileFind::First(pattern, data, &error) != nullptr || error == platform::FileError::NotFound;
}

}  // namespace

EVSEnvironment::EVSEnvironment() { Reset(); }

EVSEnvironment::~EVSEnvironment() { Reset(); }

void EVSEnvironment::Warn(const char* utf8_what, const EWideString& name) {
  std::string text = std::string(utf8_what) + ": " + ToUtf8(name);
  const std::string ansi = base::Utf8ToAnsi(text);
  tnlTrace("%s\n", ansi.c_str());
  // The text is moved away last, after the ANSI copy for the trace has been made from it.
  m_warnings.push_back(std::move(text));
}

// ---- variables -----------------------------------------------------------------

void EVSEnvironment::SetVariable(const char16_t* name, const EWideString& value) {
  const EWideString key(name != nullptr ? name : u"");
  // The binary search relies on the table being sorted by the same Compare. Inserting at the found
  // place keeps it sorted, and an equal name is replaced, so a name occurs once. A null name is
  // stored under the empty key.
  const auto place =
      std::lower_bound(m_variables.begin(), m_variables.end(), key,
                       [](const auto& entry, const EWideString& k) { return entry.first.Compare(k.GetText()) < 0; });
  if (place != m_variables.end() && place->first.Compare(key.GetText()) == 0) {
    place->second = value;
  } else {
    m_variables.insert(place, {key, value});
  }
}

const EWideString* EVSEnvironment::FindVariable(const char16_t* name) const {
  const std::u16string_view key(name != nullptr ? name : u"");
  // The returned pointer leads into the vector, so a later SetVariable may leave it dangling; use
  // or copy the value first.
  for (const auto& [variable, value] : m_variables) {
    if (std::u16string_view(variable.GetText(), variable.GetLength()) == key) return &value;
  }
  return nullptr;
}

// Makes one pass from left to right and does not scan inserted values again, so a value holding
// "$(" stays literal. With CURRENT set to "/game" and no variable X, "$(CURRENT)/save/$(X)" gives
// "/game/save/$(X)". After a "$(" without a closing bracket the rest is copied as it is.
EWideString EVSEnvironment::ExpandPath(const char16_t* text) const {
  const std::u16string_view source(text != nullptr ? text : u"");
  std::u16string result;
  size_t position = 0;
  while (position < source.size()) {
    const size_t dollar = source.find(u"$(", position);
    if (dollar == std::u16string_view::npos) break;
    const size_t close = source.find(u')', dollar + 2);
    if (close == std::u16string_view::npos) break;
    // A copy is needed because FindVariable expects terminated text, which a view into the source
    // is not.
    const std::u16string name(source.substr(dollar + 2, close - dollar - 2));
    result.append(source.substr(position, dollar - position));
    if (const EWideString* value = FindVariable(name.c_str())) {
      result.append(value->GetText(), value->GetLength());
    } else {
      result.append(source.substr(dollar, close + 1 - dollar));
    }
    position = close + 1;
  }
  result.append(source.substr(position));
  return EWideString(result.c_str());
}

// ---- start -----------------------------------------------------------------------

int32_t EVSEnvironment::Initialize(TNLFileObject* configuration, EVSContext* context) {
  // Reset leaves the variables alone, so a new start has to empty the table itself before the
  // folder variables go in.
  m_variables.clear();
  InitializeFolders(FromUtf8(platform::GetCurrentDirectory()), context);
  m_module_handle = this;  // the executable's resources: there are none to load by name
  Reset();
  return configuration != nullptr ? LoadConfiguration(*configuration, m_module_handle) : 0;
}

void EVSEnvironment::InitializeFolders(const EWideString& folder, EVSContext* context) {
  m_context = context;
  EWideString current = folder;
  DropTrailingSeparator(current);
  SetVariable(u"CURRENT", current);
  EWideString system = FromUtf8(kSystemFolder);
  DropTrailingSeparator(system);
  SetVariable(u"SYSTEM", system);
  // With an empty value "$(SYSDRV)/x" expands to "/x"; an unset variable would leave the marker in
  // the path.
  SetVariable(u"SYSDRV", EWideString());
  const std::string shell_folders = base::Utf16ToUtf8(kShellFolders);
  if (auto key = platform::RegistryKey::Open(platform::RegistryRoot::CurrentUser, shell_folders)) {
    // A missing or empty entry leaves APPDATA unset, and "$(APPDATA)" then stays literal in
    // expanded paths.
    if (auto value = key->GetString("AppData"); value && !value->empty()) {
      EWideString data = FromUtf8(*value);
      DropTrailingSeparator(data);
      SetVariable(u"APPDATA", data);
    }
  }
}

// Returns what a configuration builds up to its defaults. Variables, save directory, script
// source, boot name, the mode change flag and the warnings are kept. The icon and cursor handles
// must be cleared together with m_images, since they point to its elements.
void EVSEnvironment::Reset() {
  m_icon_handle = nullptr;
  m_icon_name = "";
  m_icon_identifiers.clear();
  m_icon_sources.clear();
  m_cursor_handles.clear();
  m_cursor_sources.clear();
  m_cursor_names.DeleteAll();
  m_images.clear();
  m_file_sources.clear();
  m_modules.RemoveAll();  // frees the libraries; the context detaches at its own reset
  m_caption = "";
  m_width = 640;
  m_height = 480;
  m_depth = 0;
  m_frequency = 0;
  m_cooperation_level = 1;
  m_internet_session.reset();
}

// Stored as given, without the expansion that a "save_dir" path gets.
void EVSEnvironment::SetSaveDirectory(const char* directory) { m_save_directory = directory; }

// ---- the configuration document ------------------------------------------------

int32_t EVSEnvironment::LoadConfiguration(TNLFileObject& file, void* module_handle) {
  EXMLTextStream text;
  text.LoadTextFile(file, nullptr);
  // The environment is the root node itself, so the nodes of an earlier document must go before
  // parsing or both would mix.
  DeleteAllAttributes();
  DeleteAllContents();
  // Plain XML: paths in the document keep their backslashes.
  ParseDescription(text, kEscapeNone);
  m_module_handle = module_handle;
  EDescription* script = SearchElement(u"script");
  if (script == nullptr) {
    // A document whose root element wraps the configuration.
    for (uint32_t k = 0; k < GetContentCount() && script == nullptr; ++k) {
      const EDescription* child = GetContentAt(k);
      if (!child->GetTag().IsEmpty() && child->GetTag().Compare(u"!--") != 0) script = child->SearchElement(u"script");
    }
  }
  // By now the old nodes are gone and the module handle is set, but no setting has been read from
  // the document.
  if (script == nullptr) return 1;
  m_script_source = EString(script->GetAttrString(u"src", u"").GetText());
  for (uint32_t k = 0; k < script->GetContentCount(); ++k) {
    const EDescription& element = *script->GetContentAt(k);
    const EWideString& tag = element.GetTag();
    if (tag.IsEmpty() || tag.Compare(u"!--") == 0) continue;
    if (tag.Compare(u"save_dir") == 0) {
      ReadSaveDirectory(element);
    } else if (tag.Compare(u"icon") == 0) {
      const EWideString source = ExpandPath(element.GetAttrString(u"src", u"").GetText());
      AddIcon(element.GetAttrString(u"id", u"").GetText(), source.GetText());
    } else if (tag.Compare(u"cursor") == 0) {
      const EWideString source = ExpandPath(element.GetAttrString(u"src", u"").GetText());
      AddCursor(element.GetAttrString(u"id", u"").GetText(), source.GetText());
    } else if (tag.Compare(u"file") == 0) {
      const EWideString path = element.GetAttrString(u"path", u"");
      // The source gets the unexpanded path, and it is added even when the check below finds no
      // folder; that only causes a warning.
      AddSearchPath(path.GetText());
      const EWideString folder = ExpandPath(path.GetText());
      if (!FolderExists(folder)) Warn("folder not found", folder);
    } else if (tag.Compare(u"archive") == 0) {
      const EWideString path = element.GetAttrString(u"path", u"");
      // The index tells a missing key from an empty one: without the attribute AddArchive gets
      // null, with key="" it gets an empty text.
      const int32_t key_index = element.FindAttribute(u"key");
      const EString key(key_index >= 0 ? element.GetAttributeValueAt(static_cast<uint32_t>(key_index)).GetText() : u"");
      if (AddArchive(path.GetText(), key_index >= 0 ? key.GetText() : nullptr) != 0) {
        Warn("archive cannot be opened", ExpandPath(path.GetText()));
      }
    } else if (tag.Compare(u"display") == 0) {
      ReadDisplay(element);
    } else if (tag.Compare(u"envvar") == 0) {
      ReadVariable(element);
    } else if (tag.Compare(u"module") == 0) {
      const EWideString path = element.GetAttrString(u"file", u"");
      if (LoadModule(path.GetText(), nullptr) != 0) Warn("module cannot be loaded", ExpandPath(path.GetText()));
    } else {
      Warn("unknown configuration element", tag);
    }
  }
  return 0;
}

// An element for another system is ignored. When several match, the last one wins, including its
// accept_other_dir, which counts as false when absent.
void EVSEnvironment::ReadSaveDirectory(const EDescription& element) {
  if (!VersionMatches(element.GetAttrString(u"version", u""))) return;
  // The default is the system's own identifier, so an element without "platform" applies.
  const EWideString platform_id = element.GetAttrString(u"platform", EWideString(kSystemPlatform, 0).GetText());
  int32_t id = 0;
  if (!ReadVersionPart(std::u16string_view(platform_id.GetText(), platform_id.GetLength()), id) ||
      id != kSystemPlatform) {
    return;
  }
  m_save_directory = EString(ExpandPath(element.GetAttrString(u"path", u"").GetText()).GetText());
  m_accept_other_directories = element.GetAttrString(u"accept_other_dir", u"false").Compare(u"true") == 0 ? 1 : 0;
}

void EVSEnvironment::ReadDisplay(const EDescription& element) {
  const EWideString caption = element.GetAttrString(u"caption", u"ブリセル");
  m_caption = EString(caption.GetText());
  m_boot_name = EString(element.GetAttrString(u"boot_name", caption.GetText()).GetText());
  m_width = static_cast<uint32_t>(element.GetAttrInteger(u"width", 640));
  m_height = static_cast<uint32_t>(element.GetAttrInteger(u"height", 480));
  m_depth = static_cast<uint32_t>(element.GetAttrInteger(u"depth", 0));
  m_frequency = static_cast<uint32_t>(element.GetAttrInteger(u"frequency", 0));
  static constexpr struct {
    const char16_t* name;
    uint32_t level;
  } kLevels[] = {{u"window", 0}, {u"normal", 1}, {u"fullscreen", 3}, {u"exclusive", 7}};
  const EWideString level = element.GetAttrString(u"CooperationLevel", u"normal");
  // A name that is not in the table leaves the level as it was.
  for (const auto& [name, value] : kLevels) {
    if (level.Compare(name) == 0) m_cooperation_level = value;
  }
  // The stored flag is the opposite of the attribute: "true" gives 0, any other text gives 1.
  // Without the attribute, a value from SetNoModeChange or an earlier element stays.
  if (element.FindAttribute(u"change_mode") >= 0) {
    m_no_mode_change = element.GetAttrString(u"change_mode", u"").Compare(u"true") == 0 ? 0 : 1;
  }
}

void EVSEnvironment::ReadVariable(const EDescription& element) {
  // "def" is the fallback that stays in force when any registry step below fails.
  EWideString value = element.GetAttrString(u"def", u"");
  const EWideString reg = element.GetAttrString(u"reg", u"");
  // The first backslash divides root and path. In "HKEY_CURRENT_USER\Software\Game" it is at 17,
  // so the root name is the first 17 characters and the path the remaining 13, "Software\Game".
  const int32_t backslash = reg.Find(u'\\');
  if (backslash >= 0) {
    const std::string root_name = ToUtf8(reg.Left(backslash));
    if (auto root = platform::FindRegistryRoot(root_name)) {
      // Read access is all a value needs.
      const std::string path = ToUtf8(reg.Middle(backslash + 1, static_cast<int32_t>(reg.GetLength()) - backslash - 1));
      if (auto key = platform::RegistryKey::Open(*root, path)) {
        if (auto text = key->GetString(ToUtf8(element.GetAttrString(u"key", u"")))) value = FromUtf8(*text);
      }
    }
  }
  SetVariable(element.GetAttrString(u"name", u"").GetText(), value);
}

// ---- icons and cursors -------------------------------------------------------------

int32_t EVSEnvironment::AddIcon(const char16_t* identifier, const char16_t* source) {
  const EWideString id(identifier != nullptr ? identifier : u"");
  const EWideString file(source != nullptr ? source : u"");
  // The first icon with an identifier gives the name, and a later IDI_MAIN takes it over. Clearing
  // the handle makes the block below load the file that belongs to the new name.
  if (m_module_handle != nullptr && (m_icon_name.IsEmpty() || id.Compare(u"IDI_MAIN") == 0)) {
    // The executable carries no icon resources: the name is chosen, the
    // handle comes from the file below.
    m_icon_name = EString(id.GetText());
    m_icon_handle = nullptr;
  }
  // Once a handle is set, further icons are only recorded. After a failed load it is still null,
  // so the next icon with a file supplies the image although the name stays.
  if (!file.IsEmpty() && m_icon_handle == nullptr) {
    if (auto image = LoadImageFile(file, 1)) {
      // The pointer is taken before the move; it stays good afterwards because the image itself
      // does not move when m_images grows.
      m_icon_handle = image.get();
      m_images.push_back(std::move(image));
    } else {
      Warn("icon cannot be loaded", file);
    }
  }
  m_icon_identifiers.emplace_back(EString(id.GetText()));
  m_icon_sources.emplace_back(EString(file.GetText()));
  return 0;
}

int32_t EVSEnvironment::AddCursor(const char16_t* identifier, const char16_t* source) {
  const EWideString file(source != nullptr ? source : u"");
  const ImageFile* handle = nullptr;
  if (auto image = LoadImageFile(file, 2)) {
    handle = image.get();
    m_images.push_back(std::move(image));
  } else {
    Warn("cursor cannot be loaded", file);
  }
  // A failed load is stored as a null handle, so that handles, sources and names keep the same
  // positions; FindCursor uses a position in the names as an index into the handles.
  m_cursor_handles.push_back(handle);
  m_cursor_sources.emplace_back(EString(file.GetText()));
  m_cursor_names.Add(new EWideString(identifier != nullptr ? identifier : u""));
  return handle != nullptr ? 0 : 1;
}

// Null means either an unknown name or a cursor whose file could not be loaded.
const void* EVSEnvironment::FindCursor(const char16_t* name) const {
  const int32_t position = m_cursor_names.Find(name != nullptr ? name : u"");
  if (position < 0 || static_cast<size_t>(position) >= m_cursor_handles.size()) return nullptr;
  return m_cursor_handles[static_cast<size_t>(position)];
}
