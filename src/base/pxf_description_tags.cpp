/*
 * Turns a tagged description text into a list of name and contents entries and back, and reads
 * numbers out of some of them. Parse empties the list, cuts the text at its "#" lines and appends
 * through AddEntry, as AddTag does. Format sends the entries through FormatEntries twice, first to
 * count the units and then to write them. The typed getters look up the first entry of a fixed
 * name and read its contents through a text stream, with 0 as the value when nothing is found.
 */
#include "base/pxf_description_tags.h"

#include <cstring>
#include <memory>

#include "base/generic_string.h"
#include "base/heap.h"
#include "base/stream_wide_string.h"

namespace {

// Indexed by the PXF_TAG_ values, so the order here must match that enumeration; a name left out
// would shift the later ones and leave a null at the end.
constexpr const char16_t* kTagNames[PXF_TAG_COUNT] = {
    u"title",  u"vocal-player", u"composer",     u"arranger", u"source",     u"track",   u"release-date",
    u"genre",  u"rewind-point", u"hot-spot",     u"resolution", u"comment",  u"words",   u"reference-file",
};

constexpr char16_t kByteOrderMark = 0xFEFF;

// CR, LF, tab and the zero character count as blank too, which matters where Parse skips blanks
// across line ends.
bool IsBlank(char16_t c) { return c <= 0x20; }

// One integer at the stream's position in the radix its literal asks for;
// false (value untouched) when no number stands there.
bool ReadNumber(EStreamWideString& stream, int32_t* value) {
  // A negative radix is the sign that no number follows. It is checked before reading, because a 0
  // from GetInteger alone could not be told from a real 0.
  const int32_t radix = stream.GetNumberRadix();
  if (radix < 0) return false;
  *value = stream.GetInteger(radix);
  return true;
}

int32_t IntegerOf(const char16_t* contents) {
  if (contents == nullptr) return 0;
  EStreamWideString stream(contents);
  return stream.GetInteger(0);
}

// The position just past the CR LF that ends the line at position, or end.
size_t NextLine(const char16_t* text, size_t position, size_t end) {
  // Stopping one unit early keeps the look at position + 1 inside the text. In "a\r\nb" with end
  // 4, position 0 gives 3, and 3 gives 4. The result is past position whenever position is below
  // end, so loops built on it always advance.
  for (; position + 1 < end; ++position) {
    if (text[position] == u'\r' && text[position + 1] == u'\n') return position + 2;
  }
  return end;
}

// Replaces string by count units of text; false when memory ran out.
bool AssignUnits(EWideString* string, const char16_t* text, size_t count) {
  *string = static_cast<const char16_t*>(nullptr);
  if (count == 0) return true;
  char16_t* target = string->GetBuffer(static_cast<uint32_t>(count));
  if (target == nullptr) return false;
  // Copies by count, because the source is often a slice of a longer text with no zero after it.
  std::memcpy(target, text, count * sizeof(char16_t));
  string->ReleaseBuffer(static_cast<int32_t>(count));
  return true;
}

// Lets a unique_ptr hand its block back to the heap it came from on every way out of Parse.
struct HeapBlockFree {
  void operator()(void* block) const { tnlHeapFree(nullptr, block, 0); }
};

// Format runs twice over the entries: once counting, once writing into a
// buffer of the counted size. It remembers the last two units written.
class FormatSink {
 public:
  explicit FormatSink(char16_t* target) : m_target(target) {}

  void Put(char16_t c) {
    // With a null target only the counting happens. The last two units are kept in the sink itself
    // because the counting pass has no buffer to look back into, yet both passes must decide alike
    // about line ends.
    if (m_target != nullptr) m_target[m_count] = c;
    ++m_count;
    m_before_last = m_last;
    m_last = c;
  }
  void Put(const char16_t* text, size_t count) {
    for (size_t i = 0; i < count; ++i) Put(text[i]);
  }
  bool EndsWithLineEnd() const { return m_count >= 2 && m_before_last == u'\r' && m_last == u'\n'; }
  size_t Count() const { return m_count; }

