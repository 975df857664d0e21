#include "base/tag_record_array.h"

void ETagRecord::SetObject(TNLObject* object) {
  if (object == m_object) return;
  delete m_object;
  m_object = object;
}

uint32_t ETagRecordArray::Search(const char16_t* key, uint32_t count, bool* found) const {
  uint32_t low = 0;
  uint32_t high = count < m_count ? count : m_count;
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    const ETagRecord* record = GetAt(middle);
    // A slot without a record sorts first. The texts are compared here
    // (as Compare orders them, a null key as the empty text): every name
    // lookup of the compiler and the linker passes this loop.
    int order = record != nullptr ? base::CompareTexts<char16_t, false>(record->GetText(), key) : -1;
    if (order == 0) {
      *found = true;
      return middle;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  *found = false;
  return low;
}

int32_t ETagRecordArray::FindKeyBefore(const char16_t* key, uint32_t count) const {
  bool found;
  uint32_t index = Search(key != nullptr ? key : u"", count, &found);
  return found ? static_cast<int32_t>(index) : -1;
}

TNLObject* ETagRecordArray::GetObjectAt(uint32_t index) const {
  const ETagRecord* record = GetAt(index);
  return record != nullptr ? record->GetObject() : nullptr;
}

int32_t ETagRecordArray::SetAt(const char16_t* key, TNLObject* object) {
  if (key == nullptr) key = u"";
  bool found;
  uint32_t index = Search(key, m_count, &found);
  if (found) {
    GetAt(index)->SetObject(object);
    return static_cast<int32_t>(index);
  }
  return InsertRecord(index, key, object);
}

int32_t ETagRecordArray::SetIfEmpty(const char16_t* key, TNLObject* object) {
  if (key == nullptr) key = u"";
  bool found;
  uint32_t index = Search(key, m_count, &found);
  if (!found) return InsertRecord(index, key, object);
  ETagRecord* record = GetAt(index);
  if (record->GetObject() != nullptr) return kTaken;
  record->SetObject(object);
  return static_cast<int32_t>(index);
}

int32_t ETagRecordArray::InsertRecord(uint32_t index, const char16_t* key, TNLObject* object) {
  // The object joins the record only once the record is in place, so a
  // failure leaves it with the caller.
  auto* record = new ETagRecord(key, nullptr);
  if (record == nullptr) return -1;
  if (record->GetData() == nullptr || !InsertAt(index, record)) {
    delete record;
    return -1;
  }
  record->SetObject(object);
  return static_cast<int32_t>(index);
}
