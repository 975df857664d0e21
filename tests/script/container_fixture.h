#pragma once
// Helpers of the container tests: contents as numbers, dumps as text and
// reference storage paths as index lists.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/stream_buffer.h"
#include "script/array.h"
#include "value_fixture.h"

namespace script_test {

// Stands for a hole in expected contents.
inline constexpr int64_t kHole = INT64_MIN;

inline EVSArray* MakeArray(std::initializer_list<int64_t> values) {
  auto* array = new EVSArray;
  for (int64_t value : values) array->Append(value == kHole ? nullptr : new EVSInteger(value));
  return array;
}

// The integers of an array, holes as kHole, other values as kHole + 1.
inline std::vector<int64_t> Contents(const EVSArray& array) {
  std::vector<int64_t> values;
  for (uint32_t i = 0; i < array.GetLength(); ++i) {
    EVSObject* element = array.GetAt(i);
    if (element == nullptr) {
      values.push_back(kHole);
    } else if (element->GetTypeCode() == kVSTypeInteger) {
      values.push_back(static_cast<EVSInteger*>(element)->GetValue());
    } else {
      values.push_back(kHole + 1);
    }
  }
  return values;
}

inline std::string DumpText(EVSObject& value, EVSContext& context, int32_t indentation = 0) {
  EStreamBuffer buffer;
  EXPECT_EQ(value.DumpObject(buffer, indentation, &context), 0);
  std::string text(buffer.GetLength(), '\0');
  buffer.Read(text.data(), static_cast<uint32_t>(text.size()));
  return text;
}

// The slot a key resolves to in container (the key is deleted), -1 with
// the error when it fails.
inline int32_t ResolveKey(EVSObject& container, EVSObject* key, std::string* error = nullptr) {
  std::unique_ptr<EVSObject> owned(key);
  int32_t slot = -1;
  const std::string text = Text(container.GetElementReference(&slot, key));
  if (error != nullptr) *error = text;
  return text == "<null>" ? slot : -1;
}

inline std::vector<int32_t> PathOf(const EVSReference& reference) {
  std::vector<int32_t> path;
  for (uint32_t i = 0; i < reference.GetPath().GetCount(); ++i) {
    path.push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(reference.GetPath().GetAt(i))));
  }
  return path;
}

}  // namespace script_test
