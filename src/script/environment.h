#pragma once
// EVSEnvironment: what a script run knows about its surroundings. The
// configuration document is parsed into the environment itself (it is the
// document's root node); from it come the script source, the save
// directory, the path variables, icon, cursors, display settings, the file
// sources that names are looked for in, and the plug-in modules.
//
// Files: every name a script or the application opens for reading goes
// through OpenFile: network addresses go to the network client (a seam the
// network subsystem fills, SetNetworkClient), other names to the file
// sources in their order (archives and folders), and whatever no source has,
// as well as every file opened for writing, to the save directory. Unless the
// document accepts other directories, no name reaches outside a source
// folder or the save directory: absolute names, drive letters and ".." that
// climb out are refused or reduced to their file name.
//
// Plug-in modules are kept in the environment's EVSPlugInModuleList; a
// context finds them through script::FindPlugInModules, which answers with
// the list of the context's environment unless another source is
// registered.
//
// Problems with single elements (an unknown element, a missing file, a
// module that does not load) do not stop the start: each becomes a warning
// that names it, traced and kept in GetWarnings.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/description.h"
#include "base/estring.h"
#include "base/ewide_string.h"
#include "base/kavro_archive.h"
#include "base/raw_file.h"
#include "script/plugin_module.h"
#include "script/str_tag_array.h"

class EVSContext;
class TNLFileObject;

// The network client's part of the file opener. Each function returns a
// file object owned by the caller, or null when the address cannot be
// opened; no fallback to the file sources follows.
struct EVSNetworkClient {
  // "http://" addresses: time-out 10000 ms, user agent "VormulaScript".
  TNLFileObject* (*open_http)(const char* address);
  // "ftp://" addresses: no user, no password, time-out 10000 ms.
  TNLFileObject* (*open_ftp)(const char* address);
  // A new internet session for "https://" addresses, caching downloads
  // under cache_folder up to cache_size bytes; null on failure.
  TNLObject* (*create_session)(const char* cache_folder, uint32_t cache_size);
  // An "https://" address through a session (certificates verified).
  TNLFileObject* (*open_https)(TNLObject* session, const char* address);
};

namespace script {

// Installs the network client (null removes it). Without one, addresses
// fail with a traced message that names them.
void SetNetworkClient(const EVSNetworkClient* client);

// The plug-in module list of the context's environment, or null when the
// context has none: the module source in force while no other is
// registered.
EVSPlugInModuleList* EnvironmentPlugInModules(EVSContext& context);

// name joined to base without leaving it: "\" and "/" separate, "." and
// empty components are dropped, ".." takes back one component of name. Null
// (false) when name is absolute (a leading separator or a ":" anywhere) or
// its ".." would climb above base.
bool JoinInside(const EString& base, const char* name, EString& result);

}  // namespace script

class EVSEnvironment : public EDescription {
  TNL_DECLARE_CLASS("EVSEnvironment", EDescription)

 public:
  // One file source: a KAVRO archive or a folder.
  class EFileSource : public KAVROArchive {
    TNL_DECLARE_CLASS("EVSEnvironment::EFileSource", KAVROArchive)

   public:
    EFileSource(bool archive, const EString& path, const char* pass_phrase);
    ~EFileSource() override;

    bool IsArchive() const { return m_archive != 0; }
    bool IsOpen() const { return m_raw_file.GetOpenFlags() != 0; }
    const EString& GetPath() const { return m_path; }
    const EString& GetPassPhrase() const { return m_pass_phrase; }
    // Opens the archive file (flags 18) and the archive over it; 0, or 1
    // with both closed again.
    int32_t OpenArchive();

   private:
    uint8_t m_archive;
    ERawFile m_raw_file;
    EString m_path;
    EString m_pass_phrase;
  };

  EVSEnvironment();
  ~EVSEnvironment() override;

  // Folder variables from the current directory, Reset, then the
  // configuration when given: LoadConfiguration's result, else 0.
  int32_t Initialize(TNLFileObject* configuration, EVSContext* context);
  // Remembers the context and sets CURRENT (folder without one trailing
  // separator), SYSTEM, SYSDRV and APPDATA.
  void InitializeFolders(const EWideString& folder, EVSContext* context);
  // 0, or 1 when the document has no "script" element.
  int32_t LoadConfiguration(TNLFileObject& file, void* module_handle);
  void Reset();

  void SetSaveDirectory(const char* directory);
  EWideString ExpandPath(const char16_t* text) const;
  // Sets a variable (inserted or replaced).
  void SetVariable(const char16_t* name, const EWideString& value);
  // The value, or null when the name is not in the table.
  const EWideString* FindVariable(const char16_t* name) const;

