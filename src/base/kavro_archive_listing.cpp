/*
 * Keeps a tree of file and directory entries, edits it through a cursor, and converts it to and
 * from a document. Additions and moves act on m_current, which points at m_root or at an entry
 * below it. Load drives that same cursor to place what it reads, while Save walks from m_root and
 * leaves the cursor alone. Entries are heap-allocated and belong to their parent's children array;
 * the parent pointers own nothing. Methods that return a status give 0 for success and 1 for
 * failure.
 */
#include "base/kavro_archive_listing.h"

#include <string>
#include <utility>
#include <vector>

#include "base/description.h"
#include "base/ewide_string.h"
#include "base/kavro_archive.h"
#include "base/stream_buffer.h"

namespace {

// The document's encoding: Shift-JIS.
constexpr int32_t kListingEncoding = 0;

}  // namespace

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

KAVROArchiveListing::Entry::~Entry() {
  // Each entry's children are taken out before it is deleted, so no
  // destructor below this one has anything to free.
  std::vector<Entry*> pending;
  for (uint32_t i = 0; i < children.GetCount(); ++i) pending.push_back(children.GetAt(i));
  children.RemoveAll();
  // An entry is deleted once its children have moved to pending, so a parent goes before its
  // children: with A holding B, A is popped, B is pushed, A is deleted, then B. B's parent pointer
  // dangles for that moment and must not be read here.
  while (!pending.empty()) {
    Entry* entry = pending.back();
    pending.pop_back();
    for (uint32_t i = 0; i < entry->children.GetCount(); ++i) pending.push_back(entry->children.GetAt(i));
    entry->children.RemoveAll();
    delete entry;
  }
}

// ---------------------------------------------------------------------------
// The tree and its cursor
// ---------------------------------------------------------------------------

KAVROArchiveListing::KAVROArchiveListing() { m_root.attribute = KAVRO_ATTRIBUTE_DIRECTORY; }

// Null strings are stored as empty ones, and names are not checked for duplicates. The new entry
// goes last among its siblings, which Load depends on.
int32_t KAVROArchiveListing::Add(const char* name, uint32_t attribute, uint32_t encoding, const char* pass_phrase) {
  auto* entry = new Entry;
  if (entry == nullptr) return 1;
  entry->name = name != nullptr ? name : "";
  entry->attribute = attribute;
  entry->encoding = encoding;
  entry->pass_phrase = pass_phrase != nullptr ? pass_phrase : "";
  // Entries made here have a parent, so a null parent marks the root; LeaveDirectory and
  // GetCurrentPath stop on it.
  entry->parent = m_current;
  // A negative result means the array did not take the entry, so it must be freed here.
  if (m_current->children.Add(entry) < 0) {
    delete entry;
    return 1;
  }
  return 0;
}

int32_t KAVROArchiveListing::AddFile(const char* name, uint32_t encoding, const char* pass_phrase) {
  return Add(name, KAVRO_ATTRIBUTE_FILE, encoding, pass_phrase);
}

int32_t KAVROArchiveListing::AddDirectory(const char* name) {
  return Add(name, KAVRO_ATTRIBUTE_DIRECTORY, KAVRO_ENCODING_RAW, nullptr);
}

int32_t KAVROArchiveListing::EnterDirectory(const char* name) {
  for (uint32_t i = 0; i < m_current->children.GetCount(); ++i) {
    Entry* child = m_current->children.GetAt(i);
    // A file with the same name is passed over, and among directories whose names match, the first
    // added wins.
    if (child->attribute == KAVRO_ATTRIBUTE_DIRECTORY && base::IsSameArchiveName(child->name.GetText(), name)) {
      m_current = child;
      return 0;
    }
  }
  return 1;
}

int32_t KAVROArchiveListing::LeaveDirectory() {
  if (m_current->parent == nullptr) return 1;
  m_current = m_current->parent;
  return 0;
}

int32_t KAVROArchiveListing::SetCurrentPath(const char* path) {
  // EnterDirectory moves the cursor at each component, so a failure halfway needs the starting
  // place to return to.
  Entry* const before = m_current;
  m_current = &m_root;
  for (std::string_view component : base::SplitArchivePath(path)) {
    if (component.empty()) continue;
    if (EnterDirectory(std::string(component).c_str()) != 0) {
      m_current = before;
      return 1;
    }
  }
  return 0;
}

EString KAVROArchiveListing::GetCurrentPath() const {
  // The chain runs from the cursor up and leaves out the root, so it is read backwards: at b
  // inside a it holds b, a and the path becomes "a\b\".
  std::vector<const Entry*> chain;
  for (const Entry* entry = m_current; entry->parent != nullptr; entry = entry->parent) chain.push_back(entry);
  EString path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path.Append((*it)->name.GetText());
    path.Append("\\");
  }
  return path;
}

