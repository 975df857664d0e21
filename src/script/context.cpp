#include "script/context.h"

#include <bit>

#include "base/ansi.h"
#include "base/ewide_string.h"
#include "script/array.h"
#include "script/function.h"
#include "script/hash.h"
#include "script/integer.h"
#include "script/real.h"
#include "script/reference.h"
#include "script/string.h"

namespace {

// The exact class a pool keeps for a type code; null: none is kept.
const char* PooledClassName(int32_t type_code) {
  switch (type_code) {
    case kVSTypeReference: return "EVSReference";
    case kVSTypeArray: return "EVSArray";
    case kVSTypeHash: return "EVSHash";
    case kVSTypeInteger: return "EVSInteger";
    case kVSTypeReal: return "EVSReal";
    case kVSTypeString: return "EVSString";
    case kVSTypeFunction: return "EVSFunction";
    default: return nullptr;
  }
}

}  // namespace

EVSContext::~EVSContext() {
  for (Pool& pool : m_pools) {
    for (int32_t slot = 0; slot < kPoolSlots; ++slot) {
      if ((pool.bits >> slot) & 1) delete pool.values[slot];
      pool.values[slot] = nullptr;
    }
    pool.bits = 0;
  }
  while (m_stack.GetCount() != 0) delete PopStack();
}

// ---- argument accessors -----------------------------------------------------

const char* EVSContext::VerifyArgumentCount(const EVSArgumentArray& arguments, int32_t minimum,
                                            int32_t maximum) const {
  const auto count = static_cast<int64_t>(arguments.GetCount());
  if (count < minimum || count > (maximum == 0 ? minimum : maximum)) {
    return base::AnsiLiteral(u8"関数の引数の数が一致しません。");
  }
  return nullptr;
}

EVSObject* EVSContext::ArgumentValue(const EVSArgumentArray& arguments, int32_t index) {
  if (index < 0) return nullptr;
  return EVSObject::GetReferredObject(arguments.GetAt(static_cast<uint32_t>(index)));
}

const char* EVSContext::GetIntegerArgument(int32_t& value, const EVSArgumentArray& arguments, int32_t index,
                                           int32_t default_value) const {
  int64_t wide = 0;
  const char* error = GetInteger64Argument(wide, arguments, index, default_value);
  if (error == nullptr) value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
  return error;
}

const char* EVSContext::GetInteger64Argument(int64_t& value, const EVSArgumentArray& arguments, int32_t index,
                                             int64_t default_value) const {
  EVSObject* argument = ArgumentValue(arguments, index);
  if (argument == nullptr) {
    value = default_value;
    return nullptr;
  }
  switch (argument->GetTypeCode()) {
    case kVSTypeInteger: value = static_cast<EVSInteger*>(argument)->GetValue(); return nullptr;
    case kVSTypeReal: value = script::RealToInteger(static_cast<EVSReal*>(argument)->GetValue()); return nullptr;
    default: break;
  }
  EVSObject* typed = argument->IsTypeOf(u"Integer");
  if (typed != nullptr && typed->GetTypeCode() == kVSTypeInteger) {
    value = static_cast<EVSInteger*>(typed)->GetValue();
    return nullptr;
  }
  return base::AnsiLiteral(u8"整数型引数に不正な型のオブジェクトが渡されました。");
}

const char* EVSContext::GetRealArgument(double& value, const EVSArgumentArray& arguments, int32_t index,
                                        double default_value) const {
  EVSObject* argument = ArgumentValue(arguments, index);
  if (argument == nullptr) {
    value = default_value;
    return nullptr;
  }
  switch (argument->GetTypeCode()) {
    case kVSTypeReal: value = static_cast<EVSReal*>(argument)->GetValue(); return nullptr;
    case kVSTypeInteger: value = static_cast<double>(static_cast<EVSInteger*>(argument)->GetValue()); return nullptr;
    default: break;
  }
  EVSObject* typed = argument->IsTypeOf(u"Real");
  if (typed != nullptr && typed->GetTypeCode() == kVSTypeReal) {
    value = static_cast<EVSReal*>(typed)->GetValue();
    return nullptr;
  }
  return base::AnsiLiteral(u8"実数型引数に不正な型のオブジェクトが渡されました。");
}

const char* EVSContext::GetStringArgument(EWideString& value, const EVSArgumentArray& arguments, int32_t index,
                                          const char16_t* default_value) const {
  EVSObject* argument = ArgumentValue(arguments, index);
  if (argument == nullptr) {
    value = default_value != nullptr ? default_value : u"";
    return nullptr;
  }
  EVSObject* text = argument->GetTypeCode() == kVSTypeString ? argument : argument->IsTypeOf(u"String");
  if (text == nullptr || text->GetTypeCode() != kVSTypeString) {
    return base::AnsiLiteral(u8"文字列型引数に不正な型のオブジェクトが渡されました。");
  }
  const EStreamWideString& stream = static_cast<EVSString*>(text)->GetStream();
  if (&value != static_cast<const EWideString*>(&stream)) value = stream;
  return nullptr;
}

EVSObject* EVSContext::GetObjectArgument(const EVSArgumentArray& arguments, int32_t index,
                                         const char16_t* name) const {
  EVSObject* argument = ArgumentValue(arguments, index);
  return argument != nullptr ? argument->IsTypeOf(name) : nullptr;
}

