#pragma once
// The context's side of the plug-in boundary: the native interface table
// each context hands its plug-ins (EVSContext::GetNativeInterface), the
// stream records that carry files across, and the adapter file that reads
// and writes through a plug-in's stream record.

#include <cstdint>

#include "base/file_object.h"
#include "script/plugin_interface.h"

class EVSContext;

// A file object over a plug-in's stream record, which stays the plug-in's.
// Every operation runs under the object's own critical section. Opened for
// reading and writing; Duplicate makes another adapter on the same record.
class EVSPlugInFile : public TNLFileObject {
  TNL_DECLARE_CLASS("EVSPlugInFile", TNLFileObject)

 public:
  explicit EVSPlugInFile(EVSNativeFile* record);
  ~EVSPlugInFile() override = default;

  TNLFileObject* Duplicate() override;
  // A record that answers more than was asked is believed only up to count.
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  uint32_t GetLength() override;
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override;
  int32_t SetEndOfFile() override;

  EVSNativeFile* GetRecord() const { return m_record; }

 private:
  EVSNativeFile* m_record;
};

namespace script {

// A stream record over an engine file, for plug-ins.
struct EngineNativeFile {
  EVSNativeFile functions;
  TNLFileObject* file;
  bool owned;      // Release deletes file
  bool allocated;  // Release frees the record (false: it lives for one call)
};

// A record for the length of one call, over file (not owned): its Release
// does nothing.
EngineNativeFile BorrowedNativeFile(TNLFileObject* file);
// A heap record that owns file; its Release deletes both. Null when file is
// null or out of memory (file is then deleted).
EVSNativeFile* NewOwnedNativeFile(TNLFileObject* file);

// The context whose native interface handle this is; null for null.
EVSContext* ContextOfHandle(EVS_NATIVE_INTERFACE* handle);
// The native interface handle of context (null for null, or when the table
// cannot be made).
EVS_NATIVE_INTERFACE* HandleOfContext(EVSContext* context);

// Saving and loading whole contexts through a file: what the native
// interface's SaveContext and LoadContext call. The context file code
// registers them; while none are registered those entries fail with a text.
using ContextFileOperation = const char* (*)(EVSContext& context, TNLFileObject& file);
void SetContextFileOperations(ContextFileOperation save, ContextFileOperation load);

// Frees a context's table (the context's destructor calls it).
void FreeNativeInterface(void* table);

}  // namespace script
