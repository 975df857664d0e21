#pragma once
// EVSReference (type code 1): the variable cell and alias of the script
// language. A reference is bound to a target (which it may own), or unbound;
// while unbound it may wait for an element of a container to be created (a
// pending element), which an assignment then creates.
//
// Invariants (changed only under the object-link lock):
//   - a bound reference is in its target's reference list exactly once; a
//     reference with a pending element is in its container's list; every
//     other reference is in no list;
//   - an owned object is also the target;
//   - no chain of references closes a cycle: a binding that would is
//     refused, so every walk along a chain ends.
// Chain rule: binding to a reference R skips temporaries: from R, while the
// current reference is not a declared variable (by-reference flag clear) and
// its target is a reference, move to that target.

#include <cstdint>

#include "script/value.h"

class EVSReference : public EVSObject {
  TNL_DECLARE_CLASS("EVSReference", EVSObject)

 public:
  // Storage kinds of a saved reference's path.
  enum StorageKind : int32_t { kStorageNothing = 0, kStorageStack = 1, kStorageGlobal = 3, kStorageData = 4 };

  struct EVS_REFERENCE_INTERFACE {
    EVS_OBJECT* (*GetReferredObject)(EVS_REFERENCE_INTERFACE* self);
    void (*SetReference)(EVS_REFERENCE_INTERFACE* self, EVS_OBJECT* target, void* native_interface);
  };

  EVSReference() : EVSObject(kVSTypeReference) {}
  ~EVSReference() override;

  const char16_t* GetTypeName() const override { return u"Reference"; }
  EVSObject* Duplicate() override;
  const char* Move(EVSContext* context, EVSObject* source) override;
  const char* UnaryOperate(EVSContext* context, int32_t code) override;
  const char* Operate(EVSContext* context, int32_t code, EVSObject* source) override;
  const char* Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) override;
  const char* GetElementReference(int32_t* index, EVSObject* key) override;
  EVSObject* GetElementAt(int32_t index) override;
  EVSObject* SetElementAt(int32_t index, EVSObject* value) override;
  const char* GetMemberFunction(EVSContext* context, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) override;
  void SetElementOwner() override;
  void DetachFromList(EVSContext* context) override;
  const char* CommitAllReference(EVSContext* context) override;
  const char* Save(TNLFileObject& file, EVSContext* context) override;
  const char* Load(TNLFileObject& file, EVSContext* context) override;
  int32_t DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) override;
  void ReleaseReferenceLink(EVSObject* target) override;
  void* QueryInterface(const char16_t* name) override;

  // Rebinds to target (null unbinds), applying the chain rule. An owned
  // object that nobody else refers to is detached (with a context) and
  // deleted; otherwise the first reference bound to it becomes its owner.
  // False, leaving the reference unbound, when the binding would close a
  // cycle of references.
  bool SetReference(EVSObject* target, EVSContext* context);
  // What SetReference(nullptr, context) does, for a caller that already
  // holds the object-link lock.
  void UnbindLocked(EVSContext* context);
  // Unbinds and makes the reference wait for element index of container.
  void SetPendingElement(EVSObject* container, int32_t index);
  // Leaves the list it is in; the target is cleared in every case.
  void Unlink();

  EVSObject* GetTarget() const { return m_target; }
  EVSObject* GetOwnedObject() const { return m_owned; }
  EVSObject* GetContainer() const { return m_container; }
  int32_t GetElementIndex() const { return m_element_index; }
  EVSReference* GetNext() const { return m_next; }
  bool IsByReference() const { return m_by_reference; }
  void SetByReference(bool flag) { m_by_reference = flag; }
  int32_t GetStorageKind() const { return m_storage_kind; }
  const EPtrArray& GetPath() const { return m_path; }
  // For loading: the kind and path that CommitAllReference resolves.
  void SetStoragePath(int32_t kind, const int32_t* entries, uint32_t count);

  // The storage path of this reference into m_storage_kind and m_path; an
  // error when the value is in no storage class of the context.
  const char* ComputeStoragePath(EVSContext* context);

 private:
  friend class EVSObject;

  // Puts this reference at the head of value's list and binds it there.
  void LinkTo(EVSObject* value);
  // Gives up the owned object: to the first reference still bound to it, or
  // detached and deleted.
  void ReleaseOwnedObject(EVSContext* context);
  // Where the chain rule stops for a binding to value.
  static EVSObject* ChainEnd(EVSObject* value);
  // The reference a script method acts on: the chain rule from this one.
  EVSReference* MethodTarget();
  // Whether value's chain reaches this reference.
  bool ChainReaches(EVSObject* value) const;

  const char* CallOwnMethod(EVSContext* context, int32_t index, EVSArgumentArray& arguments);

  EVSObject* m_target = nullptr;
  EVSObject* m_owned = nullptr;
  bool m_by_reference = false;
  EVSObject* m_container = nullptr;
  int32_t m_element_index = 0;
  EVSReference* m_next = nullptr;
  EVSReference* m_previous = nullptr;
  EVSObject* m_list_host = nullptr;  // the value whose list holds this reference
  int32_t m_storage_kind = kStorageNothing;
  EPtrArray m_path;
  EVSReference* m_interface_back = nullptr;
  EVS_REFERENCE_INTERFACE m_reference_interface = {};
};

// Inline: every binding and release of a reference goes through these.
inline void EVSReference::Unlink() {
  if (m_list_host != nullptr) {
    if (m_previous != nullptr) {
      m_previous->m_next = m_next;
    } else {
      m_list_host->m_reference_list = m_next;
    }
    if (m_next != nullptr) m_next->m_previous = m_previous;
  }
  m_next = nullptr;
  m_previous = nullptr;
  m_list_host = nullptr;
  m_target = nullptr;
}

inline void EVSReference::LinkTo(EVSObject* value) {
  m_next = value->m_reference_list;
  if (m_next != nullptr) m_next->m_previous = this;
  m_previous = nullptr;
  value->m_reference_list = this;
  m_list_host = value;
  m_target = value;
}

// Count of the reference's own methods, which come before its target's.
inline constexpr int32_t kVSReferenceMethodCount = 5;
