/*
 * Checks a table of owned wide strings that is seen in two ways: by position, in the order of
 * adding, and through a sorted list of positions that leaves out null tags. The tests hand new
 * strings to Add, which answers with the position, and then compare Find and the sorted list with
 * hand-made answers or a plain scan. The stored form is checked through a memory file: Written
 * turns a table into bytes and ReadInto feeds bytes, whole or damaged, to another table. Tags
 * passed to Add belong to the table from then on.
 */
#include "script/str_tag_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/memory_file.h"

namespace {

// The length -1 takes the text up to its terminator. The caller gives the string away to a table
// and must not delete it.
EWideString* Tag(const char16_t* text) { return new EWideString(text, -1); }

// Null tags have no place in the sorted list, so the result can be shorter than GetCount.
std::vector<int32_t> Sorted(const EVSStrTagArray& tags) {
  std::vector<int32_t> positions;
  for (uint32_t i = 0; i < tags.GetSortedCount(); ++i) positions.push_back(tags.GetSortedPosition(i));
  return positions;
}

// The bytes are copied out because the memory file ends with this function.
std::vector<uint8_t> Written(const EVSStrTagArray& tags) {
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(tags.Write(file), 0);
  return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

// Reads the bytes into a fresh table.
void ReadInto(EVSStrTagArray& tags, const std::vector<uint8_t>& bytes) {
  EMemoryFile file;
  file.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(tags.Read(file), 0);
}

std::u16string TextAt(const EVSStrTagArray& tags, uint32_t position) {
  const EWideString* tag = tags.GetAt(position);
  return tag == nullptr ? u"<null>" : std::u16string(tag->GetText(), tag->GetLength());
}

// A tag that records the order in which tags are deleted.
class ETrackedTag : public EWideString {
 public:
  ETrackedTag(const char16_t* text, std::vector<std::u16string>* deleted) : EWideString(text), m_deleted(deleted) {}
  // The text can still be read here because the base part is destroyed after this body. The vector
  // must outlive the tag, so tests declare it before the table.
  ~ETrackedTag() override { m_deleted->push_back(GetText()); }

 private:
  std::vector<std::u16string>* m_deleted;
};

// ---------------------------------------------------------------------------
// Adding and finding

TEST(EVSStrTagArray, EqualTextsKeepInsertionOrder) {
  EVSStrTagArray tags;
  EXPECT_EQ(tags.Add(Tag(u"b")), 0);
  EXPECT_EQ(tags.Add(Tag(u"a")), 1);
  EXPECT_EQ(tags.Add(Tag(u"b")), 2);
  // Position 1 ("a") comes first, then the two "b" at 0 and 2 in the order they were added.
  EXPECT_EQ(Sorted(tags), (std::vector<int32_t>{1, 0, 2}));
  // The first middle examined holds position 0.
  EXPECT_EQ(tags.Find(u"b"), 0);
  EXPECT_EQ(tags.Find(u"a"), 1);
  EXPECT_EQ(tags.Find(u"c"), -1);
  EXPECT_EQ(tags.Find(u""), -1);
}

TEST(EVSStrTagArray, NullTagHoldsAPositionButIsNeverFound) {
  EVSStrTagArray tags;
  // The null tag uses up position 1, so "y" gets 2 although it is only the second entry of the
  // sorted list.
  EXPECT_EQ(tags.Add(Tag(u"x")), 0);
  EXPECT_EQ(tags.Add(nullptr), 1);
  EXPECT_EQ(tags.Add(Tag(u"y")), 2);
  EXPECT_EQ(tags.GetCount(), 3u);
  EXPECT_EQ(Sorted(tags), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(tags.Find(u""), -1);
  EXPECT_EQ(tags.Find(nullptr), -1);
  EXPECT_EQ(tags.Find(u"y"), 2);

  // An empty tag is a name like any other, and null looks it up too.
  EXPECT_EQ(tags.Add(Tag(u"")), 3);
  EXPECT_EQ(tags.Find(u""), 3);
  EXPECT_EQ(tags.Find(nullptr), 3);
  EXPECT_EQ(Sorted(tags), (std::vector<int32_t>{3, 0, 2}));
}

TEST(EVSStrTagArray, OrderIsUnsignedCodeUnitsWithPrefixFirst) {
  // The expected order is B (0x42), a, ab, abc, U+3042, U+FF21. As a signed 16-bit number 0xFF21
  // would be negative and come first.
  EVSStrTagArray tags;
  // Added in an order unlike the sorted one; U+FF21 sorts after ASCII only
  // when units compare unsigned, capitals before lower case when the
  // comparison keeps case.
  const char16_t* texts[] = {u"\uFF21", u"abc", u"B", u"ab", u"a", u"\u3042"};
  for (const char16_t* text : texts) tags.Add(Tag(text));
  EXPECT_EQ(Sorted(tags), (std::vector<int32_t>{2, 4, 3, 1, 5, 0}));
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(tags.Find(texts[i]), i);
  EXPECT_EQ(tags.Find(u"b"), -1);
  EXPECT_EQ(tags.Find(u"abcd"), -1);
}

TEST(EVSStrTagArray, RandomNamesStaySortedAndFindable) {
  // The fixed seed makes each run use the same names. Lengths of 0 to 3 over five units allow 1 +
  // 5 + 25 + 125 = 156 different names, so 2000 adds bring many duplicates.
  std::mt19937 random(7);
  std::vector<std::u16string> names;
  EVSStrTagArray tags;
  for (int i = 0; i < 2000; ++i) {
    std::u16string name;
    size_t length = random() % 4;
    for (size_t k = 0; k < length; ++k) {
      const char16_t alphabet[] = {u'a', u'b', u'Z', u'\u00E9', u'\uFFFF'};
      name.push_back(alphabet[random() % 5]);
    }
    names.push_back(name);
    ASSERT_EQ(tags.Add(new EWideString(name.data(), static_cast<int32_t>(name.size()))), i);
  }
  std::vector<int32_t> expected(names.size());
  for (size_t i = 0; i < names.size(); ++i) expected[i] = static_cast<int32_t>(i);
  // The stable sort keeps equal names in the order of adding, which is the order the table must
  // show.
  std::stable_sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) { return names[a] < names[b]; });
  EXPECT_EQ(Sorted(tags), expected);
  for (const std::u16string& name : names) {
    // With duplicates Find may answer with the position of any equal tag, so the text there is
    // compared, not the position. The check for 0 or more comes first because the answer is used
    // as an index.
    int32_t found = tags.Find(name.c_str());
    ASSERT_GE(found, 0);
    EXPECT_EQ(names[found], name);
  }
}

// Find skips the search for a text whose first unit no tag begins with;
// it must answer as a plain scan does for tags whose first units share a
// filter bit, the empty tag, a unit 0 first, non-ASCII, and after the
// table is emptied, filled again or read back.
TEST(EVSStrTagArray, FindAgreesWithAPlainScan) {
  const std::u16string zero(1, u'\0');
  // 'F' (0x46), U+0086, U+0106 and the probe U+0146 agree in their low six bits, as do U+FFFF and
  // U+FFBF. The names must stay distinct, since the scan gives the first match and Find need not.
  const std::vector<std::u16string> held = {u"Format", u"\u0086x", u"\u0106", u"", zero + u"x", u"GetType", u"選択",
                                            u"\uFFFF", u"F", u"Fo"};
  const std::vector<std::u16string> probes = {u"Format", u"Form", u"Formats", u"F", u"Fo", u"\u0086", u"\u0086x",
                                        u"\u0106", u"\u0146", u"", zero, zero + u"x", u"f", u"\u0046x", u"GetType",
                                        u"Get", u"選択", u"選", u"\uFFFF", u"\uFFBF", u"x", u"Duplicate"};
  const auto scan = [](const std::vector<std::u16string>& tags, const std::u16string& text) {
    for (size_t i = 0; i < tags.size(); ++i) {
      if (tags[i] == text) return static_cast<int32_t>(i);
    }
    return -1;
  };
  const auto expect_agrees = [&](const EVSStrTagArray& tags, const std::vector<std::u16string>& names) {
    for (size_t i = 0; i < probes.size(); ++i) {
      const std::u16string& probe = probes[i];
      const int32_t expected = scan(names, probe);
      EXPECT_EQ(tags.Find(probe.data(), static_cast<uint32_t>(probe.size())), expected) << "probe " << i;
      // A text passed without a length ends at its first unit 0, so probes holding one go only
      // through the call with a length.
      if (probe.find(u'\0') == std::u16string::npos) {
        EXPECT_EQ(tags.Find(probe.c_str()), expected) << "probe " << i;
      }
    }
    EXPECT_EQ(tags.Find(nullptr), scan(names, u""));
  };
  EVSStrTagArray tags;
  expect_agrees(tags, {});
  std::vector<std::u16string> names;
  for (const std::u16string& name : held) {
    names.push_back(name);
    tags.Add(new EWideString(name.data(), static_cast<int32_t>(name.size())));
    // Checking after each add tries the probes on every table size from one tag to ten.
    expect_agrees(tags, names);
  }
  const std::vector<uint8_t> bytes = Written(tags);
  tags.Clear();
  expect_agrees(tags, {});
  // One tag in the emptied table shows whether anything of the old ones is left: "Format" and "F"
  // must now miss.
  tags.Add(Tag(u"\u0086x"));
  expect_agrees(tags, {u"\u0086x"});
  tags.DeleteAll();
  expect_agrees(tags, {});
  ReadInto(tags, bytes);
  // The empty tag is stored as a null one, which is never found.
  std::vector<std::u16string> read = held;
  read[3] = u"<null>";
  expect_agrees(tags, read);
}

TEST(EVSStrTagArray, DeleteAllDeletesLastFirstAndEmptiesBothArrays) {
  std::vector<std::u16string> deleted;
  EVSStrTagArray tags;
  tags.Add(new ETrackedTag(u"one", &deleted));
  tags.Add(nullptr);
  tags.Add(new ETrackedTag(u"two", &deleted));
  tags.DeleteAll();
  // Deletion runs from the last position to the first, passing over the null tag between them.
  EXPECT_EQ(deleted, (std::vector<std::u16string>{u"two", u"one"}));
  EXPECT_EQ(tags.GetCount(), 0u);
  EXPECT_EQ(tags.GetSortedCount(), 0u);
  EXPECT_EQ(tags.Find(u"one"), -1);
  // Positions start at 0 again after DeleteAll.
  EXPECT_EQ(tags.Add(Tag(u"three")), 0);
  EXPECT_EQ(tags.Find(u"three"), 0);

  // The destructor deletes the tags too.
  {
    EVSStrTagArray owner;
    owner.Add(new ETrackedTag(u"four", &deleted));
  }
  EXPECT_EQ(deleted.back(), u"four");
}

TEST(EVSStrTagArray, ClassName) {
  EVSStrTagArray tags;
  EXPECT_STREQ(tags.GetClassName(), "EVSStrTagArray");
  EXPECT_EQ(tags.IsKindOf("EVSStrTagArray"), 1);
  EXPECT_EQ(tags.IsKindOf("EPtrArray"), 1);
  EXPECT_EQ(tags.IsKindOf("TNLObject"), 1);
  EXPECT_EQ(tags.IsKindOf("EWideString"), 0);
  EXPECT_EQ(tnlTypedCast<EVSStrTagArray>(&tags, "EVSStrTagArray"), &tags);
}

// ---------------------------------------------------------------------------
// Stored form

TEST(EVSStrTagArray, WritesCountLengthsAndUnitsLittleEndian) {
  EVSStrTagArray tags;
  tags.Add(Tag(u"ab"));
  tags.Add(nullptr);
  tags.Add(Tag(u"\u3042"));
  // Each entry is a four-byte count of units followed by two bytes per unit, low byte first: 4 + 8
  // + 4 + 6 = 22 bytes here.
  const std::vector<uint8_t> expected = {
      3, 0, 0, 0,                      // count
      2, 0, 0, 0, 'a',  0,    'b', 0,  // "ab"
      0, 0, 0, 0,                      // null tag
      1, 0, 0, 0, 0x42, 0x30,          // U+3042
  };
  EXPECT_EQ(Written(tags), expected);
}

TEST(EVSStrTagArray, ReadRebuildsPositionsAndOrder) {
  EVSStrTagArray tags;
  const char16_t* texts[] = {u"zeta", u"alpha", u"mu", u"alpha"};
  for (const char16_t* text : texts) tags.Add(Tag(text));
  tags.Add(nullptr);
  const char16_t lone_surrogate[] = {0xD800, u'x', 0};  // kept as it is
  tags.Add(Tag(lone_surrogate));
  std::vector<uint8_t> bytes = Written(tags);

  EVSStrTagArray read;
  ReadInto(read, bytes);
  ASSERT_EQ(read.GetCount(), 6u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(TextAt(read, i), TextAt(tags, i));
  EXPECT_EQ(Sorted(read), Sorted(tags));
  EXPECT_EQ(read.Find(u"mu"), 2);
  // Writing the read table again gives the same bytes, because a null tag is stored as length 0
  // and read back as null.
  EXPECT_EQ(Written(read), bytes);
}

TEST(EVSStrTagArray, ReadAppendsAfterTagsAlreadyHeld) {
  EVSStrTagArray source;
  source.Add(Tag(u"b"));
  EVSStrTagArray tags;
  tags.Add(Tag(u"a"));
  ReadInto(tags, Written(source));
  EXPECT_EQ(tags.GetCount(), 2u);
  EXPECT_EQ(tags.Find(u"b"), 1);
}

TEST(EVSStrTagArray, ReadStopsAtTheFirstIncompleteEntry) {
  // A cut entry is dropped whole and the entries before it stay. In "units cut short" the second
  // entry asks for 3 units, 6 bytes, but only 4 follow, so just "a" is kept.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::u16string> kept;
  } cases[] = {
      {"no count", {3, 0, 0}, {}},
      {"count larger than the entries", {3, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 1, 0, 0, 0, 'b', 0}, {u"a", u"b"}},
      {"length cut short", {2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 1, 0}, {u"a"}},
      {"units cut short", {2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 3, 0, 0, 0, 'b', 0, 'c', 0}, {u"a"}},
      {"odd byte of a unit", {1, 0, 0, 0, 1, 0, 0, 0, 'a'}, {}},
      // A damaged length must not ask for gigabytes before the bytes run out.
      {"huge length", {2, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F, 'x', 0}, {u"<null>"}},
      {"length beyond any string", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'x', 0}, {}},
  };
  for (const Case& c : cases) {
    EVSStrTagArray tags;
    // ReadInto expects 0 from Read for damaged bytes too, so the damage shows only in the tags
    // kept.
    ReadInto(tags, c.bytes);
    std::vector<std::u16string> kept;
    for (uint32_t i = 0; i < tags.GetCount(); ++i) kept.push_back(TextAt(tags, i));
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

}  // namespace
