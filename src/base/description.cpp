/*
 * Keeps a tree of tagged nodes, each with a text, name-sorted attributes and child nodes it owns,
 * and reads and writes values in it as strings, integers, reals or base64 data. The attribute
 * setters turn a value into text and pass it to SetAttrString, which builds a record and places it
 * in the sorted array. The path methods walk child tags from a node, then look for the value as an
 * attribute first and as the text of a child element second. A node passes to its parent when
 * InsertContent succeeds and back to the caller through RemoveContentAt. Copying and deleting a
 * tree use loops, so its depth does not load the call stack.
 */
#include "base/description.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/estring.h"
#include "base/heap.h"
#include "base/stream_buffer.h"
#include "base/stream_wide_string.h"

namespace {

bool SameTagNoCase(const EWideString& tag, const char16_t* wanted) {
  return tnlCompareWideStringNoCase(tag.GetText(), wanted) == 0;
}

// ---------------------------------------------------------------------------
// Attribute numbers

bool IsHexDigit(char16_t unit) {
  return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'F') || (unit >= u'a' && unit <= u'f');
}

// Only for units that pass IsHexDigit. Digits sort below letters, so the first test is enough;
// setting bit 0x20 folds capitals, so that B becomes b and gives 11.
uint32_t HexDigitValue(char16_t unit) {
  if (unit <= u'9') return unit - u'0';
  return (unit | 0x20) - u'a' + 10;
}

// The radix a number text announces by its suffix letter, or 0 when the text
// holds no digit. allow_point lets one "." pass as part of the number.
uint32_t SuffixRadix(const EWideString& text, bool allow_point) {
  bool digit_seen = false;
  bool sign_allowed = true;
  bool point_allowed = allow_point;
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    char16_t unit = text.GetAt(i);
    // H and O are no hex digits, so a suffix ends the run of digits. The letters A to F count as
    // digits in every radix here; ReadNumber refuses them later where the radix is too small.
    if (IsHexDigit(unit)) {
      digit_seen = true;
      sign_allowed = false;
    } else if (sign_allowed && (unit == u'+' || unit == u'-')) {
      sign_allowed = false;
    } else if (point_allowed && unit == u'.') {
      point_allowed = false;
      sign_allowed = false;
    } else if (unit > 0x20) {
      if (!digit_seen) return 0;
      if (unit == u'H' || unit == u'h') return 16;
      if (unit == u'O' || unit == u'o') return 8;
      // Text behind the digits is ignored when it starts with another character: "12px" reads as
      // 12. "12dB" does not, since d is taken for a digit and is not below 10.
      return 10;
    }
  }
  return digit_seen ? 10 : 0;
}

// Reads text in radix: digits below it accumulate (from 0x80000000, in 32
// bits, for integers), blanks are skipped, a first sign counts, anything else
// ends the number. False when a digit is not below the radix or, for reals,
// no digit came.
template <class Value>
bool ReadNumber(const EWideString& text, uint32_t radix, bool allow_point, Value* value) {
  Value accumulated = 0;
  // All radixes in use (8, 10, 16) are even, so the first multiplication pushes bit 31 out and the
  // first digit clears the start value: for "12", 0x80000000 * 10 + 1 is 1 in 32 bits, then 12.
  // The start value survives only when no digit comes.
  if constexpr (std::is_same_v<Value, uint32_t>) accumulated = 0x80000000u;
  bool negative = false;
  bool sign_allowed = true;
  bool point_seen = false;
  bool digit_seen = false;
  double place = 1.0;
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    char16_t unit = text.GetAt(i);
    if (IsHexDigit(unit)) {
      uint32_t digit = HexDigitValue(unit);
      if (digit >= radix) return false;
      if (point_seen) {
        // Digits behind the point count in the number's own radix: "A.8H" is 10 + 8/16 = 10.5.
        place /= radix;
        accumulated += static_cast<Value>(digit * place);
      } else {
        accumulated = accumulated * radix + digit;
      }
      digit_seen = true;
      sign_allowed = false;
    } else if (sign_allowed && (unit == u'+' || unit == u'-')) {
      negative = unit == u'-';
      sign_allowed = false;
    } else if (allow_point && !point_seen && unit == u'.') {
      point_seen = true;
      sign_allowed = false;
    } else if (unit > 0x20) {
      break;
    }
  }
  // Integers are not checked here; GetAttrInteger has already turned away text without a digit,
  // for which SuffixRadix gives 0.
  if (!digit_seen && allow_point) return false;
  *value = negative ? Value{0} - accumulated : accumulated;
  return true;
}

