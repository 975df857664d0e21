#pragma once
// KAVROArchiveListing: the plan of an archive as the tools that make
// archives keep it: a tree of files (name, encoding, pass phrase) and
// directories, with a cursor on the current directory, stored as an XML
// document of "file" and "directory" elements:
//
//   <directory name="image">
//   	<file encoding="kavro_crypt" name="title.pxf" password="phrase"/>
//   </directory>
//
// The tree is built, walked and freed without recursion, so a document of
// any depth is safe.

#include <cstdint>

#include "base/estring.h"
#include "base/ptr_array.h"

class TNLFileObject;

class KAVROArchiveListing : public TNLObject {
  TNL_DECLARE_CLASS("KAVROArchiveListing", TNLObject)

 public:
  // One file or directory. A directory owns its children, in the order
  // they were added.
  struct Entry : TNLObject {
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // Frees the subtree, deepest entries first, without recursion.
    ~Entry() override;

    EString name;
    uint32_t attribute = 0;  // 0 file, 16 directory
    uint32_t encoding = 0;
    EString pass_phrase;
    Entry* parent = nullptr;
    ETypedPtrArray<Entry> children;
  };

  KAVROArchiveListing();
  ~KAVROArchiveListing() override = default;

  // Append to the current directory. 0, or 1 when memory ran out.
  int32_t AddFile(const char* name, uint32_t encoding, const char* pass_phrase);
  int32_t AddDirectory(const char* name);
  // Moves into the first directory of the current one with that name
  // (ASCII letter case ignored). 0, or 1 when there is none.
  int32_t EnterDirectory(const char* name);
  // Moves to the parent. 0, or 1 at the root.
  int32_t LeaveDirectory();
  // Moves to the directory at path ("\" or "/" between, empty components
  // skipped) from the root. 0, or 1 when a component is missing (the
  // cursor then stays where it was).
  int32_t SetCurrentPath(const char* path);
  // Each directory name from the root followed by "\"; empty at the root.
  EString GetCurrentPath() const;

  const Entry& GetRoot() const { return m_root; }
  const Entry& GetCurrentDirectory() const { return *m_current; }
  // Empties the tree; the cursor goes back to the root.
  void Clear();

  // Replaces the tree by the document in the file, read from its start:
  // each element "file" (tags compared without ASCII case) is a file with
  // its attributes "name", "encoding" (a name of
  // base::GetKAVROEncodingCode, anything else raw) and "password", each
  // element "directory" a directory with its "name" and the content inside;
  // other elements and what they hold are passed over. The cursor goes to
  // the root. 0, or 1 when the document had syntax errors (the tree then
  // holds what was read) or could not be read at all.
  int32_t Load(TNLFileObject& file);
  // Writes the tree as an XML document in Shift-JIS with its declaration.
  // 0, or 1 when the file took fewer bytes than offered.
  int32_t Save(TNLFileObject& file) const;

 private:
  int32_t Add(const char* name, uint32_t attribute, uint32_t encoding, const char* pass_phrase);

  Entry m_root;
  Entry* m_current = &m_root;
};
