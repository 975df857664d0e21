// The environment's file sources, its file opener and its plug-in modules.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "base/ansi.h"
#include "base/trace.h"
#include "base/utf8.h"
#include "platform/file.h"
#include "script/context.h"
#include "script/environment.h"

namespace {

std::atomic<const EVSNetworkClient*> g_network_client{nullptr};

constexpr uint32_t kArchiveOpenFlags = TNL_FILE_READ | TNL_FILE_SHARE_READ;  // 18
constexpr uint32_t kInternetCacheSize = 0x100000;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Positions of the separators of a narrow text, stepping over double-byte
// characters whole (a second byte 0x5C is no separator).
std::vector<size_t> SeparatorPositions(std::string_view text) {
  std::vector<size_t> positions;
  for (size_t k = 0; k < text.size(); ++k) {
    if (tnlIsDBCSLeadByte(static_cast<uint8_t>(text[k])) && k + 1 < text.size()) {
      ++k;
    } else if (IsSeparator(text[k])) {
      positions.push_back(k);
    }
  }
  return positions;
}

// From the root, or with a drive or address: a name that stands alone.
bool IsAbsoluteName(std::string_view name) {
  return (!name.empty() && IsSeparator(name[0])) || name.find(':') != std::string_view::npos;
}

// The part after the last separator.
std::string_view FileNamePart(std::string_view name) {
  const std::vector<size_t> separators = SeparatorPositions(name);
  return separators.empty() ? name : name.substr(separators.back() + 1);
}

std::string ToUtf8Path(const char* ansi) { return base::AnsiToUtf8(ansi != nullptr ? ansi : ""); }

TNLFileObject* OpenRaw(const char* path, uint32_t flags) {
  auto* file = new ERawFile;
  if (file->Open(path, flags) != 0) {
    delete file;
    return nullptr;
  }
  return file;
}

}  // namespace

