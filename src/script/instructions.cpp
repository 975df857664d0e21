// The sixteen opcodes of EVSContext (the table is in opcodes.h). Each
// handler reads its own operands, advancing the instruction pointer past
// them, and returns null or an error text, which Step turns into a script
// exception. Every operand read is checked against the end of the code: an
// instruction cut short fails with the bad-instruction-pointer text instead
// of reading past the code.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ansi.h"
#include "base/byte_order.h"
#include "base/estring.h"
#include "base/ewide_string.h"
#include "script/context.h"
#include "script/array.h"
#include "script/function.h"
#include "script/hash.h"
#include "script/global.h"
#include "script/image.h"
#include "script/integer.h"
#include "script/integer_expressions.h"
#include "script/opcodes.h"
#include "script/real.h"
#include "script/reference.h"
#include "script/string.h"

namespace {

const char* CodeEndText() { return base::AnsiLiteral(u8"命令ポインタが不正です。"); }

// The type name of the value at the end of value's chain, for messages; a
// chain that leads nowhere has none.
EString TypeNameOf(EVSObject* value) {
  EVSObject* target = EVSObject::GetReferredObject(value);
  if (target == nullptr) return EString("<unknow>");
  return EString(target->GetTypeName());
}

bool IsInteger(const EVSObject* value) { return value != nullptr && value->GetTypeCode() == kVSTypeInteger; }

// An integer of the integer class itself, whose operations the fast paths
// may do in its place (the type code is tested first: it is cheaper).
bool IsPlainInteger(const EVSObject* value) { return IsInteger(value) && typeid(*value) == typeid(EVSInteger); }

// Whether value (not null) is of class T itself, told by the address of its
// type record: one load fewer than comparing the records, for the fused
// element reads, which test every container and element. A record that
// were not the program's own would read as another class and send the
// value the plain way.
template <class T>
bool IsOfClass(const EVSObject* value) {
  return &typeid(*value) == &typeid(T);
}

bool IsPlainIntegerElement(const EVSObject* value) { return IsInteger(value) && IsOfClass<EVSInteger>(value); }

// The same name read now and composed later, only for a message: a call
// may free the value, so its wide text is kept (names are short) and the
// narrow one made only when asked for. The numbers and strings of the
// library name themselves with constant texts, which outlive them: only
// the pointer is kept for those.
class TypeNameText {
 public:
  explicit TypeNameText(EVSObject* value) {
    EVSObject* target = EVSObject::GetReferredObject(value);
    m_known = target != nullptr;
    if (!m_known) return;
    if (IsOfClass<EVSInteger>(target) || IsOfClass<EVSString>(target) || IsOfClass<EVSReal>(target)) {
      m_constant = target->GetTypeName();
      return;
    }
    const char16_t* name = target->GetTypeName();
    m_null = name == nullptr;
    if (!m_null) m_text = name;
  }
  EString Compose() const {
    if (!m_known) return EString("<unknow>");
    if (m_constant != nullptr) return EString(m_constant);
    return EString(m_null ? static_cast<const char16_t*>(nullptr) : m_text.c_str());
  }

 private:
  bool m_known = false;
  bool m_null = false;
  const char16_t* m_constant = nullptr;
  std::u16string m_text;
};

}  // namespace

// ---- operand decoding -----------------------------------------------------------

// A string operand's text, zero-terminated: a constant string's own text, or
// the inline units decoded into a buffer of its own (names are short: most
// fit the one inside). The length counts every unit, a zero unit too.
class EVSContext::OperandText {
 public:
  OperandText() = default;
  OperandText(const OperandText&) = delete;
  OperandText& operator=(const OperandText&) = delete;

  const char16_t* GetText() const { return m_text; }
  uint32_t GetLength() const { return m_length; }
  bool IsEmpty() const { return m_length == 0; }

  void Refer(const char16_t* text, uint32_t length) {
    m_text = text != nullptr ? text : u"";
    m_length = text != nullptr ? length : 0;
  }
  // Room for count units and the terminator.
  char16_t* Prepare(uint32_t count) {
    char16_t* units = m_small;
    if (count >= std::size(m_small)) {
      m_large = std::make_unique<char16_t[]>(size_t{count} + 1);
      units = m_large.get();
    }
    units[count] = 0;
    m_text = units;
    m_length = count;
    return units;
  }

 private:
  const char16_t* m_text = u"";
  uint32_t m_length = 0;
  char16_t m_small[64];
  std::unique_ptr<char16_t[]> m_large;
};

namespace {

// A byte or a little-endian 32-bit word of the code at position, which
// moves past it; false when the code ends first.
inline bool ReadCodeByte(const uint8_t* code, uint32_t length, uint32_t& position, uint8_t& value) {
  if (position >= length) return false;
  value = code[position++];
  return true;
}

inline bool ReadCodeInt32(const uint8_t* code, uint32_t length, uint32_t& position, int32_t& value) {
  if (position > length || length - position < 4) return false;
  value = static_cast<int32_t>(base::LoadUint32LE(code + position));
  position += 4;
  return true;
}

}  // namespace

inline bool EVSContext::ReadByte(uint8_t& value) {
  auto position = static_cast<uint32_t>(m_instruction_pointer);
  if (!ReadCodeByte(m_code, m_code_length, position, value)) return false;
  m_instruction_pointer = static_cast<int32_t>(position);
  return true;
}

inline bool EVSContext::ReadInt32(int32_t& value) {
  auto position = static_cast<uint32_t>(m_instruction_pointer);
  if (!ReadCodeInt32(m_code, m_code_length, position, value)) return false;
  m_instruction_pointer = static_cast<int32_t>(position);
  return true;
}

bool EVSContext::ReadInt64(int64_t& value) {
  int32_t low = 0;
  int32_t high = 0;
  if (!ReadInt32(low) || !ReadInt32(high)) return false;
  value = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 |
                               static_cast<uint32_t>(low));
  return true;
}

bool EVSContext::ReadDouble(double& value) {
  int64_t bits = 0;
  if (!ReadInt64(bits)) return false;
  std::memcpy(&value, &bits, sizeof value);
  return true;
}

