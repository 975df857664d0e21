#pragma once
// PXFDescriptionTags: the entries of a PXF description text, each a tag name
// and its contents, in text order. The array owns its entries.
//
// Text format (UTF-16; lines end at CR LF only, a lone CR or LF is part of
// the line):
//   - a text that does not start with "#" is one entry "comment" holding the
//     whole text as it is;
//   - otherwise an entry starts with a line "#", optional characters of code
//     32 or below, then the tag name (the run of characters above 32 that
//     follows); the rest of that line is ignored;
//   - its contents are the lines up to the next line that starts with a
//     single "#", or the end; a line that starts with "##" stands for one
//     that starts with "#"; characters of code 32 or below at the end of the
//     contents (the last line end among them) are dropped.
// Format writes U+FEFF first, then each entry as "#" name CR LF and its
// contents with every line that starts with "#" given one more, ending in
// CR LF.

#include <cstddef>
#include <cstdint>

#include "base/ewide_string.h"
#include "base/object.h"
#include "base/ptr_array.h"

// The tags the system knows, by index (AddTag, GetTagContents).
enum : uint32_t {
  PXF_TAG_TITLE = 0,
  PXF_TAG_VOCAL_PLAYER = 1,
  PXF_TAG_COMPOSER = 2,
  PXF_TAG_ARRANGER = 3,
  PXF_TAG_SOURCE = 4,
  PXF_TAG_TRACK = 5,
  PXF_TAG_RELEASE_DATE = 6,
  PXF_TAG_GENRE = 7,
  PXF_TAG_REWIND_POINT = 8,
  PXF_TAG_HOT_SPOT = 9,
  PXF_TAG_RESOLUTION = 10,
  PXF_TAG_COMMENT = 11,
  PXF_TAG_WORDS = 12,
  PXF_TAG_REFERENCE_FILE = 13,
  PXF_TAG_COUNT = 14,
};

// The "hot-spot" tag's two integers.
struct PXF_HOT_SPOT {
  int32_t x;
  int32_t y;
};

struct PXFDescriptionTagsEntry : TNLObject {
  EWideString tag;
  EWideString contents;
};

class PXFDescriptionTags : public EObjArray<PXFDescriptionTagsEntry> {
 public:
  using Entry = PXFDescriptionTagsEntry;

  PXFDescriptionTags() = default;

  // The name of a known tag, null for an index past the table.
  static const char16_t* GetTagName(uint32_t index);

  // Deletes every entry, then reads the entries of text (zero-terminated;
  // null gives no entries).
  void Parse(const char16_t* text);
  // Replaces out by the entries as text.
  void Format(EWideString* out) const;

  // Appends an entry with the name of a known tag and a copy of contents
  // (null: empty). The entry's index, or -1 for an unknown index or when
  // memory ran out.
  int32_t AddTag(uint32_t index, const char16_t* contents);
  // The contents of the first entry whose name equals the known tag's (or
  // name), compared exactly; null when there is none.
  const char16_t* GetTagContents(uint32_t index) const;
  const char16_t* FindTag(const char16_t* name) const;

  // Typed tags. Integers are read as the text stream reads them, in the
  // radix their suffix gives (B, O, T or H; none is decimal), and 0 stands
  // for a missing tag or number.
  //
  // "rewind-point", "track", "resolution": one integer each.
  int32_t GetRewindPoint() const;
  int32_t GetTrack() const;
  int32_t GetResolution() const;
  // "hot-spot": "x,y" (blanks allowed around the comma); y is 0 unless a
  // comma and a number follow x.
  PXF_HOT_SPOT GetHotSpot() const;
  // "release-date": "year/month/day". 0 when all three were read, else 1;
  // the outputs are 0 unless read, so they keep what came before a fault.
  int32_t GetReleaseDate(int32_t* year, int32_t* month, int32_t* day) const;

 private:
  // Appends an entry of count units of name and of contents; false when
  // memory ran out.
  bool AddEntry(const char16_t* name, size_t name_count, const char16_t* contents, size_t contents_count);
};
