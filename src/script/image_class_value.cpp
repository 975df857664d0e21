// The value an execution image stores for an object of a class (type code
// 0): only its class name survives in the file. Until structures are part
// of this library such a value is a template that carries the name and
// nothing else; the context that attaches the image makes the real object
// from its type name.
// FIXME: return a new EVSStructure of the class once structures are here.

#include "base/ewide_string.h"
#include "script/image.h"
#include "script/value.h"

namespace {

class EVSClassTemplate : public EVSObject {
  TNL_DECLARE_CLASS("EVSClassTemplate", EVSObject)

 public:
  EVSClassTemplate(const char16_t* name, uint32_t length)
      : EVSObject(kVSTypeObject), m_class_name(name, static_cast<int32_t>(length)) {}

  const char16_t* GetTypeName() const override { return m_class_name.GetText(); }
  EVSObject* Duplicate() override {
    return new EVSClassTemplate(m_class_name.GetText(), m_class_name.GetLength());
  }
  const char* Move(EVSContext*, EVSObject*) override { return script::NotAvailableText(); }
  const char* UnaryOperate(EVSContext*, int32_t) override { return script::NotAvailableText(); }
  const char* Operate(EVSContext*, int32_t, EVSObject*) override { return script::NotAvailableText(); }
  const char* Compare(EVSContext*, int32_t*, int32_t, EVSObject*) override { return script::NotAvailableText(); }

 private:
  EWideString m_class_name;
};

}  // namespace

EVSObject* script::NewImageClassValue(const char16_t* class_name, uint32_t length) {
  return new EVSClassTemplate(class_name != nullptr ? class_name : u"", class_name != nullptr ? length : 0);
}