inline bool EVSContext::ReadOperandText(OperandText& text, bool& bad_constant) {
  bad_constant = false;
  int32_t count = 0;
  if (!ReadInt32(count)) return false;
  if (static_cast<uint32_t>(count) == kVSConstantStringMarker) {
    int32_t number = 0;
    if (!ReadInt32(number)) return false;
    bad_constant = !ReferConstant(text, number);
    return true;
  }
  // A negative length other than the marker is never written by the
  // compiler: such code is as broken as code cut short.
  if (count < 0) return false;
  if (count == 0) {
    text.Refer(u"", 0);
    return true;
  }
  const auto position = static_cast<uint32_t>(m_instruction_pointer);
  if (position >= m_code_length || (m_code_length - position) / 2 < static_cast<uint32_t>(count)) return false;
  const uint8_t* bytes = m_code + position;
  char16_t* units = text.Prepare(static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  m_instruction_pointer += 2 * count;
  return true;
}

bool EVSContext::ReadKeyOperand(EWideString& text, bool& bad_constant) {
  OperandText operand;
  if (!ReadOperandText(operand, bad_constant)) return false;
  text = EWideString(operand.GetText(), static_cast<int32_t>(operand.GetLength()));
  return true;
}

bool EVSContext::ReadStringOperand(EWideString& text) {
  bool bad_constant = false;
  return ReadKeyOperand(text, bad_constant);
}

inline int32_t EVSContext::PeekCode(int32_t offset) const {
  const int64_t position = static_cast<int64_t>(m_instruction_pointer) + offset;
  if (position < 0 || position >= static_cast<int64_t>(m_code_length)) return -1;
  return m_code[position];
}

int32_t EVSContext::RelativeTarget(int32_t offset) const {
  const int64_t target = static_cast<int64_t>(m_instruction_pointer) + offset;
  if (target < 0 || target > INT32_MAX) return -1;
  return static_cast<int32_t>(target);
}

// ---- decoded calls and namespace entries ----------------------------------------------

namespace {

// Reads a string operand at position that names a constant string: its
// number. False when the operand has another form or the code ends inside
// it (position is then of no use).
bool ReadConstantOperand(const uint8_t* code, uint32_t length, uint32_t& position, int32_t& number) {
  if (position > length || length - position < 8) return false;
  if (base::LoadUint32LE(code + position) != kVSConstantStringMarker) return false;
  number = static_cast<int32_t>(base::LoadUint32LE(code + position + 4));
  position += 8;
  return true;
}

}  // namespace

inline void EVSContext::CheckDecodedStamp() {
  const uint64_t stamp = m_image->GetCodeStamp();
  if (stamp != m_decoded_stamp) ForgetDecoded(stamp);
}

void EVSContext::ForgetDecoded(uint64_t stamp) {
  for (DecodedCall& call : m_decoded_calls) call = DecodedCall{};
  for (DecodedEnter& enter : m_decoded_enters) enter = DecodedEnter{};
  for (DecodedElement& element : m_decoded_elements) element = DecodedElement{};
  m_decoded_stamp = stamp;
}

template <class Entry, void (EVSContext::*Decode)(Entry&, uint32_t)>
inline Entry& EVSContext::FindDecoded(Entry (&entries)[kDecodedInstructions], uint32_t address) {
  CheckDecodedStamp();
  Entry& entry = entries[address % kDecodedInstructions];
  if (entry.address != address) (this->*Decode)(entry, address);
  return entry;
}

inline EVSContext::DecodedCall& EVSContext::FindDecodedCall(uint32_t address) {
  return FindDecoded<DecodedCall, &EVSContext::DecodeCall>(m_decoded_calls, address);
}

void EVSContext::DecodeCall(DecodedCall& entry, uint32_t address) {
  // Call kind count name, as OpCall reads them; then the two bytes after
  // it, as PeekCode reads them.
  entry = DecodedCall{};
  entry.address = address;
  uint32_t position = address + 1;
  if (!ReadCodeByte(m_code, m_code_length, position, entry.kind) ||
      !ReadCodeInt32(m_code, m_code_length, position, entry.count) ||
      !ReadConstantOperand(m_code, m_code_length, position, entry.name)) {
    return;
  }
  entry.end = position;
  const bool returns = position < m_code_length && m_code[position] == kVSOpReturn;
  const int32_t form = returns && m_code_length - position >= 2 ? m_code[position + 1] : -1;
  entry.tail_call = returns && form == kVSReturnTailCall;
  entry.throw_call = returns && form == kVSReturnThrow;
  entry.plain = false;
}

inline const EVSContext::DecodedEnter& EVSContext::FindDecodedEnter(uint32_t address) {
  return FindDecoded<DecodedEnter, &EVSContext::DecodeEnter>(m_decoded_enters, address);
}

void EVSContext::DecodeEnter(DecodedEnter& entry, uint32_t address) {
  // Enter name count, then type [class] name for each parameter; try
  // frames and parameter lists longer than kept stay plain.
  entry = DecodedEnter{};
  entry.address = address;
  uint32_t position = address + 1;
  int32_t count = 0;
  // A block's name: inline and empty, read as the empty constant.
  int32_t name_length = -1;
  if (ReadCodeInt32(m_code, m_code_length, position, name_length) && name_length == 0) {
    entry.name = -1;
  } else {
    position = address + 1;
    if (!ReadConstantOperand(m_code, m_code_length, position, entry.name)) return;
  }
  if (!ReadCodeInt32(m_code, m_code_length, position, count) || count < 0 ||
      static_cast<uint32_t>(count) > kDecodedParameters) {
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    DecodedEnter::Parameter& parameter = entry.parameters[i];
    if (!ReadCodeByte(m_code, m_code_length, position, parameter.type)) return;
    if (parameter.type == kVSTypeObject &&
        !ReadConstantOperand(m_code, m_code_length, position, parameter.class_name)) {
      return;
    }
    if (!ReadConstantOperand(m_code, m_code_length, position, parameter.name)) return;
  }
  entry.count = static_cast<uint32_t>(count);
  entry.end = position;
  entry.plain = false;
}

inline bool EVSContext::ReferConstant(OperandText& text, int32_t number) const {
  const EVSString* constant =
      m_image != nullptr && number >= 0 ? m_image->GetConstString(static_cast<uint32_t>(number)) : nullptr;
  if (constant == nullptr) {
    text.Refer(u"", 0);
    return false;
  }
  const EVSSourceStream& stream = constant->GetStream();
  text.Refer(stream.GetText(), static_cast<uint32_t>(stream.GetLength()));
  return true;
}

// ---- stack helpers -----------------------------------------------------------------

EVSObject* EVSContext::TopValue() const {
  const uint32_t length = m_stack.GetLength();
  if (length == 0) return nullptr;
  if (const EVSStack::ENamespace* top = TopNamespace()) {
    if (top->base >= static_cast<int32_t>(length)) return nullptr;
  }
  return m_stack.GetAt(length - 1);
}

EVSObject* EVSContext::CopyIfFrameValue(EVSObject* value) {
  if (value == nullptr || value->GetTypeCode() != kVSTypeReference) return value;
  EVSObject* target = static_cast<EVSReference*>(value)->GetTarget();
  if (target == nullptr || IsFrameValue(target) == 0) return value;
  EVSObject* copy = target->Duplicate();
  if (copy == nullptr) return value;
  ReleaseObject(value);
  return copy;
}

bool EVSContext::PopArguments(int32_t count, bool copy_frame_values) {
  for (int32_t i = 0; i < count; ++i) {
    EVSObject* value = nullptr;
    if (!PopValue(value)) return false;
    if (copy_frame_values) value = CopyIfFrameValue(value);
    if (!m_arguments.InsertAt(0, value)) {
      delete value;
      return false;
    }
  }
  return true;
}

const char* EVSContext::ComposeKeyError(const char* prefix, const char16_t* key, const char* error) {
  EString text(prefix);
  text.Append(EString(key).GetText());
  text.Append("\n");
  text.Append(error);
  return SetErrorText(text);
}

void EVSContext::PushResultOf(EVSObject* operand) {
  if (EVSObject* result = operand->TakeResultObject()) {
    ReleaseObject(operand);
    operand = result;
  }
  PushStack(operand);
}

// ---- 0 New: declare a variable ------------------------------------------------------

const char* EVSContext::OpNew() {
  uint8_t storage = 0;
  uint8_t type = 0;
  OperandText class_name;
  OperandText name;
  bool bad_constant = false;
  if (!ReadByte(storage) || !ReadByte(type)) return CodeEndText();
  if (type == kVSTypeObject && !ReadOperandText(class_name, bad_constant)) return CodeEndText();
  if (!ReadOperandText(name, bad_constant)) return CodeEndText();
  int32_t constructor = -1;
  EVSObject* value = CreateObject(type, class_name.GetText(), &constructor);
  if (value == nullptr) return base::AnsiLiteral(u8"変数の作成に失敗しました。");
  const char16_t* variable_name = name.GetText();
  if (storage == kVSStorageStack) {
    if (const char* error = m_stack.AddNamedVariable(variable_name, value)) {
      delete value;
      return error;
    }
  } else if (storage == kVSStorageThis) {
    EVSObject* self = GetThisObject();
    const char* error = self != nullptr ? script::AddStructureMember(self, variable_name, value)
                                        : base::AnsiLiteral(u8"this オブジェクトが見つかりません。");
    if (error != nullptr) {
      delete value;
      return error;
    }
  } else {
    delete value;
    return base::AnsiLiteral(u8"変数作成命令の記憶クラスが不正です。");
  }
  if (value->GetTypeCode() == kVSTypeReference) static_cast<EVSReference*>(value)->SetByReference(true);
  if (constructor != -1) {
    EnterFunction(constructor);
    DeleteArguments();
    if (EVSReference* self = NewReference(value)) {
      if (m_arguments.Add(self) < 0) delete self;
    }
  }
  return nullptr;
}

// ---- 1 Pop ----------------------------------------------------------------------------

const char* EVSContext::OpPop() {
  EVSObject* value = nullptr;
  if (PopValue(value)) ReleaseObject(value);
  return nullptr;
}

// ---- 2 Load ---------------------------------------------------------------------------

void EVSContext::ForgetFusedLocals() {
  m_fused_frame_base = -1;
  // Copied from nulls rather than filled: a fill of the size becomes a
  // string store, which is slow to start.
  static constexpr EVSInteger* kNoLocals[kFusedLocals] = {};
  std::memcpy(m_fused_locals, kNoLocals, sizeof m_fused_locals);
}

void EVSContext::PopFusedValue() {
  // The value may have been a variable of the top namespace (when nothing
  // lay above its variables): what the slots hold is found anew.
  ReleaseObject(m_stack.PopLast());
  ForgetFusedLocals();
}

bool EVSContext::IsElementRead(uint32_t start) const {
  // The layout: Load S M int32 (7 bytes), Load 0|1 4 int32 (7 bytes), then
  // IndirectElement.
  if (m_code_length < kElementReadLength || start > m_code_length - kElementReadLength) return false;
  const uint8_t* code = m_code + start;
  return code[0] == kVSOpLoad && code[14] == kVSOpIndirectElement && code[7] == kVSOpLoad &&
         code[2] == kVSTypeInteger && code[9] == kVSTypeInteger;
}

inline const EVSContext::DecodedElement& EVSContext::FindDecodedElement(uint32_t address) {
  return FindDecoded<DecodedElement, &EVSContext::DecodeElement>(m_decoded_elements, address);
}

bool EVSContext::DecodeElementOperands(const uint8_t* code, ElementOperands& operands) {
  operands.container_storage = code[1];
  operands.container = static_cast<int32_t>(base::LoadUint32LE(code + 3));
  operands.key_storage = code[8];
  operands.key = static_cast<int32_t>(base::LoadUint32LE(code + 10));
  return (code[1] == kVSStorageStack || code[1] == kVSStorageGlobal) &&
         (code[8] == kVSStorageImmediate || code[8] == kVSStorageStack);
}

void EVSContext::DecodeElement(DecodedElement& entry, uint32_t address) {
  entry = DecodedElement{};
  entry.address = address;
  if (!IsElementRead(address) || !DecodeElementOperands(m_code + address, entry.read)) return;
  entry.plain = false;
  // What follows the element: a number, an integer local by its slot or
  // another element read, then an assignment and the pop of the element's
  // reference.
  const uint32_t source = address + kElementReadLength;
  if (source >= m_code_length || m_code[source] != kVSOpLoad) return;
  const bool single = m_code_length - source >= 7 && m_code[source + 2] == kVSTypeInteger &&
                      (m_code[source + 1] == kVSStorageImmediate || m_code[source + 1] == kVSStorageStack) &&
                      (m_code_length - source < kElementReadLength || m_code[source + 14] != kVSOpIndirectElement ||
                       m_code[source + 7] != kVSOpLoad);
  const uint32_t store = source + (single ? 7 : kElementReadLength);
  if (store > m_code_length || m_code_length - store < 3 || m_code[store] != kVSOpStore ||
      m_code[store + 1] != kVSStoreAssign || m_code[store + 2] != kVSOpPop) {
    return;
  }
  if (single) {
    entry.source = static_cast<int32_t>(base::LoadUint32LE(m_code + source + 3));
    entry.store =
        m_code[source + 1] == kVSStorageImmediate ? DecodedElement::kStoreNumber : DecodedElement::kStoreLocal;
  } else if (IsElementRead(source) && DecodeElementOperands(m_code + source, entry.source_element)) {
    entry.store = DecodedElement::kStoreElement;
  } else {
    return;
  }
  entry.end = store + 3;
}

inline EVSObject* EVSContext::ElementAt(const ElementOperands& operands) {
  // The container, as the loads would find it; only an array of the array
  // class itself, whose integer lookup is known here. (The stack and the
  // image's globals, a member of the image, keep the array class's own
  // element lookup: it is called directly.)
  EVSObject* container = operands.container_storage == kVSStorageStack
                             ? m_stack.GetAt(static_cast<uint32_t>(FusedFrameBase() + operands.container))
                             : m_image->GetRunTimeGlobals().GetAt(static_cast<uint32_t>(operands.container));
  if (container == nullptr || !IsOfClass<EVSArray>(container)) return nullptr;
  int64_t key = operands.key;
  if (operands.key_storage == kVSStorageStack) {
    const EVSInteger* local = FusedIntegerLocal(operands.key);
    if (local == nullptr) return nullptr;
    key = local->GetValue();
  }
  // A missing element gets a pending reference: left to the instructions.
  // (The array class's own element lookup, called directly.)
  return static_cast<EVSArray*>(container)->GetAt(static_cast<uint32_t>(key));
}

bool EVSContext::RunElementStore(const DecodedElement& decoded, EVSInteger* element) {
  // The assignment reads only the number of an integer source.
  int64_t value = decoded.source;
  switch (decoded.store) {
    case DecodedElement::kNoStore: return false;
    case DecodedElement::kStoreNumber: break;
    case DecodedElement::kStoreLocal: {
      const EVSInteger* local = FusedIntegerLocal(decoded.source);
      if (local == nullptr) return false;
      value = local->GetValue();
      break;
    }
    case DecodedElement::kStoreElement: {
      EVSObject* read = ElementAt(decoded.source_element);
      if (!IsPlainIntegerElement(read)) return false;
      value = static_cast<EVSInteger*>(read)->GetValue();
      break;
    }
  }
  element->SetValue(value);
  m_instruction_pointer = static_cast<int32_t>(decoded.end);
  return true;
}

bool EVSContext::RunElementRead(uint32_t start) {
  const DecodedElement& decoded = FindDecodedElement(start);
  if (decoded.plain) return false;
  EVSObject* element = ElementAt(decoded.read);
  if (element == nullptr) return false;
  const uint32_t after = start + kElementReadLength;
  if (IsPlainIntegerElement(element)) {
    if (decoded.store != DecodedElement::kNoStore && RunElementStore(decoded, static_cast<EVSInteger*>(element))) {
      return true;
    }
    // A comparison or an operation with a number or a local, the element
    // its left operand (a short form that takes the value below): the
    // load and the operation right after the element access read only the
    // copy's number, and so the number serves.
    if (after < m_code_length && m_code[after] == kVSOpLoad && m_integer_expressions != nullptr) {
      const script::IntegerExpression& expression =
          m_integer_expressions->Find(m_image->GetCodeStamp(), m_code, m_code_length, after);
      const int64_t value = static_cast<EVSInteger*>(element)->GetValue();
      if ((expression.shape == script::IntegerExpression::kTopNumber ||
           expression.shape == script::IntegerExpression::kTopLocal) &&
          RunStartingExpression(expression, &value)) {
        return true;
      }
    }
  }
  // What follows the element access decides, as it does there, whether a
  // copy of an integer serves; the stack holds what it would hold then.
  const int32_t resume = m_instruction_pointer;
  m_instruction_pointer = static_cast<int32_t>(after);
  EVSObject* pushed = nullptr;
  if (IsPlainInteger(element) && ReadsValueOnly()) {
    // The copy would be read once, by what comes next: an integer
    // expression that takes it as its first left operand, or the
    // assignment to an integer on the stack's top (a declaration's first
    // value). Either is worked out with the number alone.
    const int64_t value = static_cast<EVSInteger*>(element)->GetValue();
    if (m_code[after] == kVSOpLoad && RunIntegerExpression(after, &value)) return true;
    if (m_code[after] == kVSOpStore && m_code_length - after >= 2 && m_code[after + 1] == kVSStoreAssign) {
      if (EVSObject* destination = TopValue(); IsPlainInteger(destination)) {
        static_cast<EVSInteger*>(destination)->SetValue(value);
        m_instruction_pointer = static_cast<int32_t>(after + 2);
        return true;
      }
    }
    pushed = NewInteger(value);
  } else {
    pushed = NewReference(element);
  }
  if (pushed == nullptr) {
    m_instruction_pointer = resume;
    return false;
  }
  PushStack(pushed);
  return true;
}

namespace {

// The layout of a string append: Load 1 4 int32 (7 bytes), Load 0 6 and
// the string's operand (inline units or a constant's number), Store +, Pop.
constexpr uint32_t kStringAppendOperand = 10;

// Where the store of a string append at start is; 0 when the code at start
// has another layout.
[[gnu::always_inline]] inline uint32_t FindStringAppendStore(const uint8_t* code, uint32_t length, uint32_t start) {
  if (length < kStringAppendOperand + 4 || start > length - kStringAppendOperand - 4) return 0;
  // The string literal's type first: most loads are followed by no such
  // literal.
  const uint8_t* load = code + start;
  if (load[9] != kVSTypeString || load[7] != kVSOpLoad || load[8] != kVSStorageImmediate || load[0] != kVSOpLoad ||
      load[1] != kVSStorageStack || load[2] != kVSTypeInteger) {
    return 0;
  }
  const uint32_t operand = start + kStringAppendOperand;
  const uint32_t count = base::LoadUint32LE(code + operand);
  uint64_t store = 0;
  if (count == kVSConstantStringMarker) {
    store = uint64_t{operand} + 8;
  } else if (count < kVSConstantStringMarker) {
    store = uint64_t{operand} + 4 + 2 * uint64_t{count};
  } else {
    return 0;
  }
  if (store + 3 > length || code[store] != kVSOpStore || code[store + 1] != kVSOperatorAdd ||
      code[store + 2] != kVSOpPop) {
    return 0;
  }
  return static_cast<uint32_t>(store);
}

}  // namespace

bool EVSContext::RunStringAppend(uint32_t start) {
  const uint32_t store = FindStringAppendStore(m_code, m_code_length, start);
  if (store == 0) return false;
  EVSObject* local = m_stack.GetAt(
      static_cast<uint32_t>(FusedFrameBase() + static_cast<int32_t>(base::LoadUint32LE(m_code + start + 3))));
  if (local == nullptr || typeid(*local) != typeid(EVSString)) return false;
  EVSSourceStream& stream = static_cast<EVSString*>(local)->GetStream();
  // An inline text that fits the room the local's own buffer has left is
  // decoded straight into it, up to its first unit 0 (the text the load
  // would make).
  const uint32_t operand = start + kStringAppendOperand;
  const uint32_t count = base::LoadUint32LE(m_code + operand);
  char16_t* end = count != kVSConstantStringMarker ? stream.GetAppendRoom(count) : nullptr;
  if (end != nullptr) {
    const uint8_t* bytes = m_code + operand + 4;
    uint32_t units = 0;
#if defined(__SSE2__)
    // Eight units a block while none of them is 0,
    for (; count - units >= 8; units += 8) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * units));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(block, _mm_setzero_si128())) != 0) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(end + units), block);
    }
