/* The tables a plug-in module sees of the script engine. This header is C
 * (C99 and up) and C++; a plug-in is built against it alone.
 *
 * A plug-in is a shared object that exports "EVS_PLUGIN_ENTRYPOINT", a
 * function without arguments returning its EVS_PLUGIN_ENTRY table, and any
 * number of plain C functions that scripts call by name (below).
 *
 * Handles:
 *   - a context is the address of its EVS_NATIVE_INTERFACE entries, which
 *     lie two pointers into the context's table (the context, a reserved
 *     word, then the entries);
 *   - a value is the address of its EVS_OBJECT table, which lies two
 *     pointers into the value's interface block (the owning value, a
 *     reserved word, then the table). Null stands for no value.
 *
 * Texts: wide texts are UTF-16 (EVS_WCHAR), zero-terminated. Error texts
 * are narrow texts in code page 932 that the engine never frees: null means
 * success.
 *
 * Ownership of values: an operation that succeeds consumes its source
 * operand (Move, Operate; the value passed to PushValue); on failure the
 * source stays the caller's. A value the plug-in owns (from PopValue,
 * Duplicate, LoadObject, the Create entries) ends with its table's Release.
 *
 * Exported functions called by name take, for each script argument in
 * order (followed through references): an integer by value as int32_t, an
 * integer through a reference as int64_t* (stored back after the call), a
 * real by value as double, a real through a reference as double*, a string
 * as char* to a code-page-932 copy in a buffer of at least 4097 bytes (read
 * back to its first zero byte); any other value passes nothing. They return
 * int32_t, which the script receives as an integer.
 */
