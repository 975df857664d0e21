#pragma once
// EVSObject: the base of every script value. The virtual machine works on a
// value only through the twenty-five virtual operations below (slot order
// matters: plug-ins and the instruction set rely on it), except that it
// reads the type code and, for integers and reals, the stored number.
//
// Ownership rules every operation keeps:
//   - an operation that succeeds consumes its source operand (it keeps it
//     or returns it to the context's pool); on failure the source stays the
//     caller's, and this value is unchanged;
//   - a result of another class is left in the result object, which the
//     caller takes over (clearing the member);
//   - errors are constant code-page-932 texts, never freed; null is success.
//
// Reference links: every EVSReference bound to a value is threaded into that
// value's reference list (newest first); a reference waiting for an element
// of a container to be created is threaded into the container's list. The
// links change only under the library's object-link lock. A value that dies
// unbinds every reference in its list, so no reference is ever left pointing
// at freed storage.

#include <cstdint>

#include "base/object.h"
#include "base/ptr_array.h"
#include "script/plugin_interface.h"

class EStreamBuffer;
class EVSContext;
class EVSReference;
class TNLFileObject;

// Type codes; the same numbers tag values in execution images and saved
// contexts (codes 0 to 6 there). Code 7 is not used.
enum EVSTypeCode : int32_t {
  kVSTypeObject = 0,
  kVSTypeReference = 1,
  kVSTypeArray = 2,
  kVSTypeHash = 3,
  kVSTypeInteger = 4,
  kVSTypeReal = 5,
  kVSTypeString = 6,
  kVSTypeFunction = 8,
};

// Operator codes as the compiler emits them.
enum EVSBinaryOperator : int32_t {
  kVSOperatorAdd = 0,
  kVSOperatorSubtract = 1,
  kVSOperatorMultiply = 2,
  kVSOperatorDivide = 3,
  kVSOperatorModulo = 4,
  kVSOperatorAnd = 5,
  kVSOperatorOr = 6,
  kVSOperatorXor = 7,
  kVSOperatorLogicalAnd = 8,
  kVSOperatorLogicalOr = 9,
};
enum EVSUnaryOperator : int32_t {
  kVSUnaryPlus = 0,
  kVSUnaryMinus = 1,
  kVSUnaryNot = 2,
  kVSUnaryLogicalNot = 3,
};
enum EVSCompareOperator : int32_t {
  kVSCompareNotEqual = 0,
  kVSCompareEqual = 1,
  kVSCompareLess = 2,
  kVSCompareLessEqual = 3,
  kVSCompareGreater = 4,
  kVSCompareGreaterEqual = 5,
};

// The argument array of native calls: element 0 is the first argument (for
// a method, the object itself).
using EVSArgumentArray = EObjArray<class EVSObject>;

class EVSObject : public TNLObject {
  TNL_DECLARE_CLASS("EVSObject", TNLObject)

 public:
  // The interface block: the owning value, a reserved word, then the table
  // plug-ins receive (its address is the block's plus two pointers).
  struct InterfaceBlock {
    EVSObject* owner;
    uintptr_t reserved;
    EVS_OBJECT table;
  };

  EVSObject() = default;
  EVSObject(const EVSObject&) = delete;
  EVSObject& operator=(const EVSObject&) = delete;
  ~EVSObject() override;