#endif
    // four units a word while none of them is 0 (a unit 0 sets its top bit
    // in word - 1 per unit and has it clear in word), then one by one.
    constexpr uint64_t kLowBits = 0x0001000100010001;
    constexpr uint64_t kHighBits = 0x8000800080008000;
    for (; count - units >= 4; units += 4) {
      const uint64_t word = base::LoadUint64LE(bytes + 2 * units);
      if (((word - kLowBits) & ~word & kHighBits) != 0) break;
      for (uint32_t k = 0; k < 4; ++k) end[units + k] = static_cast<char16_t>(word >> (16 * k));
    }
    for (; units < count; ++units) {
      const auto unit = static_cast<char16_t>(base::LoadUint16LE(bytes + 2 * units));
      if (unit == 0) break;
      end[units] = unit;
    }
    stream.CommitAppended(units);
    m_instruction_pointer = static_cast<int32_t>(store + 3);
    return true;
  }
  // Otherwise the text the load would make, appended as the store would.
  const int32_t resume = m_instruction_pointer;
  m_instruction_pointer = static_cast<int32_t>(operand);
  OperandText text;
  bool bad_constant = false;
  if (ReadOperandText(text, bad_constant)) {
    const char16_t* units = text.GetText();
    const uint64_t units_length = base::TextLength(units);
    if (units_length <= base::kStringCapacityLimit && stream.AppendUnits(units, static_cast<uint32_t>(units_length))) {
      m_instruction_pointer = static_cast<int32_t>(store + 3);
      return true;
    }
  }
  m_instruction_pointer = resume;
  return false;
}