#ifndef BRISEL_SCRIPT_PLUGIN_INTERFACE_H
#define BRISEL_SCRIPT_PLUGIN_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
typedef char16_t EVS_WCHAR;
extern "C" {
#else
#include <uchar.h>
typedef char16_t EVS_WCHAR;
#endif

typedef struct EVS_OBJECT EVS_OBJECT;
typedef struct EVS_NATIVE_INTERFACE EVS_NATIVE_INTERFACE;
typedef struct EVSNativeFile EVSNativeFile;
typedef struct EVS_PLUGIN_ENTRY EVS_PLUGIN_ENTRY;

/* ---- streams ------------------------------------------------------------
 * Files cross the boundary both ways as this record: the engine gives one
 * for a file it opened (OpenFile) or for the file of a Save, Load or
 * DumpObject, and takes one from a plug-in for SaveContext, LoadContext,
 * SaveObject, LoadObject and the Save, Load and DumpObject entries of a
 * value. Origins of Seek: 0 beginning, 1 current position, 2 end. */
struct EVSNativeFile {
  /* Ends the record (and the file, when the record owns it). */
  void (*Release)(EVSNativeFile* self);
  /* Bytes transferred. */
  uint32_t (*Read)(EVSNativeFile* self, void* buffer, uint32_t count);
  uint32_t (*Write)(EVSNativeFile* self, const void* buffer, uint32_t count);
  uint32_t (*GetLength)(EVSNativeFile* self);
  /* The new position. */
  uint32_t (*Seek)(EVSNativeFile* self, int32_t offset, int32_t origin);
  uint32_t (*GetPosition)(EVSNativeFile* self);
  /* Cuts the file at the position: 0 on success, 1 on failure. */
  int32_t (*SetEndOfFile)(EVSNativeFile* self);
  /* The file descriptor of a file on disk; -1 for any other file. */
  intptr_t (*GetHandle)(EVSNativeFile* self);
};

/* ---- values ---------------------------------------------------------------
 * The table every script value offers. For a value of the engine each entry
 * performs the value's own operation; a plug-in value (CreatePlainObject)
 * starts with defaults and the plug-in replaces the entries it implements. */
struct EVS_OBJECT {
  void* reserved0;
  /* Ends the value. Called by the engine as a plug-in value dies, after the
   * value let go of the table: it must then not end the value again. */
  void (*Release)(EVS_OBJECT* self);
  /* "EVS_OBJECT" gives this table, "EVSObject" the engine's value; the
   * typed tables by their names. Null otherwise. */
  void* (*QueryInterface)(EVS_OBJECT* self, const EVS_WCHAR* name);
  const EVS_WCHAR* (*GetTypeName)(EVS_OBJECT* self);
  EVS_OBJECT* (*IsTypeOf)(EVS_OBJECT* self, const EVS_WCHAR* name);
  /* A new value the caller owns, or null. */
  EVS_OBJECT* (*Duplicate)(EVS_OBJECT* self);
  /* Assignment; consumes source on success. */
  const char* (*Move)(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, EVS_OBJECT* source);
  /* Operation codes: unary 0 +, 1 -, 2 not, 3 logical not; binary 0 +, 1 -,
   * 2 *, 3 /, 4 mod, 5 and, 6 or, 7 xor, 8 logical and, 9 logical or;
   * comparison 0 !=, 1 ==, 2 <, 3 <=, 4 >, 5 >= (result -1 true, 0 false). */
  const char* (*UnaryOperate)(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t code);
  const char* (*Operate)(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t code, EVS_OBJECT* operand);
  const char* (*Compare)(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t* result, int32_t code,
                         EVS_OBJECT* other);
  const char* (*GetElementReference)(EVS_OBJECT* self, int32_t* index, EVS_OBJECT* key);
  /* The element, still the container's; null when there is none. */
  EVS_OBJECT* (*GetElementAt)(EVS_OBJECT* self, int32_t index);
  EVS_OBJECT* (*SetElementAt)(EVS_OBJECT* self, int32_t index, EVS_OBJECT* value);
  const char* (*GetMemberFunction)(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t* number,
                                   const EVS_WCHAR* name);
  /* Arguments are lent for the call (argument 0 is the value itself); the
   * method pushes one result on the context's stack. A value the method
   * keeps (an array's Push, Insert) belongs to the container afterwards and
   * must not be ended by the plug-in. */
  const char* (*CallMemberFunction)(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t number,
                                    EVS_OBJECT** arguments, int32_t count);
  void (*SetElementOwner)(EVS_OBJECT* self);
  void (*DetachFromList)(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context);
  const char* (*CommitAllReference)(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context);
  const char* (*Save)(EVS_OBJECT* self, EVSNativeFile* stream, EVS_NATIVE_INTERFACE* context);
  const char* (*Load)(EVS_OBJECT* self, EVSNativeFile* stream, EVS_NATIVE_INTERFACE* context);
  /* Writes a readable text of the value through stream's Write. */
  int32_t (*DumpObject)(EVS_OBJECT* self, EVSNativeFile* stream, int32_t level, EVS_NATIVE_INTERFACE* context);
  void* reserved21[11];
};

/* ---- contexts ----------------------------------------------------------
 * Entries GetState to Resume may be called from any thread; the others
 * belong to the thread that runs the context or to one holding a
 * suspension of it. */
struct EVS_NATIVE_INTERFACE {
  /* Run state: 0 stopped, 1 running, 2 suspended. */
  int32_t (*GetState)(EVS_NATIVE_INTERFACE* self);
  /* The previous state. */
  int32_t (*SetState)(EVS_NATIVE_INTERFACE* self, int32_t state);
  int32_t (*GetInstructionPointer)(EVS_NATIVE_INTERFACE* self);
  void (*SetInstructionPointer)(EVS_NATIVE_INTERFACE* self, int32_t position);
  /* 0, or 4 when the time ran out. */
  uint32_t (*Lock)(EVS_NATIVE_INTERFACE* self, uint32_t milliseconds);
  uint32_t (*Unlock)(EVS_NATIVE_INTERFACE* self);
  /* 0 suspended, 1 when the context is stopped, 4 when the time ran out. */
  uint32_t (*Suspend)(EVS_NATIVE_INTERFACE* self, uint32_t milliseconds);
  uint32_t (*Resume)(EVS_NATIVE_INTERFACE* self);
  /* Runs the code at address with copies of the values (which stay the
   * plug-in's; null handles are null arguments). */
  const char* (*CallAddress)(EVS_NATIVE_INTERFACE* self, int32_t address, EVS_OBJECT** values, int32_t count);
  /* The stack takes the value over. 0. */
  int32_t (*PushValue)(EVS_NATIVE_INTERFACE* self, EVS_OBJECT* value);
  /* The popped value, now the plug-in's; null when nothing pops. */
  EVS_OBJECT* (*PopValue)(EVS_NATIVE_INTERFACE* self);
  /* Flags: 1 create, 2 read, 4 write. A record owning the file, or null. */
  EVSNativeFile* (*OpenFile)(EVS_NATIVE_INTERFACE* self, const EVS_WCHAR* name, uint32_t flags);
  const char* (*SaveContext)(EVS_NATIVE_INTERFACE* self, EVSNativeFile* stream);
  const char* (*LoadContext)(EVS_NATIVE_INTERFACE* self, EVSNativeFile* stream);
  /* One value record of value (null: the record of no value). */
  const char* (*SaveObject)(EVS_NATIVE_INTERFACE* self, EVSNativeFile* stream, EVS_OBJECT* value);
  /* On success *value is the new value (null for the record of no value). */
  const char* (*LoadObject)(EVS_NATIVE_INTERFACE* self, EVSNativeFile* stream, EVS_OBJECT** value);
  /* Type codes: 0 object (by class name), 1 reference, 2 array, 3 hash,
   * 4 integer, 5 real, 6 string. constructor (may be null) receives the
   * address of the constructor a script class needs run, else -1. */
  EVS_OBJECT* (*CreateObject)(EVS_NATIVE_INTERFACE* self, int32_t type_code, const EVS_WCHAR* class_name,
                              int32_t* constructor);
  /* The context's value stack and the image's globals and data objects;
   * they stay the engine's. */
  EVS_OBJECT* (*GetStack)(EVS_NATIVE_INTERFACE* self);
  EVS_OBJECT* (*GetImageValues)(EVS_NATIVE_INTERFACE* self);
  EVS_OBJECT* (*GetImageData)(EVS_NATIVE_INTERFACE* self);
  /* New values the plug-in owns. */
  EVS_OBJECT* (*CreateReference)(EVS_NATIVE_INTERFACE* self, EVS_OBJECT* target);
  EVS_OBJECT* (*CreateInteger)(EVS_NATIVE_INTERFACE* self, int32_t value);
  EVS_OBJECT* (*CreateReal)(EVS_NATIVE_INTERFACE* self, double value);
  EVS_OBJECT* (*CreateString)(EVS_NATIVE_INTERFACE* self, const EVS_WCHAR* text);
  /* A value whose operations are the entries of its table. */
  EVS_OBJECT* (*CreatePlainObject)(EVS_NATIVE_INTERFACE* self);
  void (*CreateSoundMixer)(EVS_NATIVE_INTERFACE* self);
  void (*CreateDirectDraw)(EVS_NATIVE_INTERFACE* self);
  void* (*GetGlobalHeap)(EVS_NATIVE_INTERFACE* self);
};

/* ---- the module's own table ------------------------------------------------
 * What EVS_PLUGIN_ENTRYPOINT returns; it must stay valid while the module
 * is loaded. Null entries are skipped. */
struct EVS_PLUGIN_ENTRY {
  void* reserved0;
  /* A context starts using the module, or stops. */
  void (*Attach)(EVS_NATIVE_INTERFACE* context);
  void (*Detach)(EVS_NATIVE_INTERFACE* context);
  /* A new value of the class, or null when the module has no such class. */
  EVS_OBJECT* (*CreateObject)(EVS_NATIVE_INTERFACE* context, const EVS_WCHAR* class_name);
};

typedef EVS_PLUGIN_ENTRY* (*EVS_PLUGIN_ENTRYPOINT_FUNCTION)(void);
#define EVS_PLUGIN_ENTRYPOINT_NAME "EVS_PLUGIN_ENTRYPOINT"

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* BRISEL_SCRIPT_PLUGIN_INTERFACE_H */
