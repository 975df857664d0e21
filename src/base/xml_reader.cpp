// Reading an XML document into a description tree. The parser is
// forgiving: a syntax error is reported through the root's OnError and the
// faulty construct skipped, a doubtful reference through OnWarning and kept
// as text, and reading goes on. Only an end tag that does not close, and
// nesting deeper than kMaxNesting, stop it.
#include "base/xml_reader.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "base/ansi.h"
#include "base/description.h"
#include "base/estring.h"
#include "base/jis_encoding.h"
#include "base/stream_buffer.h"
#include "base/trace.h"
#include "base/xml_escapes.h"

// ---------------------------------------------------------------------------
// The XML text stream

EXMLTextStream::EXMLTextStream(const std::u16string& text, Borrowed) {
  // Capacity 0 marks the buffer as someone else's: it is never written,
  // resized in place or freed. The text's terminator follows it.
  if (text.empty() || text.size() > base::kStringCapacityLimit) return;
  m_buffer = const_cast<char16_t*>(text.c_str());
  m_length = static_cast<uint32_t>(text.size());
  m_capacity = 0;
}

void EXMLTextStream::SkipTo(char16_t unit, int32_t flag) {
  if (flag != 1 || (unit != u'"' && unit != u'\'')) {
    EStreamWideString::SkipTo(unit, flag);
    return;
  }
  uint32_t position = m_position;
  while (position < m_length && m_buffer[position] != unit) {
    // A backslash takes the next unit with it, unless it is the last unit.
    position += m_buffer[position] == u'\\' && position + 1 < m_length ? 2 : 1;
  }
  m_position = position;
}

void EXMLTextStream::SkipToken(int32_t* token_class) {
  // A word, the base's but for the three units, is read here in one pass;
  // the other tokens are the base's.
  if (m_position < m_length && !IsSingle(m_buffer[m_position]) && !IsDelimiter(m_buffer[m_position])) {
    uint32_t position = m_position + 1;
    while (position < m_length) {
      char16_t unit = m_buffer[position];
      if (IsDelimiter(unit) && unit != u'-' && unit != u'.' && unit != u':') break;
      ++position;
    }
    m_position = position;
    if (token_class != nullptr) *token_class = 0;
    return;
  }
  EStreamWideString::SkipToken(token_class);
}

// ---------------------------------------------------------------------------
// The parser

namespace base {

// Nesting deeper than this is refused: documents come from skins, lists and
// archive listings that anyone may write, and every consumer of a tree may
// walk it recursively. Real documents nest a few levels.
constexpr uint32_t kMaxNesting = 1000;

// The parser builds the tree with as few allocations as it can: a node
// holds its tag or text in its own block, an attribute its name and value;
// and the children of an open element, like the attributes of a start tag,
// wait in the parser until the element is complete, to go in with one
// allocation of the array that holds them. Before every call to OnError and
// OnWarning whatever waits goes in, so the tree is then as complete as the
// text read so far.
class DescriptionParser {
 public:
  DescriptionParser(EDescription& root, EStreamWideString& stream, int32_t mode)
      : m_root(root), m_stream(stream), m_mode(mode) {
    m_open.push_back({&root, 0});
  }
  DescriptionParser(const DescriptionParser&) = delete;
  DescriptionParser& operator=(const DescriptionParser&) = delete;
  ~DescriptionParser() { CommitAll(); }

  int32_t Run();

 private:
  enum class Step { kGoOn, kStop, kComplete };

  // An open element; its children read so far wait in m_children from
  // first on.
  struct OpenElement {
    EDescription* element;
    size_t first;
  };

  std::u16string_view Text() const { return std::u16string_view(m_stream.GetText(), m_stream.GetLength()); }
  EDescription& Current() const { return *m_open.back().element; }
  void Error(const std::u16string& message) {
    m_result = 1;
    CommitAll();
    m_root.OnError(message.c_str());
  }
  void Warning(const char16_t* message) {
    CommitAll();
    m_root.OnWarning(message);
  }

  int32_t Parse();
  // A child for the current element with its tag or text; null when memory
  // ran out.
  EDescription* NewChild(std::u16string_view tag, std::u16string_view text);
  // Appends node to the current element's waiting children.
  void Adopt(EDescription* node);
  // Moves count waiting children from first on into element.
  void Commit(EDescription& element, size_t first, size_t count);
  // The waiting attributes into their element.
  void CommitAttributes();
  // Everything waiting into the tree.
  void CommitAll();
  void Close();