inline bool EVSContext::RunIntegerLoop(uint32_t address) {
  // Most loads start no loop, which is known at once (integer_functions.cpp
  // does the rest).
  if (m_integer_functions != nullptr && m_integer_functions->IsNoLoop(m_image->GetCodeStamp(), address)) return false;
  return RunIntegerLoopSlowly(address);
}

void EVSContext::NotePlainLoad(uint64_t stamp, uint32_t address) {
  if (stamp != m_plain_loads_stamp) {
    m_plain_loads.assign((size_t{m_code_length} + 63) / 64, 0);
    m_plain_loads_stamp = stamp;
  }
  const uint32_t word = address / 64;
  if (word >= m_plain_loads.size()) m_plain_loads.resize(word + 1, 0);
  m_plain_loads[word] |= uint64_t{1} << address % 64;
}

const char* EVSContext::OpLoad() {
  // Integer expressions on locals, element reads and string appends run at
  // once when nothing counts steps and a run is in progress: a host that
  // calls Step itself sees one instruction a call.
  if (const auto start = static_cast<uint32_t>(m_instruction_pointer) - 1;
      RunsUncounted() && !IsPlainLoad(m_image->GetCodeStamp(), start)) {
    if (RunIntegerLoop(start)) return nullptr;
    if (m_integer_expressions == nullptr) m_integer_expressions = std::make_unique<script::IntegerExpressionCache>();
    const uint64_t stamp = m_image->GetCodeStamp();
    const script::IntegerExpression& expression = m_integer_expressions->Find(stamp, m_code, m_code_length, start);
    // A run that starts forgets what the one before found of the frame (no
    // element read starts where an expression does).
    if (expression.form != script::IntegerExpression::kNone) {
      ForgetFusedLocals();
      if (RunStartingExpression(expression, nullptr)) {
        return RunFollowingExpressions();
      }
    } else if (IsElementRead(start)) {
      ForgetFusedLocals();
      if (RunElementRead(start)) {
        return RunFollowingExpressions();
      }
    } else if (FindStringAppendStore(m_code, m_code_length, start) != 0) {
      ForgetFusedLocals();
      if (RunStringAppend(start)) {
        return RunFollowingExpressions();
      }
    } else if (m_integer_functions != nullptr && m_integer_functions->IsNoLoop(stamp, start)) {
      // None of the forms starts here, as the code reads: not asked again.
      NotePlainLoad(stamp, start);
    }
  }
  uint8_t storage = 0;
  uint8_t mode = 0;
  if (!ReadByte(storage) || !ReadByte(mode)) return CodeEndText();
  if (storage == kVSStorageImmediate) {
    EVSObject* value = nullptr;
    int32_t constructor = -1;
    switch (mode) {
      case 0: {
        OperandText class_name;
        bool bad_constant = false;
        if (!ReadOperandText(class_name, bad_constant)) return CodeEndText();
        value = CreateObject(kVSTypeObject, class_name.GetText(), &constructor);
        break;
      }
      case kVSTypeReference:
      case kVSTypeArray:
      case kVSTypeHash: value = AllocateObject(mode); break;
      case kVSTypeInteger: {
        int32_t number = 0;
        if (!ReadInt32(number)) return CodeEndText();
        value = NewInteger(number);
        break;
      }
      case kVSTypeReal: {
        double number = 0;
        if (!ReadDouble(number)) return CodeEndText();
        value = NewReal(number);
        break;
      }
      case kVSTypeString: {
        OperandText text;
        bool bad_constant = false;
        if (!ReadOperandText(text, bad_constant)) return CodeEndText();
        // The text runs to its first unit 0, as a string made from a bare
        // text does; with its length known a pooled string can take it.
        const char16_t* units = text.GetText();
        const uint64_t length = base::TextLength(units);
        value = length <= base::kStringCapacityLimit ? NewString(units, static_cast<int32_t>(length)) : NewString(units);
        break;
      }
      case 7: {
        int64_t number = 0;
        if (!ReadInt64(number)) return CodeEndText();
        value = NewInteger(number);
        break;
      }
      case kVSTypeFunction: {
        int32_t address = 0;
        if (!ReadInt32(address)) return CodeEndText();
        auto* function = static_cast<EVSFunction*>(AllocateObject(kVSTypeFunction));
        if (function != nullptr) function->SetAddress(address);
        value = function;
        break;
      }
      default: return base::AnsiLiteral(u8"不正な型情報です。");
    }
    if (value == nullptr) return base::AnsiLiteral(u8"即値をロードできませんでした。");
    PushStack(value);
    if (constructor != -1) {
      EnterFunction(constructor);
      DeleteArguments();
      if (EVSReference* self = NewReference(value)) {
        if (m_arguments.Add(self) < 0) delete self;
      }
    }
    return nullptr;
  }

  // A variable or an element: read the key, then find the container.
  EVSObject* key = nullptr;
  OperandText key_text;
  bool string_key = false;
  switch (mode) {
    case kVSTypeInteger: {
      int32_t number = 0;
      if (!ReadInt32(number)) return CodeEndText();
      if (storage == kVSStorageStack) {
        // A local by its slot number in the frame: no key value is made.
        EVSObject* local = m_stack.GetElementAt(FrameSlot(number));
        if (local == nullptr) return base::AnsiLiteral(u8"変数が見つかりません。");
        return PushVariable(local);
      }
      key = NewInteger(number);
      break;
    }
    case kVSTypeString: {
      bool bad_constant = false;
      if (!ReadOperandText(key_text, bad_constant)) return CodeEndText();
      if (bad_constant) return base::AnsiLiteral(u8"不正な固定文字列による変数参照です");
      string_key = true;
      break;
    }
    case kVSTypeReference: break;
    default: return base::AnsiLiteral(u8"不正な要素参照です。");
  }
  const auto fail = [&](const char* error) {
    ReleaseObject(key);
    return string_key ? ComposeKeyError(base::AnsiLiteral(u8"変数参照："), key_text.GetText(), error) : error;
  };
  EVSObject* container = nullptr;
  switch (storage) {
    case kVSStorageStack: container = &m_stack; break;
    case kVSStorageThis:
      container = GetThisObject();
      if (container == nullptr) return fail(base::AnsiLiteral(u8"this オブジェクトが見つかりません。"));
      break;
    case kVSStorageGlobal: container = GetImageGlobals(); break;
    case kVSStorageData: container = GetImageData(); break;
    case kVSStorageAutomatic: container = &m_automatic; break;
    default: return fail(base::AnsiLiteral(u8"不正な記憶クラスです。"));
  }
  if (container == nullptr) return fail(base::AnsiLiteral(u8"実行イメージが設定されていません。"));
  EVSObject* value = container;
  if (string_key || key != nullptr) {
    int32_t index = 0;
    if (string_key && container == &m_stack) {
      // A local by name: looked up by its text, with no key value made.
      if (const char* error = m_stack.FindVariable(&index, key_text.GetText())) return fail(error);
    } else if (string_key && (storage == kVSStorageGlobal || storage == kVSStorageData)) {
      // A global or a data object by name: the image's own spaces, looked
      // up by the text as their element lookup would, with no key value.
      index = static_cast<EVSGlobal*>(container)->GetNames().Find(key_text.GetText());
      if (index < 0) return fail(base::AnsiLiteral(u8"指標が範囲外です。"));
    } else {
      if (string_key) key = NewString(key_text.GetText());
      if (const char* error = container->GetElementReference(&index, key)) return fail(error);
    }
    value = container->GetElementAt(index);
    if (value == nullptr) return fail(base::AnsiLiteral(u8"変数が見つかりません。"));
  }
  ReleaseObject(key);
  return PushVariable(value);
}

bool EVSContext::ReadsValueOnly() const {
  // The value pushed next is read by the instruction after it, or by the
  // one after a load that changes nothing.
  switch (PeekCode(0)) {
    case kVSOpCompare: {
      // The right operand of a comparison whose left one is an integer: the
      // integer's comparison reads only the other's number.
      return IsPlainInteger(EVSObject::GetReferredObject(TopValue()));
    }
    case kVSOpStore: {
      // The source of a store into an integer, which reads only its number.
      return IsPlainInteger(EVSObject::GetReferredObject(TopValue()));
    }
    case kVSOpIndirectElement: {
      // An index of an array or a hash, which read only the key's number.
      const EVSObject* container = EVSObject::GetReferredObject(TopValue());
      return container != nullptr &&
             (typeid(*container) == typeid(EVSArray) || typeid(*container) == typeid(EVSHash));
    }
    case kVSOpLoad: {
      // A load that cannot change any variable (a number, a local by its
      // slot), then the operation that takes this value as its left
      // operand: an operation copies an integer destination anyway, and an
      // integer's comparison reads only numbers.
      int32_t length = -1;
      const int32_t storage = PeekCode(1);
      const int32_t mode = PeekCode(2);
      if (storage == kVSStorageImmediate) {
        if (mode == kVSTypeInteger) length = 7;
        if (mode == kVSTypeReal || mode == 7) length = 11;
      } else if (storage == kVSStorageStack && mode == kVSTypeInteger) {
        length = 7;
      }
      if (length < 0) return false;
      const int32_t after = PeekCode(length);
      return after == kVSOpBinary || after == kVSOpCompare;
    }
    default: return false;
  }
}