 private:
  char16_t* m_target;
  size_t m_count = 0;
  char16_t m_before_last = 0;
  char16_t m_last = 0;
};

void FormatEntries(const PXFDescriptionTags& tags, FormatSink& sink) {
  sink.Put(kByteOrderMark);
  for (uint32_t i = 0; i < tags.GetCount(); ++i) {
    const PXFDescriptionTags::Entry* entry = tags.GetAt(i);
    sink.Put(u'#');
    sink.Put(entry->tag.GetText(), entry->tag.GetLength());
    sink.Put(u"\r\n", 2);
    // The last line, without a line end of its own, is escaped as well:
    // unescaped, a final "#a" would read back as a tag of its own.
    const char16_t* contents = entry->contents.GetText();
    const size_t end = entry->contents.GetLength();
    for (size_t line = 0; line < end;) {
      const size_t next = NextLine(contents, line, end);
      // A contents line "#a" is written as "##a", from which Parse drops one "#" again.
      if (contents[line] == u'#') sink.Put(u'#');
      sink.Put(contents + line, next - line);
      line = next;
    }
    // For empty contents the name line's own CR LF is what the sink last saw, so no blank line is
    // added. Contents "a" get a CR LF.
    if (!sink.EndsWithLineEnd()) sink.Put(u"\r\n", 2);
  }
}

}  // namespace

const char16_t* PXFDescriptionTags::GetTagName(uint32_t index) {
  return index < PXF_TAG_COUNT ? kTagNames[index] : nullptr;
}