  void FlushText();
  void ReadCharacters();
  void ReadReference();
  Step ReadMarkup();
  Step ReadEndTag();
  void ReadComment();
  Step ReadStartTag();
  void ReadAttributeValue(std::u16string_view name);
  // The extent of the token after the blanks, and its class.
  std::u16string_view NextToken(int32_t* token_class);
  Step Open(EDescription* element);
  // "(line N)" for the position, counting LF, CR and CR LF as line ends.
  std::u16string LineOfPosition() const;

  EDescription& m_root;
  EStreamWideString& m_stream;
  int32_t m_mode;
  int32_t m_result = 0;
  std::vector<OpenElement> m_open;        // the root first
  std::vector<EDescription*> m_children;  // waiting, of every open element
  EDescription* m_attributes_of = nullptr;
  std::vector<ETagRecord*> m_attributes;  // waiting, in the order read
  std::u16string m_pending;               // character data not yet in a text node
  std::u16string m_value;                 // a decoded attribute value
  bool m_keep_blanks = false;
};

std::u16string ToStd(const EWideString& text) { return std::u16string(text.GetText(), text.GetLength()); }

std::u16string_view DescriptionParser::NextToken(int32_t* token_class) {
  m_stream.PassSpace();
  uint32_t start = m_stream.GetPosition();
  m_stream.SkipToken(token_class);
  return Text().substr(start, m_stream.GetPosition() - start);
}

EDescription* DescriptionParser::NewChild(std::u16string_view tag, std::u16string_view text) {
  EDescription& parent = Current();
  // The base's CreateNode makes a plain node, which may as well hold its
  // units in its own block; a subclass makes its nodes itself.
  if (typeid(parent) == typeid(EDescription)) return EDescription::NewNode(tag, text);
  EDescription* node = parent.CreateNode();
  if (node != nullptr) {
    AssignUnits(node->m_tag, tag);
    AssignUnits(node->m_text, text);
  }
  return node;
}

void DescriptionParser::Adopt(EDescription* node) {
  node->m_parent = &Current();
  m_children.push_back(node);
}

void DescriptionParser::Commit(EDescription& element, size_t first, size_t count) {
  if (count == 0) return;
  auto& contents = element.m_contents;
  const uint64_t needed = uint64_t{contents.GetCount()} + count;
  if (needed > contents.GetCapacity()) {
    // Exactly the room needed for a new element; an array that already
    // holds children (waiting ones went in before a report) grows by half
    // again, so that many reports do not copy it over and over.
    const uint64_t grown = std::max(needed, uint64_t{contents.GetCount()} * 3 / 2);
    if (grown <= 0x7FFFFFFF) contents.SetLimit(static_cast<uint32_t>(grown));
  }
  // The slots in one step, then filled; one at a time when that failed.
  const uint32_t at = contents.GetCount();
  const bool sized = needed <= contents.GetCapacity() && contents.SetLength(static_cast<uint32_t>(needed));
  for (size_t i = 0; i < count; ++i) {
    EDescription* child = m_children[first + i];
    if (sized) {
      contents.SetAt(at + static_cast<uint32_t>(i), child);
    } else if (contents.Add(child) < 0) {
      delete child;
      m_result = 1;
      continue;
    }
    child->m_parent = &element;
  }
}

void DescriptionParser::CommitAttributes() {
  if (m_attributes.empty()) return;
  ETagRecordArray& attributes = m_attributes_of->m_attributes;
  const uint64_t needed = uint64_t{attributes.GetCount()} + m_attributes.size();
  if (needed > attributes.GetCapacity() && needed <= 0x7FFFFFFF) attributes.SetLimit(static_cast<uint32_t>(needed));
  // Written documents list a start tag's attributes in name order, each
  // name once: then they go in as they stand.
  bool ascending = attributes.GetCount() == 0 && needed <= attributes.GetCapacity();
  for (size_t i = 1; ascending && i < m_attributes.size(); ++i) {
    ascending = m_attributes[i - 1]->Compare(m_attributes[i]->GetText()) < 0;
  }
  if (ascending && attributes.SetLength(static_cast<uint32_t>(needed))) {
    for (size_t i = 0; i < m_attributes.size(); ++i) {
      attributes.ETypedPtrArray<ETagRecord>::SetAt(static_cast<uint32_t>(i), m_attributes[i]);
    }
    m_attributes.clear();
    return;
  }
  // In the order read: a later attribute of a name replaces an earlier one.
  for (ETagRecord* record : m_attributes) {
    if (!PlaceAttributeRecord(attributes, record)) {
      delete record;
      m_result = 1;
    }
  }
  m_attributes.clear();
}

void DescriptionParser::CommitAll() {
  CommitAttributes();
  for (size_t level = 0; level < m_open.size(); ++level) {
    const size_t end = level + 1 < m_open.size() ? m_open[level + 1].first : m_children.size();
    Commit(*m_open[level].element, m_open[level].first, end - m_open[level].first);
  }
  m_children.clear();
  for (OpenElement& open : m_open) open.first = 0;
}

void DescriptionParser::Close() {
  const OpenElement open = m_open.back();
  Commit(*open.element, open.first, m_children.size() - open.first);
  m_children.resize(open.first);
  m_open.pop_back();
}

int32_t DescriptionParser::Run() {
  int32_t result = Parse();
  CommitAll();
  return result != 0 ? result : m_result;
}

int32_t DescriptionParser::Parse() {
  while (!m_stream.IsEnd()) {
    char16_t unit = m_stream.PeekChar();
    if (unit == u'<') {
      FlushText();
      m_stream.ReadChar();
      Step step = ReadMarkup();
      if (step == Step::kStop) return 1;
      if (step == Step::kComplete) return m_result;
    } else if (unit == u'&') {
      m_stream.ReadChar();
      ReadReference();
      m_keep_blanks = true;
    } else {
      ReadCharacters();
    }
  }
  // Elements still open at the end are closed as they stand.
  FlushText();
  return m_result;
}

void DescriptionParser::FlushText() {
  if (m_pending.empty()) return;
  if (EDescription* node = NewChild(std::u16string_view(), m_pending)) Adopt(node);
  m_pending.clear();
}

namespace {

// Decimal digits closed by ";" at the start of rest, the form the writer
// gives every blank, which the stream's literal rules read the same: their
// count, with the unit they name; 0 for any other form.
size_t PlainDecimalReference(std::u16string_view rest, char16_t& unit) {
  size_t digits = 0;
  uint64_t code = 0;
  while (digits < rest.size() && rest[digits] >= u'0' && rest[digits] <= u'9') {
    code = code * 10 + (rest[digits++] - u'0');
  }
  if (digits == 0 || digits >= rest.size() || rest[digits] != u';') return 0;
  unit = static_cast<char16_t>(code);
  return digits;
}

}  // namespace

void DescriptionParser::ReadCharacters() {
  // Line breaks and other controls are dropped and clear the flag, so the
  // indentation at the start of a line goes too; blanks after text on the
  // same line stay. Plain decimal references, which written texts are full
  // of, are taken on the way; the other references are ReadReference's.
  std::u16string_view text = Text();
  uint32_t position = m_stream.GetPosition();
  while (position < text.size()) {
    char16_t unit = text[position];
    if (unit == u'<') break;
    if (unit == u'&') {
      char16_t named;
      size_t digits = position + 1 < text.size() && text[position + 1] == u'#'
                          ? PlainDecimalReference(text.substr(position + 2), named)
                          : 0;
      if (digits == 0) break;
      m_pending.push_back(named);
      m_keep_blanks = true;
      position += static_cast<uint32_t>(digits) + 3;
      continue;
    }
    if (unit > 32) {
      uint32_t end = position + 1;
      while (end < text.size() && text[end] > 32 && text[end] != u'<' && text[end] != u'&') ++end;
      m_pending.append(text.substr(position, end - position));
      m_keep_blanks = true;
      position = end;
      continue;
    }
    if (unit == u' ' || unit == u'\t') {
      if (m_keep_blanks) m_pending.push_back(unit);
    } else {
      m_keep_blanks = false;
    }
    ++position;
  }
  m_stream.SetPosition(position);
}

void DescriptionParser::ReadReference() {
  if (m_stream.PeekChar() == u'#') {
    m_stream.ReadChar();
    // Decimal digits right before the semicolon, as the writer puts every
    // blank, read the same under the stream's literal rules: take them
    // without asking it.
    char16_t named;
    if (size_t digits = PlainDecimalReference(Text().substr(m_stream.GetPosition()), named)) {
      m_pending.push_back(named);
      m_stream.SetPosition(m_stream.GetPosition() + static_cast<uint32_t>(digits) + 1);
      return;
    }
    int32_t radix = m_stream.GetNumberRadix();
    if (radix < 0) {
      Warning(u"&#xxx; 構文で文字コードの指定が不正です。\n");
      m_pending += u"&#";
      return;
    }
    m_pending.push_back(static_cast<char16_t>(m_stream.GetInteger(radix)));
    if (m_stream.PeekChar() == u';') {
      m_stream.ReadChar();
    } else {
      Warning(u"&#xxx; 構文がセミコロンで閉じられていません。\n");
    }
    return;
  }
  // Only a word is a name; anything else stays to be read as it is.
  uint32_t start = m_stream.GetPosition();
  int32_t token_class;
  m_stream.SkipToken(&token_class);
  if (token_class != 0) m_stream.SetPosition(start);
  std::u16string_view name = Text().substr(start, m_stream.GetPosition() - start);
  char16_t named = name == u"lt"     ? u'<'
                   : name == u"gt"   ? u'>'
                   : name == u"quot" ? u'"'
                   : name == u"amp"  ? u'&'
                   : name == u"nbsp" ? u' '
                                     : 0;
  if (named == 0) {
    Warning(u"& 記号は &amp; と記述しなければなりません。\n");
    m_pending.push_back(u'&');
    m_pending.append(name);
    return;
  }
  m_pending.push_back(named);
  if (m_stream.PeekChar() == u';') {
    m_stream.ReadChar();
  } else {
    Warning(u"特殊文字の終端はセミコロンで終わらなければなりません。\n");
  }
}

DescriptionParser::Step DescriptionParser::ReadMarkup() {
  std::u16string_view rest = Text().substr(m_stream.GetPosition());
  if (rest.starts_with(u"/")) {
    m_stream.ReadChar();
    return ReadEndTag();
  }
  if (rest.starts_with(u"!--")) {
    ReadComment();
    return Step::kGoOn;
  }
  if (rest.starts_with(u"?") || rest.starts_with(u"!")) {
    // Processing instructions, declarations inside the text and the other
    // "<!" forms are passed over.
    m_stream.SkipTo(u'>', 0);
    m_stream.ReadChar();
    return Step::kGoOn;
  }
  return ReadStartTag();
}

DescriptionParser::Step DescriptionParser::ReadEndTag() {
  int32_t token_class;
  std::u16string_view name = NextToken(&token_class);
  if (SameTagNoCase(name, Current().GetTag())) {
    m_stream.PassSpace();
    if (m_stream.PeekChar() != u'>') {
      Error(u"</" + std::u16string(name) + u"> の閉じ括弧がありません。");
      return Step::kStop;
    }
    m_stream.ReadChar();
    if (m_open.size() == 1) return Step::kComplete;
    Close();
    return Step::kGoOn;
  }
  const std::u16string name_text(name);
  Error(u"</" + name_text + u"> に対応するタグがありません。");
  tnlDebugTrace(AnsiLiteral(u8"XML 構文エラー : </%s> に対応するタグがありません。\n"),
                EString(name_text.c_str()).GetText());
  if (name != u">") {
    m_stream.SkipTo(u'>', 0);
    m_stream.ReadChar();
  }
  return Step::kGoOn;
}

void DescriptionParser::ReadComment() {
  // The comment runs from the "!" to the first ">" after two dashes that
  // follow the opening "!--". Comments are plain nodes whatever the tree's
  // class.
  std::u16string_view text = Text();
  uint32_t start = m_stream.GetPosition();
  size_t end = text.find(u"-->", start + 3);
  size_t stop = end == std::u16string_view::npos ? text.size() : end + 3;
  if (EDescription* comment = EDescription::NewNode(u"!--", text.substr(start, stop - start))) Adopt(comment);
  m_stream.SetPosition(static_cast<uint32_t>(stop));
}

DescriptionParser::Step DescriptionParser::ReadStartTag() {
  int32_t token_class;
  std::u16string_view tag = NextToken(&token_class);
  // "<>", and a "<" that ends the text, make no element.
  if (tag.empty() || (token_class == 2 && tag == u">")) return Step::kGoOn;
  EDescription* element = NewChild(tag, std::u16string_view());
  if (element == nullptr) return Step::kStop;
  Adopt(element);
  m_attributes_of = element;
  while (m_stream.PassSpace() == 0) {
    char16_t unit = m_stream.PeekChar();
    if (unit == u'>') {
      m_stream.ReadChar();
      CommitAttributes();
      return Open(element);
    }
    if (unit == u'/') {
      m_stream.ReadChar();
      if (m_stream.PeekChar() == u'>') {
        m_stream.ReadChar();
      } else {
        Error(u"書式中に不正な / 記号を見つけました。");
      }
      CommitAttributes();
      return Step::kGoOn;
    }
    std::u16string_view name = NextToken(&token_class);
    if (token_class != 0) {
      Error(u"<" + std::u16string(tag) + u"> タグに不正なタグ属性 '" + std::u16string(name) +
            u"' が指定されています。");
      m_stream.SkipTo(u'>', 0);
      m_stream.ReadChar();
      return Open(element);
    }
    if (m_stream.TestNextChar(u"=") != 0) ReadAttributeValue(name);
  }
  CommitAttributes();
  return Step::kGoOn;
}

void DescriptionParser::ReadAttributeValue(std::u16string_view name) {
  const bool backslashes = m_mode == EDescription::kEscapeBackslash;
  m_stream.PassSpace();
  uint32_t start;
  std::u16string_view value;
  if (m_stream.PeekChar() == u'"') {
    m_stream.ReadChar();
    start = m_stream.GetPosition();
    m_stream.SkipTo(u'"', backslashes ? 1 : 0);
    value = Text().substr(start, m_stream.GetPosition() - start);
    m_stream.ReadChar();
  } else {
    start = m_stream.GetPosition();
    m_stream.SkipToSpace();
    value = Text().substr(start, m_stream.GetPosition() - start);
  }
  if (value.find(backslashes ? u'\\' : u'&') != std::u16string_view::npos) {
    m_value.clear();
    if (backslashes) {
      DecodeEscapes(value, m_value);
    } else {
      DecodeEntities(value, m_value);
    }
    value = m_value;
  }
  ETagRecord* record = NewAttributeRecord(name, &value);
  if (record == nullptr) return;
  m_attributes.push_back(record);
}

DescriptionParser::Step DescriptionParser::Open(EDescription* element) {
  if (m_open.size() > kMaxNesting) {
    Error(u"<" + ToStd(element->GetTag()) + u"> タグの入れ子が深すぎます。" + LineOfPosition());
    return Step::kStop;
  }
  m_open.push_back({element, m_children.size()});
  return Step::kGoOn;
}

std::u16string DescriptionParser::LineOfPosition() const {
  std::u16string_view text = Text().substr(0, m_stream.GetPosition());
  uint32_t line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n' || (text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n'))) ++line;
  }
  return u"(" + ToStd(EWideString(static_cast<int32_t>(line), 0)) + u" 行目)";
}

}  // namespace base

