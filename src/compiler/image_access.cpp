#include "compiler/image_access.h"

#include "script/image.h"
#include "script/string.h"

namespace compiler {

int32_t FindDefinition(EVSExecutionImage& image, const char16_t* name, bool data) {
  EVSGlobal& table = data ? image.GetDataObjects() : image.GetGlobalDefinitions();
  return table.GetNames().Find(name);
}

int32_t ReferName(EVSExecutionImage& image, const char16_t* name, uint32_t position, bool data) {
  const int32_t index = FindDefinition(image, name, data);
  if (index >= 0) {
    (data ? image.GetResolvedDataReferences() : image.GetResolvedGlobalReferences()).AddOffset(position);
    return index;
  }
  ETagRecordArray& pending = data ? image.GetPendingDataReferences() : image.GetPendingGlobalReferences();
  const int32_t record = pending.FindKey(name);
  if (record < 0) return -1;
  EVSOffsetList* list = EVSExecutionImage::FindOrAddOffsetList(pending, name);
  if (list != nullptr) list->AddOffset(position);
  return 0;
}

int32_t AddDefinition(EVSExecutionImage& image, const char16_t* name, EVSObject* value, bool data) {
  EVSGlobal& table = data ? image.GetDataObjects() : image.GetGlobalDefinitions();
  return table.AddGlobal(name, value);
}

EVSObject* FindDataObject(EVSExecutionImage& image, const char16_t* name) {
  EVSGlobal& table = image.GetDataObjects();
  const int32_t index = table.GetNames().Find(name);
  return index >= 0 ? table.GetElementAt(index) : nullptr;
}

void AnnounceName(EVSExecutionImage& image, const char16_t* name, bool data) {
  ETagRecordArray& pending = data ? image.GetPendingDataReferences() : image.GetPendingGlobalReferences();
  EVSExecutionImage::FindOrAddOffsetList(pending, name);
}

bool HasFunction(const EVSExecutionImage& image, const char16_t* name) { return image.FindFunction(name) != nullptr; }

uint8_t* CodeRange(EVSExecutionImage& image, uint32_t position) {
  return image.GetCodeBuffer().GetRange(position, 4);
}

}  // namespace compiler
