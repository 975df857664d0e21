#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/description.h"
#include "base/encoding_guess.h"
#include "base/estring.h"
#include "base/ewide_string.h"
#include "base/stream_buffer.h"
#include "base/memory_file.h"
#include "base/xml_escapes.h"
#include "faulty_file.h"

namespace {

std::u16string Str(const EWideString& text) { return std::u16string(text.GetText(), text.GetLength()); }

EWideString Wide(const std::u16string& text) { return EWideString(text.data(), static_cast<int32_t>(text.size())); }

EDescription* Element(const char16_t* tag) {
  auto* node = new EDescription;
  node->SetTag(tag);
  return node;
}

EDescription* TextNode(const char16_t* text) {
  auto* node = new EDescription;
  node->SetText(text);
  return node;
}

// The bytes node writes.
std::string Written(const EDescription& node, int32_t indent, int32_t mode, int32_t encoding = 0) {
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(node.WriteDescription(file, indent, mode, encoding), 0);
  return std::string(reinterpret_cast<const char*>(file.GetData()), file.GetLength());
}

std::string Bytes(EStreamBuffer& buffer) {
  EStreamBuffer::View view = buffer.GetBuffer();
  return std::string(reinterpret_cast<const char*>(view.pointer), view.size);
}

// Units of every kind the codecs treat apart: controls, blanks, markup,
// quotes, backslashes, digits, letters and non-ASCII.
std::u16string RandomText(std::mt19937& random, size_t length) {
  static const char16_t kUnits[] = {0,    1,    9,    10,   13,   31,   u' ', u'<', u'>', u'&', u'"', u'\'',
                                    u';', u'#', u'\\', u'x', u'0', u'7', u'9', u'A', u'f', u'g', 0x3042, 0xFFFF};
  std::u16string text;
  for (size_t i = 0; i < length; ++i) text.push_back(kUnits[random() % std::size(kUnits)]);
  return text;
}

// ---------------------------------------------------------------------------
// Character references

TEST(XmlEntities, Encoding) {
  struct Case {
    std::u16string source;
    int32_t indent;
    std::u16string expected;
  } cases[] = {
      {u"a<b>&\"c d\te", -1, u"a&lt;b&gt;&amp;&quot;c&#32;d&#9;e"},
      {u"x\r\ny", -1, u"x&#13;&#10;y"},
      // A line feed inside the text gets a real line break and the indent.
      {u"x\r\ny", 2, u"x&#13;&#10;\r\n\t\ty"},
      {u"x\ny", 0, u"x&#10;\r\ny"},
      {u"x\n", 3, u"x&#10;"},
      {std::u16string(u"\0\x7F\u3042", 3), -1, std::u16string(u"&#0;\x7F\u3042")},
      {u"", 0, u""},
  };
  for (const Case& c : cases) {
    EWideString target(u"previous");
    EXPECT_EQ(tnlEncodeEntities(target, Wide(c.source), c.indent), 0);
    EXPECT_EQ(Str(target), c.expected);
  }
}

TEST(XmlEntities, Decoding) {
  struct Case {
    std::u16string source;
    std::u16string expected;
  } cases[] = {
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
  };
  for (const Case& c : cases) {
    EWideString target;
    EXPECT_EQ(tnlDecodeEntities(target, Wide(c.source), 0), 0);
    EXPECT_EQ(Str(target), c.expected);
  }
}

TEST(XmlEntities, EncodedTextsDecodeToTheSameUnits) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    std::u16string text = RandomText(random, random() % 40);
    EWideString encoded;
    tnlEncodeEntities(encoded, Wide(text), -1);
    for (uint32_t i = 0; i < encoded.GetLength(); ++i) ASSERT_GT(encoded.GetAt(i), 32) << "a blank left literal";
    EWideString decoded;
    tnlDecodeEntities(decoded, encoded, -1);
    ASSERT_EQ(Str(decoded), text);
  }
}

// ---------------------------------------------------------------------------
// Backslash escapes

TEST(XmlEscapes, Encoding) {
  struct Case {
    std::u16string source;
    std::u16string expected;
  } cases[] = {
      {u"a\nb\rc\td\\e", u"a\\nb\\rc\\td\\\\e"},
      {u"say \"hi\" 'x'", u"say \\x22hi\\x22 \\x27x\\x27"},
      {u"\x01z", u"\\x01z"},
      // A hexadecimal digit after the escape would join it: a 0 keeps it out.
      {u"\"A", u"\\x022A"},
      {u"\x1F" u"9", u"\\x01F9"},
      {u"\v\u3042", u"\\x0B\u3042"},
  };
  for (const Case& c : cases) {
    EWideString text = Wide(c.source);
    EXPECT_EQ(tnlEncodeEscapes(text), 0);
    EXPECT_EQ(Str(text), c.expected);
  }
}