// Writes small values in decimal and others as eight hex digits with an H, the form SuffixRadix
// recognises. 40000 becomes "00009C40H"; -40000 is 0xFFFF63C0 and becomes "0FFFF63C0H", which
// GetAttrInteger wraps back to -40000.
EWideString IntegerText(int32_t value) {
  if (value >= -0x8000 && value <= 0x8000) return EWideString(value, 0);
  auto bits = static_cast<uint32_t>(value);
  // A leading letter would make the text a word rather than a number.
  EWideString text = bits > 0x9FFFFFFFu ? EWideString(u"0") : EWideString();
  text.Append(EWideString(bits, 8));
  text.AppendChar(u'H');
  return text;
}

EWideString RealText(double value) { return EWideString(value, 0); }

// ---------------------------------------------------------------------------
// Paths

// Calls visit with each non-empty component of path; stops when visit
// returns false. Returns false when it was stopped.
template <class Visit>
bool ForEachComponent(const char16_t* path, Visit visit) {
  if (path == nullptr) return true;
  const char16_t* start = path;
  for (const char16_t* p = path;; ++p) {
    if (*p != u'\\' && *p != 0) continue;
    // An empty component is skipped, so leading, trailing and doubled backslashes do no harm. The
    // view points into path and has no zero unit behind it.
    if (p > start && !visit(std::u16string_view(start, static_cast<size_t>(p - start)))) return false;
    if (*p == 0) return true;
    start = p + 1;
  }
}

// The first child whose tag is tag ignoring ASCII case, or null.
EDescription* ChildNamed(const EDescription& node, std::u16string_view tag) {
  for (uint32_t i = 0; i < node.GetContentCount(); ++i) {
    EDescription* child = node.GetContentAt(i);
    if (base::SameTagNoCase(tag, child->GetTag())) return child;
  }
  return nullptr;
}

// Decides where SetPathString stores a value: up to 32 units without control characters fit an
// attribute. A text of 33 units, or one with a tab or line break, does not; the empty text does.
bool IsAttributeText(const char16_t* text) {
  uint32_t length = 0;
  for (const char16_t* p = text; *p != 0; ++p, ++length) {
    if (length == 32 || *p < 0x20) return false;
  }
  return true;
}

// The default comparison of SortContents.
int32_t CompareByTagOrAttribute(EDescription* first, EDescription* second, const char16_t* tag,
                                const char16_t* attribute_name) {
  // A pair in which either node has another tag counts as ordered. In SortContents this leaves
  // nodes of other tags where they are and sorts the wanted ones among their own places. The tag
  // test here is exact, unlike the searches by tag.
  if (tag != nullptr && tag[0] != 0 && (first->GetTag().Compare(tag) != 0 || second->GetTag().Compare(tag) != 0)) {
    return 0;
  }
  if (attribute_name == nullptr || attribute_name[0] == 0) {
    return tnlCompareWideString(first->GetTag().GetText(), second->GetTag().GetText()) > 0 ? 1 : 0;
  }
  int32_t first_index = first->FindAttribute(attribute_name);
  int32_t second_index = second->FindAttribute(attribute_name);
  // Nodes without the attribute go behind those that have it; two nodes without it count as
  // ordered.
  if (first_index < 0) return second_index >= 0 ? 1 : 0;
  if (second_index < 0) return 0;
  EWideString first_value = first->GetAttributeValueAt(static_cast<uint32_t>(first_index));
  EWideString second_value = second->GetAttributeValueAt(static_cast<uint32_t>(second_index));
  return tnlCompareWideString(first_value.GetText(), second_value.GetText()) > 0 ? 1 : 0;
}

}  // namespace

bool base::SameTagNoCase(std::u16string_view a, const EWideString& b) {
  if (a.size() != b.GetLength()) return false;
  const char16_t* text = b.GetText();
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldedUnit(a[i]) != FoldedUnit(text[i])) return false;
  }
  return true;
}

// Only stores the address, so the units may be written after the call, as NewNode does. They must
// stay in place as long as this string uses them; capacity 0 goes with units the string does not
// own.
void base::NodeString::Borrow(const char16_t* text, uint32_t length) {
  FreeString();
  m_buffer = const_cast<char16_t*>(text);
  m_length = length;
  m_capacity = 0;
}

