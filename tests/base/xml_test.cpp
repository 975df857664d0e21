/*
 * Tests the XML layer from the bottom up: character references, backslash escapes, Base64 and the
 * encoding guess first, then writing and reading of EDescription trees, and last both together on
 * random trees. Written turns a tree into bytes, Read turns bytes into a tree, and Dump gives a
 * tree as one line of text to compare. The encoding numbers mean the same throughout: 0 Shift-JIS,
 * 1 UTF-8, 2 ISO-2022-JP, 3 EUC-JP, 4 UTF-16. Mode 0 is plain XML, mode 1 uses backslash escapes,
 * and mode 2 involves the XML declaration.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/description.h"
#include "base/encoding_guess.h"
#include "base/estring.h"
#include "base/ewide_string.h"
#include "base/memory_file.h"
#include "base/stream_buffer.h"
#include "base/xml_escapes.h"
#include "base/xml_reader.h"
#include "description_nodes.h"
#include "faulty_file.h"

namespace {

using test::Element;
using test::Str;
using test::TextNode;

// The explicit length keeps zero units inside the text; a plain pointer would end it at the first
// one.
EWideString Wide(const std::u16string& text) { return EWideString(text.data(), static_cast<int32_t>(text.size())); }

// The bytes node writes.
std::string Written(const EDescription& node, int32_t indent, int32_t mode, int32_t encoding = 0) {
  // A failed write is reported here but the bytes so far still come back. Tests that expect a
  // failure therefore call WriteDescription themselves.
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(node.WriteDescription(file, indent, mode, encoding), 0);
  return std::string(reinterpret_cast<const char*>(file.GetData()), file.GetLength());
}

// A document node that keeps what the reader reports.
class ERecordingNode : public EDescription {
 public:
  int32_t OnError(const char16_t* message) override {
    // The vector holds a copy, so the recorded text does not depend on how long the reader keeps
    // the message.
    errors.push_back(message);
    return 0;
  }
  int32_t OnWarning(const char16_t* message) override {
    warnings.push_back(message);
    return 0;
  }
  std::vector<std::u16string> errors;
  std::vector<std::u16string> warnings;
};

intptr_t Read(EDescription& node, const std::string& bytes, int32_t mode, int32_t encoding = 0) {
  // The buffer has to be empty afterwards whatever the result: documents with errors, too deep
  // nesting or an unknown encoding come through here as well, and they too must use up their
  // bytes.
  EStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
  intptr_t result = node.ReadDescription(buffer, mode, encoding);
  EXPECT_EQ(buffer.GetLength(), 0u);
  return result;
}

// A canonical text of a tree: tags, attributes in order, texts, children.
std::u16string Dump(const EDescription& node) {
  // For example, the element a with x="1" and the text hi gives [a x=1;[ 'hi']]: a text is a child
  // node without a tag, hence the blank after its bracket. The function recurses once per level,
  // so the test with 200000 levels compares bytes instead.
  std::u16string out = u"[" + Str(node.GetTag());
  for (uint32_t i = 0; i < node.GetAttributeCount(); ++i) {
    out += u" " + Str(node.GetAttributeNameAt(i)) + u"=" + Str(node.GetAttributeValueAt(i)) + u";";
  }
  if (!node.GetText().IsEmpty()) out += u" '" + Str(node.GetText()) + u"'";
  for (uint32_t i = 0; i < node.GetContentCount(); ++i) out += Dump(*node.GetContentAt(i));
  return out + u"]";
}

struct CodecCase {
  std::u16string source;
  std::u16string expected;
};

// Runs each source through codec, which changes its text in place.
template <class Codec>
void ExpectCodec(const std::vector<CodecCase>& cases, Codec codec) {
  for (const CodecCase& c : cases) {
    // Source and result share one string, so a codec must not overwrite units that it has yet to
    // read. The round-trip tests for references use separate strings and cover the other way of
    // calling.
    EWideString text = Wide(c.source);
    codec(text);
    EXPECT_EQ(Str(text), c.expected);
  }
}

std::string Bytes(EStreamBuffer& buffer) {
  // Copying by size rather than up to a terminator keeps zero bytes, which the random Base64 test
  // produces.
  EStreamBuffer::View view = buffer.GetBuffer();
  return std::string(reinterpret_cast<const char*>(view.pointer), view.size);
}

// Units of every kind the codecs treat apart: controls, blanks, markup,
// quotes, backslashes, digits, letters and non-ASCII.
std::u16string RandomText(std::mt19937& random, size_t length) {
  // The digits are picked around the limits of the escapes: 7 is octal and 9 is not, f is
  // hexadecimal and g is not. Random texts thus put units right behind an escape that could be
  // mistaken for part of it.
  static const char16_t kUnits[] = {0,    1,    9,     10,   13,   31,   u' ', u'<', u'>', u'&', u'"',   u'\'',
                                    u';', u'#', u'\\', u'x', u'0', u'7', u'9', u'A', u'f', u'g', 0x3042, 0xFFFF};
  std::u16string text;
  for (size_t i = 0; i < length; ++i) text.push_back(kUnits[random() % std::size(kUnits)]);
  return text;
}

// ---------------------------------------------------------------------------
// Character references

TEST(XmlEntities, Encoding) {
  auto encode = [](int32_t indent) {
    return [indent](EWideString& text) { EXPECT_EQ(tnlEncodeEntities(text, text, indent), 0); };
  };
  // An indent of -1 asks for references without line breaks. Controls and blanks up to U+0020
  // become decimal references, while U+007F and U+3042 stay as they are. The third source needs
  // its length of 3, since its first unit is zero.
  ExpectCodec(
      {
          {u"a<b>&\"c d\te", u"a&lt;b&gt;&amp;&quot;c&#32;d&#9;e"},
          {u"x\r\ny", u"x&#13;&#10;y"},
          {std::u16string(u"\0\x7F\u3042", 3), u"&#0;\x7F\u3042"},
          {u"", u""},
      },
      encode(-1));
  // A line feed inside the text gets a real line break and the indent.
  ExpectCodec({{u"x\r\ny", u"x&#13;&#10;\r\n\t\ty"}}, encode(2));
  // Indent 0 still breaks the line but adds no tab. A line feed that ends the text gets no break,
  // as nothing follows that would need a new line.
  ExpectCodec({{u"x\ny", u"x&#10;\r\ny"}}, encode(0));
  ExpectCodec({{u"x\n", u"x&#10;"}}, encode(3));
}

TEST(XmlEntities, Decoding) {
  // Decoding makes a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again. Blanks
  // around a name are tolerated, and what is not a known reference, including the "&#x41;" form,
  // stays in the text unchanged.
  ExpectCodec(
      {
          {u"&lt;&gt;&quot;&amp;&nbsp;", u"<>\"& "},
          {u"&#65;&#12354;", u"A\u3042"},
          {u"& lt ;", u"<"},
          {u"&#x41;", u"&#x41;"},
          {u"&#;", u"&#;"},
          {u"&unknown;", u"&unknown;"},
          {u"a & b", u"a & b"},
          {u"&&amp;", u"&&"},
          {u"tail&", u"tail&"},
          {u"&amp;lt;", u"&lt;"},
      },
      [](EWideString& text) { EXPECT_EQ(tnlDecodeEntities(text, text, 0), 0); });
}

TEST(XmlEntities, EncodedTextsDecodeToTheSameUnits) {
  // A fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    std::u16string text = RandomText(random, random() % 40);
    EWideString encoded;
    tnlEncodeEntities(encoded, Wide(text), -1);
    // The reader takes a literal line break and the blanks behind it for layout, so a blank that
    // belongs to the text has to be a reference to come back.
    for (uint32_t i = 0; i < encoded.GetLength(); ++i) ASSERT_GT(encoded.GetAt(i), 32) << "a blank left literal";
    EWideString decoded;
    tnlDecodeEntities(decoded, encoded, -1);
    ASSERT_EQ(Str(decoded), text);
  }
}

// ---------------------------------------------------------------------------
// Backslash escapes

TEST(XmlEscapes, Encoding) {
  // Both kinds of quote are written in hexadecimal, so no literal quote is left that could end an
  // attribute value. The 0 put in front works because the decoder takes at most three digits:
  // "\x022A" is read as 022, the quote, and then the letter A.
  ExpectCodec(
      {
          {u"a\nb\rc\td\\e", u"a\\nb\\rc\\td\\\\e"},
          {u"say \"hi\" 'x'", u"say \\x22hi\\x22 \\x27x\\x27"},
          {u"\x01z", u"\\x01z"},
          // A hexadecimal digit after the escape would join it: a 0 keeps it out.
          {u"\"A", u"\\x022A"},
          {u"\x1F"
           u"9",
           u"\\x01F9"},
          {u"\v\u3042", u"\\x0B\u3042"},
      },
      [](EWideString& text) { EXPECT_EQ(tnlEncodeEscapes(text), 0); });
}

TEST(XmlEscapes, Decoding) {
  // A hexadecimal escape takes up to three digits: "\x414" is U+0414, but "\x0414" takes 041,
  // which is A, and leaves the 4. In "\0618" the octal digits 061 make the character 1 and the 8
  // stays. An unknown escape such as "\q" keeps its backslash.
  ExpectCodec(
      {
          {u"\\n\\r\\t\\v\\b\\a\\f\\?\\\\\\\"\\'", u"\n\r\t\v\b\a\f?\\\"'"},
          {u"\\101\\0618", u"A18"},
          {u"\\x41\\x414\\x0414", u"A\u0414A4"},
          {u"\\q\\8", u"\\q\\8"},
          {u"\\x", u"\\x"},
          {u"\\xg", u"\\xg"},
          // A backslash that ends the text stays and nothing past it is read.
          {u"abc\\", u"abc\\"},
          {u"\\", u"\\"},
      },
      [](EWideString& text) { EXPECT_EQ(tnlDecodeEscapes(text), 0); });
}

TEST(XmlEscapes, EncodedTextsDecodeToTheSameUnits) {
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    std::u16string text = RandomText(random, random() % 40);
    EWideString escaped = Wide(text);
    tnlEncodeEscapes(escaped);
    // The writer puts escaped text between double quotes and the reader looks for the closing one,
    // so neither a control nor a literal double quote may remain.
    for (uint32_t i = 0; i < escaped.GetLength(); ++i) {
      ASSERT_TRUE(escaped.GetAt(i) >= 32 && escaped.GetAt(i) != u'"') << "left literal: " << int(escaped.GetAt(i));
    }
    tnlDecodeEscapes(escaped);
    ASSERT_EQ(Str(escaped), text);
  }
}

// ---------------------------------------------------------------------------
// Base64

TEST(Base64, EncodingTheStandardVectors) {
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    // The old content has to be replaced, not added to. The decoder does the opposite and appends
    // to its buffer, which the next test checks.
    EString text("previous");
    EXPECT_EQ(tnlEncodeBase64(text, c.bytes, static_cast<uint32_t>(std::strlen(c.bytes))),
              static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_STREQ(text.GetText(), c.text);
  }
  // The bits of FB FF BF fall into the groups 62, 63, 62, 63, so the result consists of the last
  // two characters of the alphabet. The bytes are above 0x7F, where a signed char would be
  // negative.
  const uint8_t high[] = {0xFB, 0xFF, 0xBF};
  EString text;
  tnlEncodeBase64(text, high, 3);
  EXPECT_STREQ(text.GetText(), "+/+/");
}

TEST(Base64, DecodingBlanksFaultsAndShortGroups) {
  // Result 1 reports a fault, but the groups completed before it stay in the buffer: "Zm9v!mFy"
  // still yields foo. Padding ends a group and not the input, so "Zg==Zm8=" decodes to f and then
  // fo. The last literal is split because the letters A would otherwise count as digits of the
  // escape before them.
  struct Case {
    const char* text;
    int32_t result;
    std::string bytes;
  } cases[] = {
      {"Zm9vYmFy", 0, "foobar"},
      {" Zm9v\r\n\tYmFy \n", 0, "foobar"},
      {"Zg==Zm8=", 0, "ffo"},
      {"", 0, ""},
      {"   ", 0, ""},
      {"Zm9v!mFy", 1, "foo"},
      {"Zm 9v", 1, ""},  // blanks only between groups
      {"Zm9vYm", 1, "foo"},
      {"Zg=a", 1, ""},
      {"=AAA", 1, ""},
      {"\xC3\xA9"
       "AAA",
       1, ""},
  };
  for (const Case& c : cases) {
    // The buffer already holds one byte, which must still be in front afterwards, even when
    // decoding fails.
    EStreamBuffer buffer("<", 1);
    EXPECT_EQ(tnlDecodeBase64(buffer, c.text), c.result) << c.text;
    EXPECT_EQ(Bytes(buffer), "<" + c.bytes) << c.text;
  }
}

TEST(Base64, RandomBytesRoundTrip) {
  std::mt19937 random(3);
  // Running through the lengths 0 to 69 covers the three remainders of a division by 3, and with
  // them both forms of padding and none.
  for (uint32_t length = 0; length < 70; ++length) {
    std::string bytes;
    for (uint32_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(random()));
    EString text;
    tnlEncodeBase64(text, bytes.data(), length);
    EStreamBuffer buffer;
    ASSERT_EQ(tnlDecodeBase64(buffer, text.GetText()), 0);
    ASSERT_EQ(Bytes(buffer), bytes);
  }
}

// ---------------------------------------------------------------------------
// Encoding guess

TEST(EncodingGuess, Samples) {
  // Several encodings can fit the same bytes, and Shift-JIS then wins. E3 81 82 E3 81 84 is two
  // characters in UTF-8 but also the three Shift-JIS pairs E3 81, 82 E3 and 81 84, so the answer
  // is 0. The result -1 means that no encoding fits.
  struct Case {
    const char* name;
    std::string bytes;
    int32_t expected;
  } cases[] = {
      {"ASCII", "<?xml version=\"1.0\"?><a b=\"1\"/>\r\n", 0},
      {"empty", "", 0},
      {"Shift-JIS hiragana", "\x82\xA0\x82\xA2\x82\xA4\r\n", 0},
      {"Shift-JIS kanji", "<a>\x93\xFA\x96\x7B\x8C\xEA</a>\r\n", 0},
      {"EUC-JP kanji", "<a>\xC6\xFC\xCB\xDC\xB8\xEC</a>\n", 3},
      // The markup after the last character breaks its Shift-JIS pairing.
      {"UTF-8", "<a>\xE3\x81\x82</a>\n", 1},
      {"UTF-8 that pairs as Shift-JIS", "<a>\xE3\x81\x82\xE3\x81\x84</a>\n", 0},
      {"ISO-2022-JP", "<a>\x1B$B$\"$$\x1B(B</a>\n", 2},
      // Hiragana in EUC-JP are all half-width katakana bytes in Shift-JIS,
      // which every candidate accepts.
      {"EUC-JP hiragana", "\xA4\xA2\xA4\xA4\n", 0},
      {"no candidate",
       "\xFF"
       "A",
       -1},
      {"cut UTF-8 sequence",
       "\xC3"
       "A",
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tnlDetectEncoding(c.bytes), c.expected) << c.name;
    // A pointer carries no length, so both overloads see the same bytes just when the sample holds
    // no zero.
    if (c.bytes.find('\0') == std::string::npos) {
      EXPECT_EQ(tnlDetectEncoding(c.bytes.c_str()), c.expected) << c.name;
    }
  }
  // A null pointer counts as an empty text and gives the default, 0.
  EXPECT_EQ(tnlDetectEncoding(static_cast<const char*>(nullptr)), 0);
}

// ---------------------------------------------------------------------------
// Writing

TEST(XmlWriter, OneLineElementsAndReferences) {
  EDescription a;
  a.SetTag(u"a");
  a.SetAttrString(u"x", u"1");
  a.AddContent(TextNode(u"hi"));
  EXPECT_EQ(Written(a, 0, 0), "<a x=\"1\">hi</a>\r\n");
  // A document node writes its content in its place.
  EDescription document;
  // A heap copy goes into the tree, because a is a local object that the test goes on to change.
  // The document has no tag, so it writes no line of its own and adds no indent level.
  document.AddContent(new EDescription(a));
  EXPECT_EQ(Written(document, 0, 0), "<a x=\"1\">hi</a>\r\n");

  // Blanks become references in text and attribute values alike. The expected line has q before x
  // although x was set first: attributes are kept in the order of their names.
  a.GetContentAt(0)->SetText(u"a b<&>\"\t");
  a.SetAttrString(u"q", u"say \"a&b\" <c>");
  EXPECT_EQ(Written(a, 1, 0),
            "\t<a q=\"say&#32;&quot;a&amp;b&quot;&#32;&lt;c&gt;\" x=\"1\">a&#32;b&lt;&amp;&gt;&quot;&#9;</a>\r\n");

  // An element without content is closed within its start tag.
  EDescription empty;
  empty.SetTag(u"e");
  EXPECT_EQ(Written(empty, 2, 0), "\t\t<e/>\r\n");
}

TEST(XmlWriter, NestedContentTextAcrossLinesAndComments) {
  EDescription root;
  root.SetTag(u"root");
  EDescription* comment = new EDescription;
  comment->SetComment(u" note ");
  root.AddContent(comment);
  // An element stays on one line while its sole content is a text without a line feed. This one
  // has a line feed, so the text moves to lines of its own. The references carry the CR LF of the
  // text, and the literal line break behind them is mere layout.
  EDescription* para = Element(u"p");
  para->AddContent(TextNode(u"l1\r\nl2"));
  root.AddContent(para);
  // With more than one child, the texts get separate lines too. The blank at the end of "y " is
  // written as a reference, which keeps it apart from the line end that follows.
  EDescription* mixed = Element(u"m");
  mixed->AddContent(TextNode(u"x"));
  mixed->AddContent(Element(u"b"));
  mixed->AddContent(TextNode(u"y "));
  root.AddContent(mixed);
  EXPECT_EQ(Written(root, 0, 0),
            "<root>\r\n"
            "\t<!-- note -->\r\n"
            "\t<p>\r\n"
            "\t\tl1&#13;&#10;\r\n"
            "\t\tl2\r\n"
            "\t</p>\r\n"
            "\t<m>\r\n"
            "\t\tx\r\n"
            "\t\t<b/>\r\n"
            "\t\ty&#32;\r\n"
            "\t</m>\r\n"
            "</root>\r\n");
}

TEST(XmlWriter, AttributesWrapBeforeColumnEighty) {
  EDescription node;
  node.SetTag(u"element");
  // An attribute takes its name, its value and four more units: a blank, the equals sign and two
  // quotes. For alpha that is 5 + 30 + 4 = 39. After the wrap gamma fits behind beta, so the line
  // is not broken again.
  node.SetAttrString(u"alpha", std::u16string(30, u'a').c_str());
  node.SetAttrString(u"beta", std::u16string(30, u'b').c_str());
  node.SetAttrString(u"gamma", u"g");
  // "\t<element" (9) + alpha (39) = 48; beta would reach 48 + 30 + 4 + 4 = 86.
  EXPECT_EQ(Written(node, 1, 0), "\t<element alpha=\"" + std::string(30, 'a') + "\"\r\n" + "\t  beta=\"" +
                                     std::string(30, 'b') + "\" gamma=\"g\"/>\r\n");
  // The limit shrinks with the indent: 79 - 1 columns at level 1 is reached
  // exactly by a value that fits at level 0.
  EDescription edge;
  edge.SetTag(u"t");
  edge.SetAttrString(u"n", std::u16string(71, u'v').c_str());  // 2 + 71 + 1 + 4 = 78
  EXPECT_EQ(Written(edge, 0, 0), "<t n=\"" + std::string(71, 'v') + "\"/>\r\n");
  // A wrapped attribute starts on a new line with the element's tabs and two blanks. Here even the
  // first attribute wraps, which leaves the tag name alone on its line.
  EXPECT_EQ(Written(edge, 1, 0), "\t<t\r\n\t  n=\"" + std::string(71, 'v') + "\"/>\r\n");
}

TEST(XmlWriter, BackslashModeAndDeclarations) {
  EDescription node;
  node.SetTag(u"v");
  node.SetAttrString(u"s", u"a\"z\\c\n");
  // Mode 1 writes backslash escapes and no declaration. Mode 2 below puts the declaration first
  // and uses references, so the backslash in the same value stays single there.
  EXPECT_EQ(Written(node, 0, 1), "<v s=\"a\\x22z\\\\c\\n\"/>\r\n");

  struct Case {
    int32_t encoding;
    const char* declaration;
  } cases[] = {{0, "shift_jis"}, {1, "utf-8"}, {2, "iso-2022-jp"}, {3, "euc-jp"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Written(node, 0, 2, c.encoding), std::string("<?xml version=\"1.0\" encoding=\"") + c.declaration +
                                                   "\"?>\r\n<v s=\"a&quot;z\\c&#10;\"/>\r\n");
  }
  // UTF-16 names itself in its own units, and every line end is two units.
  std::string utf16 = Written(node, 0, 2, 4);
  // The low byte comes first, so an ASCII character is itself followed by a zero. No byte order
  // mark is expected in front.
  std::string expected;
  for (char c : std::string("<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<v s=\"a&quot;z\\c&#10;\"/>\r\n")) {
    expected.push_back(c);
    expected.push_back(0);
  }
  EXPECT_EQ(utf16, expected);

  // Encoding 5 is one past the last. The result has to differ from 1, which stands for a file that
  // took too few bytes, and the refusal must come before the first byte is written.
  EMemoryFile file;
  file.Create(0);
  intptr_t result = node.WriteDescription(file, 0, 0, 5);
  EXPECT_NE(result, 0);
  EXPECT_NE(result, 1);
  EXPECT_EQ(file.GetLength(), 0u);
}

TEST(XmlWriter, ReportsAFileThatTakesFewerBytes) {
  EDescription root;
  root.SetTag(u"root");
  // The whole tree takes 8 + 10 * 11 + 9 = 127 bytes, far more than the 20 the file accepts, so
  // the write is bound to fall short.
  for (int i = 0; i < 10; ++i) root.AddContent(Element(u"child"));
  test::FaultyFile file;
  file.write_budget = 20;
  EXPECT_EQ(root.WriteDescription(file, 0, 0, 0), 1);
  EXPECT_LE(file.GetLength(), 20u);
}

TEST(XmlWriter, DeepTreesWriteWithoutRecursion) {
  constexpr int kDepth = 200000;
  EDescription root;
  EDescription* node = &root;
  // The loop builds a single chain, with each new element inside the one before. The chain is
  // destroyed when root goes out of scope, so that too has to cope with the depth.
  for (int i = 0; i < kDepth; ++i) node = node->ProvideElement(u"n");
  // A start level as deep as the tree keeps every line free of tabs, so the
  // depth costs no quadratic indentation.
  std::string bytes = Written(*root.GetContentAt(0), -kDepth, 0);
  // An element with content takes 5 bytes for its start tag line and 6 for its end tag line, 11
  // together. The innermost is the 6 bytes of "<n/>" and its line end.
  EXPECT_EQ(bytes.size(), size_t{11} * (kDepth - 1) + 6);
  EXPECT_EQ(bytes.substr(0, 10), "<n>\r\n<n>\r\n");
  // The innermost element follows kDepth - 1 start tags of 5 bytes each, which gives its position.
  EXPECT_EQ(bytes.find("<n/>\r\n</n>\r\n"), size_t{5} * (kDepth - 1));
  EXPECT_EQ(bytes.substr(bytes.size() - 12), "</n>\r\n</n>\r\n");
}

// ---------------------------------------------------------------------------
// Reading

TEST(XmlReader, ElementWithAttributeAndTextRoundTrips) {
  EDescription document;
  // The node that is read into stands for the document: it gets no tag, and the root element
  // becomes its child.
  EXPECT_EQ(Read(document, "<a x=\"1\">hi</a>", 0), 0);
  ASSERT_EQ(document.GetContentCount(), 1u);
  const EDescription* a = document.GetContentAt(0);
  EXPECT_EQ(Str(a->GetTag()), u"a");
  EXPECT_EQ(Str(a->GetAttrString(u"x", u"-")), u"1");
  ASSERT_EQ(a->GetContentCount(), 1u);
  EXPECT_TRUE(a->GetContentAt(0)->IsTextNode());
  EXPECT_EQ(Str(a->GetContentAt(0)->GetText()), u"hi");
  EXPECT_EQ(a->GetParent(), &document);
  EXPECT_EQ(Written(*a, 0, 0), "<a x=\"1\">hi</a>\r\n");
  EXPECT_EQ(Written(document, 0, 0), "<a x=\"1\">hi</a>\r\n");
}

TEST(XmlReader, BlanksAndLineBreaksComeBackAsWritten) {
  EDescription tree;
  tree.SetTag(u"a");
  tree.AddContent(TextNode(u"a b"));
  std::string written = Written(tree, 0, 0);
  EXPECT_EQ(written, "<a>a&#32;b</a>\r\n");
  EDescription document;
  EXPECT_EQ(Read(document, written, 0), 0);
  // The reference for the blank is decoded on the way in, so the text is equal to the original and
  // not merely similar.
  EXPECT_EQ(Str(document.GetElementText(u"a", u"-")), u"a b");

  tree.GetContentAt(0)->SetText(u"l1\r\nl2");
  written = Written(tree, 0, 0);
  EXPECT_EQ(written, "<a>\r\n\tl1&#13;&#10;\r\n\tl2\r\n</a>\r\n");
  // The document still holds the first tree. Reading replaces it, which is why the element found
  // now has the new text.
  EXPECT_EQ(Read(document, written, 0), 0);
  EXPECT_EQ(Str(document.GetElementText(u"a", u"-")), u"l1\r\nl2");
  // The text went out on two lines but comes back as one node. The literal line break and the tabs
  // behind "&#10;" are dropped, and the references supply the CR LF.
  EXPECT_EQ(document.GetContentAt(0)->GetContentCount(), 1u);
}

TEST(XmlReader, IndentationMakesNoTextButBlanksAfterTextStay) {
  EDescription document;
  // Line breaks and tabs between the tags leave r with three children and no text nodes. Within c
  // the text has begun, so its double blank and the tab before the end tag are kept.
  EXPECT_EQ(Read(document, "<r>\r\n\t<a/>\r\n\t\t<b/>\n  <c>x  y \t</c>\r\n</r>\r\n", 0), 0);
  ASSERT_EQ(document.GetContentCount(), 1u);
  const EDescription* r = document.GetContentAt(0);
  ASSERT_EQ(r->GetContentCount(), 3u);
  EXPECT_EQ(Str(r->GetContentAt(0)->GetTag()), u"a");
  EXPECT_EQ(Str(r->GetContentAt(1)->GetTag()), u"b");
  EXPECT_EQ(Str(r->GetElementText(u"c", u"-")), u"x  y \t");
}

TEST(XmlReader, MixedContentAndMarkupThatMakesNoNodes) {
  EDescription document;
  EXPECT_EQ(Read(document, "<?pi skipped?><!DOCTYPE a><a>x<b/>y<!-- c -- d --><>z</a>", 0), 0);
  ASSERT_EQ(document.GetContentCount(), 1u);
  // A comment is a node with the tag "!--" whose text also begins with "!--" and runs through
  // "-->", so the marks show up twice here. Two hyphens inside do not end it. The processing
  // instruction, the DOCTYPE and "<>" leave nothing behind.
  EXPECT_EQ(Dump(*document.GetContentAt(0)), u"[a[ 'x'][b][ 'y'][!-- '!-- c -- d -->'][ 'z']]");
  const EDescription* comment = document.GetContentAt(0)->GetContentAt(3);
  EXPECT_STREQ(comment->GetClassName(), "EDescription");
}

TEST(XmlReader, AttributeForms) {
  ERecordingNode document;
  EXPECT_EQ(Read(document,
                 "<e xml:lang=\"ja\" a-b = \"1\" v1.0=bare flag q=\"&lt;&amp;&#65;\" x=\"1\" x=\"2\" "
                 "path=\"c:\\d\"/>",
                 0),
            0);
  ASSERT_EQ(document.GetContentCount(), 1u);
  // Attributes come out in the order of their names, not of the source. The second x replaces the
  // first, and flag, a name without a value, leaves no attribute. In mode 0 the backslash in path
  // is an ordinary character.
  EXPECT_EQ(Dump(*document.GetContentAt(0)), u"[e a-b=1; path=c:\\d; q=<&A; v1.0=bare; x=2; xml:lang=ja;]");
  EXPECT_TRUE(document.errors.empty());

  // A bare value runs to the next blank, ">" included.
  EDescription bare;
  Read(bare, "<e v=1>text</e>", 0);
  // There is no blank after the value, so it takes the rest of the input, end tag included, and
  // the element is closed by the end of the document.
  EXPECT_EQ(Dump(bare), u"[[e v=1>text</e>;]]");
}

TEST(XmlReader, AttributeErrors) {
  // Reading goes on after these errors and the result 1 reports them at the end. After the
  // misplaced "=" the rest of the start tag is dropped, a="1" with it, but the content is still
  // read. A "/" without ">" closes the element, so what follows becomes text beside it.
  struct Case {
    const char* document;
    const char16_t* error;
    const char16_t* tree;
  } cases[] = {
      {"<e =\"x\" a=\"1\">in</e>", u"<e> タグに不正なタグ属性 '=' が指定されています。", u"[[e[ 'in']]]"},
      {"<e a=\"1\" / b=\"2\">", u"書式中に不正な / 記号を見つけました。", u"[[e a=1;][ 'b=\"2\">']]"},
  };
  for (const Case& c : cases) {
    ERecordingNode document;
    EXPECT_EQ(Read(document, c.document, 0), 1) << c.document;
    EXPECT_EQ(document.errors, std::vector<std::u16string>{c.error}) << c.document;
    EXPECT_EQ(Dump(document), c.tree) << c.document;
  }
}

TEST(XmlReader, BackslashModeAndTheDeclaration) {
  EDescription tree;
  tree.SetTag(u"v");
  tree.SetAttrString(u"s", u"say \"hi\"\\");
  std::string written = Written(tree, 0, 1);
  // The letter h is no hexadecimal digit, so "\x22" needs no extra 0 before it. The backslash at
  // the end of the value is doubled; a single one would hide the closing quote from the reader.
  EXPECT_EQ(written, "<v s=\"say \\x22hi\\x22\\\\\"/>\r\n");
  EDescription document;
  EXPECT_EQ(Read(document, written, 1), 0);
  EXPECT_EQ(Str(document.GetContentAt(0)->GetAttrString(u"s", u"-")), u"say \"hi\"\\");

  // Without a declaration mode 2 reads backslash escapes, and a quote after
  // a backslash does not end the value.
  EXPECT_EQ(Read(document, "<a v=\"x\\ty\\\"z\"/>", 2), 0);
  EXPECT_EQ(Str(document.GetContentAt(0)->GetAttrString(u"v", u"-")), u"x\ty\"z");
  // With one it reads plain XML in the encoding the declaration names.
  EXPECT_EQ(Read(document, "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>\n<a v=\"x\\ty\">\xC6\xFC\xCB\xDC</a>", 2), 0);
  ASSERT_EQ(document.GetContentCount(), 1u);
  // The same characters gave a tab in the read before. Here the declaration has switched the
  // escapes off, so the backslash and the t stay.
  EXPECT_EQ(Str(document.GetContentAt(0)->GetAttrString(u"v", u"-")), u"x\\ty");
  EXPECT_EQ(Str(document.GetElementText(u"a", u"-")), u"\u65E5\u672C");
  // An encoding name not in the table means Shift-JIS; a declaration is
  // not looked for in mode 1.
  EXPECT_EQ(Read(document, "<?xml encoding=\"latin-9\"?><a>\x93\xFA</a>", 0, 1), 0);
  EXPECT_EQ(Str(document.GetElementText(u"a", u"-")), u"\u65E5");
  // In mode 1 the declaration is passed over like other "<?" markup. The argument 0 decides, so 93
  // FA is Shift-JIS although the declaration says utf-8.
  EXPECT_EQ(Read(document, "<?xml encoding=\"utf-8\"?><a v=\"\\x41\">\x93\xFA</a>", 1, 0), 0);
  EXPECT_EQ(Str(document.GetContentAt(0)->GetAttrString(u"v", u"-")), u"A");
  EXPECT_EQ(Str(document.GetElementText(u"a", u"-")), u"\u65E5");
}

TEST(XmlReader, References) {
  // A number that ends in H is hexadecimal: "&#41H;" is 0x41, the letter A. Numbers are cut to 16
  // bits, so "&#65601;" gives 65601 - 65536 = 65, again A. A missing semicolon brings a warning,
  // but the reference is still decoded; an unknown one stays in the text as it was.
  struct Case {
    const char* document;
    const char16_t* text;
    std::vector<std::u16string> warnings;
  } cases[] = {
      {"<a>&lt;&gt;&quot;&amp;&nbsp;|</a>", u"<>\"& |", {}},
      {"<a>&#65;&#41H;&#0FFH;&#32;&#12354;</a>", u"AA\u00FF \u3042", {}},
      {"<a>x&#65;y&#41H;z&lt;&#65601;\r\n\t&#32;&#9;</a>", u"xAyAz<A \t", {}},
      {"<a>&unknown;</a>", u"&unknown;", {u"& 記号は &amp; と記述しなければなりません。\n"}},
      {"<a>&#x41;</a>", u"&#x41;", {u"&#xxx; 構文で文字コードの指定が不正です。\n"}},
      {"<a>&#65 b</a>", u"A b", {u"&#xxx; 構文がセミコロンで閉じられていません。\n"}},
      {"<a>&lt b</a>", u"< b", {u"特殊文字の終端はセミコロンで終わらなければなりません。\n"}},
      // An "&" before anything but a word stands for itself.
      {"<a>x & y</a>", u"x & y", {u"& 記号は &amp; と記述しなければなりません。\n"}},
      {"<a>&<b/></a>", u"&", {u"& 記号は &amp; と記述しなければなりません。\n"}},
  };
  for (const Case& c : cases) {
    ERecordingNode document;
    // Warnings do not change the result: it stays 0, whereas a reported error makes it 1.
    EXPECT_EQ(Read(document, c.document, 0), 0) << c.document;
    EXPECT_EQ(Str(document.GetElementText(u"a", u"-")), c.text) << c.document;
    EXPECT_EQ(document.warnings, c.warnings) << c.document;
    EXPECT_TRUE(document.errors.empty()) << c.document;
  }
}

TEST(XmlReader, EndTags) {
  // A stray end tag is reported and passed over; reading goes on.
  ERecordingNode document;
  // The stray "</c>" leaves b open for its own end tag. "</A>" would match a when case is ignored,
  // but a is closed by then, so it is an error as well.
  EXPECT_EQ(Read(document, "<a><b></c></b><d/></a></A></x>", 0), 1);
  EXPECT_EQ(Dump(document), u"[[a[b][d]]]");
  EXPECT_EQ(document.errors,
            (std::vector<std::u16string>{u"</c> に対応するタグがありません。", u"</A> に対応するタグがありません。",
                                         u"</x> に対応するタグがありません。"}));
  // The end tag of the open element must close with ">": reading stops.
  ERecordingNode unclosed;
  EXPECT_EQ(Read(unclosed, "<a><b></b x><c/></a>", 0), 1);
  EXPECT_EQ(unclosed.errors, std::vector<std::u16string>{u"</b> の閉じ括弧がありません。"});
  // The element c is missing, since nothing after the faulty end tag is read. What was read before
  // stays in the tree.
  EXPECT_EQ(Dump(unclosed), u"[[a[b]]]");
  // End tags match ignoring case; elements open at the end close silently.
  ERecordingNode open;
  // A blank before the ">" of an end tag is allowed. More and Outer are still open when the input
  // ends, and the result is 0 all the same.
  EXPECT_EQ(Read(open, "<Outer><inner>text</INNER ><more>", 0), 0);
  EXPECT_EQ(Dump(open), u"[[Outer[inner[ 'text']][more]]]");
  EXPECT_TRUE(open.errors.empty());
}

TEST(XmlReader, ParsingAnElementStopsAtItsEndTag) {
  EXMLTextStream stream(u"<x/>text</item>rest");
  EDescription item;
  // The start tag counts as already read: the tag set here is what the end tag is matched against.
  // The stream is left right behind "</item>", so a caller can go on from there.
  item.SetTag(u"item");
  EXPECT_EQ(item.ParseDescription(stream, 0), 0);
  EXPECT_EQ(Dump(item), u"[item[x][ 'text']]");
  EXPECT_EQ(Str(stream.GetStringUntil(0, 0)), u"rest");
}

TEST(XmlReader, XmlStreamTokensAndQuotes) {
  EXMLTextStream stream(u"xml:lang a-b v1.0 -x .y");
  std::vector<std::u16string> tokens;
  int32_t token_class;
  // The class is 0 for a word, 1 for a single mark and -1 at the end of the text. Colon, hyphen
  // and dot belong to a word when they stand inside it, but not at its start: "-x" gives two
  // tokens.
  for (EWideString token = stream.GetToken(&token_class); token_class != -1; token = stream.GetToken(&token_class)) {
    tokens.push_back(Str(token) + u"/" + static_cast<char16_t>(u'0' + token_class));
  }
  EXPECT_EQ(tokens, (std::vector<std::u16string>{u"xml:lang/0", u"a-b/0", u"v1.0/0", u"-/1", u"x/0", u"./1", u"y/0"}));

  EXMLTextStream quoted(u"a\\\"b\" rest");
  // With 1 as the second argument a quote behind a backslash does not end the string. The
  // backslash is not removed, as decoding is a separate step. The closing quote is consumed, so
  // the next word is rest.
  EXPECT_EQ(Str(quoted.GetStringUntil(u'"', 1)), u"a\\\"b");
  EXPECT_EQ(Str(quoted.GetWord()), u"rest");
  EXMLTextStream plain(u"a\\\"b\" rest");
  EXPECT_EQ(Str(plain.GetStringUntil(u'"', 0)), u"a\\");
  // A backslash at the very end takes nothing past the text.
  EXMLTextStream trailing(u"abc\\");
  trailing.SkipTo(u'"', 1);
  EXPECT_TRUE(trailing.IsEnd());
  // The text has 4 units. The skip over the escaped unit must stop there and not move the position
  // to 5.
  EXPECT_EQ(trailing.GetPosition(), 4u);
}

TEST(XmlReader, UnusualInputsEndCleanly) {
  // A null tree means that just the result is checked. The zero bytes case gives its length of 9,
  // as the string would otherwise end after "<a>". Input that breaks off closes what is open and
  // returns 0; of these cases, "</" alone is an error.
  struct Case {
    const char* name;
    std::string document;
    int32_t mode;
    int32_t encoding;
    intptr_t result;
    const char16_t* tree;
  } cases[] = {
      {"unclosed element", "<a><b>text", 0, 0, 0, u"[[a[b[ 'text']]]]"},
      {"unclosed start tag", "<a x=\"1\"", 0, 0, 0, u"[[a x=1;]]"},
      {"unclosed value", "<a x=\"1", 0, 0, 0, u"[[a x=1;]]"},
      {"unclosed comment", "<a><!-- open", 0, 0, 0, u"[[a[!-- '!-- open']]]"},
      {"bad entity", "<a>&#;&</a>", 0, 0, 0, u"[[a[ '&#;&']]]"},
      {"cut Shift-JIS character", "<a>\x82", 0, 0, 0, u"[[a[ '?']]]"},
      {"cut UTF-8 character", "<a>\xE3\x81", 0, 1, 0, nullptr},
      {"cut EUC-JP character", "<a>\xC6", 0, 3, 0, u"[[a[ '?']]]"},
      {"trailing backslash in a value", "<a v=\"abc\\", 1, 0, 0, u"[[a v=abc\\;]]"},
      {"lone <", "<", 0, 0, 0, u"[]"},
      {"lone &", "&", 0, 0, 0, u"[[ '&']]"},
      {"lone </", "</", 0, 0, 1, u"[]"},
      {"empty", "", 2, 0, 0, u"[]"},
      {"zero bytes", std::string("<a>\0\0</a>", 9), 0, 0, 0, u"[[a]]"},
  };
  for (const Case& c : cases) {
    EDescription document;
    EXPECT_EQ(Read(document, c.document, c.mode, c.encoding), c.result) << c.name;
    if (c.tree != nullptr) {
      EXPECT_EQ(Dump(document), c.tree) << c.name;
    }
  }
}

TEST(XmlReader, DeepNestingIsRefusedWithItsPosition) {
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += i % 100 == 0 ? "\n<n>" : "<n>";
  ERecordingNode document;
  EXPECT_EQ(Read(document, deep, 0), 1);
  ASSERT_EQ(document.errors.size(), 1u);
  EXPECT_EQ(document.errors[0], u"<n> タグの入れ子が深すぎます。(12 行目)");
  int depth = 0;
  // A loop measures the depth, one step for each nested element. The result is 1001 because the
  // refused element is itself in the tree, below the 1000 that are allowed.
  for (const EDescription* node = &document; node->GetContentCount() > 0; node = node->GetContentAt(0)) ++depth;
  EXPECT_EQ(depth, 1001);

  // Up to the limit is fine.
  std::string allowed;
  for (int i = 0; i < 1000; ++i) allowed += "<n>";
  for (int i = 0; i < 1000; ++i) allowed += "</n>";
  EDescription ok;
  EXPECT_EQ(Read(ok, allowed, 0), 0);
}

// A document node that takes a picture of itself at every report.
class ESnapshotNode : public EDescription {
 public:
  int32_t OnError(const char16_t* message) override {
    // Dumping from inside the report shows the tree as a handler would find it at that moment. The
    // reader therefore has to attach what it has collected before it calls.
    seen.push_back(std::u16string(message) + u" " + Dump(*this));
    return 0;
  }
  int32_t OnWarning(const char16_t* message) override {
    // The warning texts end in a line feed, so no blank is put between message and tree as it is
    // for errors.
    seen.push_back(std::u16string(message) + Dump(*this));
    return 0;
  }
  std::vector<std::u16string> seen;
};

TEST(XmlReader, ReportsSeeEverythingReadBeforeThem) {
  // Each report sees the elements, attributes and texts before it, however
  // deep, though text still being read is not a node yet.
  ESnapshotNode document;
  // At the first report b is in the tree but the text "t" is still being read and is absent. The
  // error in c drops the rest of its start tag, the "/" included, so c stays open and d becomes
  // its child.
  EXPECT_EQ(Read(document, "<r k=\"1\"><a x=\"1\"><b/>t&bad;u</a><c y=\"2\" =z/><d/>&#x;</c></r>", 0), 1);
  EXPECT_EQ(document.seen,
            (std::vector<std::u16string>{
                u"& 記号は &amp; と記述しなければなりません。\n[[r k=1;[a x=1;[b]]]]",
                u"<c> タグに不正なタグ属性 '=' が指定されています。 [[r k=1;[a x=1;[b][ 't&bad;u']][c y=2;]]]",
                u"&#xxx; 構文で文字コードの指定が不正です。\n[[r k=1;[a x=1;[b][ 't&bad;u']][c y=2;[d]]]]",
            }));
  EXPECT_EQ(Dump(document), u"[[r k=1;[a x=1;[b][ 't&bad;u']][c y=2;[d][ '&#x;']]]]");
  // Children read after a report join those that went in before it.
  ESnapshotNode many;
  std::string text = "<r>";
  // The invalid reference gives one warning per round and stays as text. That makes 50 reports
  // and, with the elements, 100 children in turn: element i at 2 * i and its text right behind it.
  for (int i = 0; i < 50; ++i) text += "<e i=\"" + std::to_string(i) + "\"/>&#x;";
  EXPECT_EQ(Read(many, text + "</r>", 0), 0);
  EXPECT_EQ(many.seen.size(), 50u);
  const EDescription* r = many.GetContentAt(0);
  ASSERT_EQ(r->GetContentCount(), 100u);
  for (uint32_t i = 0; i < 50; ++i) {
    EXPECT_EQ(r->GetContentAt(2 * i)->GetAttrInteger(u"i", -1), static_cast<int32_t>(i));
    EXPECT_EQ(Str(r->GetContentAt(2 * i + 1)->GetText()), u"&#x;");
  }
}

// A tree whose nodes are all of its own class.
class EOwnNode : public EDescription {
 public:
  // The reader gets its new nodes from this call. A node made here has the same override, so the
  // class carries on to the levels below.
  EDescription* CreateNode() const override { return new EOwnNode; }
};

TEST(XmlReader, ASubclassMakesEveryNodeButComments) {
  EOwnNode document;
  EXPECT_EQ(Read(document, "<a v=\"1\"><b>text<c/></b><!-- note --></a>", 0), 0);
  EXPECT_EQ(Dump(document), u"[[a v=1;[b[ 'text'][c]][!-- '!-- note -->']]]");
  // The nodes still to visit are kept in a list and taken from its end. Order does not matter,
  // since the nodes are just counted and their class checked.
  std::vector<const EDescription*> nodes = {&document};
  int own = 0;
  while (!nodes.empty()) {
    const EDescription* node = nodes.back();
    nodes.pop_back();
    for (uint32_t i = 0; i < node->GetContentCount(); ++i) nodes.push_back(node->GetContentAt(i));
    const bool is_comment = node->GetTag().Compare(u"!--") == 0;
    EXPECT_EQ(dynamic_cast<const EOwnNode*>(node) != nullptr, !is_comment);
    own += is_comment ? 0 : 1;
  }
  // The document, a, b, the text and c make five. The comment is a plain EDescription and is not
  // counted.
  EXPECT_EQ(own, 5);
}

TEST(XmlReader, ReadNodesChangeAndMoveLikeAnyOther) {
  auto document = std::make_unique<EDescription>();
  EXPECT_EQ(Read(*document, "<list><item id=\"7\" name=\"first\">some text</item><item id=\"8\"/><!-- c --></list>", 0),
            0);
  EDescription* list = document->GetContentAt(0);
  // Taken out of the tree, an element keeps its tag, attributes and text
  // when the tree goes.
  std::unique_ptr<EDescription> first(list->RemoveContentAt(0));
  std::unique_ptr<EDescription> comment(list->RemoveContentAt(1));
  // The rest of the tree goes here. The two nodes taken out must not refer to anything it owned,
  // which the lines below check.
  document.reset();
  EXPECT_EQ(Dump(*first), u"[item id=7; name=first;[ 'some text']]");
  EXPECT_EQ(Str(comment->GetText()), u"!-- c -->");
  EXPECT_EQ(first->GetParent(), nullptr);

  // Changed in every way, it is written as a built tree would be.
  EDescription built;
  built.SetTag(u"item");
  built.AddContent(TextNode(u"some text"));
  built.SetAttrString(u"id", u"7");
  built.SetAttrString(u"name", u"first");
  // Both nodes get the same changes, one read and one built by calls. Setting a null value empties
  // id but keeps the attribute, while RemoveAttribute takes a away altogether. The integer is
  // stored as eight hexadecimal digits and an H.
  for (EDescription* node : {first.get(), &built}) {
    node->SetTag(u"entry");
    node->GetContentAt(0)->SetText(u"other");
    node->SetAttrString(u"name", u"second, and longer than before");
    node->SetAttrString(u"a", u"new");
    node->SetAttrString(u"id", nullptr);
    node->RemoveAttribute(u"a");
    node->SetAttrInteger(u"z", 0x12345);
  }
  EXPECT_EQ(Dump(*first), u"[entry id=; name=second, and longer than before; z=00012345H;[ 'other']]");
  EXPECT_EQ(Written(*first, 0, 0), Written(built, 0, 0));
  EDescription copy(*first);
  EXPECT_EQ(Dump(copy), Dump(*first));
  comment->SetComment(u" d ");
  EXPECT_EQ(Str(comment->GetText()), u"!-- d -->");

  // Texts and values of every length, a node's own block or not.
  for (size_t length : {size_t{1}, size_t{1900}, size_t{2100}, size_t{70000}}) {
    // The tag, the value, the text and the comment all have this length. The largest, 70000, is
    // more than 16 bits can count, so a length kept in a smaller type would show.
    const std::string units(length, 'x');
    EDescription long_document;
    EXPECT_EQ(
        Read(long_document, "<" + units + " v=\"" + units + "\">" + units + "<!--" + units + "--></" + units + ">", 0),
        0);
    ASSERT_EQ(long_document.GetContentCount(), 1u) << length;
    EDescription* element = long_document.GetContentAt(0);
    const std::u16string expected(length, u'x');
    EXPECT_EQ(Str(element->GetTag()), expected);
    EXPECT_EQ(Str(element->GetAttrString(u"v", u"-")), expected);
    ASSERT_EQ(element->GetContentCount(), 2u);
    EXPECT_EQ(Str(element->GetContentAt(0)->GetText()), expected);
    EXPECT_EQ(Str(element->GetContentAt(1)->GetText()), u"!--" + expected + u"-->");
    // Replacing a long text with a short one must leave nothing of the old behind, nor disturb the
    // tag and the comment, which are still long.
    element->GetContentAt(0)->SetText(u"short");
    element->SetAttrString(u"v", u"short");
    EXPECT_EQ(Dump(*element), u"[" + expected + u" v=short;[ 'short'][!-- '!--" + expected + u"-->']]");
  }
}

TEST(XmlReader, BadEncodingLeavesTheTreeAlone) {
  EDescription document;
  document.SetAttrString(u"kept", u"1");
  document.AddContent(Element(u"child"));
  // Encoding 9 does not exist. The result must be neither 0 nor 1, the value for a faulty
  // document. A normal read would replace the child, so the refusal has to come before the tree is
  // touched.
  intptr_t result = Read(document, "<a/>", 0, 9);
  EXPECT_NE(result, 0);
  EXPECT_NE(result, 1);
  EXPECT_EQ(Dump(document), u"[ kept=1;[child]]");
}

// ---------------------------------------------------------------------------
// Round trips

// A tree of every kind of node and awkward value the format carries.
// Portable trees hold only units every encoding has: ASCII, kana and kanji
// of JIS X 0208.
EDescription* RandomTree(std::mt19937& random, int depth, bool portable) {
  static const char16_t* kTags[] = {u"a", u"item", u"xml:lang", u"a-b", u"v1.0", u"_x", u"\u65E5\u672C"};
  static const char16_t* kNames[] = {u"id", u"name", u"x:y", u"a-b", u"v.1", u"\u540D"};
  static const char16_t kPortable[] = {u' ',  u'\t', u'\r', u'\n', u'<', u'>', u'&', u'"',   u'\'',  u';',  u'#',
                                       u'\\', u'x',  u'4',  u'1',  u'H', u'=', u'/', 0x3042, 0x65E5, 0x30A2};
  static const char16_t kOthers[] = {0, 1, 0x7F, 0xFFFD, 0x00E9};
  // Attribute values are handed over as terminated strings, where a zero would cut them short, so
  // they ask for none. Texts are passed with their length and may hold zeros. Outside portable
  // trees about one unit in four comes from kOthers.
  auto text = [&](size_t length, bool allow_zero) {
    std::u16string value;
    while (value.size() < length) {
      if (portable || random() % 4 != 0) {
        value.push_back(kPortable[random() % std::size(kPortable)]);
      } else {
        char16_t unit = kOthers[random() % std::size(kOthers)];
        if (unit != 0 || allow_zero) value.push_back(unit);
      }
    }
    return value;
  };
  auto* node = Element(kTags[random() % std::size(kTags)]);
  // Names may repeat, in which case the later value replaces the earlier, so a node can have fewer
  // attributes than n.
  for (uint32_t n = random() % 4; n > 0; --n) {
    node->SetAttrString(kNames[random() % std::size(kNames)], text(random() % 12, false).c_str());
  }
  bool last_was_text = false;
  for (uint32_t n = random() % 5; n > 0; --n) {
    // A text drawn right after another text becomes a child element instead, or nothing once depth
    // is used up. The flag is cleared when a comment or an element has come between.
    uint32_t kind = random() % 3;
    if (kind == 0 && !last_was_text) {
      // Adjacent texts would read back as one, and an empty one as none.
      auto* child = new EDescription;
      std::u16string value = text(1 + random() % 12, true);
      child->SetText(EWideString(value.data(), static_cast<int32_t>(value.size())));
      node->AddContent(child);
      last_was_text = true;
      continue;
    }
    if (kind == 1) {
      // No ">" in a comment, so it cannot end early.
      static const char16_t kCommentUnits[] = u"a \n<&-\u3042";
      std::u16string body;
      // The literal has seven units before its terminating zero, so the remainder of 7 leaves the
      // zero out.
      for (uint32_t k = random() % 8; k > 0; --k) body.push_back(kCommentUnits[random() % 7]);
      auto* comment = new EDescription;
      comment->SetComment(body.c_str());
      node->AddContent(comment);
      last_was_text = false;
    } else if (depth > 0) {
      node->AddContent(RandomTree(random, depth - 1, portable));
      last_was_text = false;
    }
  }
  // The node comes from the heap and passes to the caller, which puts it into a parent or a
  // unique_ptr.
  return node;
}

TEST(XmlRoundTrip, RandomTreesRewriteToTheSameBytes) {
  for (uint32_t seed = 0; seed < 150; ++seed) {
    // The tree depends on the seed alone, so the seed, mode and encoding printed with a failure
    // are enough to repeat it.
    std::mt19937 random(seed);
    std::unique_ptr<EDescription> tree(RandomTree(random, 4, false));
    for (int32_t mode = 0; mode < 3; ++mode) {
      for (int32_t encoding = 0; encoding < 5; ++encoding) {
        std::string first = Written(*tree, 0, mode, encoding);
        // A UTF-16 declaration is not seen in the raw bytes; its body is
        // plain XML all the same.
        int32_t read_mode = mode == 2 && encoding == 4 ? 0 : mode;
        EDescription document;
        ASSERT_EQ(Read(document, first, read_mode, encoding), 0) << seed << " " << mode << " " << encoding;
        // Bytes are compared rather than trees, because the encodings other than UTF-8 and UTF-16
        // cannot carry units such as U+00E9. The first write may lose them; after that, reading
        // and writing must change nothing more.
        ASSERT_EQ(Written(document, 0, mode, encoding), first) << seed << " " << mode << " " << encoding;
        // UTF-8 and UTF-16 carry every unit: the tree itself comes back.
        if (encoding == 1 || encoding == 4) {
          ASSERT_EQ(document.GetContentCount(), 1u);
          ASSERT_EQ(Dump(*document.GetContentAt(0)), Dump(*tree)) << seed << " " << mode << " " << encoding;
        }
      }
    }
  }
}

TEST(XmlRoundTrip, TheFiveEncodingsParseToTheSameTree) {
  for (uint32_t seed = 0; seed < 40; ++seed) {
    std::mt19937 random(seed + 1000);
    // The tree is portable, so that none of the five encodings loses a character and one expected
    // text serves them all.
    std::unique_ptr<EDescription> tree(RandomTree(random, 3, true));
    const std::u16string expected = Dump(*tree);
    for (int32_t encoding = 0; encoding < 5; ++encoding) {
      EDescription given;
      ASSERT_EQ(Read(given, Written(*tree, 0, 0, encoding), 0, encoding), 0);
      EXPECT_EQ(Dump(*given.GetContentAt(0)), expected) << seed << " " << encoding;
      if (encoding == 4) continue;
      // With a declaration the caller's encoding does not matter.
      EDescription declared;
      // The argument is wrong on purpose: encoding 3, for instance, is read with 0. The read
      // succeeds just because the declaration is followed.
      ASSERT_EQ(Read(declared, Written(*tree, 0, 2, encoding), 2, (encoding + 1) % 4), 0);
      EXPECT_EQ(Dump(*declared.GetContentAt(0)), expected) << seed << " " << encoding;
    }
  }
  // The same bytes in their five forms, spelled out once.
  const std::string forms[] = {
      "<a v=\"\x82\xA0\">\x93\xFA</a>",
      "<a v=\"\xE3\x81\x82\">\xE6\x97\xA5</a>",
      "<a v=\"\x1B$B$\"\x1B(B\">\x1B$BF|\x1B(B</a>",
      "<a v=\"\xA4\xA2\">\xC6\xFC</a>",
      std::string("<\0a\0 \0v\0=\0\"\0\x42\x30\"\0>\0\xE5\x65<\0/\0a\0>\0", 28),
  };
  for (int32_t encoding = 0; encoding < 5; ++encoding) {
    EDescription document;
    EXPECT_EQ(Read(document, forms[encoding], 0, encoding), 0) << encoding;
    EXPECT_EQ(Dump(document), u"[[a v=\u3042;[ '\u65E5']]]") << encoding;
  }
}

}  // namespace
