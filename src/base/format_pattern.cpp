#include "base/format_pattern.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "base/ansi.h"
#include "base/estring.h"

using Pattern = EStreamWideString::EFormatPattern;

namespace {

const char* Text(const char8_t* utf8) { return base::AnsiLiteral(utf8); }

// A failing element reports through message when there is one, and by the
// fixed text otherwise.
const char* Fail(EString* message, const char* text) {
  if (message == nullptr) return text;
  *message = text;
  return message->GetText();
}

// The nearer of two search results, a side of -1 (not found) ignored.
int32_t Nearer(int32_t a, int32_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

bool IsUpperHexDigit(char16_t unit) { return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'F'); }

int HexValue(char16_t unit) { return unit < 128 ? tnlHexDigitValue(unit) : -1; }

// Moves the strings of from to the end of to (or deletes them without to).
void TakeCaptures(EStreamWideString::CaptureArray& from, EStreamWideString::CaptureArray* to) {
  if (to != nullptr && to->Merge(to->GetCount(), from)) from.RemoveAll();
  from.DeleteAll();
}

void AddEmptyCaptures(EStreamWideString::CaptureArray* to, uint32_t count) {
  if (to == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) to->Add(new EWideString());
}

}  // namespace

// ---------------------------------------------------------------------------
// Elements

uint32_t Pattern::GetDepth() const {
  uint32_t depth = 0;
  for (const Pattern* parent = m_parent; parent != nullptr; parent = parent->m_parent) ++depth;
  return depth;
}

uint32_t Pattern::CountCaptures() const {
  uint32_t count = 0;
  for (uint32_t i = 0; i < GetCount(); ++i) {
    const Pattern* child = GetAt(i);
    if (child == nullptr) continue;
    if (child->m_kind == CaptureBegin) ++count;
    count += child->CountCaptures();
  }
  return count;
}

int32_t Pattern::IndexOf(const Pattern* child) const {
  if (child == nullptr) return -1;
  if (child->m_index_hint < GetCount() && GetAt(child->m_index_hint) == child) {
    return static_cast<int32_t>(child->m_index_hint);
  }
  return Find(child);
}

// ---------------------------------------------------------------------------
// Compiling

namespace base {

// One call of ParseFormat: appends the elements of the pattern text to list.
// Groups are compiled by further calls of the stream's ParseFormat, each on
// a stream that holds the group's text.
class FormatPatternParser {
 public:
  FormatPatternParser(EStreamWideString& stream, Pattern& list, EStreamWideString& pattern, EString& message)
      : m_stream(stream), m_list(list), m_pattern(pattern), m_message(message) {}

  bool Run() {
    if (m_list.GetDepth() > Pattern::kMaxGroupDepth) return Fail(Text(u8"書式の括弧の入れ子が深すぎます。"));
    for (;;) {
      char16_t unit = m_pattern.PeekChar();
      if (unit == 0) return true;  // the end of the text, or a unit 0
      m_pattern.ReadChar();
      bool ok = true;
      if (unit <= 32) {
        ok = Append(Pattern::Blanks) != nullptr;
        while (m_pattern.PeekChar() != 0 && m_pattern.PeekChar() <= 32) m_pattern.ReadChar();
      } else {
        switch (unit) {
          case u'%':
            ok = ParsePercent();
            break;
          case u'\\':
            if (m_pattern.PeekChar() == 0) return Append(Pattern::End) != nullptr;  // the end mark closes the pattern
            ok = AppendLiteralUnit(m_pattern.ReadChar());
            break;
          case u'&':
            ok = ParseLiteral();
            break;
          case u'(':
            if (m_capture_open) return Fail(Text(u8"() 括弧が二重に定義されています。"));
            m_capture_open = true;
            ok = Append(Pattern::CaptureBegin) != nullptr;
            break;
          case u')':
            if (!m_capture_open) return Fail(Text(u8"')' 括弧に対応する '(' 括弧がありません。"));
            m_capture_open = false;
            ok = Append(Pattern::CaptureEnd) != nullptr;
            break;
          case u'*':
            ok = Append(Pattern::Repeat) != nullptr;
            break;
          case u'<':
            ok = ParseSet();
            break;
          case u'[':
          case u'{':
            ok = ParseGroup(unit);
            break;
          default:
            ok = ParseToken();
            break;
        }
      }
      if (!ok) return false;
    }
  }