TEST(XmlEscapes, Decoding) {
  struct Case {
    std::u16string source;
    std::u16string expected;
  } cases[] = {
      {u"\\n\\r\\t\\v\\b\\a\\f\\?\\\\\\\"\\'", u"\n\r\t\v\b\a\f?\\\"'"},
      {u"\\101\\0618", u"A18"},
      {u"\\x41\\x414\\x0414", u"A\u0414A4"},
      {u"\\q\\8", u"\\q\\8"},
      {u"\\x", u"\\x"},
      {u"\\xg", u"\\xg"},
      // A backslash that ends the text stays and nothing past it is read.
      {u"abc\\", u"abc\\"},
      {u"\\", u"\\"},
  };
  for (const Case& c : cases) {
    EWideString text = Wide(c.source);
    EXPECT_EQ(tnlDecodeEscapes(text), 0);
    EXPECT_EQ(Str(text), c.expected);
  }
}

TEST(XmlEscapes, EncodedTextsDecodeToTheSameUnits) {
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    std::u16string text = RandomText(random, random() % 40);
    EWideString escaped = Wide(text);
    tnlEncodeEscapes(escaped);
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
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EString text("previous");
    EXPECT_EQ(tnlEncodeBase64(text, c.bytes, static_cast<uint32_t>(std::strlen(c.bytes))),
              static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_STREQ(text.GetText(), c.text);
  }
  const uint8_t high[] = {0xFB, 0xFF, 0xBF};
  EString text;
  tnlEncodeBase64(text, high, 3);
  EXPECT_STREQ(text.GetText(), "+/+/");
}

TEST(Base64, DecodingBlanksFaultsAndShortGroups) {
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
      {"\xC3\xA9" "AAA", 1, ""},
  };
  for (const Case& c : cases) {
    EStreamBuffer buffer("<", 1);
    EXPECT_EQ(tnlDecodeBase64(buffer, c.text), c.result) << c.text;
    EXPECT_EQ(Bytes(buffer), "<" + c.bytes) << c.text;
  }
}

TEST(Base64, RandomBytesRoundTrip) {
  std::mt19937 random(3);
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
      {"no candidate", "\xFF" "A", -1},
      {"cut UTF-8 sequence", "\xC3" "A", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tnlDetectEncoding(c.bytes), c.expected) << c.name;
    if (c.bytes.find('\0') == std::string::npos) {
      EXPECT_EQ(tnlDetectEncoding(c.bytes.c_str()), c.expected) << c.name;
    }
  }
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
  document.AddContent(new EDescription(a));
  EXPECT_EQ(Written(document, 0, 0), "<a x=\"1\">hi</a>\r\n");

  a.GetContentAt(0)->SetText(u"a b<&>\"\t");
  a.SetAttrString(u"q", u"say \"a&b\" <c>");
  EXPECT_EQ(Written(a, 1, 0), "\t<a q=\"say&#32;&quot;a&amp;b&quot;&#32;&lt;c&gt;\" x=\"1\">a&#32;b&lt;&amp;&gt;&quot;&#9;</a>\r\n");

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
  EDescription* para = Element(u"p");
  para->AddContent(TextNode(u"l1\r\nl2"));
  root.AddContent(para);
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
  EXPECT_EQ(Written(edge, 1, 0), "\t<t\r\n\t  n=\"" + std::string(71, 'v') + "\"/>\r\n");
}

TEST(XmlWriter, BackslashModeAndDeclarations) {
  EDescription node;
  node.SetTag(u"v");
  node.SetAttrString(u"s", u"a\"z\\c\n");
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
  std::string expected;
  for (char c : std::string("<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<v s=\"a&quot;z\\c&#10;\"/>\r\n")) {
    expected.push_back(c);
    expected.push_back(0);
  }
  EXPECT_EQ(utf16, expected);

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
  for (int i = 0; i < kDepth; ++i) node = node->ProvideElement(u"n");
  // A start level as deep as the tree keeps every line free of tabs, so the
  // depth costs no quadratic indentation.
  std::string bytes = Written(*root.GetContentAt(0), -kDepth, 0);
  EXPECT_EQ(bytes.size(), size_t{11} * (kDepth - 1) + 6);
  EXPECT_EQ(bytes.substr(0, 10), "<n>\r\n<n>\r\n");
  EXPECT_EQ(bytes.find("<n/>\r\n</n>\r\n"), size_t{5} * (kDepth - 1));
  EXPECT_EQ(bytes.substr(bytes.size() - 12), "</n>\r\n</n>\r\n");
}

}  // namespace