bool PXFDescriptionTags::AddEntry(const char16_t* name, size_t name_count, const char16_t* contents,
                                  size_t contents_count) {
  auto* entry = new Entry;
  if (entry == nullptr) return false;
  // The entry joins the list last, so a half-filled one never shows up there. Until Add succeeds
  // it still belongs to this function, which must delete it on failure.
  if (!AssignUnits(&entry->tag, name, name_count) || !AssignUnits(&entry->contents, contents, contents_count) ||
      Add(entry) < 0) {
    delete entry;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Parse and Format
// ---------------------------------------------------------------------------

void PXFDescriptionTags::Parse(const char16_t* text) {
  // The old entries go before text is read, so text must not point into the contents of one of
  // them.
  DeleteAll();
  if (text == nullptr) return;
  size_t end = static_cast<size_t>(base::TextLength(text));
  if (end > base::kStringCapacityLimit) end = base::kStringCapacityLimit;
  // An empty text takes this path too and gives one "comment" entry without contents, unlike a
  // null text, which gives no entry.
  if (end == 0 || text[0] != u'#') {
    const char16_t* comment = kTagNames[PXF_TAG_COMMENT];
    AddEntry(comment, base::TextLength(comment), text, end);
    return;
  }

  // Contents are the text's lines less some "#": never longer than the text.
  std::unique_ptr<char16_t, HeapBlockFree> scratch(
      static_cast<char16_t*>(tnlHeapAllocate(nullptr, end * sizeof(char16_t), 0)));
  if (scratch == nullptr) return;
  char16_t* contents = scratch.get();

  // For "#title\r\nA\r\n##b\r\n#track\r\n3" the loop yields title with "A\r\n#b" and track with
  // "3".
  size_t position = 0;
  while (position < end) {
    // The text stands at a "#" that opens an entry.
    ++position;
    while (position < end && IsBlank(text[position])) ++position;
    // Since line ends are blanks, a "#" alone on its line takes its name from the next line that
    // has one. The name is empty if only blanks remain.
    const size_t name_start = position;
    while (position < end && !IsBlank(text[position])) ++position;
    const size_t name_end = position;
    position = NextLine(text, position, end);

    size_t count = 0;
    while (position < end) {
      if (text[position] == u'#') {
        // A single "#", or one that is the text's last unit, stops the contents with position
        // still on it, just where the outer loop expects to start. For "##" only the first is
        // stepped over, and the second is copied with its line.
        if (position + 1 >= end || text[position + 1] != u'#') break;
        ++position;
      }
      const size_t next = NextLine(text, position, end);
      std::memcpy(contents + count, text + position, (next - position) * sizeof(char16_t));
      count += next - position;
      position = next;
    }
    while (count > 0 && IsBlank(contents[count - 1])) --count;
    AddEntry(text + name_start, name_end - name_start, contents, count);
  }
}

void PXFDescriptionTags::Format(EWideString* out) const {
  if (out == nullptr) return;
  FormatSink counter(nullptr);
  FormatEntries(*this, counter);
  // A result that is too long leaves out as it was, since nothing has been written yet.
  if (counter.Count() > base::kStringCapacityLimit) return;
  const auto count = static_cast<uint32_t>(counter.Count());
  char16_t* target = out->GetBuffer(count);
  if (target == nullptr) return;
  FormatSink writer(target);
  // This pass must produce exactly the counted number of units, so the entries may not change
  // between the two passes.
  FormatEntries(*this, writer);
  out->ReleaseBuffer(static_cast<int32_t>(count));
}

// ---------------------------------------------------------------------------
// Tags
// ---------------------------------------------------------------------------

int32_t PXFDescriptionTags::AddTag(uint32_t index, const char16_t* contents) {
  const char16_t* name = GetTagName(index);
  if (name == nullptr) return -1;
  const uint64_t length = base::TextLength(contents);
  // Checked on the 64-bit length, before the string code narrows it to 32 bits.
  if (length > base::kStringCapacityLimit) return -1;
  if (!AddEntry(name, base::TextLength(name), contents, length)) return -1;
  return static_cast<int32_t>(GetCount() - 1);
}

const char16_t* PXFDescriptionTags::GetTagContents(uint32_t index) const {
  const char16_t* name = GetTagName(index);
  return name != nullptr ? FindTag(name) : nullptr;
}

const char16_t* PXFDescriptionTags::FindTag(const char16_t* name) const {
  if (name == nullptr) return nullptr;
  // The first match wins, so a later entry of the same name is never returned. The result points
  // into the entry and is only good while that entry stays unchanged.
  for (uint32_t i = 0; i < GetCount(); ++i) {
    const Entry* entry = GetAt(i);
    // Exact comparison: a string without a buffer equals only "".
    if (tnlCompareWideString(entry->tag.GetText(), name) == 0) return entry->contents.GetText();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Typed tags
// ---------------------------------------------------------------------------

int32_t PXFDescriptionTags::GetRewindPoint() const { return IntegerOf(GetTagContents(PXF_TAG_REWIND_POINT)); }

int32_t PXFDescriptionTags::GetTrack() const { return IntegerOf(GetTagContents(PXF_TAG_TRACK)); }

int32_t PXFDescriptionTags::GetResolution() const { return IntegerOf(GetTagContents(PXF_TAG_RESOLUTION)); }

PXF_HOT_SPOT PXFDescriptionTags::GetHotSpot() const {
  PXF_HOT_SPOT spot{0, 0};
  const char16_t* contents = GetTagContents(PXF_TAG_HOT_SPOT);
  if (contents == nullptr) return spot;
  EStreamWideString stream(contents);
  // "10,20" gives 10 and 20, while "10" or "10;20" gives 10 and 0, because ReadNumber leaves its
  // output alone when it is not reached or finds no number.
  if (ReadNumber(stream, &spot.x) && stream.TestNextChar(u",") != 0) ReadNumber(stream, &spot.y);
  return spot;
}

int32_t PXFDescriptionTags::GetReleaseDate(int32_t* year, int32_t* month, int32_t* day) const {
  int32_t* const parts[3] = {year, month, day};
  int32_t values[3] = {0, 0, 0};
  int32_t result = 1;
  if (const char16_t* contents = GetTagContents(PXF_TAG_RELEASE_DATE)) {
    EStreamWideString stream(contents);
    int read = 0;
    while (read < 3 && ReadNumber(stream, &values[read])) {
      ++read;
      // No slash is asked for after the third number, so text behind the day is ignored. "1999/12"
      // stops here with read at 2, which leaves 1999, 12 and 0 and the result 1.
      if (read < 3 && stream.TestNextChar(u"/") == 0) break;
    }
    if (read == 3) result = 0;
  }
  // The outputs are written on failure as well, and a null pointer skips a part the caller does
  // not want.
  for (int i = 0; i < 3; ++i) {
    if (parts[i] != nullptr) *parts[i] = values[i];
  }
  return result;
}