const char* EVSContext::PushVariable(EVSObject* value) {
  // Read once: a receiver that is not pushed here moves nothing.
  const int32_t next = PeekCode(0);
  const bool plain_integer = IsPlainInteger(value);
  if (next == kVSOpCall && plain_integer && PushIntegerReceiver(static_cast<EVSInteger*>(value))) {
    return nullptr;
  }
  EVSObject* pushed = nullptr;
  if (plain_integer && ReadsValueOnly()) {
    // Only the number is read before the value goes: a pooled copy serves
    // as the reference would, without binding one.
    pushed = NewInteger(static_cast<EVSInteger*>(value)->GetValue());
    if (pushed == nullptr) return base::AnsiLiteral(u8"即値をロードできませんでした。");
  } else if (next == kVSOpBinary) {
    // An operand copy; an integer comes from the pool.
    pushed = plain_integer ? NewInteger(static_cast<EVSInteger*>(value)->GetValue()) : value->Duplicate();
    if (pushed == nullptr) return base::AnsiLiteral(u8"演算命令でオペランドの複製に失敗しました。");
  } else if (next == kVSOpReturn && PeekCode(1) == kVSReturnValue && plain_integer && IsFrameValue(value) != 0) {
    // A local integer returned: the return would give a copy of it (with
    // the all-ones mask) in place of the reference; it is made here.
    pushed = NewInteger(static_cast<EVSInteger*>(value)->GetValue());
    if (pushed == nullptr) return base::AnsiLiteral(u8"即値をロードできませんでした。");
  } else {
    pushed = NewReference(value);
    if (pushed == nullptr) return base::AnsiLiteral(u8"即値をロードできませんでした。");
  }
  PushStack(pushed);
  return nullptr;
}

// ---- 3 Store --------------------------------------------------------------------------

const char* EVSContext::OpStore() {
  uint8_t code = 0;
  if (!ReadByte(code)) return CodeEndText();
  EVSObject* source = nullptr;
  if (!PopValue(source)) return base::AnsiLiteral(u8"ストア命令にソースオペランドが見つかりません。");
  EVSObject* destination = TopValue();
  if (destination == nullptr) {
    delete source;
    return base::AnsiLiteral(u8"ストア命令にデスティネーションオペランドが見つかりません。");
  }
  if (code == kVSStoreAssign) {
    if (const char* error = destination->Move(this, source)) {
      delete source;
      return error;
    }
    return nullptr;
  }
  if (const char* error = destination->Operate(this, code, source)) {
    delete source;
    return error;
  }
  if (EVSObject* result = destination->TakeResultObject()) {
    if (const char* error = destination->Move(this, result)) {
      delete result;
      return error;
    }
  }
  return nullptr;
}

// ---- 4 Enter, 5 Leave ---------------------------------------------------------------------

const char* EVSContext::OpEnter() {
  const auto address = static_cast<uint32_t>(m_instruction_pointer) - 1;
  if (const DecodedEnter* decoded = &FindDecodedEnter(address); !decoded->plain) {
    m_instruction_pointer = static_cast<int32_t>(decoded->end);
    OperandText name;
    ReferConstant(name, decoded->name);
    const char16_t* space_name = name.GetText();
    if (const char* error = m_stack.PushNamespace(space_name)) return error;
    for (uint32_t i = 0; i < decoded->count; ++i) {
      const DecodedEnter::Parameter parameter = decoded->parameters[i];
      OperandText class_name;
      OperandText parameter_name;
      if (parameter.type == kVSTypeObject) ReferConstant(class_name, parameter.class_name);
      ReferConstant(parameter_name, parameter.name);
      const uint32_t nested_calls = m_nested_calls;
      if (const char* error = EnterParameter(static_cast<int32_t>(i), parameter.type, class_name.GetText(),
                                             parameter_name.GetText(), space_name)) {
        return error;
      }
      // A parameter's assignment may have run an overload, which may have
      // put another instruction's operands in the entry: it is found again.
      if (m_nested_calls != nested_calls) {
        decoded = &FindDecodedEnter(address);
        if (decoded->plain) break;
      }
    }
    if (!name.IsEmpty()) DeleteArguments();
    return nullptr;
  }
  OperandText name;
  int32_t count = 0;
  bool bad_constant = false;
  if (!ReadOperandText(name, bad_constant) || !ReadInt32(count)) return CodeEndText();
  const char16_t* space_name = name.GetText();
  if (const char* error = m_stack.PushNamespace(space_name)) return error;
  if (count < 0) {
    uint8_t extension = 0;
    if (!ReadByte(extension)) return CodeEndText();
    if (count != -1 || extension != 0) {
      return base::AnsiLiteral(u8"定義されていない拡張名前空間命令を実行しようとしました。");
    }
    int32_t offset = 0;
    if (!ReadInt32(offset)) return CodeEndText();
    EVSStack::ENamespace* space = TopNamespace();
    space->tryHandler = RelativeTarget(offset);
    space->flags |= EVSStack::kTryFrame;
    return nullptr;
  }
  for (int32_t i = 0; i < count; ++i) {
    uint8_t type = 0;
    OperandText class_name;
    OperandText parameter;
    if (!ReadByte(type)) return CodeEndText();
    if (type == kVSTypeObject && !ReadOperandText(class_name, bad_constant)) return CodeEndText();
    if (!ReadOperandText(parameter, bad_constant)) return CodeEndText();
    if (const char* error = EnterParameter(i, type, class_name.GetText(), parameter.GetText(), space_name)) {
      return error;
    }
  }
  // A function's namespace drops the arguments it has no parameter for.
  if (!name.IsEmpty()) DeleteArguments();
  return nullptr;
}

inline const char* EVSContext::EnterParameter(int32_t index, uint8_t type, const char16_t* class_name,
                                       const char16_t* parameter, const char16_t* space_name) {
  EVSObject* variable = CreateObject(type, class_name, nullptr);
  if (variable == nullptr) {
    EString text(space_name);
    text.Append(base::AnsiLiteral(u8"関数の呼び出しで、引数の型が不正です。"));
    return SetErrorText(text);
  }
  EVSObject* argument = nullptr;
  const bool has_argument = m_arguments.GetCount() != 0;
  if (has_argument) {
    argument = m_arguments.GetAt(0);
    m_arguments.RemoveAt(0);
  }
  if (argument != nullptr) {
    if (argument->GetTypeCode() == kVSTypeInteger && typeid(*variable) == typeid(EVSInteger)) {
      // An integer into an integer parameter: what the integer's Move
      // does with it, without the calls.
      static_cast<EVSInteger*>(variable)->SetValue(static_cast<EVSInteger*>(argument)->GetValue());
      ReleaseObject(argument);
    } else if (index == 0 && variable->GetTypeCode() == kVSTypeReference &&
               argument->GetTypeCode() != kVSTypeReference && std::u16string_view(parameter) == u"this") {
      ReleaseObject(variable);
      variable = argument;
    } else if (const char* error = variable->Move(this, argument)) {
      delete argument;
      delete variable;
      return error;
    }
  }
  if (const char* error = m_stack.AddNamedVariable(parameter, variable)) {
    delete variable;
    return error;
  }
  return nullptr;
}

const char* EVSContext::OpLeave() {
  // The namespace's name is not needed: no copy of it is made.
  return m_stack.PopNamespace(this);
}

bool EVSContext::RunBlockInstruction(uint32_t address, const char*& error) {
  switch (m_code[address]) {
    case kVSOpEnter: {
      // What OpEnter does for such a block: the namespace, named by the
      // empty text, and nothing else.
      const DecodedEnter& decoded = FindDecodedEnter(address);
      if (decoded.plain || decoded.name != -1 || decoded.count != 0) return false;
      // Only a block on a namespace that marks a call boundary moves the
      // frame's bottom (see EVSStack::FrameBottom).
      const EVSStack::ENamespace* top = TopNamespace();
      const bool moves = top == nullptr || (top->flags & EVSStack::kCallBoundary) != 0;
      m_instruction_pointer = static_cast<int32_t>(decoded.end);
      error = m_stack.PushNamespace(u"");
      if (moves) ForgetFusedLocals();
      return true;
    }
    case kVSOpLeave:
      m_instruction_pointer = static_cast<int32_t>(address + 1);
      error = OpLeave();
      // It frees the slots it cuts, and may move the frame's bottom: what
      // the fused run found of the frame is found anew.
      ForgetFusedLocals();
      return true;
    case kVSOpNew: {
      // No constructor runs for an integer.
      if (m_code_length - address < 3 || m_code[address + 1] != kVSStorageStack ||
          m_code[address + 2] != kVSTypeInteger) {
        return false;
      }
      // A name that is a constant string: what OpNew does for it, the
      // integer (0, of the all-ones mask) as CreateObject makes it.
      uint32_t position = address + 3;
      int32_t constant = 0;
      if (!ReadConstantOperand(m_code, m_code_length, position, constant)) {
        m_instruction_pointer = static_cast<int32_t>(address + 1);
        error = OpNew();
        return true;
      }
      m_instruction_pointer = static_cast<int32_t>(position);
      OperandText name;
      ReferConstant(name, constant);
      EVSInteger* value = NewInteger(0);
      if (value == nullptr) {
        error = base::AnsiLiteral(u8"変数の作成に失敗しました。");
      } else if ((error = m_stack.AddNamedVariable(name.GetText(), value)) != nullptr) {
        delete value;
      }
      return true;
    }
    default: return false;
  }
}