 private:
  bool Fail(const char* text) {
    m_message = text;
    return false;
  }

  // A new element at the end of the list; null (with the message set) when
  // memory ran out.
  Pattern* Append(int32_t kind, Pattern* parent = nullptr) {
    if (parent == nullptr) parent = &m_list;
    auto* element = new Pattern(kind, parent);
    if (element == nullptr || parent->Add(element) < 0) {
      delete element;
      Fail(Text(u8"メモリ確保に失敗しました。"));
      return nullptr;
    }
    element->m_index_hint = parent->GetCount() - 1;
    return element;
  }

  bool AppendLiteralUnit(char16_t unit) {
    Pattern* literal = Append(Pattern::Literal);
    if (literal == nullptr) return false;
    literal->m_text = EWideString(unit);
    return true;
  }

  bool ParsePercent() {
    char16_t type = m_pattern.ReadChar();
    switch (type) {
      case u't':
        return Append(Pattern::AnyToken) != nullptr;
      case u'n':
        return Append(Pattern::Number) != nullptr;
      case u's':
        return Append(Pattern::SkipUnits) != nullptr;
      case u'x':
        return Append(Pattern::SkipTokens) != nullptr;
      case u'c': {
        Pattern* symbol = Append(Pattern::ToSymbol);
        if (symbol == nullptr) return false;
        symbol->m_text = EWideString(m_pattern.ReadChar());
        return true;
      }
      default:
        break;
    }
    int high = HexValue(type);
    if (high >= 0) {
      char16_t low = m_pattern.ReadChar();
      if (!IsUpperHexDigit(low)) return Fail(Text(u8"%## による文字コードの書式が不正です。"));
      return AppendLiteralUnit(static_cast<char16_t>(high * 16 + HexValue(low)));
    }
    EString text("%");
    if (type != 0) text = text + EString(&type, 1);
    return Fail((text + Text(u8" は定義されていないトークンタイプの指定です。")).GetText());
  }

  // &text&, &+text& (case folded) and &!text& (a token, case folded).
  bool ParseLiteral() {
    int32_t kind = Pattern::Literal;
    uint32_t flags = 0;
    if (m_pattern.PeekChar() == u'+') {
      m_pattern.ReadChar();
      flags = Pattern::FlagNoCase;
    } else if (m_pattern.PeekChar() == u'!') {
      m_pattern.ReadChar();
      flags = Pattern::FlagNoCase;
      kind = Pattern::Token;
    }
    Pattern* literal = Append(kind);
    if (literal == nullptr) return false;
    literal->m_flags = flags;
    for (;;) {
      char16_t unit = m_pattern.PeekChar();
      if (unit == 0) break;
      m_pattern.ReadChar();
      if (unit == u'&') break;
      if (unit == u'\\') {
        unit = m_pattern.PeekChar();
        if (unit == 0) break;
        m_pattern.ReadChar();
      }
      literal->m_text.AppendChar(unit);
    }
    return true;
  }