  int32_t AddIcon(const char16_t* identifier, const char16_t* source);
  // 0 when a cursor was loaded, 1 otherwise.
  int32_t AddCursor(const char16_t* identifier, const char16_t* source);
  const void* FindCursor(const char16_t* name) const;

  // ---- file sources, the opener and modules

  int32_t AddSearchPath(const char16_t* path);
  // 0 when open or configured already, 1 when it cannot be opened (the
  // source stays, closed, and is retried at each open).
  int32_t AddArchive(const char16_t* path, const char* pass_phrase);
  // A file owned by the caller, or null.
  TNLFileObject* OpenFile(const char* name, uint32_t flags);
  // 0 (loaded now or already), 1 when the library cannot be loaded. The
  // module attaches at once to context, else to the environment's context.
  int32_t LoadModule(const char16_t* file, EVSContext* context);
  // Creates the missing folders along path; the last component is not
  // created.
  static void CreatePathDirectories(const char* path);
  void OpenInternetSession();

  // ---- what the application reads

  void* GetModuleHandle() const { return m_module_handle; }
  EVSContext* GetContext() const { return m_context; }
  const EString& GetScriptSource() const { return m_script_source; }
  const EString& GetSaveDirectory() const { return m_save_directory; }
  bool AcceptsOtherDirectories() const { return m_accept_other_directories != 0; }
  void SetAcceptOtherDirectories(bool value) { m_accept_other_directories = value ? 1 : 0; }
  const void* GetIconHandle() const { return m_icon_handle; }
  const EString& GetIconName() const { return m_icon_name; }
  const EString& GetCaption() const { return m_caption; }
  const EString& GetBootName() const { return m_boot_name; }
  uint32_t GetWidth() const { return m_width; }
  uint32_t GetHeight() const { return m_height; }
  uint32_t GetDepth() const { return m_depth; }
  uint32_t GetFrequency() const { return m_frequency; }
  uint32_t GetCooperationLevel() const { return m_cooperation_level; }
  bool GetNoModeChange() const { return m_no_mode_change != 0; }
  void SetNoModeChange(bool value) { m_no_mode_change = value ? 1 : 0; }
  uint32_t GetFileSourceCount() const { return static_cast<uint32_t>(m_file_sources.size()); }
  const EFileSource* GetFileSource(uint32_t index) const;
  // The plug-in modules in load order.
  EVSPlugInModuleList& GetModules() { return m_modules; }
  const EVSPlugInModuleList& GetModules() const { return m_modules; }
  const TNLObject* GetInternetSession() const { return m_internet_session.get(); }
  // UTF-8 texts of the warnings since the environment was made.
  const std::vector<std::string>& GetWarnings() const { return m_warnings; }

  // The bytes of a loaded icon or cursor file: what a handle points to.
  struct ImageFile {
    EString source;
    std::vector<uint8_t> bytes;
  };

 private:
  void Warn(const char* utf8_what, const EWideString& name);
  void ReadSaveDirectory(const EDescription& element);
  void ReadDisplay(const EDescription& element);
  void ReadVariable(const EDescription& element);
  TNLFileObject* OpenNetworkFile(const char* name);
  TNLFileObject* OpenInSaveDirectory(const char* name, uint32_t flags);

  void* m_module_handle = nullptr;
  EVSContext* m_context = nullptr;
  // Name-sorted, compared case-sensitively by code unit.
  std::vector<std::pair<EWideString, EWideString>> m_variables;
  EString m_script_source;
  EString m_save_directory;
  uint32_t m_accept_other_directories = 0;
  const ImageFile* m_icon_handle = nullptr;
  EString m_icon_name;
  std::vector<EString> m_icon_identifiers;
  std::vector<EString> m_icon_sources;
  std::vector<std::unique_ptr<ImageFile>> m_images;  // what the handles point to
  std::vector<const ImageFile*> m_cursor_handles;
  std::vector<EString> m_cursor_sources;
  EVSStrTagArray m_cursor_names;
  std::vector<std::unique_ptr<EFileSource>> m_file_sources;
  EVSPlugInModuleList m_modules;
  EString m_caption;
  EString m_boot_name;
  uint32_t m_width = 640;
  uint32_t m_height = 480;
  uint32_t m_depth = 0;
  uint32_t m_frequency = 0;
  uint32_t m_cooperation_level = 1;
  uint32_t m_no_mode_change = 0;
  std::unique_ptr<TNLObject> m_internet_session;
  std::vector<std::string> m_warnings;
};
