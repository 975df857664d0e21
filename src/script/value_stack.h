#pragma once
// EVSStack: the virtual machine's value stack (type code 2, type name
// "Stack"), an array of values with a stack of namespaces over it. Slot 0
// is the bottom; each slot owns its value or is null.
//
// Each namespace marks where its values begin (base) and names the variables
// it declared: entry k of its name list names slot base + k, unnamed slots
// have null entries. Invariants: the bases do not decrease from the bottom
// namespace to the top one; the slots from the top namespace's base up
// belong to it.
//
// Flag bit 0 of a namespace: a call was made from it (a call boundary);
// bit 1: it is a try frame, with its handler's code address. A name is
// looked up only in the current frame: the namespaces above the innermost
// call boundary, so a called function does not see its caller's variables.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/ewide_string.h"
#include "script/array.h"
#include "script/str_tag_array.h"

class EVSStack : public EVSArray {
  TNL_DECLARE_CLASS("EVSStack", EVSArray)

 public:
  static constexpr uint32_t kCallBoundary = 1;
  static constexpr uint32_t kTryFrame = 2;

  // A name list shared by every namespace that named its slots in the same
  // order: the table depends on nothing else, so the same function entered
  // again takes the one built the first time instead of inserting its
  // names anew. Read-only once made.
  struct ENameTable {
    EVSStrTagArray names;
    // The position of "this", found once (-1 without one).
    int32_t thisPosition = -1;
    // The tables one name (or unnamed slot) longer.
    std::vector<ENameTable*> longer;
    // The last entry's key: named, and its text (read up to its
    // terminator; the table's own copy).
    bool named = false;
    const char16_t* lastText = u"";
    // The longer table a name was last added by, looked at first: a
    // function entered again names its slots the same way.
    ENameTable* recent = nullptr;
  };

  class ENamespace {
   public:
    uint32_t flags = 0;
    EWideString name;
    int32_t base = 0;
    int32_t namedEnd = 0;
    int32_t tryHandler = 0;

    // Owned through the stack's arrays of namespaces.
    virtual ~ENamespace() = default;

    // The names of the slots from base: entry k names slot base + k.
    const EVSStrTagArray& GetNames() const { return m_shared != nullptr ? m_shared->names : m_own; }
    uint32_t GetCount() const { return GetNames().GetCount(); }
    const EWideString* GetAt(uint32_t index) const { return GetNames().GetAt(index); }
    uint32_t GetSortedCount() const { return GetNames().GetSortedCount(); }
    int32_t Find(const char16_t* text) const { return GetNames().Find(text); }
    // The position of "this" among the names, or -1.
    int32_t FindThis() const { return m_shared != nullptr ? m_shared->thisPosition : m_own.Find(u"this", 4); }

   private:
    friend class EVSStack;
    // The shared table in use, or null when the namespace keeps its own
    // (read from a file, or past what the stack shares); the own table
    // stays empty while a shared one is in use.
    ENameTable* m_shared = nullptr;
    EVSStrTagArray m_own;
  };

  EVSStack() = default;
  ~EVSStack() override;

  // ---- operations of the virtual machine ------------------------------------
  // The stack takes value over.
  void Push(EVSObject* value) {
    if (Append(value) < 0) delete value;  // out of memory: the value cannot be kept
  }
  // The top value, now the caller's; null when the stack is empty or the top
  // namespace has no slots of its own (nothing is popped then).
  EVSObject* Pop() { return CanPop() ? PopLast() : nullptr; }
  // Whether there is a slot to pop: one the top namespace owns.
  bool CanPop() const {
    const uint32_t length = m_elements.GetCount();
    if (length == 0) return false;
    const ENamespace* top = GetTopNamespace();
    return top == nullptr || top->base < static_cast<int32_t>(length);
  }
  // Pops the last slot, when CanPop says there is one.
  EVSObject* PopLast() {
    // Nothing lies above the last slot to renumber.
    const uint32_t last = m_elements.GetCount() - 1;
    EVSObject* value = m_elements.GetAt(last);
    m_elements.RemoveAt(last);
    if (value != nullptr) value->SetOwner(nullptr, 0);
    return value;
  }
  const char* PushNamespace(const char16_t* name);
  // Pushes value as a named variable of the top namespace.
  const char* AddNamedVariable(const char16_t* name, EVSObject* value);
  // Leaves the top namespace: its values are detached from their lists and
  // deleted, top first; its name goes to name.
  const char* PopNamespace(EWideString& name, EVSContext* context);
  // The same, giving the name only when asked for it.
  const char* PopNamespace(EVSContext* context, EWideString* name = nullptr);
  // Deletes the top namespace's values above its named variables.
  const char* ClearNamespaceValues(EVSContext* context);
  // Deletes every value and every namespace, without DetachFromList.
  void ClearAll();
  // GetElementReference with a string key given as its text (up to its
  // terminator): the slot of the variable of that name in the current frame.
  const char* FindVariable(int32_t* index, const char16_t* name) const;

  uint32_t GetNamespaceCount() const { return m_namespaces.GetCount(); }
  ENamespace* GetNamespace(uint32_t index) const { return m_namespaces.GetAt(index); }
  ENamespace* GetTopNamespace() const { return m_namespaces.GetFromTop(0); }
  // The index of the current frame's lowest namespace (0 without any).
  // Every local access asks: kept inline.
  uint32_t FrameBottom() const {
    const uint32_t count = m_namespaces.GetCount();
    // The innermost namespace's own call flag does not end its frame.
    for (uint32_t i = count >= 2 ? count - 1 : 0; i > 0; --i) {
      const ENamespace* space = m_namespaces.GetAt(i - 1);
      if (space != nullptr && (space->flags & kCallBoundary) != 0) return i;
    }
    return 0;
  }

  // ---- virtual operations ---------------------------------------------------
  const char16_t* GetTypeName() const override { return u"Stack"; }
  const char* Move(EVSContext* context, EVSObject* source) override;
  const char* UnaryOperate(EVSContext* context, int32_t code) override;
  const char* Operate(EVSContext* context, int32_t code, EVSObject* source) override;
  const char* Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) override;
  const char* GetElementReference(int32_t* index, EVSObject* key) override;
  const char* GetMemberFunction(EVSContext* context, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) override;
  const char* Save(TNLFileObject& file, EVSContext* context) override;
  const char* Load(TNLFileObject& file, EVSContext* context) override;
  int32_t DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) override;

 private:
  // Detaches (when a context is given) and deletes the values from the top
  // down to slot end.
  void CutTo(uint32_t end, EVSContext* context);
  // A namespace left behind, kept for the next call with its tables' room
  // (a few are kept; the others are deleted).
  void Recycle(ENamespace* space);
  // The table of no names, the first one shared.
  ENameTable* EmptyNameTable() { return m_empty_names != nullptr ? m_empty_names : MakeEmptyNameTable(); }
  ENameTable* MakeEmptyNameTable();
  // The table one longer than table by name (none when null), recent
  // looked at first and set to what is found; null when there is none yet.
  static ENameTable* FindLonger(ENameTable* table, const char16_t* name);
  // Names the next slot of space: name, or none when name is null.
  void AddName(ENamespace* space, const char16_t* name);
  EObjArray<ENamespace> m_namespaces;
  EObjArray<ENamespace> m_spare_namespaces;
  // Every shared table, the empty one first; a bounded number.
  std::vector<std::unique_ptr<ENameTable>> m_name_tables;
  ENameTable* m_empty_names = nullptr;
};
