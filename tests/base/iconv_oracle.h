#pragma once
// The machine's iconv as an independent answer for the encoding tests: the
// code under test never uses it.

#include <iconv.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace test {

class Iconv {
 public:
  Iconv(const char* to_code, const char* from_code) : handle_(iconv_open(to_code, from_code)) {}
  ~Iconv() {
    if (ok()) iconv_close(handle_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // The converted bytes of the whole input, or nothing when iconv refuses any
  // of it; incomplete tells whether the refusal was a cut character.
  std::optional<std::string> Convert(std::string_view input, bool* incomplete = nullptr) {
    if (incomplete != nullptr) *incomplete = false;
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    std::string output(input.size() * 8 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* out = output.data();
    size_t out_left = output.size();
    if (iconv(handle_, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1) || in_left != 0) {
      if (incomplete != nullptr) *incomplete = errno == EINVAL;
      return std::nullopt;
    }
    iconv(handle_, nullptr, nullptr, &out, &out_left);
    output.resize(output.size() - out_left);
    return output;
  }

 private:
  iconv_t handle_;
};

inline std::string BytesOfUTF16LE(std::u16string_view units) {
  std::string bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

inline std::u16string UTF16LEOfBytes(std::string_view bytes) {
  std::u16string units;
  for (size_t index = 0; index + 1 < bytes.size(); index += 2) {
    units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[index]) | static_cast<uint8_t>(bytes[index + 1]) << 8));
  }
  return units;
}

// Decodes to UTF-16 with iconv: nothing when it refuses the input.
inline std::optional<std::u16string> IconvDecode(Iconv& to_utf16, std::string_view bytes, bool* incomplete = nullptr) {
  auto result = to_utf16.Convert(bytes, incomplete);
  if (!result) return std::nullopt;
  return UTF16LEOfBytes(*result);
}

inline std::optional<std::string> IconvEncode(Iconv& from_utf16, std::u16string_view units) {
  return from_utf16.Convert(BytesOfUTF16LE(units));
}

}  // namespace test
