#pragma once
// Integer functions: image functions that can run over bare 64-bit numbers.
//
// A function qualifies when its entry declares only Integer parameters and
// the code reachable from it uses nothing but Integer locals on the stack
// frame (declared with New, read by slot), number immediates, the integer
// operators, comparisons and stores, Pop, jumps, blocks without parameters,
// Return of a value, and calls by name (tail calls too) of functions that
// qualify themselves, and reads and plain assignments of the elements of
// a global Array loaded by its number, and Push of a number onto such an
// Array. The stack layout of every instruction is then known
// in advance: each value has a fixed slot in the frame, a load of a local
// only names the local's slot, and blocks need no work at run time. Such a
// function is translated once per code stamp into operations on slots,
// with the call targets resolved, and run with an explicit frame stack.
//
// A loop runs the same way from the load that starts a step at its head,
// in the frame as it is there: the statements that qualify (those that
// start and end with the frame as at the head) over copies of the frame's
// plain integers, up to a statement that does not qualify, where it exits
// and the numbers are written back. A change of the run state met at the
// loop's jump back to one of its statements ends it there the same way.
//
// The runner changes nothing outside itself: it gives up (kBailOut) on
// anything it does not work out exactly as the instructions would (a
// division by zero, frames deeper than kMostFrames, a run state that is no
// longer running, a global that is no Array of the class itself, an index
// outside the array, an element that is no plain integer) and leaves the
// caller to run the call as usual from its start. Element stores set the
// element's number in place, as the instructions' assignment does; the
// first store to each element the run found is logged with the number it
// replaces: a run that does not end as done puts those numbers back and
// deletes the elements it pushed, the array's storage given back the
// capacity it had, so nothing has changed. kStale: a call record no longer holds the address the
// translation was made with; the caller forgets the translations and runs
// the call as usual.

#include <atomic>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "script/array.h"

class EVSGlobal;
class EVSInteger;

#if defined(__ELF__)
#define BRISEL_RUNNER_SECTION [[gnu::section(".text.hot.integer_runner"), gnu::aligned(64)]]
#else
#define BRISEL_RUNNER_SECTION
#endif

namespace script {

// What the translation needs to know of the image beyond its code bytes.
class IntegerFunctionImage {
 public:
  // The function record a call at call_address naming constant string
  // number constant resolves to (the record's first word is the function's
  // address), null for none.
  virtual const uint32_t* FindCalledRecord(uint32_t call_address, int32_t constant) = 0;
  // The text of constant string number; false when there is none.
  virtual bool GetConstantText(int32_t number, std::u16string_view& text) = 0;

