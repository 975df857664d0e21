#pragma once
// EDescription: one node of an XML document held in memory. Configuration,
// user settings, skins, installer lists, archive listings and saved styles
// are all trees of these.
//
// A node is one of three kinds, told apart by its tag:
//   element   a non-empty tag other than "!--"; attributes and children;
//   text      an empty tag; the character data is the text;
//   comment   the tag "!--"; the text is the whole comment with its markers
//             ("!--", the comment, "-->").
//
// Invariants:
//   - attributes are {name, value} records sorted by name in code-unit order
//     (case-sensitive), names unique; a value may be null ("no value");
//   - children are owned and in document order, and each child's parent is
//     this node; RemoveContentAt hands a child to the caller with no parent;
//   - copying, destroying and writing walk the tree without recursion, so a
//     tree of any depth is safe; the reader caps the nesting it builds.
//
// Typed attributes: integers read with a radix suffix ("FFH" 255, "17o" 15)
// and are written in decimal within -0x8000..0x8000, else as eight
// hexadecimal digits and "H" (a "0" in front when the text would begin with a
// letter); reals have no exponent. Paths name descendants by tags separated
// by "\", and a value at a path is an attribute or the text of a child
// element, whichever SetPathString chose for its length.

#include <cstdint>
#include <string_view>

#include "base/ewide_string.h"
#include "base/ptr_array.h"
#include "base/tag_record_array.h"

class EStreamBuffer;
class EStreamWideString;
class TNLFileObject;

class EDescription;

namespace base {
class DescriptionParser;
// Tags compare ignoring the case of ASCII letters.
bool SameTagNoCase(std::u16string_view a, const EWideString& b);

// A node's tag or text. The reader keeps the units of both in the node's own
// heap block, one allocation for the lot: such units are borrowed (capacity
// 0), never written or freed, and any change gives the string a buffer of
// its own, so the string behaves as any other.
class NodeString : public EWideString {
 public:
  using EWideString::EWideString;
  using EWideString::operator=;
  // Reads length units at text, which a zero unit follows, in place.
  void Borrow(const char16_t* text, uint32_t length);
};

// Sets target to units in one allocation (nothing for none).
void AssignUnits(EWideString& target, std::u16string_view units);

// An attribute record of name and value (none when value is null) whose
// name, value object and value units share the record's one heap block;
// null when memory ran out. A value set later in its place is an ordinary
// string.
ETagRecord* NewAttributeRecord(std::u16string_view name, const std::u16string_view* value);
// Stores record in name order, deleting a record of the same name that it
// replaces. False when memory ran out (the record stays the caller's).
bool PlaceAttributeRecord(ETagRecordArray& attributes, ETagRecord* record);
}  // namespace base

// A SortContents comparison: the low byte of the result is 1 when first is
// greater than second.
using EDescriptionCompare = int32_t (*)(EDescription* first, EDescription* second, const char16_t* tag,
                                        const char16_t* attribute_name);

class EDescription : public TNLObject {
  TNL_DECLARE_CLASS("EDescription", TNLObject)

 public:
  EDescription() = default;
  // A deep copy; the children are made with EDescription's own CreateNode
  // (the copy is not yet of a subclass while it is constructed).
  EDescription(const EDescription& other);
  EDescription& operator=(const EDescription&) = delete;
  ~EDescription() override;

  // ---- virtual operations, in slot order after the root's four

  // A new empty node of the same class without parent; null when memory
  // ran out. The reader and the copy make every child through it.
  virtual EDescription* CreateNode() const;
  // A syntax error or a warning of the reader; the base ignores it and
  // returns 0.
  virtual int32_t OnError(const char16_t* message);
  virtual int32_t OnWarning(const char16_t* message);
  virtual int32_t GetAttrInteger(const char16_t* name, int32_t default_value) const;
  virtual uint32_t GetAttrHex(const char16_t* name, uint32_t default_value) const;
  virtual double GetAttrReal(const char16_t* name, double default_value) const;
  // A copy of the value; the default when the attribute is absent or has no
  // value.
  virtual EWideString GetAttrString(const char16_t* name, const char16_t* default_text) const;
  // The setters replace an attribute of that name or insert one in name
  // order; false only when memory ran out.
  virtual bool SetAttrInteger(const char16_t* name, int32_t value);
  // Exactly eight upper-case hexadecimal digits.
  virtual bool SetAttrHex(const char16_t* name, uint32_t value);
  // The fixed-point text with up to nine fraction digits, trailing zeros
  // dropped ("3." for a whole number).
  virtual bool SetAttrReal(const char16_t* name, double value);
  // A null text stores an attribute without value.
  virtual bool SetAttrString(const char16_t* name, const char16_t* text);