namespace script {

void SetNetworkClient(const EVSNetworkClient* client) { g_network_client.store(client); }

EVSPlugInModuleList* EnvironmentPlugInModules(EVSContext& context) {
  EVSEnvironment* environment = context.GetEnvironment();
  return environment != nullptr ? &environment->GetModules() : nullptr;
}

bool JoinInside(const EString& base, const char* name, EString& result) {
  const std::string_view text(name != nullptr ? name : "");
  if (IsAbsoluteName(text)) return false;
  std::vector<std::string_view> parts;
  size_t start = 0;
  std::vector<size_t> separators = SeparatorPositions(text);
  separators.push_back(text.size());
  for (size_t end : separators) {
    const std::string_view part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return false;
  std::string joined(base.GetText(), base.GetLength());
  for (std::string_view part : parts) {
    if (!joined.empty() && !IsSeparator(joined.back())) joined += '\\';
    joined.append(part);
  }
  result = joined.c_str();
  return true;
}

}  // namespace script

// ---- file sources -------------------------------------------------------------------

EVSEnvironment::EFileSource::EFileSource(bool archive, const EString& path, const char* pass_phrase)
    : m_archive(archive ? 1 : 0), m_path(path), m_pass_phrase(pass_phrase != nullptr ? pass_phrase : "") {}

EVSEnvironment::EFileSource::~EFileSource() {
  if (IsOpen()) {
    Close();
    m_raw_file.Close();
  }
}

int32_t EVSEnvironment::EFileSource::OpenArchive() {
  if (m_raw_file.Open(m_path.GetText(), kArchiveOpenFlags) != 0) return 1;
  if (Open(&m_raw_file, nullptr) != 0) {
    m_raw_file.Close();
    return 1;
  }
  return 0;
}

const EVSEnvironment::EFileSource* EVSEnvironment::GetFileSource(uint32_t index) const {
  return index < m_file_sources.size() ? m_file_sources[index].get() : nullptr;
}

int32_t EVSEnvironment::AddSearchPath(const char16_t* path) {
  EWideString folder = ExpandPath(path);
  const uint32_t length = folder.GetLength();
  if (length > 0 && (folder.GetAt(length - 1) == u'\\' || folder.GetAt(length - 1) == u'/')) {
    folder = folder.Left(static_cast<int32_t>(length - 1));
  }
  m_file_sources.push_back(std::make_unique<EFileSource>(false, EString(folder.GetText()), nullptr));
  return 0;
}

int32_t EVSEnvironment::AddArchive(const char16_t* path, const char* pass_phrase) {
  const EString file(ExpandPath(path).GetText());
  for (const auto& source : m_file_sources) {
    if (source->IsArchive() && source->GetPath().CompareNoCase(file.GetText()) == 0) return 0;
  }
  m_file_sources.push_back(std::make_unique<EFileSource>(true, file, pass_phrase));
  return m_file_sources.back()->OpenArchive();
}

// ---- the opener ------------------------------------------------------------------------

void EVSEnvironment::CreatePathDirectories(const char* path) {
  const std::string_view text(path != nullptr ? path : "");
  const size_t colon = text.find(':');
  const size_t start = colon != std::string_view::npos ? colon + 2 : 2;
  for (size_t separator : SeparatorPositions(text)) {
    if (separator < start) continue;
    const std::string folder = ToUtf8Path(std::string(text.substr(0, separator)).c_str());
    platform::CreateDirectory(folder);  // an existing folder stays as it is
  }
}

void EVSEnvironment::OpenInternetSession() {
  if (m_internet_session != nullptr) return;
  const EVSNetworkClient* client = g_network_client.load();
  if (client == nullptr || client->create_session == nullptr) return;
  EString cache = m_save_directory;
  if (!cache.IsEmpty() && !IsSeparator(cache.GetText()[cache.GetLength() - 1])) cache.Append("\\");
  cache.Append("temp");
  CreatePathDirectories(cache.GetText());
  m_internet_session.reset(client->create_session(cache.GetText(), kInternetCacheSize));
}

TNLFileObject* EVSEnvironment::OpenNetworkFile(const char* name) {
  const std::string_view text(name);
  const EVSNetworkClient* client = g_network_client.load();
  TNLFileObject* (*open)(const char*) = nullptr;
  if (client != nullptr) {
    if (text.starts_with("http://")) open = client->open_http;
    if (text.starts_with("ftp://")) open = client->open_ftp;
    if (text.starts_with("https://") && client->open_https != nullptr) {
      OpenInternetSession();
      if (m_internet_session != nullptr) return client->open_https(m_internet_session.get(), name);
      tnlTrace("%s%s\n", base::AnsiLiteral(u8"インターネットセッションを開けません: "), name);
      return nullptr;
    }
  }
  if (open != nullptr) return open(name);
  tnlTrace("%s%s\n", base::AnsiLiteral(u8"ネットワーク上のファイルは開けません: "), name);
  return nullptr;
}

TNLFileObject* EVSEnvironment::OpenInSaveDirectory(const char* name, uint32_t flags) {
  EString path;
  if (AcceptsOtherDirectories()) {
    EString directory = m_save_directory;
    if (!directory.IsEmpty() && !IsSeparator(directory.GetText()[directory.GetLength() - 1])) directory.Append("\\");
    path = directory.CombinePath(name);
  } else {
    // Absolute names keep only their file name, and nothing climbs out.
    const std::string_view text(name);
    const std::string local(IsAbsoluteName(text) ? FileNamePart(text) : text);
    if (!script::JoinInside(m_save_directory, local.c_str(), path)) return nullptr;
  }
  if ((flags & TNL_FILE_CREATE) != 0) CreatePathDirectories(path.GetText());
  return OpenRaw(path.GetText(), flags);
}

TNLFileObject* EVSEnvironment::OpenFile(const char* name, uint32_t flags) {
  if (name == nullptr || *name == 0) return nullptr;
  if ((flags & TNL_FILE_WRITE) != 0) return OpenInSaveDirectory(name, flags);
  const std::string_view text(name);
  // The prefixes are case-sensitive: "HTTP://x" is a file name.
  if (text.starts_with("http://") || text.starts_with("https://") || text.starts_with("ftp://")) {
    return OpenNetworkFile(name);
  }
  for (const auto& source : m_file_sources) {
    if (source->IsArchive()) {
      // Script threads share the source: one entry at a time is opened,
      // copied and closed.
      TNLFileLock lock(*source);
      if (!source->IsOpen() && source->OpenArchive() != 0) continue;
      if (source->OpenFile(name, source->GetPassPhrase().GetText(), 0) != 0) continue;
      TNLFileObject* copy = source->Duplicate();
      source->CloseFile();
      if (copy == nullptr) continue;
      // So that the file can open its neighbours through the archive.
      copy->SetContainer(source.get());
      return copy;
    }
    EString path;
    if (!script::JoinInside(source->GetPath(), name, path)) {
      if (!AcceptsOtherDirectories()) continue;
      path = IsAbsoluteName(text) ? EString(name) : source->GetPath() + "\\" + name;
    }
    if (TNLFileObject* file = OpenRaw(path.GetText(), flags)) return file;
  }
  return OpenInSaveDirectory(name, flags);
}

// ---- plug-in modules ---------------------------------------------------------------------

int32_t EVSEnvironment::LoadModule(const char16_t* file, EVSContext* context) {
  const EString path(ExpandPath(file).GetText());
  std::string error;
  if (m_modules.LoadModule(path.GetText(), context != nullptr ? context : m_context, &error) == 0) return 0;
  const std::string message = base::Utf8ToAnsi(error);
  tnlTrace("%s\n", message.c_str());
  return 1;
}
