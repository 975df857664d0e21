// The value an execution image stores for an object of a class (type code
// 0): only its class name survives in the file, so it is a structure of that
// class without members. The context that attaches the image makes the real
// object from its type name.

#include "base/ewide_string.h"
#include "script/image.h"
#include "script/structure.h"

EVSObject* script::NewImageClassValue(const char16_t* class_name, uint32_t length) {
  const EWideString name(class_name != nullptr ? class_name : u"",
                         class_name != nullptr ? static_cast<int32_t>(length) : 0);
  return new EVSStructure(name.GetText());
}