void KAVROArchiveListing::Clear() {
  // A fresh root frees the old tree without recursion.
  std::vector<Entry*> top;
  for (uint32_t i = 0; i < m_root.children.GetCount(); ++i) top.push_back(m_root.children.GetAt(i));
  m_root.children.RemoveAll();
  for (Entry* entry : top) delete entry;
  // The cursor may have pointed at an entry just deleted.
  m_current = &m_root;
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

int32_t KAVROArchiveListing::Load(TNLFileObject& file) {
  // Since the tree is emptied first, a document that cannot be read leaves it empty, not as it
  // was.
  Clear();
  EStreamBuffer bytes;
  file.Seek(0, TNL_SEEK_BEGIN);
  bytes.ReadFromFile(file);
  EDescription document;
  const intptr_t read = document.ReadDescription(bytes, EDescription::kEscapeAuto, kListingEncoding);
  // A result of 1 still goes on to build the tree from what was read, but Load then reports 1.
  if (read != 0 && read != 1) return 1;  // not even an encoding to read it in
  int32_t result = read == 0 ? 0 : 1;
  // Elements and the directory each one's content goes to, walked with an
  // explicit stack (the reader caps the nesting, the walk needs no cap).
  std::vector<std::pair<const EDescription*, Entry*>> pending = {{&document, &m_root}};
  while (!pending.empty()) {
    const auto [element, directory] = pending.back();
    pending.pop_back();
    // AddFile and AddDirectory append to the cursor's directory, so it must be set before an
    // element's content is added.
    m_current = directory;
    for (uint32_t i = 0; i < element->GetContentCount(); ++i) {
      const EDescription* node = element->GetContentAt(i);
      const EWideString& tag = node->GetTag();
      const EString name(node->GetAttrString(u"name", u"").GetText());
      if (tnlCompareWideStringNoCase(tag.GetText(), u"file") == 0) {
        const EString encoding(node->GetAttrString(u"encoding", u"").GetText());
        const EString password(node->GetAttrString(u"password", u"").GetText());
        if (AddFile(name.GetText(), base::GetKAVROEncodingCode(encoding.GetText()), password.GetText()) != 0) {
          result = 1;
        }
      } else if (tnlCompareWideStringNoCase(tag.GetText(), u"directory") == 0) {
        if (AddDirectory(name.GetText()) != 0) {
          result = 1;
          // Without an entry to hold it, the directory's content is skipped; its siblings are
          // still read.
          continue;
        }
        // The directory just added is the last child. Its content waits on the stack, so sibling
        // order stays that of the document.
        pending.emplace_back(node, directory->children.GetAt(directory->children.GetCount() - 1));
      }
    }
  }
  m_current = &m_root;
  return result;
}

int32_t KAVROArchiveListing::Save(TNLFileObject& file) const {
  // The document's top-level content is the root's entries; each directory
  // element holds its own, built with an explicit stack.
  EDescription document;
  std::vector<std::pair<const Entry*, EDescription*>> pending = {{&m_root, &document}};
  while (!pending.empty()) {
    const auto [directory, element] = pending.back();
    pending.pop_back();
    for (uint32_t i = 0; i < directory->children.GetCount(); ++i) {
      const Entry* entry = directory->children.GetAt(i);
      auto* node = new EDescription;
      if (node == nullptr) return 1;
      // Once added, the node is left to its parent element, so the later error returns do not
      // delete it.
      if (element->AddContent(node) < 0) {
        delete node;
        return 1;
      }
      const EWideString name(entry->name.GetText());
      if (entry->attribute == KAVRO_ATTRIBUTE_DIRECTORY) {
        node->SetTag(u"directory");
        if (!node->SetAttrString(u"name", name.GetText())) return 1;
        pending.emplace_back(entry, node);
        continue;
      }
      // A code that has no name is written as "raw", so it does not survive a save and load.
      const char* encoding = base::GetKAVROEncodingName(entry->encoding);
      const EWideString encoding_name(encoding != nullptr ? encoding : "raw");
      const EWideString password(entry->pass_phrase.GetText());
      node->SetTag(u"file");
      if (!node->SetAttrString(u"name", name.GetText()) || !node->SetAttrString(u"encoding", encoding_name.GetText()) ||
          !node->SetAttrString(u"password", password.GetText())) {
        return 1;
      }
    }
  }
  // The file is first touched here, so a failure while building the document leaves it unchanged.
  return document.WriteDescription(file, 0, EDescription::kEscapeAuto, kListingEncoding) == 0 ? 0 : 1;
}