  bool ParseSet() {
    Pattern* set = Append(Pattern::Set);
    if (set == nullptr) return false;
    if (m_pattern.PeekChar() == u'-') {
      m_pattern.ReadChar();
      set->m_flags |= Pattern::FlagNegated;
    }
    uint32_t previous = 0;
    bool closed = false;
    for (;;) {
      char16_t unit = m_pattern.PeekChar();
      if (unit == 0) break;
      m_pattern.ReadChar();
      if (unit == u'>') {
        closed = true;
        break;
      }
      uint32_t member = unit;
      if (unit == u'\\') {
        if (m_pattern.PeekChar() == 0) break;
        member = m_pattern.ReadChar();
      } else if (unit == u'%') {
        uint32_t code = 0;
        int digits = 0;
        for (; digits < 2 && IsUpperHexDigit(m_pattern.PeekChar()); ++digits) {
          code = code * 16 + static_cast<uint32_t>(HexValue(m_pattern.ReadChar()));
        }
        member = digits != 0 ? code : u'%';
      } else if (unit == u'-' && m_pattern.PeekChar() != 0 && m_pattern.PeekChar() < 128) {
        uint32_t last = m_pattern.ReadChar();
        set->m_set.AddRange(previous, last);
        previous = last;
        continue;
      }
      if (member < 128) {
        set->m_set.Add(member);
      } else {
        set->m_text.AppendChar(static_cast<char16_t>(member));
      }
      previous = member;
    }
    if (closed && m_pattern.PeekChar() == u'*') {
      m_pattern.ReadChar();
      set->m_flags |= Pattern::FlagRun;
    }
    return true;
  }

  // "[" ... "]" or "{" ... "|" ... "}": the text to the matching closer
  // (or the end), where a backslash hides the next unit and "%" the next
  // one (two after %c). A choice splits at every "|" that is not hidden.
  bool ParseGroup(char16_t opener) {
    const char16_t closer = opener == u'[' ? u']' : u'}';
    const bool choice = opener == u'{';
    const char16_t* text = m_pattern.GetText();
    std::vector<std::pair<uint32_t, uint32_t>> parts;  // [begin, end) of each part
    uint32_t begin = m_pattern.GetPosition();
    uint32_t depth = 1;
    for (;;) {
      char16_t unit = m_pattern.PeekChar();
      if (unit == 0) {
        parts.emplace_back(begin, m_pattern.GetPosition());
        break;
      }
      m_pattern.ReadChar();
      if (unit == u'\\') {
        if (m_pattern.PeekChar() != 0) m_pattern.ReadChar();
      } else if (unit == u'%') {
        char16_t hidden = m_pattern.PeekChar();
        if (hidden != 0) {
          m_pattern.ReadChar();
          if (hidden == u'c' && m_pattern.PeekChar() != 0) m_pattern.ReadChar();
        }
      } else if (unit == opener) {
        ++depth;
      } else if (unit == closer) {
        if (--depth == 0) {
          parts.emplace_back(begin, m_pattern.GetPosition() - 1);
          break;
        }
      } else if (choice && unit == u'|') {
        parts.emplace_back(begin, m_pattern.GetPosition() - 1);
        begin = m_pattern.GetPosition();
      }
    }

    Pattern* group = Append(choice ? Pattern::Choice : Pattern::Optional);
    if (group == nullptr) return false;
    for (const auto& [first, last] : parts) {
      Pattern* target = group;
      if (choice) {
        target = Append(Pattern::Sequence, group);
        if (target == nullptr) return false;
      }
      EStreamWideString part(text + first, last - first);
      if (m_stream.ParseFormat(*target, part, m_message) != 0) return false;
    }
    return true;
  }

  // Any other unit begins a token, as the pattern stream reads one.
  bool ParseToken() {
    uint32_t start = m_pattern.GetPosition() - 1;
    m_pattern.SetPosition(start);
    m_pattern.SkipToken(nullptr);
    if (m_pattern.GetPosition() <= start) m_pattern.SetPosition(start + 1);
    Pattern* token = Append(Pattern::Token);
    if (token == nullptr) return false;
    token->m_text = EWideString(m_pattern.GetText() + start, static_cast<int32_t>(m_pattern.GetPosition() - start));
    return true;
  }

  EStreamWideString& m_stream;
  Pattern& m_list;
  EStreamWideString& m_pattern;
  EString& m_message;
  bool m_capture_open = false;
};

}  // namespace base

int32_t EStreamWideString::ParseFormat(EFormatPattern& list, EStreamWideString& pattern, EString& message) {
  uint32_t begin = pattern.GetPosition();
  uint32_t count = list.GetCount();
  if (base::FormatPatternParser(*this, list, pattern, message).Run()) return 0;
  // A failed call leaves the list as it found it.
  if (list.GetCount() > count) list.DeleteAt(count, list.GetCount() - count);
  pattern.SetPosition(begin);
  return 1;
}