  // ---- node and content

  EDescription* GetParent() const { return m_parent; }
  const EWideString& GetTag() const { return m_tag; }
  void SetTag(const char16_t* tag) { m_tag = tag; }
  const EWideString& GetText() const { return m_text; }
  void SetText(const char16_t* text) { m_text = text; }
  void SetText(const EWideString& text) { m_text = text; }
  // Makes the node a comment holding text.
  void SetComment(const char16_t* text);
  bool IsTextNode() const { return m_tag.IsEmpty() && m_contents.GetCount() == 0; }

  // Replaces tag, text, attributes and children by deep copies of other's
  // (other may lie inside this tree). False, with this node unchanged, when
  // memory ran out.
  bool CopyFrom(const EDescription& other);
  // Takes other's text and adds each of its attributes, replacing those of
  // the same name.
  void CopyAttributesFrom(const EDescription& other);

  uint32_t GetContentCount() const { return m_contents.GetCount(); }
  EDescription* GetContentAt(uint32_t index) const { return m_contents.GetAt(index); }
  // Append or insert (the index clipped to 0..count) a node, which this node
  // then owns; its index, or -1 (the node staying the caller's) for a null
  // node or when memory ran out.
  int32_t AddContent(EDescription* node);
  int32_t InsertContent(int32_t index, EDescription* node);
  // Takes the child out and hands it to the caller; null out of range.
  EDescription* RemoveContentAt(uint32_t index);
  void DeleteContentAt(uint32_t index);
  // Deletes every child, the last first.
  void DeleteAllContents();

  // Index of the first child from start whose tag equals tag ignoring ASCII
  // case (a null tag finds text nodes), or -1.
  int32_t FindElementIndex(const char16_t* tag, int32_t start = 0) const;
  // That child, or null; next (when given) is set past it, -1 when none.
  EDescription* SearchElement(const char16_t* tag, int32_t start = 0, int32_t* next = nullptr) const;
  // The first child with the tag, made and appended when there is none; null
  // only when memory ran out.
  EDescription* ProvideElement(const char16_t* tag);
  // From start, the first child whose tag equals tag ignoring ASCII case (a
  // null tag takes any child) and, when both attribute_name and value are
  // given, whose attribute of that name (absent reading as empty) is value.
  EDescription* SearchElementByAttribute(int32_t start, const char16_t* attribute_name, const char16_t* value,
                                         const char16_t* tag, int32_t* next = nullptr) const;
  // Selection sort of the children; a null comparison takes the default one:
  // with a tag, children of other tags stay where they are; without an
  // attribute name the tags are compared, with one the attribute values, a
  // child without the attribute sorting after those with it.
  void SortContents(const char16_t* tag, const char16_t* attribute_name, EDescriptionCompare compare = nullptr);

  // ---- attributes

  uint32_t GetAttributeCount() const { return m_attributes.GetCount(); }
  // Copies; empty out of range or for a value that is not there.
  EWideString GetAttributeNameAt(uint32_t index) const;
  EWideString GetAttributeValueAt(uint32_t index) const;
  int32_t FindAttribute(const char16_t* name) const { return m_attributes.FindKey(name); }
  void DeleteAttributeAt(uint32_t index) { m_attributes.DeleteAt(index); }
  void RemoveAttribute(const char16_t* name);
  void DeleteAllAttributes() { m_attributes.DeleteAll(); }

  // ---- element text: the text of the first child when it is a text node

  // The element text of the first child with the tag, or the default.
  EWideString GetElementText(const char16_t* tag, const char16_t* default_text) const;
  // Finds or makes that child and sets its element text, making the text
  // node when needed. False only when memory ran out.
  bool SetElementText(const char16_t* tag, const char16_t* text);

  // ---- paths: components separated by "\", empty ones skipped, each the
  // first child whose tag equals it ignoring ASCII case

