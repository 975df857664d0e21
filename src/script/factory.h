#pragma once
// The object factory's tables and registration points, and the native side
// of calls by name.
//
// Classes: the factory knows the type names of the values (Integer and its
// widths, Real, String, Array, Hash, Reference/Var) and the nineteen
// built-in class names. The built-in classes live in libraries above the
// script library (media, 3D, installer) or come later (threads); each
// registers its constructor under its name at start-up. A built-in class
// with no constructor registered cannot be created: the factory returns
// null and traces the name.
//
// Executable exports: a program may hand scripts native functions of its
// own ("evs_" followed by the name the script calls) and an object creator
// ("evs_CreateExtendedObject"). A portable host has no export table of its
// own, so the program registers them here. Registration may happen on any
// thread; lookups take the same lock.
//
// Both registries are process-wide and outlive every context.

#include <cstdint>
#include <string_view>

#include "script/value.h"

class EVSContext;

// A built-in class's constructor: a ready script object of type code 0, or
// null when it cannot be made. Thread objects are given the creating context.
using EVSClassConstructor = EVSObject* (*)(EVSContext* context);
// An exported native function: reads the argument array, pushes one result
// on the context's stack, and returns null or an error text.
using EVSExportedFunction = const char* (*)(EVSContext* context, EVSArgumentArray& arguments);
// The exported object creator: an object for the class name, or null.
using EVSExportedObjectCreator = EVSObject* (*)(EVSContext* context, const char16_t* class_name);

namespace script {

// ---- type names and built-in classes ---------------------------------------

struct TypeNameRow {
  const char16_t* name;
  int32_t type_code;
  int64_t mask;  // integers only
};
// The type-name row of name (ASCII letters compared without case), or null.
const TypeNameRow* FindTypeName(const char16_t* name);

// Whether name (without case) is one of the nineteen built-in classes.
bool IsBuiltInClassName(const char16_t* name);
// Registers (null: removes) the constructor of a built-in class. False when
// name is no built-in class name.
bool RegisterClassConstructor(const char16_t* name, EVSClassConstructor constructor);
EVSClassConstructor FindClassConstructor(const char16_t* name);

// The object a saved value record of type code 0 names, made without its
// constructor (the record's content fills it): what CreateObject makes, or,
// for a name that is no built-in class, a structure of that class. Saved
// structures of classes the image does not construct (the Time and
// MemoryStatus records of the built-in functions, classes of an older
// program) so load back. Registered as the value reader's object factory.
EVSObject* CreateObjectForLoad(EVSContext* context, int32_t type_code, const char16_t* class_name,
                               int32_t* constructor);

// ---- executable exports -------------------------------------------------------

// name is the export's whole name, "evs_" included, in code page 932.
// Null removes the export.
void RegisterExport(std::string_view name, EVSExportedFunction function);
EVSExportedFunction FindExport(std::string_view name);
void RegisterObjectCreatorExport(EVSExportedObjectCreator creator);
EVSExportedObjectCreator FindObjectCreatorExport();

// ---- plug-in exports ----------------------------------------------------------

// The longest text a plug-in function may write into a string argument,
// before its terminating zero.
inline constexpr uint32_t kPlugInStringCapacity = 4096;

// Calls a plug-in export with the arguments marshalled as plug-ins expect:
// each argument followed through references; an integer by value passes
// its low 32 bits, through a reference a pointer to a 64-bit copy that is
// stored back (through the integer's mask) after the call; a real by value
// passes the double, through a reference a pointer to a double stored back
// after the call; a string passes a pointer to a code-page-932 copy in a
// buffer of kPlugInStringCapacity + 1 bytes, read back to its first zero
// into the string; any other value passes nothing. The 32-bit result is
// pushed as an Integer. The argument array is left as it is. A processor
// fault inside the function abandons the call with an error text that
// names the function.
const char* CallPlugInExport(EVSContext& context, void* address, const char16_t* name, EVSArgumentArray& arguments);

// ---- library switches ------------------------------------------------------

// The smooth-glyph switch the font renderer reads (initially on).
bool IsSmoothGlyphEnabled();
void SetSmoothGlyphEnabled(bool enabled);

}  // namespace script
