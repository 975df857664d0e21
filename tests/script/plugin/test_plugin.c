/* A plug-in module for the tests, built against the plug-in header alone.
 *
 * Functions scripts call by name: PlugMix (integer, real and string by
 * value), PlugBump (the same through references, changed in place),
 * PlugDivide (faults on a zero divisor), PlugAttachCount and
 * PlugDetachCount, which tell how often the module heard of a context, and
 * PlugLastContext, the handle its last Attach was given.
 *
 * Classes: "PlugCounter", a 64-bit counter with assignment, addition,
 * comparison, the methods Get, Add, Crash and Run (script code at an
 * address, through the native interface), save, load and dump;
 * "PlugNamed", which sets only its type name; "PlugFaulty", whose entries
 * read through a null pointer. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "script/plugin_interface.h"

#define EXPORT __attribute__((visibility("default")))

/* The typed table integers answer to "EVS_INTEGER_INTERFACE". */
typedef struct PlugIntegerTable PlugIntegerTable;
/* Laid over the engine's own table by a plain cast in NumberOf, so the number, order and
   signatures of these pointers must match it exactly. A moved entry would call another function
   through the wrong type. */
struct PlugIntegerTable {
  int32_t (*GetInteger)(PlugIntegerTable* self);
  void (*SetInteger)(PlugIntegerTable* self, int32_t value);
  int64_t (*GetInteger64)(PlugIntegerTable* self);
  void (*SetInteger64)(PlugIntegerTable* self, int64_t value);
};

/* Both counts are module-wide, whatever context was involved, and are not set back here, so a test
   compares against a count it took beforehand. */
static int32_t g_attached;
static int32_t g_detached;
static EVS_NATIVE_INTERFACE* g_context;

/* ---- functions ---------------------------------------------------------- */

EXPORT int32_t PlugMix(int32_t integer, double real, char* text) {
  /* Puts the three arguments in separate decimal places, so that a swapped or damaged one shows:
     3, 2.5 and "abcd" give 3000 + 25 + 4 = 3029. */
  return integer * 1000 + (int32_t)(real * 10) + (int32_t)strlen(text);
}

/* Changes all three in place and returns a fixed 7, so results by reference can be told from the
   returned one. Adding 5000000000 needs more than 32 bits, which shows a reference that was cut to
   an int. */
EXPORT int32_t PlugBump(int64_t* integer, double* real, char* text) {
  *integer += 5000000000LL;
  *real *= 2;
  /* Writes one character more than it was given, so the caller's buffer must have room for it and
     the moved terminator. */
  strcat(text, "!");
  return 7;
}

/* Volatile, so the compiler can't work out the division beforehand and has to leave it to run
   time. */
static volatile int32_t g_zero = 0;
/* Exempt from the undefined-behaviour sanitizer, which would otherwise report the zero divisor
   itself before the engine could meet the fault. */
__attribute__((no_sanitize("undefined"))) EXPORT int32_t PlugDivide(int32_t value) { return value / g_zero; }

EXPORT int32_t PlugAttachCount(void) { return g_attached; }
EXPORT int32_t PlugDetachCount(void) { return g_detached; }
EXPORT EVS_NATIVE_INTERFACE* PlugLastContext(void) { return g_context; }

/* ---- values ------------------------------------------------------------- */

static const EVS_WCHAR kCounterName[] = u"PlugCounter";
static const EVS_WCHAR kNamedName[] = u"PlugNamed";
static const EVS_WCHAR kFaultyName[] = u"PlugFaulty";

/* Compares by content and by case. NULL matches nothing, not even another NULL. With "Get" and
   "GetX" the loop stops at the terminator of the first, which differs from 'X', so the answer is
   0. */
