// FIXME: interim ASCII-only conversion until the code page 932 tables land.
#include "base/ansi.h"

#include <map>
#include <mutex>
#include <string>

namespace {

template <class From, class To>
int ConvertAscii(const From* source, int source_length, To* destination, int destination_capacity) {
  if (source == nullptr) return 0;
  int length = source_length;
  if (length < 0) {
    length = 0;
    while (source[length] != 0) ++length;
    ++length;
  }
  if (destination_capacity == 0) return length;
  if (destination == nullptr || destination_capacity < length) return 0;
  for (int i = 0; i < length; ++i) {
    auto unit = static_cast<uint32_t>(source[i]) & (sizeof(From) == 1 ? 0xFFu : 0xFFFFu);
    destination[i] = static_cast<To>(unit < 0x80 ? unit : '?');
  }
  return length;
}

}  // namespace

int tnlAnsiToWide(const char* source, int source_length, char16_t* destination, int destination_capacity) {
  return ConvertAscii(source, source_length, destination, destination_capacity);
}

int tnlWideToAnsi(const char16_t* source, int source_length, char* destination, int destination_capacity) {
  return ConvertAscii(source, source_length, destination, destination_capacity);
}

namespace base {

const char* AnsiLiteral(const char8_t* utf8) {
  static std::mutex lock;
  static std::map<std::u8string, std::string> texts;
  std::lock_guard guard(lock);
  auto [it, inserted] = texts.try_emplace(utf8);
  if (inserted) {
    for (const char8_t* p = utf8; *p != 0; ++p) {
      if (*p < 0x80) it->second.push_back(static_cast<char>(*p));
      else if ((*p & 0xC0) != 0x80) it->second.push_back('?');
    }
  }
  return it->second.c_str();
}

}  // namespace base
