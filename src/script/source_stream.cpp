#include "script/source_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/generic_string.h"
#include "script/vormula_script.h"

namespace {

bool IsQuote(char16_t unit) { return unit == u'"' || unit == u'\''; }

// A quote or an opening bracket.
bool IsOpener(char16_t unit) {
  return unit == u'"' || unit == u'\'' || unit == u'(' || unit == u'[' || unit == u'{';
}

// The first position from position on (length at most) that holds awaited
// or an opener.
uint32_t PassPlainUnits(const char16_t* text, uint32_t position, uint32_t length, char16_t awaited) {
#if defined(__SSE2__)
  // Eight units at a time while eight are left.
  const __m128i closer = _mm_set1_epi16(static_cast<int16_t>(awaited));
  const __m128i double_quote = _mm_set1_epi16(u'"');
  const __m128i single_quote = _mm_set1_epi16(u'\'');
  const __m128i parenthesis = _mm_set1_epi16(u'(');
  const __m128i bracket = _mm_set1_epi16(u'[');
  const __m128i brace = _mm_set1_epi16(u'{');
  for (; position + 8 <= length; position += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + position));
    const __m128i quotes = _mm_or_si128(_mm_cmpeq_epi16(units, double_quote), _mm_cmpeq_epi16(units, single_quote));
    const __m128i groups = _mm_or_si128(_mm_cmpeq_epi16(units, parenthesis),
                                        _mm_or_si128(_mm_cmpeq_epi16(units, bracket), _mm_cmpeq_epi16(units, brace)));
    const __m128i found = _mm_or_si128(_mm_cmpeq_epi16(units, closer), _mm_or_si128(quotes, groups));
    const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(found));
    if (mask != 0) return position + static_cast<uint32_t>(std::countr_zero(mask)) / 2;
  }
#endif
  while (position < length && text[position] != awaited && !IsOpener(text[position])) ++position;
  return position;
}

// The closer of a quote or an opening bracket; 0 for any other unit.
char16_t CloserOf(char16_t unit) {
  switch (unit) {
    case u'"': return u'"';
    case u'\'': return u'\'';
    case u'(': return u')';
    case u'[': return u']';
    case u'{': return u'}';
    default: return 0;
  }
}

}  // namespace

void* EVSSourceStream::operator new(size_t size) noexcept { return ScriptHeapAllocate(size); }
void EVSSourceStream::operator delete(void* address) noexcept {
  if (address != nullptr) ScriptHeapFree(address);
}

// The base constructors would size the buffer through their own slots (the
// default heap), so the text is filled in here.
EVSSourceStream::EVSSourceStream(const EVSSourceStream& other) : EStreamWideString() { *this = other; }
EVSSourceStream::EVSSourceStream(const char16_t* text) : EStreamWideString() { *this = text; }
EVSSourceStream::EVSSourceStream(const char* narrow) : EStreamWideString() { AssignNarrow(narrow); }

EVSSourceStream::~EVSSourceStream() { EVSSourceStream::FreeString(); }

EVSSourceStream& EVSSourceStream::operator=(const EVSSourceStream& other) {
  EStreamWideString::operator=(other);
  return *this;
}

EVSSourceStream& EVSSourceStream::operator=(const EWideString& other) {
  EStreamWideString::operator=(other);
  return *this;
}

EVSSourceStream& EVSSourceStream::operator=(const char16_t* text) {
  EStreamWideString::operator=(text);
  return *this;
}

EVSSourceStream& EVSSourceStream::AssignNarrow(const char* narrow) {
  EStreamWideString::AssignNarrow(narrow);
  return *this;
}

void EVSSourceStream::ClearForReuseSlowly(uint32_t limit) {
  if (GetCapacity() <= limit) {
    *this = static_cast<const char16_t*>(nullptr);
  } else {
    *this = u"";
  }
}

bool EVSSourceStream::SetBufferSize(uint32_t n) {
  // A capacity of 0 marks a borrowed buffer, so the smallest owned one
  // holds one unit.
  if (n == 0) n = 1;
  if (n > base::kStringCapacityLimit) return false;
  const size_t bytes = (size_t{n} + 1) * sizeof(char16_t);
  const uint32_t kept = m_buffer != nullptr ? std::min(m_length, n) : 0;
  const size_t charged = m_charge.GetHeld();
  if (!m_charge.Resize(bytes)) return false;
  char16_t* buffer = nullptr;
  if (IsOwned()) {
    // Resized where the heap can: a growing text is then not copied each
    // time, and the old block goes back in the same step.
    buffer = static_cast<char16_t*>(ScriptHeapReallocate(m_buffer, bytes));
  } else {
    buffer = static_cast<char16_t*>(ScriptHeapAllocate(bytes));
    if (buffer != nullptr && kept != 0) std::memcpy(buffer, m_buffer, kept * sizeof(char16_t));
  }
  if (buffer == nullptr) {
    m_charge.Resize(charged);
    script::NoteMemoryShortage();
    return false;
  }
  buffer[kept] = 0;
  m_buffer = buffer;
  m_length = kept;
  m_capacity = n;
  return true;
}