// ---------------------------------------------------------------------------
// Documents

int32_t EDescription::ParseDescription(EStreamWideString& stream, int32_t mode) {
  if (mode == kEscapeAuto) {
    std::u16string_view rest(stream.GetText() + stream.GetPosition(), stream.GetLength() - stream.GetPosition());
    mode = rest.starts_with(u"<?xml") ? kEscapeNone : kEscapeBackslash;
  }
  return base::DescriptionParser(*this, stream, mode).Run();
}

namespace {

// The encoding a declaration's pairs name, or fallback. The content is read
// as pairs of a token, "=" and a quoted string or a bare word, up to the
// first pair without "=".
int32_t DeclaredEncoding(std::string_view content, int32_t fallback) {
  EXMLTextStream stream(std::string(content).c_str());
  int32_t encoding = fallback;
  while (true) {
    EWideString name = stream.GetToken(nullptr);
    if (name.IsEmpty() || stream.TestNextChar(u"=") == 0) break;
    stream.PassSpace();
    EWideString value;
    if (stream.PeekChar() == u'"') {
      stream.ReadChar();
      value = stream.GetStringUntil(u'"', 0);
    } else {
      value = stream.GetWord();
    }
    if (name.Compare(u"encoding") == 0) encoding = tnlEncodingFromName(value.GetText());
  }
  return encoding;
}

}  // namespace

intptr_t EDescription::ReadDescription(EStreamBuffer& buffer, int32_t mode, int32_t encoding) {
  EStreamBuffer::View view = buffer.GetBuffer(0);
  // By length: a UTF-16 document is full of zero bytes.
  std::string_view bytes(reinterpret_cast<const char*>(view.pointer), view.size);
  if ((mode == kEscapeNone || mode == kEscapeAuto) && bytes.starts_with("<?xml")) {
    size_t end = bytes.find("?>", 5);
    if (end != std::string_view::npos) {
      encoding = DeclaredEncoding(bytes.substr(5, end - 5), encoding);
      mode = kEscapeNone;
    }
  }
  if (mode == kEscapeAuto) mode = kEscapeBackslash;
  std::u16string text;
  const char* message = tnlDecodeText(text, bytes, encoding);
  buffer.Accept(view.size);
  if (message != nullptr) return reinterpret_cast<intptr_t>(message);
  EXMLTextStream stream(text, EXMLTextStream::Borrowed::kText);
  DeleteAllAttributes();
  DeleteAllContents();
  return ParseDescription(stream, mode);
}