// ---- 6 Jump, 7 ConditionalJump ------------------------------------------------------------

const char* EVSContext::OpJump() {
  int32_t offset = 0;
  if (!ReadInt32(offset)) return CodeEndText();
  m_instruction_pointer = RelativeTarget(offset);
  return nullptr;
}

const char* EVSContext::OpConditionalJump() {
  uint8_t flag = 0;
  int32_t offset = 0;
  if (!ReadByte(flag) || !ReadInt32(offset)) return CodeEndText();
  EVSObject* condition = nullptr;
  PopValue(condition);
  const int32_t truth = evsTestCondition(condition);
  if (truth < 0) {
    delete condition;
    return base::AnsiLiteral(u8"条件判定命令に判定フラグが指定されていません。");
  }
  ReleaseObject(condition);
  if ((flag != 0) == (truth != 0)) m_instruction_pointer = RelativeTarget(offset);
  return nullptr;
}

// ---- 8 Call, 15 CallObject ------------------------------------------------------------------

namespace {

// A key for the objects whose method lookup depends on the method's name
// alone: an integer, real or string (no other class has their type codes),
// or a reference whose own target is one. 0 for any other object: arrays
// and hashes have derived classes, objects and plug-ins their own tables.
uint32_t FixedMethodKey(const EVSObject* object) {
  const auto fixed = [](const EVSObject* value) -> uint32_t {
    const int32_t type = value->GetTypeCode();
    return type == kVSTypeInteger || type == kVSTypeReal || type == kVSTypeString ? static_cast<uint32_t>(type) : 0;
  };
  if (object->GetTypeCode() != kVSTypeReference) return fixed(object);
  const EVSObject* target = static_cast<const EVSReference*>(object)->GetTarget();
  return target != nullptr ? fixed(target) << 8 : 0;
}

// Whether the kept name (ended by a unit 0) is name.
bool SameMethodName(const char16_t* kept, const char16_t* name) {
  uint32_t i = 0;
  while (kept[i] != 0 && kept[i] == name[i]) ++i;
  return kept[i] == 0 && name[i] == 0;
}

// The integer's own methods up to this index read it and change nothing;
// Format is one of them.
constexpr int32_t kLastIntegerReader = 2;
constexpr int32_t kIntegerFormat = 1;

}  // namespace

bool EVSContext::PushIntegerReceiver(const EVSInteger* value) {
  const DecodedCall& entry = FindDecodedCall(static_cast<uint32_t>(m_instruction_pointer));
  if (entry.plain || entry.kind != kVSCallMethod || entry.count != 1 || entry.throw_call) return false;
  // The method the call site found last for an integer, or for a
  // reference to one (whose own methods come first), under the name it
  // has now.
  int32_t index = entry.method_index;
  if (entry.method_key == static_cast<uint32_t>(kVSTypeInteger) << 8) {
    index -= kVSReferenceMethodCount;
  } else if (entry.method_key != static_cast<uint32_t>(kVSTypeInteger)) {
    return false;
  }
  if (index < 0 || index > kLastIntegerReader) return false;
  OperandText name;
  ReferConstant(name, entry.name);
  if (!SameMethodName(entry.method_name, name.GetText())) return false;
  if (index == kIntegerFormat && !entry.tail_call && RunsUncounted()) {
    // The call itself, within a run that counts no steps (as the other
    // fused paths): the arguments left behind go as the call would let
    // them go, then the text the method pushes, and on past the call.
    DeleteArguments();
    value->PushFormatted(this, 0, 0);
    m_instruction_pointer = static_cast<int32_t>(entry.end);
    return true;
  }
  EVSInteger* copy = NewInteger(value->GetValue());
  if (copy == nullptr) return false;
  PushStack(copy);
  return true;
}

// Keeps the method found for names that fit the entry; a longer name is
// looked up on every call.
void EVSContext::KeepMethod(DecodedCall& decoded, uint32_t key, const char16_t* name, int32_t index) {
  uint32_t length = 0;
  while (length <= DecodedCall::kMethodNameUnits && name[length] != 0) ++length;
  if (length == 0 || length > DecodedCall::kMethodNameUnits) {
    decoded.method_key = 0;
    return;
  }
  std::copy(name, name + length, decoded.method_name);
  decoded.method_name[length] = 0;
  decoded.method_key = key;
  decoded.method_index = index;
}

const char* EVSContext::CallMethodOf(EVSObject* object, int32_t kind, const char16_t* name, DecodedCall* decoded) {
  const char16_t* method = name != nullptr ? name : u"";
  int32_t index = 0;
  // A decoded call site keeps the method it found last for such an object
  // and name (the entry is cleared when the code changes).
  const uint32_t key = decoded != nullptr ? FixedMethodKey(object) : 0;
  bool found = false;
  if (key != 0 && decoded->method_key == key && SameMethodName(decoded->method_name, method)) {
    index = decoded->method_index;
    found = true;
  } else if (object->GetMemberFunction(this, &index, method) == nullptr) {
    found = true;
    if (key != 0) KeepMethod(*decoded, key, method, index);
  }
  if (found) {
    const int32_t saved = m_instruction_pointer;
    if (kind == kVSCallMethod) object = m_arguments.GetAt(0);
    const TypeNameText type_name(object);
    const char* error = object->CallMemberFunction(this, index, m_arguments);
    // A native method leaves the instruction pointer alone; a script
    // method jumped and keeps its arguments for its namespace.
    if (m_instruction_pointer == saved) DeleteArguments();
    if (error == nullptr) return nullptr;
    EString text(type_name.Compose());
    text.Append("::");
    text.Append(EString(method).GetText());
    text.Append(base::AnsiLiteral(u8" の呼び出し\n"));
    text.Append(error);
    return SetErrorText(text);
  }
  if (kind == kVSCallMethod) {
    EString text(TypeNameOf(object));
    text.Append("::");
    text.Append(EString(method).GetText());
    text.Append(base::AnsiLiteral(u8" 関数が見つかりません。"));
    return SetErrorText(text);
  }
  // Through "this": the global function of that name instead.
  m_arguments.DeleteAt(0);
  return CallFunction(method);
}

const char* EVSContext::OpCall() {
  const auto call_address = static_cast<uint32_t>(m_instruction_pointer) - 1;
  uint8_t kind = 0;
  int32_t count = 0;
  OperandText name;
  bool tail_call = false;
  bool throw_call = false;
  // A decoded call's constant name, -1 for one read now.
  int32_t constant = -1;
  DecodedCall* entry = &FindDecodedCall(call_address);
  const uint32_t nested_calls = m_nested_calls;
  if (!entry->plain) {
    kind = entry->kind;
    count = entry->count;
    constant = entry->name;
    m_instruction_pointer = static_cast<int32_t>(entry->end);
    tail_call = entry->tail_call;
    throw_call = entry->throw_call;
  } else {
    entry = nullptr;
    bool bad_constant = false;
    if (!ReadByte(kind) || !ReadInt32(count) || !ReadOperandText(name, bad_constant)) return CodeEndText();
    tail_call = PeekCode(0) == kVSOpReturn && PeekCode(1) == kVSReturnTailCall;
    throw_call = PeekCode(0) == kVSOpReturn && PeekCode(1) == kVSReturnThrow;
  }
  DeleteArguments();
  if (!PopArguments(count, tail_call)) return base::AnsiLiteral(u8"関数呼出し命令で引数が取得できませんでした。");
  if (tail_call) {
    LeaveToCallBoundary();
    EVSObject* address = nullptr;
    if (!PopValue(address)) {
      SetResultValue(NewInteger(0));
      SetState(kStateStopped);
      return nullptr;
    }
    if (!IsInteger(address)) {
      delete address;
      return base::AnsiLiteral(u8"関数の復帰アドレスが不正です。");
    }
    m_instruction_pointer = static_cast<int32_t>(static_cast<EVSInteger*>(address)->GetValue());
    ReleaseObject(address);
  }
  if (throw_call) return Throw();
  // Code run meanwhile (a plug-in value copied or deleted may run some)
  // may have put another call's operands in the entry: it is found again.
  if (entry != nullptr && m_nested_calls != nested_calls) entry = &FindDecodedCall(call_address);
  // A decoded call reads its name only when it needs the text: a call
  // whose function record is known enters it without.
  const bool decoded = constant >= 0;
  if (decoded && kind != kVSCallFunction && kind != kVSCallThisMethod) ReferConstant(name, constant);
  const char16_t* function = decoded && kind == kVSCallFunction ? nullptr : name.GetText();
  EVSObject* object = nullptr;
  if (kind == kVSCallMethod) {
    object = m_arguments.GetAt(0);
    if (object == nullptr) {
      EString text(base::AnsiLiteral(u8"メンバ関数 "));
      text.Append(EString(function).GetText());
      text.Append(base::AnsiLiteral(u8" の呼び出しで、this オブジェクトが不正です。"));
      return SetErrorText(text);
    }
  } else if (kind == kVSCallThisMethod) {
    object = GetThisObject();
    if (object == nullptr) return CallNamedFunction(call_address, decoded ? nullptr : function, constant, entry);
    if (decoded) {
      ReferConstant(name, constant);
      function = name.GetText();
    }
    EVSReference* self = NewReference(object);
    if (self == nullptr || !m_arguments.InsertAt(0, self)) {
      delete self;
      return base::AnsiLiteral(u8"関数呼出し命令で引数が取得できませんでした。");
    }
  } else {
    return CallNamedFunction(call_address, function, constant, entry);
  }
  return CallMethodOf(object, kind, function, decoded && entry != nullptr && entry->name == constant ? entry : nullptr);
}

