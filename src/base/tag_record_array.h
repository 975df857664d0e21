#pragma once
// ETagRecordArray: records of a wide-string key and an owned object, kept
// sorted by key in code-unit order (case-sensitive, a prefix first), keys
// unique. A record is its own key; deleting it deletes its object first.

#include <cstdint>

#include "base/ewide_string.h"
#include "base/ptr_array.h"

class ETagRecord : public EWideString {
 public:
  ETagRecord(const char16_t* key, TNLObject* object) : EWideString(key), m_object(object) {}
  ETagRecord(const ETagRecord&) = delete;
  ETagRecord& operator=(const ETagRecord&) = delete;
  ~ETagRecord() override { delete m_object; }

  TNLObject* GetObject() const { return m_object; }
  // Stores object; the previous one is deleted unless it is the same.
  void SetObject(TNLObject* object);

 private:
  TNLObject* m_object;
};

class ETagRecordArray : public EObjArray<ETagRecord> {
 public:
  // Index of the record with key, or -1.
  int32_t FindKey(const char16_t* key) const { return FindKeyBefore(key, m_count); }
  // The same among the first count records only (all when there are
  // fewer), for an owner that keeps records past them out of order.
  int32_t FindKeyBefore(const char16_t* key, uint32_t count) const;
  // The object of the record at index, null out of range.
  TNLObject* GetObjectAt(uint32_t index) const;
  // Stores object under key and returns the record's index: an existing
  // record's old object is deleted (unless it is object itself), otherwise a
  // new record goes where the order wants it. -1 when memory ran out; the
  // object then stays the caller's.
  int32_t SetAt(const char16_t* key, TNLObject* object);
  // SetAt for a key whose record holds no object yet (or that has no
  // record), found with one search: kTaken, and nothing changed (the object
  // stays the caller's), when the record already holds an object.
  static constexpr int32_t kTaken = -2;
  int32_t SetIfEmpty(const char16_t* key, TNLObject* object);

 private:
  // Binary search among the first count records: the index of key, or
  // where it would be inserted.
  uint32_t Search(const char16_t* key, uint32_t count, bool* found) const;
  // Inserts a record for key at index, where Search placed it.
  int32_t InsertRecord(uint32_t index, const char16_t* key, TNLObject* object);
};