  // ---- slots 4 to 24 ------------------------------------------------------
  virtual const char16_t* GetTypeName() const = 0;
  virtual EVSObject* IsTypeOf(const char16_t* name);
  virtual EVSObject* Duplicate() = 0;
  virtual const char* Move(EVSContext* context, EVSObject* source) = 0;
  virtual const char* UnaryOperate(EVSContext* context, int32_t code) = 0;
  virtual const char* Operate(EVSContext* context, int32_t code, EVSObject* source) = 0;
  virtual const char* Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) = 0;
  virtual const char* GetElementReference(int32_t* index, EVSObject* key);
  virtual EVSObject* GetElementAt(int32_t index);
  virtual EVSObject* SetElementAt(int32_t index, EVSObject* value);
  virtual const char* GetMemberFunction(EVSContext* context, int32_t* index, const char16_t* name);
  virtual const char* CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments);
  virtual void SetElementOwner() {}
  virtual void DetachFromList(EVSContext* context);
  virtual const char* CommitAllReference(EVSContext* context);
  virtual const char* Save(TNLFileObject& file, EVSContext* context);
  virtual const char* Load(TNLFileObject& file, EVSContext* context);
  virtual int32_t DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context);
  virtual void ReleaseReferenceLink(EVSObject* target);
  virtual InterfaceBlock* CreateInterface();
  virtual void* QueryInterface(const char16_t* name);

  // ---- helpers of the base ------------------------------------------------

  // Follows value through references to the value at the end of the chain;
  // null for null and for a chain that ends unbound.
  static EVSObject* GetReferredObject(EVSObject* value);
  // Moves every reference bound to this value on to target (unbinding them
  // when target is null); references waiting for an element of this value
  // are unbound. The list is left empty. Caller holds the object-link lock.
  void RetargetReferences(EVSObject* target);
  // Unbinds every reference in this value's list (those bound to it and
  // those waiting for one of its elements) and empties the list. Slot 22 of
  // a reference walks the list the reference is in; this always releases
  // the value's own list.
  void ReleaseReferenceList();

  int32_t GetTypeCode() const { return m_type_code; }
  EVSObject* GetOwner() const { return m_owner; }
  int32_t GetIndexInOwner() const { return m_index_in_owner; }
  void SetOwner(EVSObject* owner, int32_t index) {
    m_owner = owner;
    m_index_in_owner = index;
  }
  EVSReference* GetReferenceList() const { return m_reference_list; }
  // Takes the result object over: the member is cleared.
  EVSObject* TakeResultObject() {
    EVSObject* result = m_result_object;
    m_result_object = nullptr;
    return result;
  }
  EVSObject* GetResultObject() const { return m_result_object; }
  // Replaces the result object, deleting one still held.
  void SetResultObject(EVSObject* result);

 protected:
  explicit EVSObject(int32_t type_code) : m_type_code(type_code) {}

  int32_t m_type_code = 0;
  EVSObject* m_owner = nullptr;
  int32_t m_index_in_owner = 0;
  EVSReference* m_reference_list = nullptr;
  EVSObject* m_result_object = nullptr;
  InterfaceBlock* m_interface = nullptr;

  friend class EVSReference;
};

namespace script {

// Stores through result whether a compares to b as the comparison code
// says: -1 when it holds, 0 when not; codes above 5 leave result unchanged.
template <class Number>
void CompareNumbers(int32_t code, Number a, Number b, int32_t* result) {
  switch (code) {
    case kVSCompareNotEqual: *result = a != b ? -1 : 0; break;
    case kVSCompareEqual: *result = a == b ? -1 : 0; break;
    case kVSCompareLess: *result = a < b ? -1 : 0; break;
    case kVSCompareLessEqual: *result = a <= b ? -1 : 0; break;
    case kVSCompareGreater: *result = a > b ? -1 : 0; break;
    case kVSCompareGreaterEqual: *result = a >= b ? -1 : 0; break;
    default: break;
  }
}

// Gives a consumed operand back: to the context's pool, or deleted when
// there is no context.
void ReleaseValue(EVSContext* context, EVSObject* value);

}  // namespace script

class EVSArray;
class EVSFile;

// Casts that never fail by exception: the value's own cast to the class
// (stacks and global spaces are arrays too); null for null and for a value
// of another class.
EVSFile* CastToEVSFile(EVSObject* value);
EVSArray* CastToEVSArray(EVSObject* value);

// The type names' comparison for interface names: ASCII letters folded.
bool vsEqualNoCase(const char16_t* a, const char16_t* b);

// Texts shared by several value classes.
namespace script {
// For operations whose class or service is not part of this build yet.
const char* NotAvailableText();
}  // namespace script
