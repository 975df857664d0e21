#pragma once
// The roads by which native code enters script code of the attached image:
// finding a function by name, jumping into one from a call instruction (a
// return address pushed, the caller's namespace marked as a call boundary),
// and running a structure's overload function to its end inside the current
// instruction (a nested run, which an exception cannot leave: it is caught
// only by try frames of the nested run, else it ends the run with its text).

#include <cstdint>

class EVSContext;
class EVSObject;
class EVSStructure;
class EWideString;

namespace script {

// The entry address of the image's function of that name (exact code-unit
// order), or -1: no context, no image, no such function, or one declared
// without a body.
int32_t FindFunctionAddress(EVSContext* context, const char16_t* name);
// The function named class_name "::" name, or -1.
int32_t FindClassFunction(EVSContext* context, const EWideString& class_name, const char16_t* name);

// Pushes a return address holding the current instruction pointer, jumps
// to address and marks the call boundary; the function runs when the run
// loop goes on, taking the argument array as it stands. "不正な関数エントリです。"
// when address is not inside the code or does not start with the
// namespace-entry opcode; nothing is changed then.
const char* EnterScriptFunction(EVSContext* context, int32_t address);

// The return marker of a call made from native code during a run: pushed
// before CallAddress, the nested function's return pops it, sets the
// instruction pointer back and ends the nested run there.
int64_t ReturnMarker(int32_t instruction_pointer);

enum class OverloadKind { Move, UnaryOperate, Operate, Compare };

// The entry address of class_name's overload of that kind, or -1.
int32_t FindOverload(EVSContext* context, const EWideString& class_name, OverloadKind kind);

// Runs the overload at address for self with the operation code and the
// operand (null: none), and judges its return value: a non-zero Integer is
// the overload's error text, a non-empty String is itself the error;
// anything else succeeds. On success a Move or Operate operand has been
// consumed, and a Compare stores its result holder's low 32 bits through
// compare_result. A failure of the nested run is returned as it is.
const char* CallOverload(EVSContext* context, int32_t address, OverloadKind kind, EVSStructure* self, int32_t code,
                         EVSObject* operand, int32_t* compare_result);

}  // namespace script