// ---------------------------------------------------------------------------
// Matching

const char* EStreamWideString::MatchElement(EFormatPattern& element, EString* message, CaptureArray* captures) {
  const uint32_t start = std::min(m_position, m_length);
  m_position = start;
  const char* failure = nullptr;
  const EWideString& expected = element.m_text;
  switch (element.m_kind) {
    case EFormatPattern::Token:
    case EFormatPattern::Literal: {
      if (element.m_kind == EFormatPattern::Token) {
        SkipToken(nullptr);
      } else {
        m_position = start + std::min(expected.GetLength(), m_length - start);
      }
      const uint32_t taken = std::min(m_position, m_length) - start;
      const bool fold = (element.m_flags & EFormatPattern::FlagNoCase) != 0;
      bool equal = taken == expected.GetLength();
      for (uint32_t i = 0; equal && i < taken; ++i) {
        int found = m_buffer[start + i];
        int wanted = expected.GetText()[i];
        if (fold) {
          found = base::FoldedUnit(found);
          wanted = base::FoldedUnit(wanted);
        }
        equal = found == wanted;
      }
      if (!equal) {
        if (message != nullptr) {
          uint32_t shown = 0;
          while (shown < taken && m_buffer[start + shown] != 0) ++shown;
          *message = EString(m_buffer + start, static_cast<int32_t>(shown)) + Text(u8" が ") +
                     EString(expected.GetText(), -1) + Text(u8" と一致しません。");
          failure = message->GetText();
        } else {
          static const char* const text = Text(u8"文字列が一致しません。");  // searches fail here often
          failure = text;
        }
      }
      break;
    }
    case EFormatPattern::Blanks:
      PassSpace();
      break;
    case EFormatPattern::ToSymbol: {
      const char16_t target = expected.GetAt(0);
      SkipTo(target, 0);
      if (PeekChar() != target) {
        if (message != nullptr) {
          *message = EString(&target, 1) + Text(u8" 記号が見つかりません。");
          failure = message->GetText();
        } else {
          static const char* const text = Text(u8"閉じ記号が見つかりません。");  // searches fail here often
          failure = text;
        }
      }
      break;
    }
    case EFormatPattern::AnyToken:
      SkipToken(nullptr);
      break;
    case EFormatPattern::SkipUnits:
    case EFormatPattern::SkipTokens:
    case EFormatPattern::Sequence:
      break;
    case EFormatPattern::Number: {
      if (PassSpace() != 0) break;
      if (PeekChar() == u'+' || PeekChar() == u'-') ++m_position;
      PassSpace();
      const uint32_t digits = m_position;
      while (PeekChar() >= u'0' && PeekChar() <= u'9') ++m_position;
      if (m_position == digits) failure = Fail(message, Text(u8"10進数字列ではありません。"));
      break;
    }
    case EFormatPattern::End:
      PassSpace();
      if (!IsEnd()) failure = Fail(message, Text(u8"末尾に不正な文字を発見しました。"));
      break;
    case EFormatPattern::Set: {
      // Past the end there is no unit to test, so a negated set does not
      // match there either.
      auto member = [&element](char16_t unit) {
        bool in = unit < 128 ? element.m_set.Contains(unit) : element.m_text.Find(unit) >= 0;
        return in != ((element.m_flags & EFormatPattern::FlagNegated) != 0);
      };
      if (IsEnd() || !member(m_buffer[m_position])) {
        failure = Fail(message, Text(u8"文字コードが適合しません。"));
        break;
      }
      ++m_position;
      if ((element.m_flags & EFormatPattern::FlagRun) != 0) {
        while (!IsEnd() && member(m_buffer[m_position])) ++m_position;
      }
      break;
    }
    case EFormatPattern::Optional: {
      // Standing alone (repeated, or searched for) the group's content is
      // required.
      EString own;
      CaptureArray found;
      if (MatchPattern(element, 0, own, &found) != nullptr) {
        failure = Fail(message, message != nullptr ? own.GetText() : Text(u8"適合する書式が見つかりません。"));
      } else {
        TakeCaptures(found, captures);
      }
      break;
    }
    case EFormatPattern::Choice: {
      EString own;
      if (MatchChoice(element, own, captures) != nullptr) {
        failure = Fail(message, message != nullptr ? own.GetText() : Text(u8"適合する書式が見つかりません。"));
      }
      break;
    }
    default:
      // Repeats and capture marks only mean something inside a list.
      failure = message != nullptr ? message->GetText() : "";
      break;
  }
  if (failure != nullptr) m_position = start;
  return failure;
}