static int SameName(const EVS_WCHAR* a, const EVS_WCHAR* b) {
  if (a == NULL || b == NULL) return 0;
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

/* A counter keeps its state in the first spare entry of its table, and the
 * engine's own Release in the second. */
typedef struct Counter {
  int64_t value;
} Counter;

/* Valid for a counter's table alone; NumberOf therefore checks the type name before it comes here
   with a foreign value. */
static Counter* StateOf(EVS_OBJECT* self) { return (Counter*)self->reserved21[0]; }

/* The number a counter or an integer holds; 0 when other is neither. */
static int NumberOf(EVS_OBJECT* other, int64_t* number) {
  /* The number is written when 1 is returned and left untouched otherwise, so callers test the
     result before they read their variable. */
  if (other == NULL) return 0;
  if (SameName(other->GetTypeName(other), kCounterName)) {
    *number = StateOf(other)->value;
    return 1;
  }
  /* Any value that answers to this interface counts as an integer. Reading it through the 64-bit
     getter keeps numbers beyond the int32_t range whole. */
  PlugIntegerTable* integer = (PlugIntegerTable*)other->QueryInterface(other, u"EVS_INTEGER_INTERFACE");
  if (integer == NULL) return 0;
  *number = integer->GetInteger64(integer);
  return 1;
}

static void CounterRelease(EVS_OBJECT* self) {
  /* The state goes first, since engine_release may end the table that points to it. Clearing the
     entry lets a repeated call free NULL, which does nothing. */
  free(StateOf(self));
  self->reserved21[0] = NULL;
  void (*engine_release)(EVS_OBJECT*) = (void (*)(EVS_OBJECT*))self->reserved21[1];
  /* Ends the value when the plug-in asked; does nothing while it dies. */
  if (engine_release != NULL) engine_release(self);
}

static const EVS_WCHAR* CounterTypeName(EVS_OBJECT* self) {
  (void)self;
  return kCounterName;
}

static EVS_OBJECT* CounterIsTypeOf(EVS_OBJECT* self, const EVS_WCHAR* name) {
  return SameName(name, kCounterName) ? self : NULL;
}

static EVS_OBJECT* NewCounter(EVS_NATIVE_INTERFACE* context, int64_t value);

/* This entry gets no context, so the copy is made with the handle the last Attach stored. The copy
   has a state of its own, and changing one leaves the other alone. */
static EVS_OBJECT* CounterDuplicate(EVS_OBJECT* self) { return NewCounter(g_context, StateOf(self)->value); }

static const char* CounterMove(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, EVS_OBJECT* source) {
  (void)context;
  int64_t number;
  /* On refusal the source is neither changed nor released, so it stays with the caller. */
  if (!NumberOf(source, &number)) return "PlugCounter: cannot assign that";
  StateOf(self)->value = number;
  source->Release(source); /* a successful assignment consumes its source */
  return NULL;
}

static const char* CounterOperate(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t code, EVS_OBJECT* operand) {
  (void)context;
  int64_t number;
  /* Code 0 is addition. Checking it before the operand means a refused operator leaves both values
     as they were. */
  if (code != 0) return "PlugCounter: only addition";
  if (!NumberOf(operand, &number)) return "PlugCounter: cannot add that";
  StateOf(self)->value += number;
  /* As in CounterMove, success consumes the operand. It is released after its number was read, as
     NumberOf reads it through its table. */
  operand->Release(operand);
  return NULL;
}

/* Answers in the script's own truth values, -1 for true and 0 for false. Unlike CounterMove and
   CounterOperate it leaves the other value to its owner. */
static const char* CounterCompare(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t* result, int32_t code,
                                  EVS_OBJECT* other) {
  (void)context;
  int64_t a = StateOf(self)->value, b;
  if (!NumberOf(other, &b)) return "PlugCounter: cannot compare that";
  int holds = 0;
  switch (code) {
    case 0:
      holds = a != b;
      break;
    case 1:
      holds = a == b;
      break;
    case 2:
      holds = a < b;
      break;
    case 3:
      holds = a <= b;
      break;
    case 4:
      holds = a > b;
      break;
    case 5:
      holds = a >= b;
      break;
    default:
      return "PlugCounter: no such comparison";
  }
  *result = holds ? -1 : 0;
  return NULL;
}

/* The numbers handed out here are the cases CounterCall switches on, so a new method needs the
   same number in both. */
static const char* CounterGetMember(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t* number,
                                    const EVS_WCHAR* name) {
  (void)self;
  (void)context;
  if (SameName(name, u"Get"))
    *number = 0;
  else if (SameName(name, u"Add"))
    *number = 1;
  else if (SameName(name, u"Crash"))
    *number = 2;
  else if (SameName(name, u"Run"))
    *number = 3;
  else
    return "PlugCounter: no such method";
  return NULL;
}

static volatile int* g_nowhere = NULL;

/* The pointee is volatile, so the read can't be dropped. With the sanitizers off for this
   function, the null read reaches the process as a real fault and not as a sanitizer's report. */
__attribute__((no_sanitize("undefined", "address"))) static int ReadNowhere(void) { return *g_nowhere; }

static const char* CounterCall(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t number, EVS_OBJECT** arguments,
                               int32_t count) {
  int64_t added;
  switch (number) {
    case 0:
      /* The pushed value is the method's result. CreateInteger is given an int32_t, so Get and Add
         hand on the low 32 bits while the counter itself keeps 64. */
      context->PushValue(context, context->CreateInteger(context, (int32_t)StateOf(self)->value));
      return NULL;
    case 1:
      /* Argument 0 is the counter itself. */
      if (count != 2 || !NumberOf(arguments[1], &added)) return "PlugCounter: Add takes one number";
      StateOf(self)->value += added;
      context->PushValue(context, context->CreateInteger(context, (int32_t)StateOf(self)->value));
      return NULL;
    case 2:
      return ReadNowhere() != 0 ? "unreachable" : NULL;
    case 3: {
      /* Runs the script's code at the address given and passes on its
       * error; the result of the code is the method's. */
      int64_t address;
      if (count != 2 || !NumberOf(arguments[1], &address)) return "PlugCounter: Run takes a code address";
      const char* error = context->CallAddress(context, (int32_t)address, NULL, 0);
      if (error != NULL) return error;
      /* Pushes 1 for success whatever the nested code returned: code that returns 5 still makes
         Run answer 1. */
      context->PushValue(context, context->CreateInteger(context, 1));
      return NULL;
    }
    default:
      return "PlugCounter: no such method";
  }
}

static const char* CounterSave(EVS_OBJECT* self, EVSNativeFile* stream, EVS_NATIVE_INTERFACE* context) {
  (void)context;
  uint8_t bytes[8];
  /* Shifts an unsigned copy, so a negative counter yields its two's complement bytes. The lowest
     byte goes first: 99 becomes 63 hex followed by seven zero bytes. */
  uint64_t value = (uint64_t)StateOf(self)->value;
  for (int i = 0; i < 8; ++i) bytes[i] = (uint8_t)(value >> (8 * i));
  return stream->Write(stream, bytes, 8) == 8 ? NULL : "PlugCounter: short write";
}

static const char* CounterLoad(EVS_OBJECT* self, EVSNativeFile* stream, EVS_NATIVE_INTERFACE* context) {
  (void)context;
  uint8_t bytes[8];
  /* A short read returns before the state is touched, so the old number survives a failed load. */
  if (stream->Read(stream, bytes, 8) != 8) return "PlugCounter: short read";
  uint64_t value = 0;
  /* Widens the byte before shifting; an int would be too narrow for the shifts of 32 and more. */
  for (int i = 0; i < 8; ++i) value |= (uint64_t)bytes[i] << (8 * i);
  StateOf(self)->value = (int64_t)value;
  return NULL;
}

static int32_t CounterDump(EVS_OBJECT* self, EVSNativeFile* stream, int32_t level, EVS_NATIVE_INTERFACE* context) {
  (void)context;
  char text[64];
  /* The longest text takes 12 characters of name and bracket, 11 of level, 4 of separator and 20
     of number, 47 in all, so it fits and length is what was really written. */
  int length = snprintf(text, sizeof text, "PlugCounter(%d) = %lld", (int)level, (long long)StateOf(self)->value);
  stream->Write(stream, text, (uint32_t)length);
  return 0;
}

static EVS_OBJECT* NewCounter(EVS_NATIVE_INTERFACE* context, int64_t value) {
  if (context == NULL) return NULL;
  EVS_OBJECT* table = context->CreatePlainObject(context);
  if (table == NULL) return NULL;
  Counter* state = (Counter*)malloc(sizeof(Counter));
  state->value = value;
  table->reserved21[0] = state;
  /* Saved before the next line replaces it. In the other order CounterRelease would find itself
     here and call itself without end. */
  table->reserved21[1] = (void*)table->Release;
  table->Release = CounterRelease;
  table->GetTypeName = CounterTypeName;
  table->IsTypeOf = CounterIsTypeOf;
  table->Duplicate = CounterDuplicate;
  table->Move = CounterMove;
  table->Operate = CounterOperate;
  table->Compare = CounterCompare;
  table->GetMemberFunction = CounterGetMember;
  table->CallMemberFunction = CounterCall;
  table->Save = CounterSave;
  table->Load = CounterLoad;
  table->DumpObject = CounterDump;
  return table;
}

static const EVS_WCHAR* NamedTypeName(EVS_OBJECT* self) {
  (void)self;
  return kNamedName;
}

/* Every entry of a PlugFaulty value reads through a null pointer. */
#define FAULTY __attribute__((no_sanitize("undefined", "address")))

FAULTY static const EVS_WCHAR* FaultyTypeName(EVS_OBJECT* self) {
  (void)self;
  return ReadNowhere() != 0 ? kFaultyName : NULL;
}
FAULTY static const char* FaultyMove(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, EVS_OBJECT* source) {
  (void)self, (void)context, (void)source;
  return ReadNowhere() != 0 ? "unreachable" : NULL;
}
FAULTY static const char* FaultyUnary(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t code) {
  (void)self, (void)context, (void)code;
  return ReadNowhere() != 0 ? "unreachable" : NULL;
}
FAULTY static const char* FaultyOperate(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t code,
                                        EVS_OBJECT* operand) {
  (void)self, (void)context, (void)code, (void)operand;
  return ReadNowhere() != 0 ? "unreachable" : NULL;
}
FAULTY static const char* FaultyCompare(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t* result, int32_t code,
                                        EVS_OBJECT* other) {
  (void)self, (void)context, (void)result, (void)code, (void)other;
  return ReadNowhere() != 0 ? "unreachable" : NULL;
}
FAULTY static const char* FaultyElementReference(EVS_OBJECT* self, int32_t* index, EVS_OBJECT* key) {
  (void)self, (void)index, (void)key;
  return ReadNowhere() != 0 ? "unreachable" : NULL;
}
FAULTY static EVS_OBJECT* FaultyElementAt(EVS_OBJECT* self, int32_t index) {
  (void)index;
  return ReadNowhere() != 0 ? self : NULL;
}
FAULTY static const char* FaultyGetMember(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context, int32_t* number,
                                          const EVS_WCHAR* name) {
  (void)self, (void)context, (void)number, (void)name;
  return ReadNowhere() != 0 ? "unreachable" : NULL;
}
FAULTY static const char* FaultyCommit(EVS_OBJECT* self, EVS_NATIVE_INTERFACE* context) {
  (void)self, (void)context;
  return ReadNowhere() != 0 ? "unreachable" : NULL;
}
FAULTY static const char* FaultyStream(EVS_OBJECT* self, EVSNativeFile* stream, EVS_NATIVE_INTERFACE* context) {
  (void)self, (void)context;
  /* Writes before it faults, so a test can see that the stream was reached. It serves as both Save
     and Load, and so even Load writes here. */
  stream->Write(stream, "before", 6);
  return ReadNowhere() != 0 ? "unreachable" : NULL;
}
FAULTY static int32_t FaultyDump(EVS_OBJECT* self, EVSNativeFile* stream, int32_t level,
                                 EVS_NATIVE_INTERFACE* context) {
  (void)self, (void)level, (void)context;
  /* Leaves text in the stream ahead of the fault, which shows whether output written so far is
     kept. */
  stream->Write(stream, "partial ", 8);
  return ReadNowhere();
}

/* Release, Duplicate, IsTypeOf and CallMemberFunction stay as CreatePlainObject set them, so a
   faulty value can still be ended in the ordinary way. */
static EVS_OBJECT* NewFaulty(EVS_NATIVE_INTERFACE* context) {
  EVS_OBJECT* table = context->CreatePlainObject(context);
  if (table == NULL) return NULL;
  table->GetTypeName = FaultyTypeName;
  table->Move = FaultyMove;
  table->UnaryOperate = FaultyUnary;
  table->Operate = FaultyOperate;
  table->Compare = FaultyCompare;
  table->GetElementReference = FaultyElementReference;
  table->GetElementAt = FaultyElementAt;
  table->GetMemberFunction = FaultyGetMember;
  table->CommitAllReference = FaultyCommit;
  table->Save = FaultyStream;
  table->Load = FaultyStream;
  table->DumpObject = FaultyDump;
  return table;
}

/* ---- the module's table -------------------------------------------------- */

static void Attach(EVS_NATIVE_INTERFACE* context) {
  ++g_attached;
  /* Kept for CounterDuplicate and PlugLastContext. A later Attach replaces it, while Detach leaves
     it in place. */
  g_context = context;
}

static void Detach(EVS_NATIVE_INTERFACE* context) {
  (void)context;
  ++g_detached;
}

static EVS_OBJECT* CreateObject(EVS_NATIVE_INTERFACE* context, const EVS_WCHAR* class_name) {
  /* A new counter starts at 0, which the scripts that compare or add without a first assignment
     rely on. */
  if (SameName(class_name, kCounterName)) return NewCounter(context, 0);
  if (SameName(class_name, kNamedName)) {
    EVS_OBJECT* table = context->CreatePlainObject(context);
    if (table != NULL) table->GetTypeName = NamedTypeName;
    return table;
  }
  if (SameName(class_name, kFaultyName)) return NewFaulty(context);
  /* NULL tells the caller that this module has no class of that name. */
  return NULL;
}

/* Static, so the pointer handed out by the entry point stays valid after it returns. The
   initializer follows the order of the fields in the header. */
static EVS_PLUGIN_ENTRY g_entries = {NULL, Attach, Detach, CreateObject};

EXPORT EVS_PLUGIN_ENTRY* EVS_PLUGIN_ENTRYPOINT(void) { return &g_entries; }