  EDescription* FindPath(const char16_t* path) const;
  // The node, making the missing components; null only when memory ran out.
  EDescription* ProvidePath(const char16_t* path);
  // At the path's node: the attribute called name when it is there with a
  // value, else the element text of the child called name, else the default.
  EWideString GetPathString(const char16_t* path, const char16_t* name, const char16_t* default_text) const;
  // That value read as a number by the text stream's literal rules (radix
  // suffixes such as "0FFH"; 0 for a text that holds no number); the
  // default when there is no value.
  int32_t GetPathInteger(const char16_t* path, const char16_t* name, int32_t default_value) const;
  double GetPathReal(const char16_t* path, const char16_t* name, double default_value) const;
  // The bytes of the value's base64 text appended to buffer: 0, or 1 when
  // the text is not valid base64 (the bytes before the fault appended).
  int32_t GetPathBinary(const char16_t* path, const char16_t* name, EStreamBuffer& buffer) const;
  // At the path's node (made as needed): a text of at most 32 units, none
  // below 0x20, becomes the attribute called name, and children of that name
  // holding at most a text node and no attributes are removed; any other
  // text becomes the element text of the child called name, and the
  // attribute of that name is removed. False only when memory ran out.
  bool SetPathString(const char16_t* path, const char16_t* name, const char16_t* text);
  bool SetPathInteger(const char16_t* path, const char16_t* name, int32_t value);
  bool SetPathReal(const char16_t* path, const char16_t* name, double value);
  bool SetPathBinary(const char16_t* path, const char16_t* name, const void* bytes, uint32_t length);

  // ---- documents

  // Escape modes of reading and writing.
  enum : int32_t {
    kEscapeNone = 0,       // plain XML
    kEscapeBackslash = 1,  // backslash escapes in attribute values
    kEscapeAuto = 2,       // reading: 0 after an XML declaration, else 1;
                           // writing: a declaration, then plain XML
  };

  // Replaces this node's attributes and children by the top-level content of
  // the document in buffer, whose bytes are all taken. The encoding (0 to 4)
  // is the one given unless the document begins with an XML declaration
  // that names one; a UTF-16 document must be given its encoding. Returns
  // 0; 1 when syntax errors were reported; the message text of the
  // encodings for a bad encoding number (the tree then untouched).
  intptr_t ReadDescription(EStreamBuffer& buffer, int32_t mode, int32_t encoding);
  // Parses the stream's text from its position into this node, up to the
  // end tag that matches this node's tag or the end of the text. Errors go
  // to this node's OnError and warnings to its OnWarning. 0, or 1 when any
  // syntax error was reported.
  int32_t ParseDescription(EStreamWideString& stream, int32_t mode);

  // Writes this node and its subtree at the indent level: one element a
  // line, CR LF line ends, every line encoded in the encoding (0 to 4); a
  // node without tag that holds children writes just its children. Returns
  // 0; 1 when the file took fewer bytes than offered (writing stops there);
  // the message text of the encodings for a bad encoding number (nothing
  // written).
  intptr_t WriteDescription(TNLFileObject& file, int32_t indent, int32_t mode, int32_t encoding) const;

 private:
  friend class base::DescriptionParser;

  // The first child when it is a text node, else null.
  EDescription* TextChild() const;
  // The value of the attribute called name, null when it is absent or has
  // none.
  const EWideString* FindValue(const char16_t* name) const;
  // GetPathString's value; false when there is none.
  bool FindPathValue(const char16_t* path, const char16_t* name, EWideString* value) const;
  // The attributes of other, copied into this node's (replacing by name).
  bool AddAttributesOf(const EDescription& other);
  // Detaches and deletes every descendant, the deepest first.
  void DeleteDescendants();
  // A node of this very class whose tag and text (either may be empty) are
  // kept in its own heap block; null when memory ran out. The reader makes
  // its nodes so when CreateNode is the base's.
  static EDescription* NewNode(std::u16string_view tag, std::u16string_view text);

  EDescription* m_parent = nullptr;
  base::NodeString m_tag;
  base::NodeString m_text;
  ETagRecordArray m_attributes;  // values are EWideString objects or null
  EObjArray<EDescription> m_contents;
};
