// Writing a description tree as an XML document: one element a line,
// indented with tabs, attributes in name order wrapped before column 80, and
// every unit the reader would not keep literally written as a reference, so
// a written document reads back to the same tree.
#include <string>
#include <string_view>
#include <vector>

#include "base/description.h"
#include "base/file_object.h"
#include "base/jis_encoding.h"
#include "base/xml_escapes.h"

namespace {

// Encodes each line and hands it to the file; remembers the first failure.
class LineWriter {
 public:
  LineWriter(TNLFileObject& file, int32_t encoding) : m_file(file), m_encoding(encoding) {}

  bool Write(std::u16string_view line) {
    if (m_failed) return false;
    tnlEncodeText(m_bytes, line, m_encoding);
    m_failed = m_file.Write(m_bytes.data(), static_cast<uint32_t>(m_bytes.size())) != m_bytes.size();
    return !m_failed;
  }
  bool Failed() const { return m_failed; }

 private:
  TNLFileObject& m_file;
  int32_t m_encoding;
  std::string m_bytes;
  bool m_failed = false;
};

std::u16string_view View(const EWideString& text) { return std::u16string_view(text.GetText(), text.GetLength()); }

void AppendTabs(std::u16string& line, int32_t level) {
  if (level > 0) line.append(static_cast<size_t>(level), u'\t');
}

bool HasLineBreak(const EWideString& text) {
  std::u16string_view units = View(text);
  return units.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// The opening line or lines of an element: tag and attributes, wrapped.
void StartElement(std::u16string& line, LineWriter& out, const EDescription& node, int32_t level, int32_t mode) {
  AppendTabs(line, level);
  line += u"<";
  line += View(node.GetTag());
  for (uint32_t i = 0; i < node.GetAttributeCount(); ++i) {
    EWideString name = node.GetAttributeNameAt(i);
    EWideString value = node.GetAttributeValueAt(i);
    if (mode == 1) {
      tnlEncodeEscapes(value);
    } else {
      tnlEncodeEntities(value, value, -1);
    }
    if (static_cast<int64_t>(line.size() + value.GetLength() + name.GetLength()) + 4 >= int64_t{80} - level) {
      line += u"\r\n";
      out.Write(line);
      line.clear();
      AppendTabs(line, level);
      line += u" ";
    }
    line += u" ";
    line += View(name);
    line += u"=\"";
    line += View(value);
    line += u"\"";
  }
}

void EndElement(std::u16string& line, const EDescription& node, int32_t level) {
  AppendTabs(line, level);
  line += u"</";
  line += View(node.GetTag());
  line += u">\r\n";
}

}  // namespace

intptr_t EDescription::WriteDescription(TNLFileObject& file, int32_t indent, int32_t mode, int32_t encoding) const {
  std::string probe;
  if (const char* message = tnlEncodeText(probe, u"", encoding)) return reinterpret_cast<intptr_t>(message);
  LineWriter out(file, encoding);
  if (mode == kEscapeAuto) {
    // UTF-16 has no name in the encoding table; its declaration names it
    // all the same, in its own units like every other line.
    const char* name = tnlEncodingName(encoding);
    std::u16string declaration = u"<?xml version=\"1.0\" encoding=\"";
    for (const char* p = name != nullptr ? name : "utf-16"; *p != 0; ++p)
      declaration.push_back(static_cast<char16_t>(*p));
    declaration += u"\"?>\r\n";
    out.Write(declaration);
    mode = kEscapeNone;
  }

  // The walk keeps, for each open node, the next child to write, so a tree
  // of any depth is written without recursion.
  struct Frame {
    const EDescription* node;
    int32_t level;
    uint32_t next_child;
  };
  std::vector<Frame> open;
  std::u16string line;
  EWideString encoded;
  auto visit = [&](const EDescription& node, int32_t level) {
    line.clear();
    const EWideString& tag = node.GetTag();
    if (tag.IsEmpty() && node.GetContentCount() == 0) {
      AppendTabs(line, level);
      tnlEncodeEntities(encoded, node.GetText(), level);
      line += View(encoded);
      line += u"\r\n";
      out.Write(line);
    } else if (tag.IsEmpty()) {
      // A node without tag that holds children is a document: its content
      // is written in its place.
      open.push_back({&node, level - 1, 0});
    } else if (tag.Compare(u"!--") == 0) {
      AppendTabs(line, level);
      line += u"<";
      line += View(node.GetText());
      line += u"\r\n";
      out.Write(line);
    } else {
      StartElement(line, out, node, level, mode);
      const EDescription* only = node.GetContentCount() == 1 ? node.GetContentAt(0) : nullptr;
      if (node.GetContentCount() == 0) {
        line += u"/>\r\n";
        out.Write(line);
      } else if (only != nullptr && only->IsTextNode() && !HasLineBreak(only->GetText())) {
        tnlEncodeEntities(encoded, only->GetText(), 0);
        line += u">";
        line += View(encoded);
        EndElement(line, node, 0);
        out.Write(line);
      } else {
        line += u">\r\n";
        out.Write(line);
        open.push_back({&node, level, 0});
      }
    }
  };

  visit(*this, indent);
  while (!open.empty() && !out.Failed()) {
    Frame& frame = open.back();
    if (frame.next_child < frame.node->GetContentCount()) {
      const EDescription* child = frame.node->GetContentAt(frame.next_child++);
      int32_t child_level = frame.level + 1;
      visit(*child, child_level);  // may grow open and move frame
      continue;
    }
    const EDescription* node = frame.node;
    int32_t level = frame.level;
    open.pop_back();
    if (!node->GetTag().IsEmpty()) {
      line.clear();
      EndElement(line, *node, level);
      out.Write(line);
    }
  }
  return out.Failed() ? 1 : 0;
}