const char* EVSContext::CallNamedFunction(uint32_t call_address, const char16_t* name, int32_t constant,
                                          DecodedCall* decoded) {
  // An image function is entered at once; anything else is looked up by
  // its name as CallFunction does. A decoded call keeps the record it
  // found; the address is read from it on every call. Its name is read
  // from the constants when the text is needed.
  OperandText text;
  const auto name_text = [&] {
    if (name == nullptr) {
      ReferConstant(text, constant);
      name = text.GetText();
    }
    return name;
  };
  // The entry keeps the record while it is still this call's.
  const uint32_t* block = nullptr;
  if (name == nullptr && decoded != nullptr && !decoded->plain && decoded->name == constant) {
    if (!decoded->resolved) {
      decoded->block = FindCalledBlock(call_address, name_text());
      decoded->resolved = true;
    }
    block = decoded->block;
  } else {
    block = FindCalledBlock(call_address, name_text());
  }
  const int32_t address =
      block == nullptr || *block > static_cast<uint32_t>(INT32_MAX) ? -1 : static_cast<int32_t>(*block);
  if (address < 0) return CallFunction(name_text());
  // A function of integers alone runs in the integer runner, unless this
  // is a tail call (which returns where the caller's return would).
  if (decoded != nullptr && !decoded->plain && decoded->address == call_address && !decoded->tail_call &&
      RunIntegerFunction(address)) {
    return nullptr;
  }
  EnterFunction(address);
  // The namespace entry every image function starts with runs in the same
  // step when nothing counts steps and a run is in progress (a host that
  // calls Step itself sees one instruction a call), unless the run is to
  // stop or park first.
  if (RunsUncounted() && m_state.load() == kStateRunning &&
      static_cast<uint32_t>(address) < m_code_length && m_code[address] == kVSOpEnter) {
    m_instruction_pointer = address + 1;
    return OpEnter();
  }
  return nullptr;
}

const uint32_t* EVSContext::FindCalledBlock(uint32_t call_address, const char16_t* name) {
  // The call site's function record, found by name once per code stamp;
  // its address is read on every call.
  const uint64_t stamp = m_image->GetCodeStamp();
  if (stamp != m_called_functions_stamp) {
    m_called_functions.clear();
    for (CalledFunction& recent : m_recent_calls) recent = CalledFunction{};
    m_called_functions_stamp = stamp;
  }
  CalledFunction& recent = m_recent_calls[call_address % kRecentCalls];
  const uint32_t* block = nullptr;
  if (recent.call_address == call_address) {
    block = recent.block;
  } else {
    if (const auto found = m_called_functions.find(call_address); found != m_called_functions.end()) {
      block = found->second;
    } else {
      block = name != nullptr ? m_image->FindFunction(name) : nullptr;
      m_called_functions.emplace(call_address, block);
    }
    recent = CalledFunction{call_address, block};
  }
  return block;
}

const char* EVSContext::OpCallObject() {
  uint8_t kind = 0;
  int32_t count = 0;
  if (!ReadByte(kind) || !ReadInt32(count)) return CodeEndText();
  EVSObject* popped = nullptr;
  PopValue(popped);
  // A function variable arrives as a reference to it.
  EVSObject* value = EVSObject::GetReferredObject(popped);
  if (value == nullptr || value->GetTypeCode() != kVSTypeFunction) {
    delete popped;
    return base::AnsiLiteral(u8"関数呼出し命令で呼び出し関数を取得できませんでした。");
  }
  auto* function = static_cast<EVSFunction*>(value);
  const int32_t address = function->GetEntryAddress();
  const EWideString name(function->GetFunctionName());
  const bool as_member = function->IsCalledAsMember(kind);
  ReleaseObject(popped);
  DeleteArguments();
  if (!PopArguments(count, true)) return base::AnsiLiteral(u8"関数呼出し命令で引数が取得できませんでした。");
  if (as_member) {
    EVSObject* object = m_arguments.GetAt(0);
    if (object == nullptr) {
      EString text(base::AnsiLiteral(u8"メンバ関数 "));
      text.Append(EString(name.GetText()).GetText());
      text.Append(base::AnsiLiteral(u8" の呼び出しで、this オブジェクトが不正です。"));
      return SetErrorText(text);
    }
    return CallMethodOf(object, kind, name.GetText(), nullptr);
  }
  EnterFunction(address);
  return nullptr;
}

// ---- 9 Return ----------------------------------------------------------------------------

const char* EVSContext::OpReturn() {
  uint8_t form = 0;
  if (!ReadByte(form)) return CodeEndText();
  EVSObject* value = nullptr;
  if (form != kVSReturnNothing) {
    if (!PopValue(value)) return base::AnsiLiteral(u8"関数の返り値を取得できませんでした。");
    if (value != nullptr && value->GetTypeCode() == kVSTypeReference &&
        static_cast<EVSReference*>(value)->GetTarget() == nullptr) {
      ReleaseObject(value);
      value = AllocateObject(kVSTypeReference);
    } else {
      value = CopyIfFrameValue(value);
    }
  }
  LeaveToCallBoundary();
  EVSObject* address = nullptr;
  if (!PopValue(address)) {
    SetResultValue(value);
    SetState(kStateStopped);
    return nullptr;
  }
  if (!IsInteger(address)) {
    delete address;
    delete value;
    return base::AnsiLiteral(u8"関数の復帰アドレスが不正です。");
  }
  const int64_t target = static_cast<EVSInteger*>(address)->GetValue();
  const auto low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(target)));
  ReleaseObject(address);
  if (target < 0) {
    // The end of a call that native code made: back where it was.
    m_instruction_pointer = static_cast<int32_t>(0u - static_cast<uint32_t>(low));
    SetState(kStateStopped);
  } else {
    m_instruction_pointer = low;
  }
  if (form != kVSReturnNothing) PushStack(value);
  return nullptr;
}

// ---- 10 Element, 11 IndirectElement ---------------------------------------------------------

namespace {

enum class ElementForm { Direct, Indirect };

}  // namespace

bool EVSContext::AssignLocalToHashElement(EVSHash* hash, int32_t index, EVSObject* element) {
  // Only within a run that counts no steps, as the other fused paths.
  if (!RunsUncounted()) return false;
  // Load 1 4 int32 (a local by its slot), Store assign, Pop.
  constexpr uint32_t kLength = 10;
  const auto load = static_cast<uint32_t>(m_instruction_pointer);
  if (m_code_length < kLength || load > m_code_length - kLength) return false;
  const uint8_t* code = m_code + load;
  if (code[0] != kVSOpLoad || code[1] != kVSStorageStack || code[2] != kVSTypeInteger || code[7] != kVSOpStore ||
      code[8] != kVSStoreAssign || code[9] != kVSOpPop) {
    return false;
  }
  EVSObject* local = m_stack.GetElementAt(FrameSlot(static_cast<int32_t>(base::LoadUint32LE(code + 3))));
  if (local == nullptr || !IsPlainInteger(local)) return false;
  const int64_t value = static_cast<EVSInteger*>(local)->GetValue();
  if (element == nullptr) {
    // A new element holds a duplicate of the local, as the assignment to
    // a pending element stores (not a pooled value: the hash keeps it).
    EVSObject* copy = local->Duplicate();
    if (copy == nullptr) return false;
    if (hash->SetElementAt(index, copy) == nullptr) {
      delete copy;
      return false;
    }
  } else if (IsPlainInteger(element)) {
    // An integer takes the number through its own mask.
    static_cast<EVSInteger*>(element)->SetValue(value);
  } else {
    return false;
  }
  m_instruction_pointer = static_cast<int32_t>(load + kLength);
  return true;
}

