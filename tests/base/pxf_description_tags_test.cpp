/*
 * Checks how PXFDescriptionTags turns a description text into a list of tag and contents pairs,
 * turns the list back into text, and reads single tags as strings, integers, a point or a date.
 * EntriesOf flattens a list into plain string pairs, so results can be compared with the literal
 * tables that most tests loop over. Parse and Format are first tested apart, then joined by
 * ThroughAFile, which sends the formatted text through a small container file and PXFFile. The
 * typed getters run on lists from WithTag, which also holds a decoy tag, so a getter that reads
 * the wrong entry is noticed.
 */
#include "base/pxf_description_tags.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/encoding_test_util.h"
#include "base/memory_file.h"
#include "base/pxf_file.h"

namespace {

using Entries = std::vector<std::pair<std::u16string, std::u16string>>;

Entries EntriesOf(const PXFDescriptionTags& tags) {
  Entries entries;
  for (uint32_t i = 0; i < tags.GetCount(); ++i) {
    const PXFDescriptionTags::Entry* entry = tags.GetAt(i);
    // The explicit length keeps a wrong stored length visible, where copying up to the terminator
    // would hide it.
    entries.emplace_back(std::u16string(entry->tag.GetText(), entry->tag.GetLength()),
                         std::u16string(entry->contents.GetText(), entry->contents.GetLength()));
  }
  return entries;
}

Entries Parsed(const char16_t* text) {
  PXFDescriptionTags tags;
  tags.Parse(text);
  return EntriesOf(tags);
}

std::u16string Formatted(const PXFDescriptionTags& tags) {
  // The output string starts filled, so a Format that appends instead of replacing fails the
  // comparison.
  EWideString out(u"old text");
  tags.Format(&out);
  return std::u16string(out.GetText(), out.GetLength());
}

// ---------------------------------------------------------------------------
// Parse
// ---------------------------------------------------------------------------

TEST(PXFDescriptionTagsParse, TagLinesContentsAndEscapes) {
  // A tag line is a # at the start of the text or after CR LF, and ## there stands for a literal
  // #. In the first case " My Song" is dropped with the rest of the tag line, "##not a tag" loses
  // one #, and the blanks after "la la" are trimmed together with the line end. If the text does
  // not begin with #, later # lines are not looked at: the whole text becomes one comment, kept
  // untrimmed. Empty text still gives one entry, null text gives none.
  struct Case {
    const char* name;
    const char16_t* text;
    Entries entries;
  } cases[] = {
      {"five lines", u"#title My Song\r\nLine\r\n##not a tag\r\n#words\r\nla la  \r\n",
       {{u"title", u"Line\r\n#not a tag"}, {u"words", u"la la"}}},
      {"without line ends at the end", u"#title\r\nname\r\n#words\r\n##1", {{u"title", u"name"}, {u"words", u"#1"}}},
      {"blanks and controls before the name, the rest of the line ignored", u"#\t  title extra words\r\nx",
       {{u"title", u"x"}}},
      {"a tag line at the end of the text", u"#a\r\nx\r\n#b", {{u"a", u"x"}, {u"b", u""}}},
      {"a lone LF or CR ends no line", u"#a\r\nx\n#b\ry\r\n#c\n\r\n", {{u"a", u"x\n#b\ry"}, {u"c", u""}}},
      {"trailing blanks and controls go, leading ones stay", u"#a\r\n  x \t\r\n\r\n \r\n", {{u"a", u"  x"}}},
      {"a lone # line opens a nameless entry", u"#a\r\nx\r\n#\r\n", {{u"a", u"x"}, {u"", u""}}},
      {"a name runs into the next line when its own is empty", u"#\r\nname\r\nbody", {{u"name", u"body"}}},
      {"### keeps two", u"#a\r\n###b\r\n", {{u"a", u"##b"}}},
      {"the same tag twice", u"#a\r\n1\r\n#a\r\n2", {{u"a", u"1"}, {u"a", u"2"}}},
      {"text without # is one untrimmed comment", u"abc  \r\n#words\r\n", {{u"comment", u"abc  \r\n#words\r\n"}}},
      {"a leading blank makes a comment too", u" #title\r\n", {{u"comment", u" #title\r\n"}}},
      {"plain letters", u"abc", {{u"comment", u"abc"}}},
      {"empty text", u"", {{u"comment", u""}}},
      {"null text", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parsed(c.text), c.entries);
  }
}

TEST(PXFDescriptionTagsParse, ParsingAgainReplacesEveryEntry) {
  PXFDescriptionTags tags;
  tags.Parse(u"#a\r\n1\r\n#b\r\n2");
  ASSERT_EQ(tags.GetCount(), 2u);
  tags.Parse(u"#c\r\n3");
  EXPECT_EQ(EntriesOf(tags), (Entries{{u"c", u"3"}}));
  // A null text still clears the old list, so the entry c must not survive.
  tags.Parse(nullptr);
  EXPECT_EQ(tags.GetCount(), 0u);
}

// ---------------------------------------------------------------------------
// Format
// ---------------------------------------------------------------------------

TEST(PXFDescriptionTagsFormat, EscapesLineStartsAndEndsEachEntryWithALineEnd) {
  // The text begins with U+FEFF even when the list is empty. An entry is written as # plus its
  // name, CR LF, then its contents, with one more # before a # that starts a line. CR LF is added
  // only if non-empty contents do not end in it, so "##b\r\n#" becomes "###b\r\n##\r\n".
  struct Case {
    const char* name;
    Entries entries;
    std::u16string text;
  } cases[] = {
      {"the words example", {{u"words", u"#a\r\nb"}}, u"\uFEFF#words\r\n##a\r\nb\r\n"},
      {"no entries", {}, u"\uFEFF"},
      {"empty contents", {{u"title", u""}}, u"\uFEFF#title\r\n"},
      {"contents ending in a line end get no second", {{u"a", u"x\r\n"}, {u"b", u"y"}},
       u"\uFEFF#a\r\nx\r\n#b\r\ny\r\n"},
      {"a last line starting with # is escaped too", {{u"words", u"#1"}}, u"\uFEFF#words\r\n##1\r\n"},
      {"lone LF and CR split no lines", {{u"a", u"x\n#y\r#z"}}, u"\uFEFF#a\r\nx\n#y\r#z\r\n"},
      {"## gains one more", {{u"a", u"##b\r\n#"}}, u"\uFEFF#a\r\n###b\r\n##\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PXFDescriptionTags tags;
    for (const auto& [tag, contents] : c.entries) {
      // Entries are built by hand because AddTag takes the index of a known tag, and names such as
      // "a" are not among those.
      auto* entry = new PXFDescriptionTags::Entry;
      entry->tag = EWideString(tag.c_str());
      entry->contents = EWideString(contents.c_str());
      ASSERT_GE(tags.Add(entry), 0);
    }
    EXPECT_EQ(Formatted(tags), c.text);
  }
}

// The way a description travels: formatted, stored as UTF-16 in a "descript"
// record, read back by the container reader and parsed.
Entries ThroughAFile(const PXFDescriptionTags& tags) {
  EWideString text;
  tags.Format(&text);
  std::string body = test::BytesOfUTF16LE(std::u16string_view(text.GetText(), text.GetLength()));
  // A record is an eight-character identifier, a 64-bit length with the lowest byte first, and the
  // body.
  auto record = [](std::string_view id, const std::string& bytes) {
    std::string out(id);
    // The size is widened to 64 bits before shifting, since i = 7 shifts by 56, which is undefined
    // for a 32-bit type.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(static_cast<uint64_t>(bytes.size()) >> (8 * i)));
    return out + bytes;
  };
  // The length 8 is passed because the signature ends in two zero bytes, which a plain C string
  // would lose. With the 56 zeros the header takes 64 bytes.
  std::string file_header("Velka\x1A\0\0", 8);
  file_header.append(56, '\0');
  // The bytes 00 01 02 00 are version 0x00020100, and 16 more zeros fill the 20 bytes of a file
  // header.
  const std::string file_hdr = record("FileHdr ", std::string("\x00\x01\x02\x00", 4) + std::string(16, '\0'));
  // PXFFile needs an image or a sound information block to open, so a zeroed SoundInf of 40 bytes
  // goes along. It follows FileHdr because records in front of that one are not read.
  const std::string bytes =
      file_header + record("Header  ", file_hdr + record("SoundInf", std::string(40, '\0')) + record("descript", body));
  // Declared before pxf and so destroyed after it, which keeps the input alive as long as its
  // reader.
  EMemoryFile input;
  input.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
  PXFFile pxf;
  // A failed open comes back as an entry that no case expects, so the comparison fails and prints
  // the reason.
  if (pxf.Open(&input, PXF_OPEN_HEADER) != 0) return {{u"(open failed)", u""}};
  PXFDescriptionTags read;
  read.Parse(pxf.GetDescription().GetText());
  return EntriesOf(read);
}

TEST(PXFDescriptionTagsFormat, FormattedTagsParseBackToTheSameEntries) {
  // None of the contents ends in a blank or line end, because Parse trims those and the round trip
  // would not give them back. Blank lines inside, as in "one\r\n\r\ntwo", do survive.
  const Entries cases[] = {
      {{u"title", u"夜の歌"}, {u"words", u"#1"}},
      {{u"words", u"#la\r\n##la\r\n###la"}, {u"comment", u"x\n#y"}},
      {{u"hot-spot", u"12,7"}, {u"resolution", u""}, {u"reference-file", u"a\\b.pxf"}},
      {{u"title", u"one\r\n\r\ntwo"}},
  };
  for (const Entries& entries : cases) {
    PXFDescriptionTags tags;
    for (const auto& [tag, contents] : entries) {
      // Looks up the index by name. An unknown name leaves index at PXF_TAG_COUNT, which the
      // assertion below rejects.
      uint32_t index = 0;
      while (index < PXF_TAG_COUNT && PXFDescriptionTags::GetTagName(index) != tag) ++index;
      ASSERT_LT(index, PXF_TAG_COUNT);
      ASSERT_GE(tags.AddTag(index, contents.c_str()), 0);
    }
    SCOPED_TRACE(testing::PrintToString(Formatted(tags)));
    EXPECT_EQ(ThroughAFile(tags), entries);
  }
}

// ---------------------------------------------------------------------------
// Tags by index and name
// ---------------------------------------------------------------------------

TEST(PXFDescriptionTagsLookup, KnownTagNamesByIndex) {
  // The order is the tag index order, and the static_assert makes a new tag without a name here a
  // build error.
  const std::u16string names[] = {u"title",        u"vocal-player", u"composer",   u"arranger", u"source",
                                  u"track",        u"release-date", u"genre",      u"rewind-point",
                                  u"hot-spot",     u"resolution",   u"comment",    u"words",
                                  u"reference-file"};
  static_assert(std::size(names) == PXF_TAG_COUNT);
  PXFDescriptionTags tags;
  for (uint32_t index = 0; index < PXF_TAG_COUNT; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(PXFDescriptionTags::GetTagName(index), names[index]);
    // AddTag returns the position in the list. It equals the tag index only because the list
    // starts empty and is filled in index order.
    ASSERT_EQ(tags.AddTag(index, names[index].c_str()), static_cast<int32_t>(index));
    ASSERT_NE(tags.GetTagContents(index), nullptr);
    EXPECT_EQ(std::u16string(tags.GetTagContents(index)), names[index]);
  }
  EXPECT_EQ(PXFDescriptionTags::GetTagName(PXF_TAG_COUNT), nullptr);
  // An index past the last tag is refused with -1 and adds nothing, as the count at the end
  // confirms.
  EXPECT_EQ(tags.AddTag(PXF_TAG_COUNT, u"x"), -1);
  EXPECT_EQ(tags.GetTagContents(PXF_TAG_COUNT), nullptr);
  EXPECT_EQ(tags.GetCount(), uint32_t{PXF_TAG_COUNT});
}

TEST(PXFDescriptionTagsLookup, FirstExactMatchWins) {
  PXFDescriptionTags tags;
  // "#Title" comes first but differs in case, so the lookup of title passes it and stops at
  // "first", not "second". "#hot-spot" is followed at once by another tag line and so has empty
  // contents.
  tags.Parse(u"#Title\r\nupper\r\n#title\r\nfirst\r\n#title\r\nsecond\r\n#hot-spot\r\n#words2\r\nw");
  ASSERT_NE(tags.GetTagContents(PXF_TAG_TITLE), nullptr);
  EXPECT_EQ(std::u16string(tags.GetTagContents(PXF_TAG_TITLE)), u"first");
  EXPECT_EQ(std::u16string(tags.FindTag(u"Title")), u"upper");
  // Present with empty contents is not absent.
  ASSERT_NE(tags.GetTagContents(PXF_TAG_HOT_SPOT), nullptr);
  EXPECT_EQ(std::u16string(tags.GetTagContents(PXF_TAG_HOT_SPOT)), u"");
  EXPECT_EQ(tags.GetTagContents(PXF_TAG_WORDS), nullptr);  // "words2" is another name
  EXPECT_EQ(tags.FindTag(u"genre"), nullptr);
  EXPECT_EQ(tags.FindTag(u""), nullptr);
  EXPECT_EQ(tags.FindTag(nullptr), nullptr);
}

TEST(PXFDescriptionTagsLookup, AddedTagsCopyTheirContents) {
  PXFDescriptionTags tags;
  std::u16string contents = u"12,7";
  ASSERT_EQ(tags.AddTag(PXF_TAG_HOT_SPOT, contents.c_str()), 0);
  // Null contents are accepted and stored as an empty string, so the tag exists.
  ASSERT_EQ(tags.AddTag(PXF_TAG_RESOLUTION, nullptr), 1);
  // Changing the caller's buffer must not reach the list, which still holds "12,7".
  contents[0] = u'9';
  EXPECT_EQ(std::u16string(tags.GetTagContents(PXF_TAG_HOT_SPOT)), u"12,7");
  EXPECT_EQ(std::u16string(tags.GetTagContents(PXF_TAG_RESOLUTION)), u"");
  EXPECT_EQ(Formatted(tags), u"\uFEFF#hot-spot\r\n12,7\r\n#resolution\r\n");
}

// ---------------------------------------------------------------------------
// Typed tags
// ---------------------------------------------------------------------------

// A list with one tag of the given index, or none for a null text.
std::unique_ptr<PXFDescriptionTags> WithTag(uint32_t index, const char16_t* contents) {
  auto tags = std::make_unique<PXFDescriptionTags>();
  tags->AddTag(PXF_TAG_COMMENT, u"12");  // another tag's number is never taken
  if (contents != nullptr) tags->AddTag(index, contents);
  return tags;
}

TEST(PXFDescriptionTagsTyped, IntegersTakeTheirRadixFromTheSuffix) {
  // A suffix H, B, O or T selects base 16, 2, 8 or 10, and no suffix means decimal. The number
  // must begin with a decimal digit after blanks and sign: "0FFH" is 255, but "ffH" is 0. Reading
  // stops at the first number, so "7 8" gives 7, and 3000000000 wraps to 3000000000 - 4294967296 =
  // -1294967296.
  struct Case {
    const char16_t* contents;
    int32_t value;
  } cases[] = {
      {u"44100", 44100}, {u"0FFH", 255},  {u"ffH", 0},   {u"101B", 5}, {u"17O", 15},
      {u"99T", 99},      {u"  12\r\n", 12}, {u"-5", -5},   {u"abc", 0},  {u"", 0},
      {u"7 8", 7},       {u"3000000000", -1294967296},  // the low 32 bits
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents != nullptr ? testing::PrintToString(std::u16string(c.contents)) : "absent");
    EXPECT_EQ(WithTag(PXF_TAG_REWIND_POINT, c.contents)->GetRewindPoint(), c.value);
    EXPECT_EQ(WithTag(PXF_TAG_TRACK, c.contents)->GetTrack(), c.value);
    EXPECT_EQ(WithTag(PXF_TAG_RESOLUTION, c.contents)->GetResolution(), c.value);
  }
  PXFDescriptionTags tags;
  tags.Parse(u"#track\r\n3\r\n#resolution\r\n2\r\n#rewind-point\r\n1000H\r\n");
  EXPECT_EQ(tags.GetTrack(), 3);
  EXPECT_EQ(tags.GetResolution(), 2);
  EXPECT_EQ(tags.GetRewindPoint(), 4096);
}

TEST(PXFDescriptionTagsTyped, HotSpotIsTwoIntegersAroundAComma) {
  // The second number counts only when a comma follows the first: "12;7" gives 12, 0. Without a
  // first number nothing further is read, so ",7" gives 0, 0 and not 0, 7. A third number is
  // ignored.
  struct Case {
    const char16_t* contents;
    int32_t x, y;
  } cases[] = {
      {u"12,7", 12, 7},   {u"12", 12, 0},      {u"x", 0, 0},     {u" 12 , 7 ", 12, 7}, {u"0CH,10B", 12, 2},
      {u"12;7", 12, 0},   {u"12,x", 12, 0},    {u"-3,-4", -3, -4}, {u",7", 0, 0},      {u"12,7,9", 12, 7},
      {u"", 0, 0},        {nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents != nullptr ? testing::PrintToString(std::u16string(c.contents)) : "absent");
    const PXF_HOT_SPOT spot = WithTag(PXF_TAG_HOT_SPOT, c.contents)->GetHotSpot();
    EXPECT_EQ(spot.x, c.x);
    EXPECT_EQ(spot.y, c.y);
  }
}

TEST(PXFDescriptionTagsTyped, ReleaseDateNeedsAllThreeNumbers) {
  // The result is 0 when three numbers separated by slashes are found, else 1. Parts read before
  // the failure are kept and the others become 0: "2003-10-25" stops after the year and gives
  // 2003, 0, 0. Suffixes work here too, 7D3H being 7 * 256 + 13 * 16 + 3 = 2003.
  struct Case {
    const char16_t* contents;
    int32_t result, year, month, day;
  } cases[] = {
      {u"2003/10/25", 0, 2003, 10, 25}, {u" 2003 / 1 / 2 ", 0, 2003, 1, 2}, {u"7D3H/0AH/19H", 0, 2003, 10, 25},
      {u"2003/10", 1, 2003, 10, 0},     {u"2003/10/", 1, 2003, 10, 0},      {u"2003-10-25", 1, 2003, 0, 0},
      {u"x", 1, 0, 0, 0},               {u"", 1, 0, 0, 0},                  {nullptr, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents != nullptr ? testing::PrintToString(std::u16string(c.contents)) : "absent");
    // Starting at -1 shows that the three outputs are written even when the call fails.
    int32_t year = -1, month = -1, day = -1;
    EXPECT_EQ(WithTag(PXF_TAG_RELEASE_DATE, c.contents)->GetReleaseDate(&year, &month, &day), c.result);
    EXPECT_EQ(year, c.year);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(day, c.day);
  }
  // Null output pointers are allowed, and the result still tells whether the date is complete.
  EXPECT_EQ(WithTag(PXF_TAG_RELEASE_DATE, u"1/2/3")->GetReleaseDate(nullptr, nullptr, nullptr), 0);
}

TEST(PXFDescriptionTagsClass, KeepsTheArrayClassName) {
  PXFDescriptionTags tags;
  // The runtime name is that of the array class, so a class name check cannot tell a tag list from
  // an EPtrArray.
  EXPECT_STREQ(static_cast<TNLObject&>(tags).GetClassName(), "EPtrArray");
}

}  // namespace
