#include "app/vormula_run/run_compiler.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "base/raw_file.h"
#include "base/utf8.h"
#include "platform/file.h"

namespace vormula_run {
namespace {

constexpr uint32_t kOpenSharedRead = 18;

bool IsInside(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty last part of "dir/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

RunCompiler::RunCompiler(std::string main_folder, std::string include_root, std::FILE* output)
    : m_main_folder(std::move(main_folder)), m_output(output) {
  if (!include_root.empty()) {
    std::error_code error;
    std::filesystem::path root = std::filesystem::weakly_canonical(include_root, error);
    // A root that cannot be resolved still restricts: to nothing.
    m_include_root = error ? std::string("/nonexistent-include-root") : root.string();
  }
}

TNLFileObject* RunCompiler::OpenInsideRoot(const std::string& utf8_path) const {
  auto file = std::make_unique<ERawFile>();
  if (file->OpenNativePath(utf8_path, kOpenSharedRead) != 0) return nullptr;
  if (!m_include_root.empty()) {
    // Judge the file by where it really is, so neither ".." nor a link
    // leads out of the root.
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(file->GetHandle()->GetPath(), error);
    if (error || !IsInside(real, m_include_root)) return nullptr;
  }
  return file.release();
}

TNLFileObject* RunCompiler::OpenIncludeFile(const char* file_name) {
  if (file_name == nullptr || file_name[0] == 0) return nullptr;
  // Converted before the separators are looked at: in code page 932 the
  // second byte of a double-byte character may be 0x5C.
  std::string name = base::AnsiToUtf8(file_name);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  const bool absolute = name[0] == '/';
  if (!absolute && name.find(':') == std::string::npos) {
    if (TNLFileObject* file = OpenInsideRoot(m_main_folder + "/" + name)) return file;
  }
  return OpenInsideRoot(name);
}

void RunCompiler::Report(const char* kind, const char* message, const char* file_name, int32_t line) {
  const char* file = file_name != nullptr && file_name[0] != 0 ? file_name : GetCurrentFileName().GetText();
  std::fprintf(m_output, "%s: %s(%d): %s\n", kind, base::AnsiToUtf8(file != nullptr ? file : "").c_str(), line,
               base::AnsiToUtf8(message != nullptr ? message : "").c_str());
}

intptr_t RunCompiler::OnError(const char* message, const char* file_name, int32_t line) {
  Report("error", message, file_name, line);
  return EVSCompiler::OnError(message, file_name, line);
}

intptr_t RunCompiler::OnWarning(const char* message, const char* file_name, int32_t line) {
  Report("warning", message, file_name, line);
  return EVSCompiler::OnWarning(message, file_name, line);
}

}  // namespace vormula_run
