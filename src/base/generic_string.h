#pragma once
// EGenericString: the common base of the narrow and the wide string, one
// instance per character type. A string is a buffer, a length and a capacity:
//
//   buffer    characters followed by a zero character, or null;
//   length    characters before that terminator (embedded zeros count);
//   capacity  characters the buffer holds besides the terminator; 0 marks a
//             buffer the string does not own (text owned elsewhere), which is
//             never written, resized in place or freed.
//
// Every buffer is sized through the virtual SetBufferSize and released
// through FreeString, so a subclass may keep its text on another heap. Such a
// subclass fills itself in its own constructor body: a virtual call made from
// a base constructor or destructor reaches the base's slots.
//
// The base keeps the root's class-name slots; EString and EWideString name
// themselves. A failed allocation leaves the string as it was.

#include <cstdint>
#include <functional>

#include "base/object.h"

namespace base {

// The longest text a string holds; positions stay within a signed 32-bit int.
inline constexpr uint32_t kStringCapacityLimit = 0x7FFFFFFF;

// Units of a zero-terminated text, at most kStringCapacityLimit + 1 (which
// no operation accepts); 0 for null.
template <class Char>
uint64_t TextLength(const Char* text) {
  if (text == nullptr) return 0;
  uint64_t length = 0;
  while (text[length] != 0 && length <= kStringCapacityLimit) ++length;
  return length;
}

// Unit values as the comparisons see them: signed for narrow characters in
// the string members, unsigned in the free functions and for wide text.
inline int SignedUnit(char unit) { return static_cast<signed char>(unit); }
inline int SignedUnit(char16_t unit) { return unit; }
inline int UnsignedUnit(char unit) { return static_cast<unsigned char>(unit); }
inline int UnsignedUnit(char16_t unit) { return unit; }
inline int FoldedUnit(int unit) { return unit >= 'a' && unit <= 'z' ? unit - ('a' - 'A') : unit; }

// The free comparison rule: the unsigned difference at the first mismatch;
// a null text equals an empty one and sorts before any other.
template <class Char, bool kFoldCase>
int CompareTexts(const Char* a, const Char* b) {
  if (a == nullptr) return b == nullptr || b[0] == 0 ? 0 : -1;
  if (b == nullptr) return a[0] == 0 ? 0 : 1;
  for (;; ++a, ++b) {
    int left = UnsignedUnit(*a);
    int right = UnsignedUnit(*b);
    if constexpr (kFoldCase) {
      left = FoldedUnit(left);
      right = FoldedUnit(right);
    }
    if (left != right || left == 0) return left - right;
  }
}

}  // namespace base

template <class Char>
class EGenericString : public TNLObject {
 public:
  EGenericString() = default;
  // Copying is the concrete strings' business: they size the copy by rule.
  EGenericString(const EGenericString&) = delete;
  EGenericString& operator=(const EGenericString&) = delete;
  ~EGenericString() override { EGenericString::FreeString(); }

  // Makes the buffer hold n characters (0 counts as 1), keeping the text; a
  // text longer than n is cut to n. A buffer that is not owned is replaced
  // by an owned copy. False when memory ran out (nothing changed).
  virtual bool SetBufferSize(uint32_t n);
  // Frees an owned buffer; the string is left empty without a buffer.
  virtual void FreeString();

  // Room for n characters of direct writing, always in an owned buffer; null
  // only when memory ran out. ReleaseBuffer then sets the length to position
  // (a negative one: the first zero within the capacity, else capacity - 1).
  Char* GetBuffer(uint32_t n);
  void ReleaseBuffer(int32_t position = -1);

  uint32_t GetLength() const { return m_length; }
  uint32_t GetCapacity() const { return m_capacity; }
  bool IsEmpty() const { return m_length == 0; }
  // The buffer itself, null when there is none.
  const Char* GetData() const { return m_buffer; }
  // The text, never null.
  const Char* GetText() const {
    static constexpr Char kEmpty[1] = {0};
    return m_buffer != nullptr ? m_buffer : kEmpty;
  }
  // The character at index, 0 past the end.
  Char GetAt(uint32_t index) const { return index < m_length ? m_buffer[index] : Char{0}; }

 protected:
  // Growth for text of n characters: n + n / 2 + 1, within the limit.
  static uint32_t GrownCapacity(uint32_t n);

  bool IsOwned() const { return m_buffer != nullptr && m_capacity != 0; }
  // True when text points into this string's own buffer.
  bool ContainsPointer(const Char* text) const {
    return m_buffer != nullptr && std::less_equal<const Char*>()(m_buffer, text) &&
           std::less_equal<const Char*>()(text, m_buffer + m_capacity);
  }

  // Replaces the text by n characters of text after sizing the buffer to
  // capacity (at least n); text may lie inside this string's buffer.
  bool AssignText(const Char* text, uint32_t n, uint32_t capacity);
  // Assignment from a zero-terminated text by the growth rule; a null text
  // empties the string (keeping an owned buffer), this string's own text
  // is left as it is.
  void AssignTerminated(const Char* text);
  // count characters of text (a negative count: up to its terminator); an
  // empty result leaves the string as it is.
  void AssignCounted(const Char* text, int32_t count);
  // Assignment from another string: a buffer of its length + 1; an empty
  // other only empties this string.
  void AssignString(const EGenericString& other);
  // Appends n characters by the growth rule; text may lie inside this
  // string's buffer.
  bool AppendText(const Char* text, uint32_t n);
  // Length 0, keeping an owned buffer; a borrowed one is let go.
  void Empty();
  // Replaces a borrowed buffer by an owned copy before writing in place.
  bool MakeOwned();
  // Room for at least n characters in an owned buffer (for number texts).
  bool ReserveOwned(uint32_t n);

  // The part of the text that Left, Right and Middle take. A negative n for
  // Left and Right means the text up to its first zero.
  struct Range {
    uint32_t start;
    uint32_t count;
  };
  Range LeftRange(int32_t n) const;
  Range RightRange(int32_t n) const;
  Range MiddleRange(int32_t start, int32_t n) const;

  // A new string of left followed by right, in a buffer of exactly their
  // length; without a buffer when both are empty.
  template <class Result>
  static Result Joined(const Char* left, uint64_t left_length, const Char* right, uint64_t right_length) {
    Result result;
    static_cast<EGenericString&>(result).AssignJoined(left, left_length, right, right_length);
    return result;
  }
  bool AssignJoined(const Char* left, uint64_t left_length, const Char* right, uint64_t right_length);

  // Replaces the text by count units of text of the other width (a negative
  // count: up to its terminator) passed through convert, one of the ANSI
  // conversions of base/ansi.h; the buffer grows by the rule. Null text
  // gives an empty owned buffer.
  template <class From>
  bool AssignConverted(const From* text, int32_t count, int (*convert)(const From*, int, Char*, int));
  // Assignment from a zero-terminated text of the other width; null empties.
  template <class From>
  void AssignConvertedText(const From* text, int (*convert)(const From*, int, Char*, int)) {
    if (text == nullptr) {
      Empty();
    } else {
      AssignConverted(text, -1, convert);
    }
  }

  // The code-unit difference at the first mismatch, an empty side comparing
  // by the other's first character; Char units as SignedUnit sees them.
  int CompareWith(const Char* text, bool fold_case) const;

  Char* m_buffer = nullptr;
  uint32_t m_length = 0;
  uint32_t m_capacity = 0;
};

extern template class EGenericString<char>;
extern template class EGenericString<char16_t>;