void EVSSourceStream::FreeString() {
  if (IsOwned()) ScriptHeapFree(m_buffer);
  m_charge.Resize(0);
  m_buffer = nullptr;
  m_length = 0;
  m_capacity = 0;
}

void EVSSourceStream::SkipTo(char16_t unit, int32_t flag) {
  const uint32_t length = m_length;
  uint32_t position = std::min(m_position, length);
  if (flag != 0) {
    while (position < length && m_buffer[position] != unit) ++position;
    m_position = position;
    return;
  }
  // The closers still awaited, innermost last: nesting is followed with
  // this list rather than by recursion, so deep brackets in a script cannot
  // exhaust the machine stack.
  // The first closers stay here; only deep nesting takes memory (every
  // line the compiler reads is searched so).
  constexpr size_t kNear = 32;
  char16_t near[kNear];
  std::vector<char16_t> deeper;
  size_t count = 1;
  near[0] = unit;
  auto innermost = [&] { return count <= kNear ? near[count - 1] : deeper[count - 1 - kNear]; };
  while (position < length) {
    const char16_t awaited = innermost();
    // Only the awaited closer and, outside strings, an opener matter: the
    // units between are passed in a tight loop.
    if (IsQuote(awaited)) {
      // Inside a string an escaped unit never ends it.
      while (position < length && m_buffer[position] != awaited) position += m_buffer[position] == u'\\' ? 2 : 1;
    } else {
      position = PassPlainUnits(m_buffer, position, length, awaited);
    }
    if (position >= length) break;
    const char16_t here = m_buffer[position];
    if (here == awaited) {
      if (count == 1) break;
      --count;
      if (count >= kNear) deeper.pop_back();
      ++position;  // past the closer of a nested string or group
      continue;
    }
    ++position;
    const char16_t closer = CloserOf(here);
    if (count < kNear) {
      near[count] = closer;
    } else {
      deeper.push_back(closer);
    }
    ++count;
  }
  m_position = std::min(position, length);
}

int32_t EVSSourceStream::SkipLine() {
  m_position = script::FindEitherUnit(m_buffer, std::min(m_position, m_length), m_length, u'\r', u'\n');
  if (m_position >= m_length) return 1;
  const char16_t first = m_buffer[m_position++];
  // CR LF and LF CR are one line end; CR CR and LF LF are two.
  if (m_position < m_length) {
    const char16_t second = m_buffer[m_position];
    if ((second == u'\r' || second == u'\n') && second != first) ++m_position;
  }
  return m_position >= m_length ? 1 : 0;
}

void EVSSourceStream::SkipToken(int32_t* token_class) {
  const char16_t unit = PeekChar();
  if (unit == u'<' || unit == u'>') {
    ++m_position;
    if (PeekChar() == u'=') ++m_position;
    if (token_class != nullptr) *token_class = 2;
    return;
  }
  EStreamWideString::SkipToken(token_class);
}

void EVSSourceStream::PassToken() {
  const char16_t closer = CloserOf(PeekChar());
  if (closer == 0) {
    SkipToken(nullptr);
    return;
  }
  ++m_position;
  SkipTo(closer, 0);
  if (PeekChar() == closer && !IsEnd()) ++m_position;
}

EVSSourceStream* EVSSourceStream::Duplicate() const {
  auto* copy = new EVSSourceStream;
  if (copy != nullptr) *copy = *this;
  return copy;
}

char16_t* EVSSourceStream::GetWritableText() {
  if (m_length == 0 || !MakeOwned()) return nullptr;
  return m_buffer;
}

char16_t* EVSSourceStream::GrowForWriting(uint32_t units) {
  // One unit more than asked, so that a length of units stays below the
  // capacity when it is committed.
  if (!SetBufferSize(units + 1)) return nullptr;
  return m_buffer;
}

void EVSSourceStream::CommitBufferSlowly(int32_t length) {
  if (!IsOwned()) return;
  const uint32_t limit = m_capacity - 1;
  uint32_t kept = limit;
  if (length < 0) {
    for (uint32_t i = 0; i < limit; ++i) {
      if (m_buffer[i] == 0) {
        kept = i;
        break;
      }
    }
  } else {
    kept = std::min(static_cast<uint32_t>(length), limit);
  }
  m_length = kept;
  m_buffer[kept] = 0;
  if (m_position > m_length) m_position = m_length;
}

uint32_t script::FindEitherUnit(const char16_t* text, uint32_t position, uint32_t length, char16_t first,
                                char16_t second) {
#if defined(__SSE2__)
  const __m128i first_units = _mm_set1_epi16(static_cast<int16_t>(first));
  const __m128i second_units = _mm_set1_epi16(static_cast<int16_t>(second));
  for (; position + 8 <= length; position += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + position));
    const __m128i found = _mm_or_si128(_mm_cmpeq_epi16(units, first_units), _mm_cmpeq_epi16(units, second_units));
    const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(found));
    if (mask != 0) return position + static_cast<uint32_t>(std::countr_zero(mask)) / 2;
  }
#endif
  while (position < length && text[position] != first && text[position] != second) ++position;
  return position;
}