// ---- result stack -----------------------------------------------------------

void EVSContext::PushStack(EVSObject* value) {
  if (m_stack.Add(value) < 0) delete value;  // out of memory: the value cannot be kept
}

EVSObject* EVSContext::PopStack() {
  const uint32_t count = m_stack.GetCount();
  if (count == 0) return nullptr;
  EVSObject* value = m_stack.GetAt(count - 1);
  m_stack.RemoveAt(count - 1);
  return value;
}

// ---- pools ------------------------------------------------------------------

EVSObject* EVSContext::AllocateObject(int32_t type_code) {
  if (type_code >= 0 && type_code < kPoolCount) {
    Pool& pool = m_pools[type_code];
    if ((pool.bits & 0xFF) != 0) {
      const int slot = std::countr_zero((pool.bits & 0xFFu) | 0x100u);
      pool.bits &= ~(1u << slot);
      EVSObject* value = pool.values[slot];
      pool.values[slot] = nullptr;
      return value;
    }
  }
  switch (type_code) {
    case kVSTypeReference: return new EVSReference;
    case kVSTypeArray: return new EVSArray;
    case kVSTypeHash: return new EVSHash;
    case kVSTypeInteger: return new EVSInteger(0, EVSInteger::kAllOnes);
    case kVSTypeReal: return new EVSReal(0.0);
    case kVSTypeString: return new EVSString;
    case kVSTypeFunction: return new EVSFunction;
    default: return nullptr;
  }
}

void EVSContext::ReleaseObject(EVSObject* value) {
  if (value == nullptr) return;
  const int32_t type_code = value->GetTypeCode();
  const char* pooled = PooledClassName(type_code);
  // Only a value of exactly the pool's class comes back out as that class.
  if (pooled == nullptr || !tnlIsClassName(value->GetClassName(), pooled)) {
    delete value;
    return;
  }
  Pool& pool = m_pools[type_code];
  // The lowest free slot; 8 when all eight are taken.
  const int slot = std::countr_zero((~pool.bits & 0xFFu) | 0x100u);
  if (slot >= kPoolSlots) {
    delete value;
    return;
  }
  value->ReleaseReferenceList();  // nothing may point into the pool
  delete value->TakeResultObject();
  value->SetOwner(nullptr, 0);
  switch (type_code) {
    case kVSTypeReference: {
      auto* reference = static_cast<EVSReference*>(value);
      reference->SetReference(nullptr, this);
      reference->SetByReference(false);
      break;
    }
    case kVSTypeArray: static_cast<EVSArray*>(value)->DeleteAllElements(); break;
    case kVSTypeHash: {
      auto* hash = static_cast<EVSHash*>(value);
      hash->RemoveAll();
      hash->SetDefaultElement(nullptr);
      break;
    }
    case kVSTypeInteger: static_cast<EVSInteger*>(value)->SetValue(0); break;
    case kVSTypeReal: static_cast<EVSReal*>(value)->SetValue(0.0); break;
    case kVSTypeString: static_cast<EVSString*>(value)->GetStream() = u""; break;
    case kVSTypeFunction: static_cast<EVSFunction*>(value)->SetAddress(-1); break;
    default: break;
  }
  pool.values[slot] = value;
  pool.bits |= 1u << slot;
}

uint32_t EVSContext::GetPoolBits(int32_t type_code) const {
  return (type_code >= 0 && type_code < kPoolCount) ? m_pools[type_code].bits : 0;
}

EVSInteger* EVSContext::NewInteger(int64_t value) {
  auto* integer = static_cast<EVSInteger*>(AllocateObject(kVSTypeInteger));
  if (integer != nullptr) {
    integer->SetMask(EVSInteger::kAllOnes);
    integer->SetValue(value);
  }
  return integer;
}

EVSReal* EVSContext::NewReal(double value) {
  auto* real = static_cast<EVSReal*>(AllocateObject(kVSTypeReal));
  if (real != nullptr) real->SetValue(value);
  return real;
}

EVSString* EVSContext::NewString(const char16_t* text, int32_t length) {
  auto* string = static_cast<EVSString*>(AllocateObject(kVSTypeString));
  if (string != nullptr) string->GetStream() = EWideString(text, length);
  return string;
}

// ---- storage classes --------------------------------------------------------

EVSObject* EVSContext::GetStorageRoot(int32_t kind) const {
  switch (kind) {
    case EVSReference::kStorageStack: return m_stack_root;
    case EVSReference::kStorageGlobal: return m_global_root;
    case EVSReference::kStorageData: return m_data_root;
    default: return nullptr;
  }
}

void EVSContext::SetStorageRoot(int32_t kind, EVSObject* root) {
  switch (kind) {
    case EVSReference::kStorageStack: m_stack_root = root; break;
    case EVSReference::kStorageGlobal: m_global_root = root; break;
    case EVSReference::kStorageData: m_data_root = root; break;
    default: break;
  }
}

void script::ReleaseValue(EVSContext* context, EVSObject* value) {
  if (context != nullptr) {
    context->ReleaseObject(value);
  } else {
    delete value;
  }
}