 protected:
  ~IntegerFunctionImage() = default;
};

struct IntegerOperation {
  // Operand names: R a slot of the frame, K the operation's constant.
  enum Kind : uint8_t {
    kSet,              // slot[target] := constant
    kCopy,             // slot[target] := slot[a]
    kBinary,           // slot[target] := slot[a] op slot[b]
    kBinaryConstant,   // slot[target] := slot[a] op constant
    kConstantBinary,   // slot[target] := constant op slot[a]
    kUnary,            // slot[target] := op slot[a]
    kCompare,          // slot[target] := slot[a] cmp slot[b], -1 or 0
    kCompareConstant,  // slot[target] := slot[a] cmp constant
    kConstantCompare,  // slot[target] := constant cmp slot[a]
    kJump,             // to operation target
    kJumpIf,           // to target when (slot[a] != 0) == flag
    kCompareJump,      // to target when (slot[a] cmp slot[b] != 0) == flag
    kCompareConstantJump,
    kConstantCompareJump,
    kCall,             // call site b with the a arguments from slot[target] on
    kTailCall,         // the same, in place of the current frame
    kReturn,           // returns slot[a]
    kReturnConstant,   // returns constant
    kExit,             // leaves a loop for the code at address target
    // Elements of the array b (an index into the arrays' global numbers),
    // at the index in slot[a].
    kElementLoad,           // slot[target] := element
    kElementStore,          // element := slot[target]
    kElementStoreConstant,  // element := constant
    // The common operations and conditional jumps on their own (the
    // comparison's jump flag folded in), so one dispatch does each.
    kAdd, kSubtract, kMultiply, kAnd, kOr, kXor,
    kAddConstant, kSubtractConstant, kMultiplyConstant, kAndConstant, kOrConstant, kXorConstant,
    kJumpIfNotEqual, kJumpIfEqual, kJumpIfLess, kJumpIfLessEqual, kJumpIfGreater, kJumpIfGreaterEqual,
    kJumpIfNotEqualConstant, kJumpIfEqualConstant, kJumpIfLessConstant, kJumpIfLessEqualConstant,
    kJumpIfGreaterConstant, kJumpIfGreaterEqualConstant,
    // An element load and the conditional jump after it that compares the
    // element with a slot, in one: slot[constant & 0xffffffff] := element;
    // to target when operation has bit 0, 1 or 2 set for an element less
    // than, equal to or greater than slot[constant >> 32], else past the
    // jump (which stays, for jumps to it).
    kElementCompareJump,
    // slot[b] := slot[a] + constant, then to target: an addition (or a
    // subtraction, of the negated constant) and the jump after it, in one
    // (the jump stays, for jumps to it).
    kAddConstantJump,
    // The array b's Push of slot[a]'s number (a new plain integer on its
    // end); slot[target] := the new element's index, the method's result.
    kElementPush,
    // Two element loads and the two stores after them that swap the
    // elements, in one: slot[target] := element slot[a]; slot[constant >>
    // 32] := element slot[constant & 0xffffffff]; then each element
    // takes the other's number (the four operations stay, for jumps to
    // the last three).
    kElementSwap,
  };
  Kind kind = kSet;
  uint8_t operation = 0;
  bool flag = false;
  int32_t target = 0;
  int32_t a = 0;
  int32_t b = 0;
  int64_t constant = 0;
};

struct IntegerFunction {
  uint32_t address = 0;
  // Whether the function qualifies; the rest holds only when it does.
  bool qualifies = false;
  uint32_t parameter_count = 0;
  // The most slots a frame of it uses.
  uint32_t frame_size = 0;
  // Bit k: the code loads or stores local k (k below 64). A loop reads
  // from its frame, and writes back, only these: another thread may be
  // changing the others (a local passed to it by reference).
  uint64_t used_locals = 0;
  std::vector<IntegerOperation> operations;
  // The operation a run starts at.
  uint32_t start = 0;
  // A loop's: for each jump to the start of one of its statements, the
  // statement's address (-1 for other operations).
  std::vector<int32_t> resumes;
  // The call sites the operations name.
  struct CallSite {
    const uint32_t* record = nullptr;
    uint32_t address = 0;
    // The called function's index, and the function itself while the
    // table does not grow.
    uint32_t function = 0;
    const IntegerFunction* callee = nullptr;
  };
  std::vector<CallSite> calls;
};

class IntegerFunctions {
 public:
  // Deeper calls are left to the instructions.
  static constexpr uint32_t kMostFrames = 10000;
  // Elements one run may store to (each logged for the undo with the
  // number it held before the run's first store to it); a run that stores
  // to more is left to the instructions.
  static constexpr uint32_t kMostStores = 1u << 22;
  // kInterrupted: the run state changed.
  enum class Outcome { kDone, kBailOut, kInterrupted, kStale };

  // The function at address of code when it qualifies, translated on the
  // first request for the stamp; null when it does not.
  const IntegerFunction* Find(uint64_t stamp, const uint8_t* code, uint32_t length, IntegerFunctionImage& image,
                              uint32_t address);
  // Runs function with the arguments (as many as it has parameters) while
  // state reads running, the arrays its elements are of among globals
  // (which may be null when there are none): its result on kDone.
  Outcome Run(const IntegerFunction& function, const int64_t* arguments, const std::atomic<int32_t>& state,
              int32_t running, EVSGlobal* globals, int64_t* result);
  // Drops every translation.
  void Forget();

  // Loops: the statements from a loop head on that qualify, in a frame of
  // count slots (at most kMostLoopSlots), those that are plain integers
  // marked in integers, with blocks starting at the slots in blocks. Such
  // a loop runs on copies of the frame's numbers (the arguments of Run)
  // to one of its exits, whose address is Run's result.
  static constexpr uint32_t kMostLoopSlots = 64;
  // Whether no loop is to be tried at address (none qualified there).
  // Every load that starts a step asks: kept inline for addresses met
  // lately.
  bool IsNoLoop(uint64_t stamp, uint32_t address) {
    const uint32_t word = address / 64;
    if (stamp == m_stamp && word < m_no_loops.size() && (m_no_loops[word] >> address % 64 & 1) != 0) return true;
    return IsNoLoopSlowly(stamp, address);
  }
  // The loop at address for that frame, translated on the first request
  // (and again for another frame); null when none qualifies.
  const IntegerFunction* FindLoop(uint64_t stamp, const uint8_t* code, uint32_t length, IntegerFunctionImage& image,
                                  uint32_t address, const bool* integers, uint32_t count,
                                  const std::vector<uint32_t>& blocks);
  // A loop that gave up (other than for the run state) is not tried again.
  void DropLoop(uint32_t address);
  // The first frame's slots as the last run left them.
  const int64_t* GetFrame() const { return m_slots.data(); }