// Steps shared by both element opcodes: look key up in container and push
// the element, a copy of it, or a pending reference. Consumes container
// and key (key may be null when none was popped). integer_operand: the
// element is the right operand of an operation on an integer, which reads
// only its number.
static const char* PushElement(EVSContext& context, EVSObject* container, EVSObject* key, EVSObject* popped_key,
                               const char16_t* key_text, bool string_key, ElementForm form,
                               bool integer_operand = false) {
  const auto fail = [&](const char* error) {
    const char* text = error;
    if (string_key) {
      EString composed(form == ElementForm::Direct ? base::AnsiLiteral(u8"メンバ参照：")
                                                   : base::AnsiLiteral(u8"間接メンバ参照："));
      composed.Append(EString(key_text).GetText());
      composed.Append("\n");
      composed.Append(error);
      text = context.SetErrorText(composed);
    }
    delete container;
    delete popped_key;
    return text;
  };
  int32_t index = 0;
  if (const char* error = container->GetElementReference(&index, key)) return fail(error);
  EVSObject* element = container->GetElementAt(index);
  if (form == ElementForm::Indirect && container->GetTypeCode() == kVSTypeReference) {
    // h[key] := local, the element's reference made, stored through and
    // popped at once: the assignment alone.
    EVSObject* holder = EVSObject::GetReferredObject(container);
    if (holder != nullptr && IsOfClass<EVSHash>(holder) &&
        context.AssignLocalToHashElement(static_cast<EVSHash*>(holder), index, element)) {
      context.ReleaseObject(container);
      context.ReleaseObject(popped_key);
      return nullptr;
    }
  }
  if (element != nullptr) {
    EVSObject* pushed = nullptr;
    if (container->GetTypeCode() == kVSTypeReference) {
      // An integer element that the next instructions only read is copied.
      if (IsPlainInteger(element) && (integer_operand || context.ReadsValueOnly())) {
        pushed = context.NewInteger(static_cast<EVSInteger*>(element)->GetValue());
      } else {
        pushed = context.NewReference(element);
      }
    } else {
      pushed = element->Duplicate();
    }
    if (pushed == nullptr) return fail(base::AnsiLiteral(u8"演算命令でオペランドの複製に失敗しました。"));
    context.PushStack(pushed);
  } else {
    EVSObject* holder = EVSObject::GetReferredObject(container);
    if (holder == nullptr) {
      EString text(container->GetTypeName());
      if (form == ElementForm::Direct) {
        text.Append(base::AnsiLiteral(u8" 型オブジェクトの要素 "));
        if (string_key) {
          text.Append(EString(key_text).GetText());
        } else {
          text.Append(EString(index, 0).GetText());
        }
        text.Append(base::AnsiLiteral(u8" が見つかりませんでした。"));
      } else {
        text.Append(base::AnsiLiteral(u8" 型オブジェクトに指定された要素が見つかりませんでした。"));
      }
      return fail(context.SetErrorText(text));
    }
    auto* pending = static_cast<EVSReference*>(context.AllocateObject(kVSTypeReference));
    if (pending == nullptr) return fail(base::AnsiLiteral(u8"演算命令でオペランドの複製に失敗しました。"));
    pending->SetPendingElement(holder, index);
    context.PushStack(pending);
  }
  context.ReleaseObject(container);
  context.ReleaseObject(popped_key);
  return nullptr;
}

const char* EVSContext::OpElement() {
  EVSObject* container = nullptr;
  if (!PopValue(container) || container == nullptr) {
    return base::AnsiLiteral(u8"要素参照命令にオペランドが指定されていません。");
  }
  uint8_t key_type = 0;
  if (!ReadByte(key_type)) {
    delete container;
    return CodeEndText();
  }
  EVSObject* key = nullptr;
  OperandText key_text;
  bool string_key = false;
  if (key_type == kVSTypeInteger) {
    int32_t number = 0;
    if (!ReadInt32(number)) {
      delete container;
      return CodeEndText();
    }
    key = NewInteger(number);
  } else if (key_type == kVSTypeString) {
    bool bad_constant = false;
    if (!ReadOperandText(key_text, bad_constant)) {
      delete container;
      return CodeEndText();
    }
    if (bad_constant) {
      delete container;
      return base::AnsiLiteral(u8"メンバの指定が不正な固定文字列です。");
    }
    key = NewString(key_text.GetText());
    string_key = true;
  } else {
    delete container;
    return base::AnsiLiteral(u8"不正な型による要素参照です。");
  }
  return PushElement(*this, container, key, key, key_text.GetText(), string_key, ElementForm::Direct);
}

const char* EVSContext::OpIndirectElement() {
  EVSObject* popped_key = nullptr;
  if (!PopValue(popped_key) || popped_key == nullptr) {
    return base::AnsiLiteral(u8"間接要素参照命令で指標オペランドが指定されていません。");
  }
  EVSObject* container = nullptr;
  if (!PopValue(container) || container == nullptr) {
    delete popped_key;
    return base::AnsiLiteral(u8"間接要素参照命令にオペランドが指定されていません。");
  }
  EVSObject* key = EVSObject::GetReferredObject(popped_key);
  // The key's own text (never null, ended by a unit 0) serves the error
  // message: the key lives until PushElement is done with it.
  const bool string_key = key != nullptr && key->GetTypeCode() == kVSTypeString;
  const char16_t* key_text = string_key ? static_cast<EVSString*>(key)->GetStream().GetText() : u"";
  // The right operand of an integer's operation: the integer reads only
  // the element's number, so a copy serves as a reference would.
  const bool integer_operand = PeekCode(0) == kVSOpBinary && IsPlainInteger(EVSObject::GetReferredObject(TopValue()));
  return PushElement(*this, container, key, popped_key, key_text, string_key, ElementForm::Indirect, integer_operand);
}

// ---- 12 Binary, 13 Unary, 14 Compare --------------------------------------------------------

namespace {

// An operation's destination reference replaced by copy, the reference
// going back to the pool. Without a copy both operands go back and the
// error text is returned.
const char* ReplaceDestination(EVSContext& context, EVSObject*& destination, EVSObject* copy, EVSObject* source) {
  if (copy == nullptr) {
    context.ReleaseObject(source);
    context.ReleaseObject(destination);
    return base::AnsiLiteral(u8"演算命令でオペランドの複製に失敗しました。");
  }
  context.ReleaseObject(destination);
  destination = copy;
  return nullptr;
}

}  // namespace

const char* EVSContext::OpBinary() {
  uint8_t code = 0;
  if (!ReadByte(code)) return CodeEndText();
  EVSObject* source = nullptr;
  if (!PopValue(source)) return base::AnsiLiteral(u8"演算命令にソースオペランドが指定されていません。");
  EVSObject* destination = nullptr;
  if (!PopValue(destination) || destination == nullptr) {
    delete source;
    return base::AnsiLiteral(u8"演算命令にディステーネーションオペランドが指定されていません。");
  }
  // Two integers: worked out here. The result is what the general path
  // gives: a reference's target is copied with the all-ones mask, an
  // integer operand takes the result through its own mask.
  if (IsPlainInteger(source)) {
    const bool through_reference = destination->GetTypeCode() == kVSTypeReference;
    EVSObject* target = through_reference ? EVSObject::GetReferredObject(destination) : destination;
    int64_t result = 0;
    if (IsPlainInteger(target) && EVSInteger::Calculate(code, static_cast<EVSInteger*>(target)->GetValue(),
                                                        static_cast<EVSInteger*>(source)->GetValue(), &result)) {
      if (through_reference) {
        if (const char* error = ReplaceDestination(*this, destination, NewInteger(result), source)) return error;
      } else {
        static_cast<EVSInteger*>(destination)->SetValue(result);
      }
      ReleaseObject(source);
      PushStack(destination);
      return nullptr;
    }
  }
  if (destination->GetTypeCode() == kVSTypeReference) {
    EVSObject* target = EVSObject::GetReferredObject(destination);
    EVSObject* copy = nullptr;
    if (target != nullptr) {
      switch (target->GetTypeCode()) {
        case kVSTypeInteger: copy = NewInteger(static_cast<EVSInteger*>(target)->GetValue()); break;
        case kVSTypeReal: copy = NewReal(static_cast<EVSReal*>(target)->GetValue()); break;
        case kVSTypeString: {
          const EVSSourceStream& text = static_cast<EVSString*>(target)->GetStream();
          copy = NewString(text.GetText() != nullptr ? text.GetText() : u"",
                           static_cast<int32_t>(text.GetLength()));
          break;
        }
        default: copy = target->Duplicate(); break;
      }
    }
    if (const char* error = ReplaceDestination(*this, destination, copy, source)) return error;
  }
  if (const char* error = destination->Operate(this, code, source)) {
    delete source;
    delete destination;
    return error;
  }
  PushResultOf(destination);
  return nullptr;
}

const char* EVSContext::OpUnary() {
  uint8_t code = 0;
  if (!ReadByte(code)) return CodeEndText();
  EVSObject* operand = nullptr;
  if (!PopValue(operand) || operand == nullptr) {
    return base::AnsiLiteral(u8"演算命令にディステーネーションオペランドが指定されていません。");
  }
  if (operand->GetTypeCode() == kVSTypeReference) {
    EVSObject* copy = operand->Duplicate();
    ReleaseObject(operand);
    if (copy == nullptr) return base::AnsiLiteral(u8"演算命令でオペランドの複製に失敗しました。");
    operand = copy;
  }
  if (const char* error = operand->UnaryOperate(this, code)) {
    delete operand;
    return error;
  }
  PushResultOf(operand);
  return nullptr;
}

const char* EVSContext::OpCompare() {
  uint8_t code = 0;
  if (!ReadByte(code)) return CodeEndText();
  EVSObject* right = nullptr;
  if (!PopValue(right)) return base::AnsiLiteral(u8"比較命令にソースオペランドが指定されていません。");
  EVSObject* left = nullptr;
  if (!PopValue(left) || left == nullptr) {
    ReleaseObject(right);
    return base::AnsiLiteral(u8"比較命令にディステーネーションオペランドが指定されていません。");
  }
  int32_t result = 0;
  EVSObject* left_value = EVSObject::GetReferredObject(left);
  EVSObject* right_value = EVSObject::GetReferredObject(right);
  if (code <= kVSCompareGreaterEqual && IsPlainInteger(left_value) && IsPlainInteger(right_value)) {
    // Two integers: compared here, as the integer's own Compare would.
    script::CompareNumbers(code, static_cast<EVSInteger*>(left_value)->GetValue(),
                           static_cast<EVSInteger*>(right_value)->GetValue(), &result);
    ReleaseObject(left);
    ReleaseObject(right);
    PushStack(NewInteger(result));
    return nullptr;
  }
  const char* error = left->Compare(this, &result, code, right_value);
  ReleaseObject(left);
  ReleaseObject(right);
  if (error != nullptr) return error;
  PushStack(NewInteger(result));
  return nullptr;
}
