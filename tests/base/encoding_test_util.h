#pragma once
// Helpers of the encoding tests: the machine's iconv as an independent
// answer (the code under test never uses it), exact-size copies for the
// address sanitizer, and hexadecimal dumps for readable failures.

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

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
    units.push_back(
        static_cast<char16_t>(static_cast<uint8_t>(bytes[index]) | static_cast<uint8_t>(bytes[index + 1]) << 8));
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

// A heap copy of exactly the given units, so that a read past them is caught
// by the address sanitizer.
template <class Unit>
class Exact {
 public:
  explicit Exact(std::basic_string_view<Unit> units) : size_(units.size()), data_(new Unit[units.size()]) {
    std::memcpy(data_.get(), units.data(), units.size() * sizeof(Unit));
  }
  std::basic_string_view<Unit> view() const { return {data_.get(), size_}; }
  const Unit* data() const { return data_.get(); }

 private:
  size_t size_;
  std::unique_ptr<Unit[]> data_;
};

// "82 A0 " for bytes, "3042 0041 " for UTF-16 units.
template <class Unit>
std::string Hex(std::basic_string_view<Unit> units) {
  std::string text;
  char digits[8];
  for (Unit unit : units) {
    const auto value = static_cast<unsigned>(static_cast<std::make_unsigned_t<Unit>>(unit));
    std::snprintf(digits, sizeof digits, sizeof(Unit) == 1 ? "%02X " : "%04X ", value);
    text += digits;
  }
  return text;
}
inline std::string Hex(const std::string& bytes) { return Hex(std::string_view(bytes)); }
inline std::string Hex(const char* bytes) { return Hex(std::string_view(bytes)); }
inline std::string Hex(const std::u16string& units) { return Hex(std::u16string_view(units)); }
inline std::string Hex(const char16_t* units) { return Hex(std::u16string_view(units)); }

}  // namespace test