const char* EStreamWideString::MatchChoice(EFormatPattern& choice, EString& message, CaptureArray* captures) {
  const uint32_t count = choice.GetCount();
  for (uint32_t k = 0; k < count; ++k) {
    EFormatPattern* alternative = choice.GetAt(k);
    if (alternative == nullptr) continue;
    CaptureArray found;
    if (MatchPattern(*alternative, 0, message, &found) != nullptr) continue;
    // Every alternative contributes its captures, so the count does not
    // depend on which one matched.
    for (uint32_t j = 0; j < k; ++j) {
      if (choice.GetAt(j) != nullptr) AddEmptyCaptures(captures, choice.GetAt(j)->CountCaptures());
    }
    TakeCaptures(found, captures);
    for (uint32_t j = k + 1; j < count; ++j) {
      if (choice.GetAt(j) != nullptr) AddEmptyCaptures(captures, choice.GetAt(j)->CountCaptures());
    }
    message = "";
    return nullptr;
  }
  if (count == 0) return Fail(&message, Text(u8"適合する書式が見つかりません。"));
  return message.GetText();
}

void EStreamWideString::MatchRepeat(EFormatPattern& previous, CaptureArray* captures) {
  // The previous element has matched once already. A round that consumes
  // nothing would come back to the same place for ever, so it ends the run.
  for (;;) {
    const uint32_t before = m_position;
    CaptureArray found;
    if (MatchElement(previous, nullptr, &found) != nullptr) return;
    if (m_position <= before) {
      m_position = before;
      return;
    }
    TakeCaptures(found, captures);
  }
}