 private:
  // A caller's: its call sites and operations, where it resumes, its
  // frame's first slot.
  struct Frame {
    const IntegerFunction::CallSite* calls = nullptr;
    uint32_t resume = 0;
    uint32_t base = 0;
    const IntegerOperation* operations = nullptr;
  };
  // Translates the functions reachable from address that are not known
  // yet and settles which of them qualify.
  void Translate(const uint8_t* code, uint32_t length, IntegerFunctionImage& image, uint32_t address);
  // The operations' loop. Its speed depends on where its jump targets fall:
  // on ELF targets it lies among the hot text at the front of the program,
  // on a 64-byte boundary (its cases on 32-byte ones, see CMakeLists.txt),
  // so that its place no longer moves with the size of the code linked
  // before it (a call-heavy script ran 20% slower when 880 bytes were added
  // to another file).
  BRISEL_RUNNER_SECTION Outcome RunOperations(const IntegerFunction& function, const int64_t* arguments,
                                              const std::atomic<int32_t>& state, int32_t running, int64_t* result);
  // The plain integer element at index of array (as element operations
  // name it), null when there is none (the array is looked up once a run).
  EVSInteger* FindElement(int32_t array, int64_t index);
  // The array (as element operations name it) for the run, looked up the
  // first time it is asked for (null for none).
  EVSArray* FoundArrayAt(uint32_t array);
  // Looks array up for the run (null for none).
  EVSArray* LookUpArray(uint32_t array);
  // Logs number, what element index of array (as element operations name
  // it) holds, when this is the run's first store to an element that was
  // there before the run (pushed ones go when the run gives up).
  void LogStore(uint32_t array, uint32_t index, int64_t number);
  // The log entry itself, out of the run's loop.
  void LogFirstStore(uint32_t array, uint32_t index, int64_t number);
  // Gives the global numbers function's element operations name their
  // indexes in m_global_numbers.
  void NumberGlobals(IntegerFunction& function);

  uint64_t m_stamp = 0;
  std::unordered_map<uint32_t, uint32_t> m_indexes;
  std::vector<IntegerFunction> m_functions;
  // A direct-mapped front of the index by address.
  static constexpr uint32_t kRecentSlots = 64;
  struct Recent {
    uint32_t address = UINT32_MAX;
    uint32_t index = 0;
  };
  Recent m_recent[kRecentSlots];
  // Points each call site at its callee (after the table grew).
  void LinkCalls();
  struct Loop {
    bool none = true;
    uint32_t index = 0;
    std::vector<bool> integers;
    std::vector<uint32_t> blocks;
  };
  bool IsNoLoopSlowly(uint64_t stamp, uint32_t address);
  // Notes that no loop is to be tried at address.
  void NoteNoLoop(uint32_t address);
  std::unordered_map<uint32_t, Loop> m_loops;
  // A bit for each code address where no loop is to be tried: loads are
  // many, and those of one function lie close together.
  std::vector<uint64_t> m_no_loops;
  std::vector<int64_t> m_slots;
  std::vector<Frame> m_frames;
  // The global numbers element operations name, each with its index; and
  // during a run, each one's array once looked up.
  std::unordered_map<int32_t, uint32_t> m_global_indexes;
  std::vector<int32_t> m_global_numbers;
  EVSGlobal* m_globals = nullptr;
  struct FoundArray {
    // The run pushed onto the array: storage is as it was before.
    bool pushed = false;
    EVSArray* array = nullptr;
    EVSArray::StorageMark storage;
    // The length when looked up: the elements the run found there.
    uint32_t length = 0;
  };
  std::vector<FoundArray> m_arrays;
  // The elements a run stored to, each once, with the numbers they held
  // before. (A sort stores to each element many times: one entry a store
  // made the log many times the array's size.)
  struct Undo {
    int64_t number;
    uint32_t array;
    uint32_t index;
  };
  std::vector<Undo> m_undo;
  // For each array, a bit for each element in m_undo; all clear between
  // runs, which clear what they set.
  std::vector<std::vector<uint64_t>> m_logged;
};

}  // namespace script