// An empty view leaves target as it was instead of clearing it, which suits the new nodes of
// NewNode.
void base::AssignUnits(EWideString& target, std::u16string_view units) {
  if (units.empty()) return;
  char16_t* buffer = target.GetBuffer(static_cast<uint32_t>(units.size()));
  if (buffer == nullptr) return;
  std::copy(units.begin(), units.end(), buffer);
  target.ReleaseBuffer(static_cast<int32_t>(units.size()));
}

// ---------------------------------------------------------------------------
// Attribute records in one block
//
// A document of some megabytes holds millions of attributes; a record, its
// name, a value object and the value's units as four allocations cost more
// than reading them. The block holds the record, then the value object, then
// the name's units and the value's, each followed by a zero unit.

namespace {

// The value object inside a record's block: its units are borrowed from the
// block, and deleting it (when the record goes, or a new value replaces it)
// frees nothing, since the block goes with the record.
class InBlockValue final : public EWideString {
 public:
  InBlockValue(const char16_t* units, uint32_t length) {
    m_buffer = const_cast<char16_t*>(units);
    m_length = length;
    m_capacity = 0;
  }
  // With a virtual destructor, delete picks the operator delete of the object's real class, so
  // this one is also reached through a base pointer.
  static void operator delete(void*) noexcept {}
};

// Keeps the inherited operator delete, unlike InBlockValue: the record stands at the start of the
// block, so its address is the one to give back.
class InBlockRecord final : public ETagRecord {
 public:
  InBlockRecord(const char16_t* units, uint32_t length) : ETagRecord(nullptr, nullptr) {
    m_buffer = const_cast<char16_t*>(units);
    m_length = length;
    m_capacity = 0;
  }
};

// The parts follow each other without padding, so each size must leave the next part aligned: the
// value object right behind the record, the units right behind the value object.
static_assert(sizeof(InBlockRecord) % alignof(InBlockValue) == 0);
static_assert((sizeof(InBlockRecord) + sizeof(InBlockValue)) % alignof(char16_t) == 0);

// Copies units with a zero unit after them; the place after that.
char16_t* CopyTerminated(char16_t* at, std::u16string_view units) {
  std::copy(units.begin(), units.end(), at);
  at[units.size()] = 0;
  return at + units.size() + 1;
}

}  // namespace

ETagRecord* base::NewAttributeRecord(std::u16string_view name, const std::u16string_view* value) {
  // The lengths are narrowed to 32 bits further down, so oversized ones are refused before any sum
  // is made.
  if (name.size() > kStringCapacityLimit || (value != nullptr && value->size() > kStringCapacityLimit)) {
    return nullptr;
  }
  const size_t objects = sizeof(InBlockRecord) + (value != nullptr ? sizeof(InBlockValue) : 0);
  // One unit more for each string's closing zero: the name "id" with the value "7" takes 3 + 2 = 5
  // units. A null value takes none and leaves the record without a value object, which is not the
  // same as an empty value.
  const size_t units = name.size() + 1 + (value != nullptr ? value->size() + 1 : 0);
  void* block = tnlHeapAllocate(nullptr, objects + units * sizeof(char16_t), 0);
  if (block == nullptr) return nullptr;
  auto* bytes = static_cast<unsigned char*>(block);
  auto* name_units = reinterpret_cast<char16_t*>(bytes + objects);
  char16_t* value_units = CopyTerminated(name_units, name);
  auto* record = new (block) InBlockRecord(name_units, static_cast<uint32_t>(name.size()));
  if (value != nullptr) {
    CopyTerminated(value_units, *value);
    record->SetObject(new (bytes + sizeof(InBlockRecord))
                          InBlockValue(value_units, static_cast<uint32_t>(value->size())));
  }
  return record;
}

