#pragma once
// The compiler's uses of an execution image's tables, in one place: name
// references, global and data definitions, pending entries.

#include <cstdint>

class EVSExecutionImage;
class EVSObject;

namespace compiler {

// The index of name among the image's global definitions (data objects
// when data is set), recording position among the resolved references; or
// 0 with position recorded for the pending entry of a name that is only
// announced; or -1 (nothing recorded) when the image knows neither.
int32_t ReferName(EVSExecutionImage& image, const char16_t* name, uint32_t position, bool data);
// The index of name among the global definitions (data objects), or -1.
int32_t FindDefinition(EVSExecutionImage& image, const char16_t* name, bool data);
// Appends value (owned from now on) under name to the global definitions
// (data objects).
int32_t AddDefinition(EVSExecutionImage& image, const char16_t* name, EVSObject* value, bool data);
// The data object of that name, or null.
EVSObject* FindDataObject(EVSExecutionImage& image, const char16_t* name);
// Gives name a pending entry with an empty offset list unless it has one
// with a list already (replace_missing_list: also when it has an entry
// without a list).
void AnnounceName(EVSExecutionImage& image, const char16_t* name, bool data);
// True when the function table has a record of that name with an address.
bool HasFunction(const EVSExecutionImage& image, const char16_t* name);
// A contiguous writable view of 4 code bytes at position, or null.
uint8_t* CodeRange(EVSExecutionImage& image, uint32_t position);

}  // namespace compiler