const char* EStreamWideString::MatchPattern(EFormatPattern& list, uint32_t start, EString& message,
                                            CaptureArray* captures) {
  const uint32_t saved = std::min(m_position, m_length);
  bool capture_open = false;
  uint32_t capture_start = 0;
  for (uint32_t i = start; i < list.GetCount(); ++i) {
    EFormatPattern* element = list.GetAt(i);
    if (element == nullptr) continue;
    const char* failure = nullptr;
    switch (element->m_kind) {
      case EFormatPattern::SkipUnits:
      case EFormatPattern::SkipTokens: {
        // Nothing after a failed search is tried at a later position.
        int32_t found = SearchPattern(list, i + 1, element->m_kind);
        if (found < 0) {
          failure = Fail(&message, Text(u8"適合する書式が見つかりません。"));
        } else {
          m_position = static_cast<uint32_t>(found);
        }
        break;
      }
      case EFormatPattern::Repeat:
        if (i > 0) {
          if (EFormatPattern* previous = list.GetAt(i - 1)) MatchRepeat(*previous, captures);
        }
        break;
      case EFormatPattern::CaptureBegin:
        capture_open = true;
        capture_start = m_position;
        break;
      case EFormatPattern::CaptureEnd:
        if (capture_open && captures != nullptr) captures->Add(new EWideString(TextFrom(capture_start)));
        capture_open = false;
        break;
      case EFormatPattern::Optional: {
        EString own;
        CaptureArray found;
        if (MatchPattern(*element, 0, own, &found) == nullptr) {
          TakeCaptures(found, captures);
        } else {
          AddEmptyCaptures(captures, element->CountCaptures());
        }
        break;
      }
      case EFormatPattern::Choice:
        failure = MatchChoice(*element, message, captures);
        break;
      case EFormatPattern::Sequence:
        failure = MatchPattern(*element, 0, message, captures);
        break;
      default:
        failure = MatchElement(*element, &message, nullptr);
        break;
    }
    if (failure != nullptr) {
      m_position = saved;
      return failure;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Searching
//
// A search asks where the next anchoring element after a point of the
// pattern matches in the text: blanks, repeats and capture marks are passed
// over (a repeat also offers where its element matches again), an optional
// group offers its content and otherwise what follows it, a choice offers
// the nearest of its alternatives, and a list that runs out continues after
// itself in its parent. Each such question depends only on the point and the
// stream position, so one search answers each point once and keeps its own
// stack of pending questions: long rows of groups neither recurse nor
// repeat work.

namespace base {

class FormatPatternSearch {
 public:
  FormatPatternSearch(EStreamWideString& stream, int32_t mode) : m_stream(stream), m_mode(mode) {}

  int32_t FromPoint(Pattern& list, uint32_t index) { return Run(PointQuestion(&list, index, nullptr)); }

  int32_t ForElement(Pattern* list, int32_t index, Pattern& element) {
    uint32_t after = index >= 0 ? static_cast<uint32_t>(index) + 1 : 0;
    return Run(ElementQuestion(list, after, &element, nullptr));
  }

 private:
  struct Key {
    const Pattern* list;
    uint32_t index;
    const Pattern* stop;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      size_t hash = std::hash<const void*>()(key.list);
      hash = hash * 31 + key.index;
      return hash * 31 + std::hash<const void*>()(key.stop);
    }
  };

  // Either "the next anchor from (list, index)" or "where element matches",
  // with index then the point after element in list (list may be null).
  // A search never climbs out of stop: the search for a repeated element
  // stays inside that element, since what follows it is the repeat itself.
  struct Question {
    bool for_element = false;
    Pattern* list = nullptr;
    uint32_t index = 0;
    Pattern* element = nullptr;
    const Pattern* stop = nullptr;
    uint8_t stage = 0;
    int32_t nearest = -1;
    uint32_t alternative = 0;
    bool keyed = false;
    Key key{};
  };

  static Question PointQuestion(Pattern* list, uint32_t index, const Pattern* stop) {
    Question question;
    question.list = list;
    question.index = index;
    question.stop = stop;
    return question;
  }
  static Question ElementQuestion(Pattern* list, uint32_t after, Pattern* element, const Pattern* stop) {
    Question question;
    question.for_element = true;
    question.list = list;
    question.index = after;
    question.element = element;
    question.stop = stop;
    return question;
  }

  // Moves a point at the end of its list to the point after the list in its
  // parent (after the choice, for an alternative). False when the pattern
  // (or the stop) ends there.
  static bool Climb(Pattern*& list, uint32_t& index, const Pattern* stop) {
    while (index >= list->GetCount()) {
      if (list == stop) return false;
      Pattern* from = list;
      Pattern* parent = from->m_parent;
      if (parent != nullptr && parent->m_kind == Pattern::Choice) {
        if (parent == stop) return false;
        from = parent;
        parent = parent->m_parent;
      }
      if (parent == nullptr) return false;
      int32_t position = parent->IndexOf(from);
      if (position < 0) return false;
      list = parent;
      index = static_cast<uint32_t>(position) + 1;
    }
    return true;
  }

  int32_t Run(const Question& first) {
    std::vector<Question> pending{first};
    int32_t answer = -1;
    auto answered = [&](int32_t value) {
      if (pending.back().keyed) m_answers[pending.back().key] = value;
      answer = value;
      pending.pop_back();
    };
    while (!pending.empty()) {
      Question& question = pending.back();
      if (!question.for_element) {
        if (question.stage == 1) {
          question.nearest = answer;
          question.stage = 2;
          Question rest = PointQuestion(question.list, question.index + 1, question.stop);
          pending.push_back(rest);
          continue;
        }
        if (question.stage == 2) {
          answered(Nearer(question.nearest, answer));
          continue;
        }
        if (question.stage == 3) {
          answered(answer);
          continue;
        }
        if (!Climb(question.list, question.index, question.stop)) {
          answered(-1);
          continue;
        }
        Key key{question.list, question.index, question.stop};
        if (auto known = m_answers.find(key); known != m_answers.end()) {
          answered(known->second);
          continue;
        }
        if (!question.keyed) {
          question.keyed = true;
          question.key = key;
        }
        Pattern* element = question.list->GetAt(question.index);
        const int32_t kind = element != nullptr ? element->m_kind : Pattern::Blanks;
        if (kind == Pattern::Blanks || kind == Pattern::CaptureBegin || kind == Pattern::CaptureEnd ||
            (kind == Pattern::Repeat && (question.index == 0 || question.list->GetAt(question.index - 1) == nullptr))) {
          ++question.index;
          continue;
        }
        if (kind == Pattern::Repeat) {
          question.stage = 1;
          Pattern* previous = question.list->GetAt(question.index - 1);
          Question again = ElementQuestion(nullptr, 0, previous, nullptr);
          pending.push_back(again);
          continue;
        }
        question.stage = 3;
        Question here = ElementQuestion(question.list, question.index + 1, element, question.stop);
        pending.push_back(here);
        continue;
      }

      Pattern* element = question.element;
      // Alone, a group's content is searched up to the group's own end.
      const Pattern* inner_stop = question.list != nullptr ? question.stop : element;
      if (element->m_kind == Pattern::Optional) {
        if (question.stage == 0) {
          question.stage = 1;
          Question content = PointQuestion(element, 0, inner_stop);
          pending.push_back(content);
        } else if (question.stage == 1 && answer < 0 && question.list != nullptr) {
          question.stage = 2;
          Question rest = PointQuestion(question.list, question.index, question.stop);
          pending.push_back(rest);
        } else {
          answered(answer);
        }
        continue;
      }
      if (element->m_kind == Pattern::Choice) {
        if (question.stage == 1) {
          question.nearest = Nearer(question.nearest, answer);
          ++question.alternative;
        }
        question.stage = 1;
        while (question.alternative < element->GetCount() && element->GetAt(question.alternative) == nullptr) {
          ++question.alternative;
        }
        if (question.alternative < element->GetCount()) {
          Question alternative = PointQuestion(element->GetAt(question.alternative), 0, inner_stop);
          pending.push_back(alternative);
        } else {
          answered(question.nearest >= 0 && static_cast<uint32_t>(question.nearest) < m_stream.GetLength()
                       ? question.nearest
                       : -1);
        }
        continue;
      }
      answered(Scan(*element));
    }
    return answer;
  }

  // The first position from the stream's, stepping by units for literals
  // and sets and by tokens otherwise, at which element matches; -1 when the
  // end comes first. The stream's position is kept.
  int32_t Scan(Pattern& element) {
    const uint32_t saved = m_stream.GetPosition();
    const bool by_unit = element.m_kind == Pattern::Literal || element.m_kind == Pattern::Set;
    int32_t found = -1;
    for (;;) {
      const uint32_t here = m_stream.GetPosition();
      if (m_stream.MatchElement(element, nullptr, nullptr) == nullptr) {
        found = static_cast<int32_t>(here);
        break;
      }
      m_stream.SetPosition(here);
      if (m_stream.IsEnd()) break;
      if (by_unit) {
        m_stream.SetPosition(here + 1);
      } else {
        if (m_mode == 6) {
          m_stream.SkipToken(nullptr);
        } else {
          m_stream.PassToken();
        }
        m_stream.PassSpace();
        // A token step that does not move would test the same place again.
        if (m_stream.GetPosition() <= here) m_stream.SetPosition(here + 1);
      }
    }
    m_stream.SetPosition(saved);
    return found;
  }

  EStreamWideString& m_stream;
  const int32_t m_mode;
  std::unordered_map<Key, int32_t, KeyHash> m_answers;
};

}  // namespace base

int32_t EStreamWideString::SearchPattern(EFormatPattern& list, uint32_t index, int32_t mode) {
  return base::FormatPatternSearch(*this, mode).FromPoint(list, index);
}

int32_t EStreamWideString::SearchElement(EFormatPattern* list, int32_t index, EFormatPattern& element, int32_t mode) {
  return base::FormatPatternSearch(*this, mode).ForElement(list, index, element);
}

// ---------------------------------------------------------------------------
// Find, replace and expand

const char* EStreamWideString::MatchFormat(EStreamWideString& pattern, EString& message, CaptureArray* captures) {
  EFormatPattern root;
  if (ParseFormat(root, pattern, message) != 0) {
    message = EString(Text(u8"書式構文のエラー：")) + message;
    return message.GetText();
  }
  if (captures != nullptr) captures->DeleteAll();
  return MatchPattern(root, 0, message, captures);
}

int32_t EStreamWideString::FindFormat(EStreamWideString& pattern, int32_t mode) {
  EFormatPattern root;
  EString message;
  if (ParseFormat(root, pattern, message) != 0) return -1;
  return SearchPattern(root, 0, mode);
}

const char* EStreamWideString::ReplaceFormat(EWideString& output, EStreamWideString& pattern,
                                             const EWideString& template_text, int32_t mode) {
  EFormatPattern root;
  EString message;
  if (ParseFormat(root, pattern, message) != 0) return Text(u8"書式構文のエラー");
  // Built apart and stored at the end: output may be this stream itself.
  EWideString result;
  uint32_t copied = std::min(m_position, m_length);
  m_position = copied;
  for (;;) {
    const int32_t found = SearchPattern(root, 0, mode);
    if (found < 0) break;
    const auto at = static_cast<uint32_t>(found);
    m_position = at;
    CaptureArray captures;
    if (MatchPattern(root, 0, message, &captures) == nullptr) {
      const uint32_t end = m_position;
      result.Append(EWideString(m_buffer + copied, static_cast<int32_t>(at - copied)));
      EStreamWideString expanded(template_text);
      ExpandFormat(expanded, captures);
      result.Append(expanded);
      copied = end;
      if (end > at) continue;
    }
    // An empty match, or an anchor where the whole pattern does not match:
    // the next search starts one unit further, so the loop always ends.
    if (at >= m_length) break;
    m_position = at + 1;
  }
  result.Append(EWideString(m_buffer + copied, static_cast<int32_t>(m_length - copied)));
  m_position = copied;
  output = result;
  return nullptr;
}

int32_t EStreamWideString::ExpandFormat(EStreamWideString& template_stream,
                                        const ETypedPtrArray<EWideString>& captures) {
  const char16_t* text = template_stream.GetText();
  const uint32_t length = template_stream.GetLength();
  auto next_percent = [&](uint32_t from) {
    while (from < length && text[from] != u'%') ++from;
    return from;
  };
  uint32_t open = next_percent(0);
  if (open >= length) return 0;

  EWideString result;
  uint32_t copied = 0;
  while (open < length) {
    const uint32_t close = next_percent(open + 1);
    if (close >= length) break;  // a lone "%" stays with the rest of the text
    result.Append(EWideString(text + copied, static_cast<int32_t>(open - copied)));
    if (close == open + 1) {
      result.AppendChar(u'%');
    } else {
      // Blanks anywhere, one sign before the digits; anything else ends the
      // number. It stops growing past any possible capture index.
      bool negative = false;
      bool signed_already = false;
      bool any_digit = false;
      int64_t number = 0;
      for (uint32_t i = open + 1; i < close; ++i) {
        const char16_t unit = text[i];
        if (unit <= 32) continue;
        if (!any_digit && !signed_already && (unit == u'+' || unit == u'-')) {
          signed_already = true;
          negative = unit == u'-';
          continue;
        }
        if (unit < u'0' || unit > u'9') break;
        any_digit = true;
        if (number <= INT32_MAX) number = number * 10 + (unit - u'0');
      }
      if (negative) number = -number;
      if (any_digit && number >= 0 && number < captures.GetCount()) {
        if (const EWideString* capture = captures.GetAt(static_cast<uint32_t>(number))) result.Append(*capture);
      }
    }
    copied = close + 1;
    open = next_percent(copied);
  }
  result.Append(EWideString(text + copied, static_cast<int32_t>(length - copied)));
  template_stream = result;
  return 0;
}
