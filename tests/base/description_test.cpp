/*
 * Builds small description trees in memory and checks what their nodes store, find, sort and copy.
 * Typed setters turn numbers into attribute texts and the getters parse them back, so many tests
 * look at both the text and the value. The path functions walk or create child elements and keep a
 * value either as an attribute or as a child's text. Nodes added to a parent belong to it, and the
 * copy tests check that a copied tree shares no node with its source. Getters are given defaults
 * outside the expected results wherever falling back has to be told apart from reading.
 */
#include "base/description.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/stream_buffer.h"
#include "description_nodes.h"

namespace {

using test::Element;
using test::Str;
using test::TextNode;

// The default makes a missing attribute, or one without a value, read as "<absent>", which an
// attribute holding an empty string does not.
std::u16string Attr(const EDescription& node, const char16_t* name) {
  return Str(node.GetAttrString(name, u"<absent>"));
}

// Lists the names in index order, so comparing the result checks the order the node keeps as well
// as the set.
std::vector<std::u16string> AttributeNames(const EDescription& node) {
  std::vector<std::u16string> names;
  for (uint32_t i = 0; i < node.GetAttributeCount(); ++i) names.push_back(Str(node.GetAttributeNameAt(i)));
  return names;
}

// Text nodes have no tag and show up as empty strings.
std::vector<std::u16string> ChildTags(const EDescription& node) {
  std::vector<std::u16string> tags;
  for (uint32_t i = 0; i < node.GetContentCount(); ++i) tags.push_back(Str(node.GetContentAt(i)->GetTag()));
  return tags;
}

// A node class that counts the nodes it makes, so a test can tell which
// CreateNode the copy and the element helpers used.
class ECountingNode : public EDescription {
 public:
  // All nodes made from this one share the counter, which must outlive them. A node constructed
  // directly is not counted, only those from CreateNode.
  explicit ECountingNode(int* made) : m_made(made) {}
  EDescription* CreateNode() const override {
    ++*m_made;
    return new ECountingNode(m_made);
  }

