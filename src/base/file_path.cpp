#include "base/file_path.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

void tnlCombineFilePath(const EWideString& base, EWideString& result, const char16_t* path) {
  if (path == nullptr || path[0] == 0) {
    if (&result != &base) result = base;
    return;
  }
  if (IsSeparator(path[0])) {
    result = base.GetFileDrive() + path;
    return;
  }
  for (const char16_t* c = path; *c != 0 && !IsSeparator(*c); ++c) {
    if (*c == u':') {
      result = path;
      return;
    }
  }
  EWideString combined(base);
  const uint32_t length = base.GetLength();
  if (length != 0 && !IsSeparator(base.GetAt(length - 1))) combined.AppendChar(u'\\');
  combined.Append(EWideString(path));
  result = combined;
}