// Keeps the array sorted by name with one record per name. On true the array holds the record; on
// false it still belongs to the caller, who must delete it.
bool base::PlaceAttributeRecord(ETagRecordArray& attributes, ETagRecord* record) {
  const char16_t* name = record->GetText();
  uint32_t low = 0;
  uint32_t high = attributes.GetCount();
  // Documents list attributes in name order, as the writer puts them, so
  // a new one mostly goes at the end.
  if (high > 0 && attributes.GetAt(high - 1) != nullptr && attributes.GetAt(high - 1)->Compare(name) < 0) low = high;
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    const ETagRecord* there = attributes.GetAt(middle);
    // An empty slot counts as lying before the name, so the search goes on to its right. With a,
    // c, e in the array and d to place, c moves low to 2, e moves high to 2, and d goes in at 2.
    int order = there != nullptr ? there->Compare(name) : -1;
    if (order == 0) {
      // A record of the same name is replaced in its slot, so the order holds and nothing shifts.
      // The old one is deleted first, and the qualified call picks the SetAt of the base array.
      delete there;
      attributes.ETypedPtrArray<ETagRecord>::SetAt(middle, record);
      return true;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return attributes.InsertAt(low, record);
}

// ---------------------------------------------------------------------------
// Construction and destruction

EDescription::EDescription(const EDescription& other) : TNLObject() { CopyFrom(other); }

EDescription::~EDescription() { DeleteDescendants(); }

void EDescription::DeleteDescendants() {
  // Down the last child to a leaf, delete the leaf, climb back: every node
  // deleted has no children left, so no destructor recurses.
  EDescription* node = this;
  while (true) {
    uint32_t count = node->m_contents.GetCount();
    if (count > 0) {
      EDescription* last = node->m_contents.GetAt(count - 1);
      // Sets the link that the climb back follows, so the walk does not depend on what the child
      // held before.
      last->m_parent = node;
      node = last;
      continue;
    }
    // Back at the start with no children left. The node itself stays; its destructor or caller
    // deals with it.
    if (node == this) return;
    EDescription* parent = node->m_parent;
    // The node leaves its parent's array before it is deleted, so the array never holds a dead
    // pointer. It is the last entry, as the descent always takes the last child.
    parent->m_contents.RemoveAt(parent->m_contents.GetCount() - 1);
    node->m_parent = nullptr;
    delete node;
    node = parent;
  }
}

// The new node has no owner until AddContent or InsertContent takes it; when those fail, the
// caller deletes it.
EDescription* EDescription::CreateNode() const { return new EDescription; }

EDescription* EDescription::NewNode(std::u16string_view tag, std::u16string_view text) {
  // Up to this size a node stays in the heap's cached block sizes; a longer
  // text gets a buffer of its own, so that a node whose text is changed
  // later does not keep a large dead copy.
  constexpr size_t kInBlockLargest = 4096;
  // An empty tag or text takes no room at all, not even for a closing zero, and its string is left
  // as constructed.
  const size_t units = (tag.empty() ? 0 : tag.size() + 1) + (text.empty() ? 0 : text.size() + 1);
  if (sizeof(EDescription) + units * sizeof(char16_t) > kInBlockLargest) {
    auto* node = new EDescription;
    if (node == nullptr) return nullptr;
    base::AssignUnits(node->m_tag, tag);
    base::AssignUnits(node->m_text, text);
    return node;
  }
  void* block = tnlHeapAllocate(nullptr, sizeof(EDescription) + units * sizeof(char16_t), 0);
  if (block == nullptr) return nullptr;
  // The node stands at the start of the block with its units behind it, so deleting the node
  // releases them too.
  auto* node = new (block) EDescription;
  auto* at = reinterpret_cast<char16_t*>(static_cast<unsigned char*>(block) + sizeof(EDescription));
  if (!tag.empty()) {
    node->m_tag.Borrow(at, static_cast<uint32_t>(tag.size()));
    at = CopyTerminated(at, tag);
  }
  if (!text.empty()) {
    node->m_text.Borrow(at, static_cast<uint32_t>(text.size()));
    CopyTerminated(at, text);
  }
  return node;
}

int32_t EDescription::OnError(const char16_t* /*message*/) { return 0; }

int32_t EDescription::OnWarning(const char16_t* /*message*/) { return 0; }

// ---------------------------------------------------------------------------
// Typed attributes

const EWideString* EDescription::FindValue(const char16_t* name) const {
  // Null means either no such attribute or one without a value object, so the getters give their
  // default for both. The string belongs to the record and goes when the attribute is set again or
  // removed.
  int32_t index = m_attributes.FindKey(name);
  if (index < 0) return nullptr;
  return static_cast<const EWideString*>(m_attributes.GetObjectAt(static_cast<uint32_t>(index)));
}

// Gives the default for a missing or empty value, for text without digits and for a digit too
// large for the radix, such as "19O". Larger numbers wrap in 32 bits: "100000000H" gives 0.
int32_t EDescription::GetAttrInteger(const char16_t* name, int32_t default_value) const {
  const EWideString* value = FindValue(name);
  if (value == nullptr || value->IsEmpty()) return default_value;
  uint32_t radix = SuffixRadix(*value, false);
  uint32_t number;
  if (radix == 0 || !ReadNumber(*value, radix, false, &number)) return default_value;
  return static_cast<int32_t>(number);
}

// Reads hex digits without needing a suffix and stops at the first other character above a blank,
// a sign included. As in ReadNumber, the first digit shifts the start value out: "1F" gives 31.
// Text without a digit gives 0x80000000, and the default serves only when there is no value.
uint32_t EDescription::GetAttrHex(const char16_t* name, uint32_t default_value) const {
  const EWideString* value = FindValue(name);
  if (value == nullptr) return default_value;
  uint32_t number = 0x80000000u;
  for (uint32_t i = 0; i < value->GetLength(); ++i) {
    char16_t unit = value->GetAt(i);
    if (IsHexDigit(unit)) {
      number = number * 16 + HexDigitValue(unit);
    } else if (unit > 0x20) {
      break;
    }
  }
  return number;
}

// The letter E is a hex digit here and no exponent, so "1.5E3" has a digit not below 10 and gives
// the default.
double EDescription::GetAttrReal(const char16_t* name, double default_value) const {
  const EWideString* value = FindValue(name);
  if (value == nullptr || value->IsEmpty()) return default_value;
  uint32_t radix = SuffixRadix(*value, true);
  double number;
  if (radix == 0 || !ReadNumber(*value, radix, true, &number)) return default_value;
  return number;
}

EWideString EDescription::GetAttrString(const char16_t* name, const char16_t* default_text) const {
  const EWideString* value = FindValue(name);
  return value != nullptr ? *value : EWideString(default_text);
}

bool EDescription::SetAttrInteger(const char16_t* name, int32_t value) {
  return SetAttrString(name, IntegerText(value).GetText());
}

// Writes no H suffix, so the text is meant for GetAttrHex. GetAttrInteger would take the
// "00000010" written for 16 as decimal 10.
bool EDescription::SetAttrHex(const char16_t* name, uint32_t value) {
  return SetAttrString(name, EWideString(value, 8).GetText());
}

bool EDescription::SetAttrReal(const char16_t* name, double value) {
  return SetAttrString(name, RealText(value).GetText());
}

bool EDescription::SetAttrString(const char16_t* name, const char16_t* text) {
  const std::u16string_view value(text != nullptr ? text : u"");
  // The record copies name and text before PlaceAttributeRecord deletes an older one, so text may
  // point into the attribute's current value. A null text makes an attribute without a value
  // object.
  ETagRecord* record = base::NewAttributeRecord(name != nullptr ? name : u"", text != nullptr ? &value : nullptr);
  if (record == nullptr) return false;
  if (!base::PlaceAttributeRecord(m_attributes, record)) {
    delete record;
    return false;
  }
  return true;
}

EWideString EDescription::GetAttributeNameAt(uint32_t index) const {
  const ETagRecord* record = m_attributes.GetAt(index);
  return record != nullptr ? EWideString(*record) : EWideString();
}

EWideString EDescription::GetAttributeValueAt(uint32_t index) const {
  const auto* value = static_cast<const EWideString*>(m_attributes.GetObjectAt(index));
  return value != nullptr ? *value : EWideString();
}

void EDescription::RemoveAttribute(const char16_t* name) {
  int32_t index = m_attributes.FindKey(name);
  if (index >= 0) m_attributes.DeleteAt(static_cast<uint32_t>(index));
}

// Merges: attributes of the same name are replaced, others stay. After a failure, those added so
// far remain. A missing value is passed on as null, so it does not turn into an empty one.
bool EDescription::AddAttributesOf(const EDescription& other) {
  for (uint32_t i = 0; i < other.m_attributes.GetCount(); ++i) {
    const ETagRecord* record = other.m_attributes.GetAt(i);
    const auto* value = static_cast<const EWideString*>(record->GetObject());
    if (!SetAttrString(record->GetText(), value != nullptr ? value->GetText() : nullptr)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Content

void EDescription::SetComment(const char16_t* text) {
  m_tag = u"!--";
  // The text holds the comment's marks except the opening angle bracket: "x" is stored as
  // "!--x-->".
  m_text = EWideString(u"!--") + EWideString(text) + u"-->";
}

bool EDescription::CopyFrom(const EDescription& other) {
  if (&other == this) return true;
  // The copy is built aside under a staging node first: other may be a
  // descendant of this node and go away with the old children.
  EDescription staging;
  staging.m_tag = other.m_tag;
  staging.m_text = other.m_text;
  if (!staging.AddAttributesOf(other)) return false;
  // A stack of source and copy pairs stands in for recursion. Children are added in order while
  // their parent is handled, so the order in which pairs are popped does not show in the result.
  std::vector<std::pair<const EDescription*, EDescription*>> pending = {{&other, &staging}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    // Children are made by the node that will hold them: this one at the top.
    const EDescription& maker = to == &staging ? *this : *to;
    for (uint32_t i = 0; i < from->GetContentCount(); ++i) {
      const EDescription* child = from->GetContentAt(i);
      EDescription* node = maker.CreateNode();
      if (node == nullptr) return false;
      // Once added, a node belongs to the staging tree, whose destructor frees all of it on an
      // early return. Until then it must be deleted here.
      if (to->AddContent(node) < 0) {
        delete node;
        return false;
      }
      node->m_tag = child->m_tag;
      node->m_text = child->m_text;
      if (!node->AddAttributesOf(*child)) return false;
      pending.emplace_back(child, node);
    }
  }
  // With room for every new child reserved, moving them in cannot fail.
  uint32_t count = staging.m_contents.GetCount();
  if (!m_contents.SetLimit(std::max(count, m_contents.GetCount()))) return false;
  // From here on other may be gone, so everything is read from staging. Up to this point a failure
  // leaves this node's tag, text, attributes and children as they were.
  DeleteAllContents();
  DeleteAllAttributes();
  m_tag = staging.m_tag;
  m_text = staging.m_text;
  AddAttributesOf(staging);
  for (uint32_t i = 0; i < count; ++i) AddContent(staging.m_contents.GetAt(i));
  // The children now belong to this node. Without emptying the array, the staging destructor would
  // delete them.
  staging.m_contents.RemoveAll();
  return true;
}

// Takes over the text and merges the attributes; the tag, the children and attributes that other
// lacks stay as they are.
void EDescription::CopyAttributesFrom(const EDescription& other) {
  if (&other == this) return;
  m_text = other.m_text;
  AddAttributesOf(other);
}

int32_t EDescription::AddContent(EDescription* node) {
  return InsertContent(static_cast<int32_t>(m_contents.GetCount()), node);
}

// Takes ownership of node when it returns an index; on -1 the caller keeps it. It does not detach
// node from an earlier parent, so the caller must, or both would delete it. Null is refused, so
// code that walks the children need not test for it.
int32_t EDescription::InsertContent(int32_t index, EDescription* node) {
  if (node == nullptr) return -1;
  uint32_t count = m_contents.GetCount();
  // Out-of-range places are clamped: with four children, -3 becomes 0 and 10 becomes 4.
  uint32_t at = index < 0 ? 0 : static_cast<uint32_t>(index) > count ? count : static_cast<uint32_t>(index);
  if (!m_contents.InsertAt(at, node)) return -1;
  node->m_parent = this;
  return static_cast<int32_t>(at);
}

EDescription* EDescription::RemoveContentAt(uint32_t index) {
  EDescription* node = m_contents.GetAt(index);
  if (node == nullptr) return nullptr;
  m_contents.RemoveAt(index);
  node->m_parent = nullptr;
  return node;
}

void EDescription::DeleteContentAt(uint32_t index) { delete RemoveContentAt(index); }

void EDescription::DeleteAllContents() {
  // The buffer stays, so a caller that reserved room keeps it.
  while (m_contents.GetCount() > 0) DeleteContentAt(m_contents.GetCount() - 1);
}

int32_t EDescription::FindElementIndex(const char16_t* tag, int32_t start) const {
  for (uint32_t i = start < 0 ? 0 : static_cast<uint32_t>(start); i < m_contents.GetCount(); ++i) {
    if (SameTagNoCase(m_contents.GetAt(i)->m_tag, tag)) return static_cast<int32_t>(i);
  }
  return -1;
}

EDescription* EDescription::SearchElement(const char16_t* tag, int32_t start, int32_t* next) const {
  int32_t index = FindElementIndex(tag, start);
  // Gives the start for the following search. The -1 after a miss would start again at 0, so a
  // loop must stop on the null result.
  if (next != nullptr) *next = index >= 0 ? index + 1 : -1;
  return index >= 0 ? m_contents.GetAt(static_cast<uint32_t>(index)) : nullptr;
}

// The search ignores case, so an existing "Name" serves for "name". A new element goes at the end
// with the tag as given.
EDescription* EDescription::ProvideElement(const char16_t* tag) {
  if (EDescription* found = SearchElement(tag)) return found;
  EDescription* node = CreateNode();
  if (node == nullptr) return nullptr;
  node->SetTag(tag);
  if (AddContent(node) < 0) {
    delete node;
    return nullptr;
  }
  return node;
}

EDescription* EDescription::SearchElementByAttribute(int32_t start, const char16_t* attribute_name,
                                                     const char16_t* value, const char16_t* tag, int32_t* next) const {
  for (uint32_t i = start < 0 ? 0 : static_cast<uint32_t>(start); i < m_contents.GetCount(); ++i) {
    EDescription* child = m_contents.GetAt(i);
    if (tag != nullptr && !SameTagNoCase(child->m_tag, tag)) continue;
    // The value must match exactly. A child without the attribute compares as the empty text, so
    // an empty value finds it too. The test is left out when the name or the value is null.
    if (attribute_name != nullptr && value != nullptr &&
        child->GetAttrString(attribute_name, u"").Compare(value) != 0) {
      continue;
    }
    if (next != nullptr) *next = static_cast<int32_t>(i + 1);
    return child;
  }
  if (next != nullptr) *next = -1;
  return nullptr;
}

void EDescription::SortContents(const char16_t* tag, const char16_t* attribute_name, EDescriptionCompare compare) {
  if (compare == nullptr) compare = CompareByTagOrAttribute;
  uint32_t count = m_contents.GetCount();
  // Written as i + 1 < count because count - 1 would wrap to a huge number for a node without
  // children.
  for (uint32_t i = 0; i + 1 < count; ++i) {
    uint32_t least = i;
    for (uint32_t j = i + 1; j < count; ++j) {
      // Only a low byte of exactly 1 means that the first node belongs behind the second; -1 or 2
      // from a comparison leaves the order alone.
      if ((compare(m_contents.GetAt(least), m_contents.GetAt(j), tag, attribute_name) & 0xFF) == 1) least = j;
    }
    // The swap can carry node i past nodes equal to it, so equal nodes need not keep their order.
    if (least != i) m_contents.Swap(i, least);
  }
}

// ---------------------------------------------------------------------------
// Element text

EDescription* EDescription::TextChild() const {
  // Only the first child counts, so a text that follows another child is not found.
  EDescription* first = m_contents.GetAt(0);
  return first != nullptr && first->IsTextNode() ? first : nullptr;
}

EWideString EDescription::GetElementText(const char16_t* tag, const char16_t* default_text) const {
  const EDescription* element = SearchElement(tag);
  const EDescription* text = element != nullptr ? element->TextChild() : nullptr;
  return text != nullptr ? text->GetText() : EWideString(default_text);
}

bool EDescription::SetElementText(const char16_t* tag, const char16_t* text) {
  EDescription* element = ProvideElement(tag);
  if (element == nullptr) return false;
  EDescription* text_node = element->TextChild();
  if (text_node == nullptr) {
    text_node = element->CreateNode();
    if (text_node == nullptr) return false;
    // The text goes in front of any other children, since TextChild looks only at the first place.
    if (element->InsertContent(0, text_node) < 0) {
      delete text_node;
      return false;
    }
  }
  text_node->SetText(text);
  return true;
}

// ---------------------------------------------------------------------------
// Paths

EDescription* EDescription::FindPath(const char16_t* path) const {
  // A null or empty path gives this node itself.
  auto* node = const_cast<EDescription*>(this);
  ForEachComponent(path, [&](std::u16string_view tag) {
    // Takes the first child with the tag and never goes back: with two "a" children of which only
    // the second holds "b", the path a\b finds nothing.
    node = ChildNamed(*node, tag);
    return node != nullptr;
  });
  return node;
}

EDescription* EDescription::ProvidePath(const char16_t* path) {
  EDescription* node = this;
  ForEachComponent(path, [&](std::u16string_view tag) {
    // Elements created before a failure stay in the tree. ProvideElement needs text that ends in a
    // zero unit, so the component is copied for it.
    EDescription* child = ChildNamed(*node, tag);
    node = child != nullptr ? child
                            : node->ProvideElement(EWideString(tag.data(), static_cast<int32_t>(tag.size())).GetText());
    return node != nullptr;
  });
  return node;
}

bool EDescription::FindPathValue(const char16_t* path, const char16_t* name, EWideString* value) const {
  const EDescription* node = FindPath(path);
  if (node == nullptr) return false;
  // The attribute wins over a child element of the same name. SetPathString relies on this and
  // removes whichever form is out of date.
  if (const EWideString* attribute = node->FindValue(name)) {
    *value = *attribute;
    return true;
  }
  const EDescription* element = node->SearchElement(name);
  const EDescription* text = element != nullptr ? element->TextChild() : nullptr;
  if (text == nullptr) return false;
  *value = text->m_text;
  return true;
}

EWideString EDescription::GetPathString(const char16_t* path, const char16_t* name,
                                        const char16_t* default_text) const {
  EWideString value;
  return FindPathValue(path, name, &value) ? value : EWideString(default_text);
}

int32_t EDescription::GetPathInteger(const char16_t* path, const char16_t* name, int32_t default_value) const {
  EWideString value;
  // The default serves only when neither attribute nor element text is found. Text that is found
  // goes to the stream's own parser, not to ReadNumber.
  if (!FindPathValue(path, name, &value)) return default_value;
  EStreamWideString stream(value);
  return stream.GetInteger(0);
}

double EDescription::GetPathReal(const char16_t* path, const char16_t* name, double default_value) const {
  EWideString value;
  if (!FindPathValue(path, name, &value)) return default_value;
  EStreamWideString stream(value);
  return stream.GetRealNumber(0);
}

int32_t EDescription::GetPathBinary(const char16_t* path, const char16_t* name, EStreamBuffer& buffer) const {
  // A missing value is decoded as empty text, and the result is whatever the decoder returns for
  // that.
  EString text(GetPathString(path, name, u"").GetText());
  return tnlDecodeBase64(buffer, std::string_view(text.GetText(), text.GetLength()));
}

bool EDescription::SetPathString(const char16_t* path, const char16_t* name, const char16_t* text) {
  EDescription* node = ProvidePath(path);
  if (node == nullptr) return false;
  if (text == nullptr) text = u"";
  if (!IsAttributeText(text)) {
    // Without this, an older short value would still be found first by FindPathValue and hide the
    // new text.
    node->RemoveAttribute(name);
    return node->SetElementText(name, text);
  }
  if (!node->SetAttrString(name, text)) return false;
  // The value now lives in the attribute; a child element that only held
  // it goes.
  for (int32_t i = node->FindElementIndex(name); i >= 0; i = node->FindElementIndex(name, i)) {
    // Elements that carry attributes or further children are kept, as they hold more than the
    // value: after "7" replaces a long text, an element holding only that text is deleted.
    const EDescription* child = node->GetContentAt(static_cast<uint32_t>(i));
    bool holds_only_text =
        child->GetAttributeCount() == 0 &&
        (child->GetContentCount() == 0 || (child->GetContentCount() == 1 && child->TextChild() != nullptr));
    if (holds_only_text) {
      // The next child moves into this place, so i stays; the other branch steps past the child
      // that is kept.
      node->DeleteContentAt(static_cast<uint32_t>(i));
    } else {
      ++i;
    }
  }
  return true;
}

// The text from IntegerText has at most 10 units, so it meets the attribute limit.
bool EDescription::SetPathInteger(const char16_t* path, const char16_t* name, int32_t value) {
  return SetPathString(path, name, IntegerText(value).GetText());
}

bool EDescription::SetPathReal(const char16_t* path, const char16_t* name, double value) {
  return SetPathString(path, name, RealText(value).GetText());
}

bool EDescription::SetPathBinary(const char16_t* path, const char16_t* name, const void* bytes, uint32_t length) {
  EString text;
  // Base64 makes four characters of three bytes, so without line breaks 24 bytes give 32
  // characters and fit an attribute, while longer data goes into a child element.
  tnlEncodeBase64(text, bytes, length);
  return SetPathString(path, name, EWideString(text.GetText(), static_cast<int32_t>(text.GetLength())).GetText());
}