 private:
  // Not owned; points to a local variable of the test.
  int* m_made;
};

// ---------------------------------------------------------------------------
// Typed attributes

TEST(EDescriptionAttributes, IntegerTextsAndReadBack) {
  // From -32768 to 32768 the text is decimal; beyond that it is eight hexadecimal digits and an H.
  // A 0 goes in front when the first digit is a letter: 0x9FFFFFFF gives 9FFFFFFFH, but 0xA0000000
  // gives 0A0000000H.
  struct Case {
    int32_t value;
    const char16_t* text;
  } cases[] = {
      {0, u"0"},
      {32768, u"32768"},
      {32769, u"00008001H"},
      {-32768, u"-32768"},
      {-32769, u"0FFFF7FFFH"},
      {-1, u"-1"},
      {static_cast<int32_t>(0xFFFF0000u), u"0FFFF0000H"},
      {65536, u"00010000H"},
      {0x7FFFFFFF, u"7FFFFFFFH"},
      {INT32_MIN, u"80000000H"},
      {static_cast<int32_t>(0x9FFFFFFFu), u"9FFFFFFFH"},
      {static_cast<int32_t>(0xA0000000u), u"0A0000000H"},
  };
  for (const Case& c : cases) {
    EDescription node;
    ASSERT_TRUE(node.SetAttrInteger(u"n", c.value));
    EXPECT_EQ(Attr(node, u"n"), c.text) << c.value;
    // 12345 is none of the values in the table, so a text that failed to parse would show.
    EXPECT_EQ(node.GetAttrInteger(u"n", 12345), c.value) << c.value;
  }
}

TEST(EDescriptionAttributes, IntegerReading) {
  // The reader first collects digits, letters A to F included, and then looks for a suffix that
  // sets the radix. 17o is 1 * 8 + 7 = 15 and FFH is 255. In 1F no suffix follows, so radix 10
  // meets an F and the default 99 comes back. Blanks between digits are skipped, and 4294967297,
  // which is 2^32 + 1, wraps to 1.
  struct Case {
    const char16_t* text;
    int32_t expected;
  } cases[] = {
      {u"  - 10 ", -10}, {u"12abc", 99},  // a, b and c are digits, no suffix follows, radix 10 rejects a
      {u"FFH", 255},     {u"ffh", 255},  {u"-12", -12},
      {u"+7", 7},        {u"17o", 15},   {u"18O", 99},  // 8 is not an octal digit
      {u"1F", 99},       {u"101B", 99},                 // B is a digit here, not a suffix
      {u"1 2", 12},      {u"7 H", 7},    {u"0x10", 0},  // x ends the number after the 0
      {u"--5", 99},      {u"5-", 5},     {u"   ", 99},
      {u"", 99},         {u"H", 99},     {u"4294967297", 1},  // accumulates in 32 bits
  };
  for (const Case& c : cases) {
    EDescription node;
    node.SetAttrString(u"n", c.text);
    // 99 stands for "no number" in the table, so a row expecting 99 checks that the text was
    // rejected.
    EXPECT_EQ(node.GetAttrInteger(u"n", 99), c.expected)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
  EDescription node;
  EXPECT_EQ(node.GetAttrInteger(u"absent", -4), -4);
  // A null value still creates the attribute: it is found at index 0, yet reading it as a number
  // gives the default, as for an absent one.
  node.SetAttrString(u"novalue", nullptr);
  EXPECT_EQ(node.FindAttribute(u"novalue"), 0);
  EXPECT_EQ(node.GetAttrInteger(u"novalue", -4), -4);
}

TEST(EDescriptionAttributes, RealReadingAndWriting) {
  // Digits behind the point count in the radix of the suffix: A.8H is 10 + 8/16 = 10.5 and 7.5o is
  // 7 + 5/8 = 7.625. In 1e5 the e is taken as a digit, which radix 10 rejects, so 9.0, the
  // default, comes back. A second point ends the number, and a point alone is none.
  struct Read {
    const char16_t* text;
    double expected;
  } reads[] = {
      {u"1.25", 1.25},    {u"0.8H", 0.5}, {u"-2.5", -2.5}, {u"A.8H", 10.5}, {u"7.5o", 7.625}, {u"3", 3.0},
      {u" + 4 . 5", 4.5}, {u".", 9.0},    {u"1e5", 9.0},   {u"1.2.3", 1.2}, {u"", 9.0},       {u"x", 9.0},
  };
  for (const Read& c : reads) {
    EDescription node;
    node.SetAttrString(u"r", c.text);
    EXPECT_DOUBLE_EQ(node.GetAttrReal(u"r", 9.0), c.expected)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
  // At most nine decimals are written and trailing zeros dropped, but the point stays even for
  // whole numbers, as in "3.".
  struct Write {
    double value;
    const char16_t* text;
  } writes[] = {
      {3.0, u"3."},
      {0.5, u"0.5"},
      {-2.25, u"-2.25"},
      {1.0 / 3, u"0.333333333"},
      // Beyond the 64-bit fixed-point range every integer digit is kept.
      {1e12, u"1000000000000."},
      {1e20, u"100000000000000000000."},
  };
  for (const Write& c : writes) {
    EDescription node;
    node.SetAttrReal(u"r", c.value);
    EXPECT_EQ(Attr(node, u"r"), c.text) << c.value;
    // The text of 1/3 is off by about 3.3e-10, so an exact comparison would fail. The tolerance is
    // 1e-9 for small values and grows with the size of large ones.
    EXPECT_NEAR(node.GetAttrReal(u"r", 0), c.value, std::fmax(1e-9, std::fabs(c.value) * 1e-9)) << c.value;
  }
}

// Unlike SetAttrInteger, this form has eight digits for small values too, and neither a suffix nor
// a leading 0 before a letter.
TEST(EDescriptionAttributes, Hexadecimal) {
  EDescription node;
  node.SetAttrHex(u"h", 255);
  EXPECT_EQ(Attr(node, u"h"), u"000000FF");
  EXPECT_EQ(node.GetAttrHex(u"h", 7), 255u);
  node.SetAttrHex(u"h", 0xDEADBEEF);
  EXPECT_EQ(Attr(node, u"h"), u"DEADBEEF");
  EXPECT_EQ(node.GetAttrHex(u"h", 7), 0xDEADBEEFu);
  // Reading skips blanks and stops at the first character that is no hexadecimal digit, so 12G4
  // gives 0x12. A text without any digit gives 0x80000000, not the default.
  struct Case {
    const char16_t* text;
    uint32_t expected;
  } cases[] = {{u"ff", 255}, {u"  1A 2b ", 0x1A2B}, {u"12G4", 0x12}, {u"", 0x80000000u}, {u"xyz", 0x80000000u}};
  for (const Case& c : cases) {
    node.SetAttrString(u"h", c.text);
    EXPECT_EQ(node.GetAttrHex(u"h", 7), c.expected);
  }
  // The default of 7 is used only when there is no value to parse: for an attribute set to null
  // and for an absent one.
  node.SetAttrString(u"h", nullptr);
  EXPECT_EQ(node.GetAttrHex(u"h", 7), 7u);
  EXPECT_EQ(node.GetAttrHex(u"absent", 7), 7u);
}

TEST(EDescriptionAttributes, StringsDefaultsAndNameOrder) {
  // Added out of order on purpose: the node keeps its attributes sorted by name, and the index
  // functions below depend on that order.
  EDescription node;
  node.SetAttrString(u"b", u"2");
  node.SetAttrString(u"a", u"1");
  node.SetAttrString(u"c", u"3");
  node.SetAttrString(u"B", u"capital");  // case-sensitive, and capitals sort first
  EXPECT_EQ(AttributeNames(node), (std::vector<std::u16string>{u"B", u"a", u"b", u"c"}));
  // Replacing keeps the count and the order.
  node.SetAttrString(u"b", u"two");
  EXPECT_EQ(AttributeNames(node), (std::vector<std::u16string>{u"B", u"a", u"b", u"c"}));
  EXPECT_EQ(Str(node.GetAttributeValueAt(2)), u"two");
  // There are four attributes, so index 4 is one past the end and yields an empty string for both
  // name and value.
  EXPECT_EQ(Str(node.GetAttributeNameAt(4)), u"");
  EXPECT_EQ(Str(node.GetAttributeValueAt(4)), u"");
  EXPECT_EQ(node.FindAttribute(u"c"), 3);
  EXPECT_EQ(node.FindAttribute(u"C"), -1);

  // An empty string is a value and is returned as such; null means that the attribute exists
  // without one, and the default is used.
  node.SetAttrString(u"empty", u"");
  node.SetAttrString(u"none", nullptr);
  EXPECT_EQ(Attr(node, u"empty"), u"");
  EXPECT_EQ(Attr(node, u"none"), u"<absent>");
  EXPECT_EQ(Attr(node, u"missing"), u"<absent>");
  // With a null default a missing attribute reads as an empty string.
  EXPECT_EQ(Str(node.GetAttrString(u"missing", nullptr)), u"");

  // Six attributes remain at this point: B, a, b, c, empty, none. Removing a by name leaves B at
  // index 0, which the second call deletes.
  node.RemoveAttribute(u"a");
  node.DeleteAttributeAt(0);
  EXPECT_EQ(AttributeNames(node), (std::vector<std::u16string>{u"b", u"c", u"empty", u"none"}));
  node.DeleteAllAttributes();
  EXPECT_EQ(node.GetAttributeCount(), 0u);
}

// ---------------------------------------------------------------------------
// Content

TEST(EDescriptionContent, InsertRemoveAndParents) {
  EDescription root;
  EXPECT_EQ(root.AddContent(Element(u"b")), 0);
  // An index outside the list is brought to the nearest end and the position really used is
  // returned: -5 becomes 0, and 100 becomes 2 in a list of two. Inserting at 2 then pushes d back
  // to 3.
  EXPECT_EQ(root.InsertContent(-5, Element(u"a")), 0);
  EXPECT_EQ(root.InsertContent(100, Element(u"d")), 2);
  EXPECT_EQ(root.InsertContent(2, Element(u"c")), 2);
  // A null child is refused with -1 and leaves the list as it was.
  EXPECT_EQ(root.AddContent(nullptr), -1);
  EXPECT_EQ(ChildTags(root), (std::vector<std::u16string>{u"a", u"b", u"c", u"d"}));
  for (uint32_t i = 0; i < root.GetContentCount(); ++i) EXPECT_EQ(root.GetContentAt(i)->GetParent(), &root);
  EXPECT_EQ(root.GetContentAt(4), nullptr);

  // Removing hands the node back to the caller: its parent is cleared and the test must delete it.
  // DeleteContentAt and DeleteAllContents destroy the nodes themselves.
  EDescription* taken = root.RemoveContentAt(1);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(Str(taken->GetTag()), u"b");
  EXPECT_EQ(taken->GetParent(), nullptr);
  delete taken;
  EXPECT_EQ(root.RemoveContentAt(7), nullptr);
  root.DeleteContentAt(0);
  EXPECT_EQ(ChildTags(root), (std::vector<std::u16string>{u"c", u"d"}));
  root.DeleteAllContents();
  EXPECT_EQ(root.GetContentCount(), 0u);

  EDescription comment;
  // The text carries the whole comment markup except the opening angle bracket, and the tag is the
  // marker alone.
  comment.SetComment(u" note ");
  EXPECT_EQ(Str(comment.GetTag()), u"!--");
  EXPECT_EQ(Str(comment.GetText()), u"!-- note -->");
  EXPECT_FALSE(comment.IsTextNode());
}

TEST(EDescriptionContent, SearchByTagAndAttribute) {
  EDescription root;
  root.AddContent(Element(u"Item"));
  root.AddContent(TextNode(u"text"));
  root.AddContent(Element(u"item"));
  root.AddContent(Element(u"other"));
  root.AddContent(Element(u"ITEM"));
  // Only the children at 2 and 4 get an id. The one at 0 has the same tag but none, so searches by
  // attribute have to pass over it.
  root.GetContentAt(2)->SetAttrString(u"id", u"x");
  root.GetContentAt(4)->SetAttrString(u"id", u"y");

  EXPECT_EQ(root.FindElementIndex(u"item"), 0);
  // The second argument is the index to start from, here past the first match. Starting at 5,
  // beyond the last child, finds nothing.
  EXPECT_EQ(root.FindElementIndex(u"iTeM", 1), 2);
  EXPECT_EQ(root.FindElementIndex(u"item", 5), -1);
  EXPECT_EQ(root.FindElementIndex(nullptr), 1);  // a null tag finds text nodes
  // Receives the index behind the match, ready to be passed as the next start: a hit at 4 gives 5.
  // Without a hit it becomes -1.
  int32_t next = 0;
  EXPECT_EQ(root.SearchElement(u"ITEM", 3, &next), root.GetContentAt(4));
  EXPECT_EQ(next, 5);
  EXPECT_EQ(root.SearchElement(u"item", 5, &next), nullptr);
  EXPECT_EQ(next, -1);

  EXPECT_EQ(root.SearchElementByAttribute(0, u"id", u"y", u"item", &next), root.GetContentAt(4));
  EXPECT_EQ(next, 5);
  // An absent attribute reads as empty; a null tag takes any child.
  EXPECT_EQ(root.SearchElementByAttribute(1, u"id", u"", nullptr, &next), root.GetContentAt(1));
  EXPECT_EQ(root.SearchElementByAttribute(0, u"id", u"x", u"other", &next), nullptr);
  EXPECT_EQ(next, -1);
  // With neither attribute nor tag given, the child at the start index itself matches.
  EXPECT_EQ(root.SearchElementByAttribute(3, nullptr, nullptr, nullptr, &next), root.GetContentAt(3));

  // Returns the existing element, compared without regard to case, and only appends a new one when
  // none matches; the count then goes from five to six.
  EDescription* provided = root.ProvideElement(u"OTHER");
  EXPECT_EQ(provided, root.GetContentAt(3));
  provided = root.ProvideElement(u"new");
  ASSERT_NE(provided, nullptr);
  EXPECT_EQ(root.GetContentCount(), 6u);
  EXPECT_EQ(provided->GetParent(), &root);
}

TEST(EDescriptionContent, ElementText) {
  EDescription root;
  EXPECT_TRUE(root.SetElementText(u"name", u"first"));
  ASSERT_EQ(root.GetContentCount(), 1u);
  EDescription* name = root.GetContentAt(0);
  ASSERT_EQ(name->GetContentCount(), 1u);
  EXPECT_TRUE(name->GetContentAt(0)->IsTextNode());
  EXPECT_EQ(Str(root.GetElementText(u"NAME", u"-")), u"first");
  // Replaces the text inside the existing text node, so the element still has one child and the
  // name pointer stays valid.
  EXPECT_TRUE(root.SetElementText(u"name", u"second"));
  EXPECT_EQ(name->GetContentCount(), 1u);
  EXPECT_EQ(Str(root.GetElementText(u"name", u"-")), u"second");

  // An element whose first child is an element has no element text; setting
  // one puts a text node in front.
  EDescription* holder = root.ProvideElement(u"holder");
  holder->AddContent(Element(u"inner"));
  EXPECT_EQ(Str(root.GetElementText(u"holder", u"-")), u"-");
  root.SetElementText(u"holder", u"t");
  EXPECT_EQ(ChildTags(*holder), (std::vector<std::u16string>{u"", u"inner"}));
  EXPECT_EQ(Str(root.GetElementText(u"holder", u"-")), u"t");
  EXPECT_EQ(Str(root.GetElementText(u"missing", u"-")), u"-");
}

TEST(EDescriptionContent, SortWithTagFilterLeavesOtherChildrenInPlace) {
  EDescription root;
  // The two arrays run in parallel. A null or empty id sets no attribute, so the item at index 4
  // has none either.
  const char16_t* ids[] = {u"3", nullptr, u"1", nullptr, u"", u"2"};
  const char16_t* tags[] = {u"item", u"other", u"item", u"", u"item", u"item"};
  for (int i = 0; i < 6; ++i) {
    EDescription* child = Element(tags[i]);
    if (ids[i] != nullptr && ids[i][0] != 0) child->SetAttrString(u"id", ids[i]);
    root.AddContent(child);
  }
  root.GetContentAt(1)->SetAttrString(u"id", u"0");  // another tag: must not move though it sorts first
  // The items at 0, 2, 4 and 5 are sorted among those four positions only: 1, 2, 3, and last the
  // one without an id. The children at 1 and 3 stay where they are.
  root.SortContents(u"item", u"id");
  std::vector<std::u16string> order;
  for (uint32_t i = 0; i < root.GetContentCount(); ++i) {
    const EDescription* child = root.GetContentAt(i);
    order.push_back(Str(child->GetTag()) + u":" + Attr(*child, u"id"));
  }
  EXPECT_EQ(order,
            (std::vector<std::u16string>{u"item:1", u"other:0", u"item:2", u":<absent>", u"item:3", u"item:<absent>"}));

  // Without a tag or attribute the tags themselves are ordered.
  EDescription tags_only;
  for (const char16_t* tag : {u"c", u"a", u"B", u"b"}) tags_only.AddContent(Element(tag));
  tags_only.SortContents(nullptr, nullptr);
  EXPECT_EQ(ChildTags(tags_only), (std::vector<std::u16string>{u"B", u"a", u"b", u"c"}));

  // A comparison of the caller's: only the low byte counts.
  tags_only.SortContents(
      nullptr, nullptr, [](EDescription* first, EDescription* second, const char16_t*, const char16_t*) -> int32_t {
        // A nonzero low byte means that the first node belongs behind the second. It is set here
        // when the first tag is the smaller one, which gives descending order. Both results are
        // nonzero as whole integers, so a sort testing the full value could not tell them apart.
        return tnlCompareWideString(first->GetTag().GetText(), second->GetTag().GetText()) < 0 ? 0x7701 : 0x7700;
      });
  EXPECT_EQ(ChildTags(tags_only), (std::vector<std::u16string>{u"c", u"b", u"a", u"B"}));
}

// ---------------------------------------------------------------------------
// Paths

TEST(EDescriptionPaths, FindAndProvide) {
  EDescription root;
  // The doubled backslash is C++ escaping; the path is a\b. Elements missing along it are created,
  // and the last one is returned.
  EDescription* b = root.ProvidePath(u"a\\b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Str(b->GetTag()), u"b");
  EXPECT_EQ(Str(b->GetParent()->GetTag()), u"a");
  EXPECT_EQ(root.FindPath(u"\\A\\\\B\\"), b);  // empty components are skipped, case ignored
  EXPECT_EQ(root.FindPath(u"a\\c"), nullptr);
  // A path without any component names the node it starts from.
  EXPECT_EQ(root.FindPath(u""), &root);
  EXPECT_EQ(root.FindPath(nullptr), &root);
  // Finds the existing a in spite of the capital letter, so the root still has a single child.
  EXPECT_EQ(root.ProvidePath(u"A\\b"), b);
  EXPECT_EQ(root.GetContentCount(), 1u);
}

TEST(EDescriptionPaths, StringsChooseAttributeOrChildByLength) {
  EDescription root;
  // One text on each side of the limit of 32 characters that decides between attribute and child
  // element.
  const std::u16string forty(40, u'x');
  const std::u16string ten(10, u'y');
  // A long text goes into a child element, and an attribute of that name
  // goes away.
  root.ProvidePath(u"cfg")->SetAttrString(u"title", u"old");
  ASSERT_TRUE(root.SetPathString(u"cfg", u"title", forty.c_str()));
  EDescription* cfg = root.FindPath(u"cfg");
  EXPECT_EQ(cfg->FindAttribute(u"title"), -1);
  EXPECT_EQ(ChildTags(*cfg), (std::vector<std::u16string>{u"title"}));
  EXPECT_EQ(Str(root.GetPathString(u"cfg", u"title", u"-")), forty);

  // A short text becomes the attribute, and the child that held the value
  // goes; a child with attributes of its own stays.
  EDescription* keeper = Element(u"TITLE");
  keeper->SetAttrString(u"lang", u"ja");
  cfg->AddContent(keeper);
  ASSERT_TRUE(root.SetPathString(u"cfg", u"title", ten.c_str()));
  EXPECT_EQ(Attr(*cfg, u"title"), ten);
  EXPECT_EQ(ChildTags(*cfg), (std::vector<std::u16string>{u"TITLE"}));
  EXPECT_EQ(Str(root.GetPathString(u"cfg", u"title", u"-")), ten);

  // 32 characters still fit an attribute and 33 do not. A tab or line break forces a child element
  // however short the text is, and an empty text becomes an attribute.
  struct Case {
    std::u16string text;
    bool attribute;
  } cases[] = {
      {std::u16string(32, u'z'), true}, {std::u16string(33, u'z'), false}, {u"", true}, {u"a\tb", false},
      {u"line\r\nbreak", false},        {u"\u3042\u3044", true},
  };
  for (const Case& c : cases) {
    EDescription node;
    node.SetPathString(u"p\\q", u"v", c.text.c_str());
    const EDescription* q = node.FindPath(u"p\\q");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->FindAttribute(u"v") >= 0, c.attribute) << c.text.size();
    // Together with the check above: the value is in one place only, never in both.
    EXPECT_EQ(q->GetContentCount() == 1, !c.attribute) << c.text.size();
    EXPECT_EQ(Str(node.GetPathString(u"p\\q", u"v", u"-")), c.text);
  }
}

TEST(EDescriptionPaths, ReadingFallsBackToChildText) {
  EDescription root;
  // Reading asks the attribute first, then the text of the child element of that name, and last
  // takes the default. The steps below add the attribute while the child stays in place.
  EDescription* window = root.ProvidePath(u"display\\window");
  window->SetElementText(u"caption", u"from child");
  EXPECT_EQ(Str(root.GetPathString(u"display\\window", u"caption", u"-")), u"from child");
  // An attribute with a value wins; one without value does not.
  window->SetAttrString(u"caption", nullptr);
  EXPECT_EQ(Str(root.GetPathString(u"display\\window", u"caption", u"-")), u"from child");
  window->SetAttrString(u"caption", u"from attribute");
  EXPECT_EQ(Str(root.GetPathString(u"display\\window", u"caption", u"-")), u"from attribute");
  // A path that cannot be followed gives the default, and so does a name found neither as
  // attribute nor as child.
  EXPECT_EQ(Str(root.GetPathString(u"display\\missing", u"caption", u"-")), u"-");
  EXPECT_EQ(Str(root.GetPathString(u"display", u"nothing", u"-")), u"-");
}

TEST(EDescriptionPaths, NumbersReadByTheStreamsLiteralRules) {
  // The path getters do not parse quite as GetAttrInteger does: the word abc reads as 0 here,
  // where that function answers a text it rejects, such as 1F, with the default. The default of 7
  // remains for values that are absent.
  EDescription root;
  EDescription* n = root.ProvidePath(u"n");
  n->SetAttrString(u"hex", u"0FFH");
  n->SetAttrString(u"octal", u"17O");
  n->SetAttrString(u"word", u"abc");
  n->SetAttrString(u"real", u"0.8H");
  n->SetAttrString(u"none", nullptr);
  // Stored as the text of a child element, so the reads of "child" below also cover the fallback
  // from attribute to child.
  n->SetElementText(u"child", u"  -42 ");
  EXPECT_EQ(root.GetPathInteger(u"n", u"hex", 7), 255);
  EXPECT_EQ(root.GetPathInteger(u"n", u"octal", 7), 15);
  EXPECT_EQ(root.GetPathInteger(u"n", u"word", 7), 0);  // a value, but no number
  EXPECT_EQ(root.GetPathInteger(u"n", u"child", 7), -42);
  EXPECT_EQ(root.GetPathInteger(u"n", u"none", 7), 7);
  EXPECT_EQ(root.GetPathInteger(u"n", u"missing", 7), 7);
  EXPECT_EQ(root.GetPathInteger(u"m", u"hex", 7), 7);
  EXPECT_DOUBLE_EQ(root.GetPathReal(u"n", u"real", 9.0), 0.5);
  EXPECT_DOUBLE_EQ(root.GetPathReal(u"n", u"child", 9.0), -42.0);
  EXPECT_DOUBLE_EQ(root.GetPathReal(u"n", u"missing", 9.0), 9.0);

  // What the setters write reads back.
  for (int32_t value : {0, 100, 32769, -32769, -1, 65536, INT32_MIN}) {
    root.SetPathInteger(u"w", u"v", value);
    EXPECT_EQ(root.GetPathInteger(u"w", u"v", 7), value) << value;
  }
  root.SetPathReal(u"w", u"r", -2.25);
  EXPECT_DOUBLE_EQ(root.GetPathReal(u"w", u"r", 0), -2.25);
}

TEST(EDescriptionPaths, NumbersAndBinary) {
  EDescription root;
  root.SetPathInteger(u"n", u"small", 100);
  root.SetPathInteger(u"n", u"large", -65536);
  root.SetPathReal(u"n", u"real", 2.5);
  const EDescription* n = root.FindPath(u"n");
  EXPECT_EQ(Attr(*n, u"small"), u"100");
  EXPECT_EQ(Attr(*n, u"large"), u"0FFFF0000H");
  EXPECT_EQ(Attr(*n, u"real"), u"2.5");

  std::vector<uint8_t> bytes(256);
  // Descending, so the first three bytes are FF FE FD. Split into groups of six bits they are 63,
  // 63, 59 and 61, which Base64 writes as //79.
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(255 - i);
  ASSERT_TRUE(root.SetPathBinary(u"bin", u"long", bytes.data(), 256));
  ASSERT_TRUE(root.SetPathBinary(u"bin", u"short", bytes.data(), 3));
  EXPECT_EQ(Attr(*root.FindPath(u"bin"), u"short"), u"//79");
  EXPECT_EQ(root.FindPath(u"bin")->FindAttribute(u"long"), -1);  // 344 characters: a child element
  EStreamBuffer buffer;
  // 0 means success. The 256 bytes take 86 groups of four characters, 344 in all, and come back
  // from the child element.
  EXPECT_EQ(root.GetPathBinary(u"bin", u"long", buffer), 0);
  ASSERT_EQ(buffer.GetLength(), 256u);
  EStreamBuffer::View view = buffer.GetBuffer();
  EXPECT_EQ(std::vector<uint8_t>(view.pointer, view.pointer + view.size), bytes);
  EStreamBuffer empty;
  // A missing value is no error: the result is 0 and the buffer stays empty. Only a text with a
  // character outside the Base64 alphabet, such as the exclamation mark below, gives 1.
  EXPECT_EQ(root.GetPathBinary(u"bin", u"missing", empty), 0);
  EXPECT_EQ(empty.GetLength(), 0u);
  root.SetPathString(u"bin", u"bad", u"AB!D");
  EXPECT_EQ(root.GetPathBinary(u"bin", u"bad", empty), 1);
}

// ---------------------------------------------------------------------------
// Copies and deep trees

TEST(EDescriptionCopy, DeepAndIndependent) {
  EDescription original;
  original.SetTag(u"root");
  original.SetAttrString(u"k", u"v");
  EDescription* child = Element(u"child");
  child->SetAttrInteger(u"n", 5);
  child->AddContent(TextNode(u"hello"));
  original.AddContent(child);
  original.AddContent(Element(u"second"));

  EDescription copy(original);
  EXPECT_EQ(Str(copy.GetTag()), u"root");
  EXPECT_EQ(Attr(copy, u"k"), u"v");
  ASSERT_EQ(ChildTags(copy), (std::vector<std::u16string>{u"child", u"second"}));
  // A different node with the same content, whose parent is the copy and not the original. The
  // changes that follow are made in the copy and must not show in the original.
  EDescription* copied = copy.GetContentAt(0);
  EXPECT_NE(copied, child);
  EXPECT_EQ(copied->GetParent(), &copy);
  EXPECT_EQ(copied->GetAttrInteger(u"n", 0), 5);
  EXPECT_EQ(Str(copy.GetElementText(u"child", u"-")), u"hello");
  copied->SetAttrInteger(u"n", 6);
  copied->GetContentAt(0)->SetText(u"changed");
  EXPECT_EQ(child->GetAttrInteger(u"n", 0), 5);
  EXPECT_EQ(Str(original.GetElementText(u"child", u"-")), u"hello");

  // Copying from a descendant: the source goes away with the old children.
  original.CopyFrom(*original.GetContentAt(0));
  EXPECT_EQ(Str(original.GetTag()), u"child");
  EXPECT_EQ(Attr(original, u"k"), u"<absent>");
  EXPECT_EQ(original.GetAttrInteger(u"n", 0), 5);
  ASSERT_EQ(original.GetContentCount(), 1u);
  EXPECT_EQ(Str(original.GetContentAt(0)->GetText()), u"hello");
  EXPECT_EQ(original.GetContentAt(0)->GetParent(), &original);
  // Copying a node onto itself succeeds and must not clear its content first.
  EXPECT_TRUE(original.CopyFrom(original));
  EXPECT_EQ(original.GetContentCount(), 1u);
}

TEST(EDescriptionCopy, ChildrenComeFromTheReceivingNodesClass) {
  EDescription source;
  // Makes four nodes below the source: a, b and c here, and then only d, because the second path
  // finds the existing a.
  source.ProvidePath(u"a\\b\\c");
  source.ProvidePath(u"a\\d");
  int made = 0;
  ECountingNode target(&made);
  ASSERT_TRUE(target.CopyFrom(source));
  // One CreateNode call for each copied descendant. The target was constructed directly and is not
  // counted.
  EXPECT_EQ(made, 4);
  ASSERT_NE(target.FindPath(u"a\\b\\c"), nullptr);
  EXPECT_STREQ(target.FindPath(u"a\\b\\c")->GetClassName(), "EDescription");  // no class name of its own
  // The class name is inherited and cannot tell the two classes apart, so a cast checks the real
  // type.
  EXPECT_NE(dynamic_cast<ECountingNode*>(target.FindPath(u"a\\b\\c")), nullptr);
  EXPECT_NE(dynamic_cast<ECountingNode*>(target.FindPath(u"a\\d")), nullptr);
}

TEST(EDescriptionCopy, AttributesFromAnotherNode) {
  EDescription target;
  target.SetAttrString(u"a", u"1");
  target.SetAttrString(u"b", u"2");
  target.SetText(u"old");
  EDescription source;
  source.SetAttrString(u"b", u"two");
  source.SetAttrString(u"c", u"3");
  source.SetText(u"new");
  source.AddContent(Element(u"kept out"));
  // Merges instead of replacing: a stays, b is overwritten, c is added. The text is taken over as
  // well, the children are not.
  target.CopyAttributesFrom(source);
  EXPECT_EQ(AttributeNames(target), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  EXPECT_EQ(Attr(target, u"b"), u"two");
  EXPECT_EQ(Str(target.GetText()), u"new");
  EXPECT_EQ(target.GetContentCount(), 0u);
}

TEST(EDescriptionCopy, DeepChainsCopyAndDestroyWithoutRecursion) {
  // Far deeper than any stack would take one frame per level.
  constexpr int kDepth = 300000;
  auto* root = new EDescription;
  EDescription* node = root;
  // Each call creates one child and moves down to it, which gives a single chain. The attribute
  // set at its end shows later that the copy reached the bottom.
  for (int i = 0; i < kDepth; ++i) node = node->ProvideElement(u"n");
  node->SetAttrString(u"deepest", u"yes");

  EDescription copy;
  ASSERT_TRUE(copy.CopyFrom(*root));
  const EDescription* walk = &copy;
  int depth = 0;
  // Walks in a loop for the same reason, and stops at the first node that does not have exactly
  // one child. A copy cut short would end with a smaller depth.
  while (walk->GetContentCount() == 1) {
    walk = walk->GetContentAt(0);
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(Attr(*walk, u"deepest"), u"yes");
  // Destroys one chain through the destructor, the other through DeleteAllContents. Both have to
  // manage without a stack frame per level.
  delete root;
  copy.DeleteAllContents();
  EXPECT_EQ(copy.GetContentCount(), 0u);
}

TEST(EDescription, ClassName) {
  EDescription node;
  EXPECT_STREQ(node.GetClassName(), "EDescription");
  EXPECT_EQ(node.IsKindOf("EDescription"), 1);
  // The kind check accepts the base class name as well as the node's own.
  EXPECT_EQ(node.IsKindOf("TNLObject"), 1);
  EXPECT_EQ(node.OnError(u"x"), 0);
  EXPECT_EQ(node.OnWarning(u"x"), 0);
}

}  // namespace
