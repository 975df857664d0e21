#include "script/integer_functions.h"

#include <algorithm>
#include <map>
#include <typeinfo>

#include "base/byte_order.h"
#include "script/array.h"
#include "script/context.h"
#include "script/global.h"
#include "script/image.h"
#include "script/integer.h"
#include "script/opcodes.h"
#include "script/value.h"

namespace script {

namespace {

// Bounds of what is translated: longer functions, deeper stacks and longer
// parameter lists stay with the instructions.
constexpr uint32_t kMostInstructions = 4096;
constexpr uint32_t kMostSlots = 256;
constexpr uint32_t kMostParameters = 32;
// Backward jumps between two looks at the run state: often enough that a
// stop or a suspension is seen within microseconds.
constexpr int32_t kStatePollInterval = 4096;

// The wrapping arithmetic of the integers: on the bits, unsigned.
uint64_t Bits(int64_t value) { return static_cast<uint64_t>(value); }
int64_t Wrap(uint64_t bits) { return static_cast<int64_t>(bits); }

// ---- the code as the instructions read it -------------------------------------------

class CodeReader {
 public:
  CodeReader(const uint8_t* code, uint32_t length, uint32_t position)
      : m_code(code), m_length(length), m_position(position) {}
  uint32_t GetPosition() const { return m_position; }
  bool ReadByte(uint8_t& value) {
    if (m_position >= m_length) return false;
    value = m_code[m_position++];
    return true;
  }
  bool ReadInt32(int32_t& value) {
    if (m_position > m_length || m_length - m_position < 4) return false;
    value = static_cast<int32_t>(base::LoadUint32LE(m_code + m_position));
    m_position += 4;
    return true;
  }
  bool ReadInt64(int64_t& value) {
    int32_t low = 0;
    int32_t high = 0;
    if (!ReadInt32(low) || !ReadInt32(high)) return false;
    value = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | static_cast<uint32_t>(low));
    return true;
  }
  // A string operand's text up to its first unit 0 (what names are taken
  // as), the constant number -1 for inline text. False when the code ends
  // inside it, its length is negative, or it names no constant.
  bool ReadText(IntegerFunctionImage& image, std::u16string& text, int32_t& constant) {
    int32_t count = 0;
    constant = -1;
    text.clear();
    if (!ReadInt32(count)) return false;
    if (static_cast<uint32_t>(count) == kVSConstantStringMarker) {
      std::u16string_view found;
      if (!ReadInt32(constant) || !image.GetConstantText(constant, found)) return false;
      text.assign(found.substr(0, found.find(u'\0')));
      return true;
    }
    if (count < 0 || (m_length - m_position) / 2 < static_cast<uint32_t>(count)) return false;
    for (int32_t i = 0; i < count; ++i) {
      const auto unit = static_cast<char16_t>(m_code[m_position + 2 * i] | m_code[m_position + 2 * i + 1] << 8);
      if (unit == 0) break;
      text.push_back(unit);
    }
    m_position += 2 * static_cast<uint32_t>(count);
    return true;
  }
  int32_t Peek(uint32_t offset) const {
    return m_position + offset < m_length ? m_code[m_position + offset] : -1;
  }

 private:
  const uint8_t* m_code;
  uint32_t m_length;
  uint32_t m_position;
};

// ---- the frame as the translation sees it ------------------------------------------------

// A stack position of the frame: a local itself (a declared variable or a
// parameter), a number the stack holds, a reference to a local (which
// reads the local's number when used, as the reference would: a copy the
// load makes instead is always used at once), an immediate number, or (in
// a loop's frame) a value that is no plain integer, which the loop may not
// touch. kArray: a global loaded by its number, only for an element of it;
// kElement: an element of such a global (the reference the instructions
// hold), its index in slot index (the entry's own, or the local the index
// was read from while no store changes that local) and its number read
// when used; kStoredElement: the same after an assignment to it.
struct Entry {
  enum Kind : uint8_t { kLocal, kTemporary, kReference, kImmediate, kForeign, kArray, kElement, kStoredElement };
  Kind kind = kTemporary;
  // kReference: the local's slot; kImmediate: the number; kArray and the
  // elements: the global number.
  int64_t value = 0;
  int64_t index = 0;
  bool operator==(const Entry&) const = default;
};

struct FrameState {
  std::vector<Entry> entries;
  // The first slot of each open block.
  std::vector<uint32_t> blocks;
  bool operator==(const FrameState&) const = default;
  uint32_t Floor() const { return blocks.empty() ? 0 : blocks.back(); }
};

// What an operation reads: a slot or a number.
struct Operand {
  bool immediate = false;
  int64_t value = 0;
};

Operand ReadOf(const Entry& entry, uint32_t position) {
  switch (entry.kind) {
    case Entry::kImmediate: return Operand{true, entry.value};
    case Entry::kReference: return Operand{false, entry.value};
    default: return Operand{false, position};
  }
}

// One instruction decoded, with its successors.
struct Decoded {
  uint8_t opcode = 0;
  uint8_t operation = 0;
  bool flag = false;
  bool tail_call = false;
  // A Call: the Push method of an Array (the record stays null).
  bool push = false;
  int32_t count = 0;
  int64_t number = 0;
  uint32_t next = 0;
  // Jump targets, and the function record a call names.
  uint32_t target = 0;
  const uint32_t* record = nullptr;
};

// The comparison that holds exactly when comparison does not, and the one
// that holds for (b, a) when comparison holds for (a, b).
uint8_t Negated(uint8_t comparison) {
  switch (comparison) {
    case kVSCompareNotEqual: return kVSCompareEqual;
    case kVSCompareEqual: return kVSCompareNotEqual;
    case kVSCompareLess: return kVSCompareGreaterEqual;
    case kVSCompareLessEqual: return kVSCompareGreater;
    case kVSCompareGreater: return kVSCompareLessEqual;
    default: return kVSCompareLess;
  }
}
uint8_t Mirrored(uint8_t comparison) {
  switch (comparison) {
    case kVSCompareLess: return kVSCompareGreater;
    case kVSCompareLessEqual: return kVSCompareGreaterEqual;
    case kVSCompareGreater: return kVSCompareLess;
    case kVSCompareGreaterEqual: return kVSCompareLessEqual;
    default: return comparison;
  }
}

// Gives the operations that have a kind of their own that kind.
void Specialise(std::vector<IntegerOperation>& operations) {
  for (IntegerOperation& operation : operations) {
    switch (operation.kind) {
      case IntegerOperation::kBinary:
      case IntegerOperation::kBinaryConstant:
        if (operation.operation <= kVSOperatorMultiply ||
            (operation.operation >= kVSOperatorAnd && operation.operation <= kVSOperatorXor)) {
          // add subtract multiply, then and or xor, in the order of the kinds.
          const int index = operation.operation <= kVSOperatorMultiply ? operation.operation : operation.operation - 2;
          const int first = operation.kind == IntegerOperation::kBinary ? IntegerOperation::kAdd
                                                                        : IntegerOperation::kAddConstant;
          operation.kind = static_cast<IntegerOperation::Kind>(first + index);
        }
        break;
      case IntegerOperation::kCompareJump:
      case IntegerOperation::kCompareConstantJump:
      case IntegerOperation::kConstantCompareJump: {
        // Jumps when the comparison's truth is the flag.
        uint8_t comparison = operation.flag ? operation.operation : Negated(operation.operation);
        int first = IntegerOperation::kJumpIfNotEqualConstant;
        if (operation.kind == IntegerOperation::kCompareJump) {
          first = IntegerOperation::kJumpIfNotEqual;
        } else if (operation.kind == IntegerOperation::kConstantCompareJump) {
          comparison = Mirrored(comparison);
        }
        operation.kind = static_cast<IntegerOperation::Kind>(first + comparison);
        break;
      }
      default: break;
    }
  }
}

// Whether the four operations from at swap two elements of one array:
// t := a[x]; u := a[y]; a[x] := u; a[y] := t, the slots t and u apart from
// each other and from the indexes x and y (which may be the same), so
// each element is found once.
bool IsSwap(const std::vector<IntegerOperation>& operations, size_t at) {
  if (at + 4 > operations.size()) return false;
  const IntegerOperation& first = operations[at];
  const IntegerOperation& second = operations[at + 1];
  const IntegerOperation& first_store = operations[at + 2];
  const IntegerOperation& second_store = operations[at + 3];
  const int32_t t = first.target;
  const int32_t u = second.target;
  return first.kind == IntegerOperation::kElementLoad && second.kind == IntegerOperation::kElementLoad &&
         first_store.kind == IntegerOperation::kElementStore && second_store.kind == IntegerOperation::kElementStore &&
         second.b == first.b && first_store.b == first.b && second_store.b == first.b && first_store.a == first.a &&
         first_store.target == u && second_store.a == second.a && second_store.target == t && t != u && t != first.a &&
         t != second.a && u != first.a && u != second.a;
}

// Fuses an element load with the conditional jump after it that compares
// the loaded slot with another, an addition of a constant with the jump
// after it, and the four operations of a swap. The operations after the
// first stay where they were (a jump may lead to them); a fused jump is a
// jump back to a statement when the other was.
void Fuse(std::vector<IntegerOperation>& operations, std::vector<int32_t>& resumes) {
  for (size_t at = 0; at + 1 < operations.size(); ++at) {
    IntegerOperation& operation = operations[at];
    const IntegerOperation& next = operations[at + 1];
    if (IsSwap(operations, at)) {
      operation.kind = IntegerOperation::kElementSwap;
      operation.constant = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(next.target)) << 32 |
                                                static_cast<uint32_t>(next.a));
      // No jump among them: the resumes stay.
      continue;
    }
    if (operation.kind == IntegerOperation::kElementLoad && next.kind >= IntegerOperation::kJumpIfNotEqual &&
        next.kind <= IntegerOperation::kJumpIfGreaterEqual && (next.a == operation.target) != (next.b == operation.target)) {
      uint8_t comparison = static_cast<uint8_t>(next.kind - IntegerOperation::kJumpIfNotEqual);
      if (next.b == operation.target) comparison = Mirrored(comparison);
      const int32_t other = next.a == operation.target ? next.b : next.a;
      // The outcomes each comparison jumps on, in the order of their codes.
      static constexpr uint8_t kJumps[] = {0b101, 0b010, 0b001, 0b011, 0b100, 0b110};
      operation.kind = IntegerOperation::kElementCompareJump;
      operation.operation = kJumps[comparison];
      operation.constant = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(other)) << 32 |
                                                static_cast<uint32_t>(operation.target));
      operation.target = next.target;
    } else if ((operation.kind == IntegerOperation::kAddConstant ||
                operation.kind == IntegerOperation::kSubtractConstant) &&
               next.kind == IntegerOperation::kJump) {
      // A subtraction adds the constant's negation (as 64 bits wrap).
      if (operation.kind == IntegerOperation::kSubtractConstant) {
        operation.constant = static_cast<int64_t>(uint64_t{0} - static_cast<uint64_t>(operation.constant));
      }
      operation.kind = IntegerOperation::kAddConstantJump;
      operation.b = operation.target;
      operation.target = next.target;
    } else {
      continue;
    }
    if (!resumes.empty()) resumes[at] = resumes[at + 1];
  }
}

class Translator {
 public:
  Translator(const uint8_t* code, uint32_t length, IntegerFunctionImage& image)
      : m_code(code), m_length(length), m_image(image) {}

  // Translates the function at address into function (qualifies stays
  // false when it does not); the addresses it calls are appended to
  // callees, one for each call site in function.calls order.
  void Translate(uint32_t address, IntegerFunction& function, std::vector<uint32_t>& callees);
  // The same for the loop whose head is at address, in a frame laid out
  // as entry: its statements from the head on, up to those that do not
  // qualify, where it exits (kExit); none qualifies without a statement
  // that leads back to the head.
  void TranslateLoop(uint32_t address, const FrameState& entry, IntegerFunction& function,
                     std::vector<uint32_t>& callees);

 private:
  // Every reachable instruction with the frame it finds, which must be the
  // same on every path to it; how many ways lead to it; for a loop, the
  // statement it belongs to, and whether it is an exit.
  struct Visit {
    Decoded decoded;
    FrameState state;
    uint32_t predecessors = 0;
    uint32_t statement = 0;
    bool exit = false;
  };
  using Visits = std::map<uint32_t, Visit>;
  static bool Ends(const Decoded& decoded) {
    return decoded.opcode == kVSOpReturn || decoded.opcode == kVSOpJump ||
           (decoded.opcode == kVSOpCall && decoded.tail_call);
  }
  // Emits the operations of visits in code order, the run to start at
  // the one of address start; false when a jump leads to no visit.
  bool EmitVisits(Visits& visits, uint32_t start);
  // After an assignment's operations were emitted (from first_operation
  // on): the operation before writes the destination in place of the copy
  // when it may. follows: the instruction that emitted it leads to the
  // store.
  void FoldStore(const std::pair<const uint32_t, Visit>& store, bool follows, uint32_t first_operation);
  bool DecodeEntry(uint32_t address, uint32_t& parameters, uint32_t& end);
  // Apply of an Array's Push: the array and the number on the stack.
  bool ApplyPush(FrameState& state, bool emit);
  bool Decode(uint32_t address, Decoded& decoded);
  // Applies the instruction to state; with emit, appends its operations.
  // False when the function does not qualify.
  bool Apply(const Decoded& decoded, FrameState& state, bool emit);
  bool Pop(FrameState& state, Entry& entry, uint32_t& position) {
    if (state.entries.size() <= state.Floor()) return false;
    position = static_cast<uint32_t>(state.entries.size() - 1);
    entry = state.entries.back();
    state.entries.pop_back();
    return IsValue(entry);
  }
  static bool IsValue(const Entry& entry) {
    return entry.kind != Entry::kLocal && entry.kind != Entry::kForeign && entry.kind != Entry::kArray;
  }
  static bool IsElement(const Entry& entry) {
    return entry.kind == Entry::kElement || entry.kind == Entry::kStoredElement;
  }
  // What an operation reads of entry at position: an element's number is
  // read into its slot first.
  Operand Use(const Entry& entry, uint32_t position) {
    if (!IsElement(entry)) return ReadOf(entry, position);
    Emit({.kind = IntegerOperation::kElementLoad, .target = static_cast<int32_t>(position),
          .a = static_cast<int32_t>(entry.index), .b = static_cast<int32_t>(entry.value)});
    return Operand{false, position};
  }
  void MarkUsed(int64_t local) {
    if (local >= 0 && local < 64) m_function->used_locals |= uint64_t{1} << local;
  }
  bool Push(FrameState& state, Entry entry) {
    if (state.entries.size() >= kMostSlots) return false;
    state.entries.push_back(entry);
    m_function->frame_size = std::max(m_function->frame_size, static_cast<uint32_t>(state.entries.size()));
    return true;
  }
  void Emit(const IntegerOperation& operation) { m_function->operations.push_back(operation); }
  // Puts what operand reads into slot (nothing when it is that slot).
  void Materialise(const Operand& operand, uint32_t slot) {
    if (operand.immediate) {
      Emit({.kind = IntegerOperation::kSet, .target = static_cast<int32_t>(slot), .constant = operand.value});
    } else if (operand.value != slot) {
      Emit({.kind = IntegerOperation::kCopy, .target = static_cast<int32_t>(slot), .a = static_cast<int32_t>(operand.value)});
    }
  }
  // An operation of two operands into slot: kSlots on two slots, kRight
  // with an immediate right operand, kLeft with an immediate left one.
  void EmitPair(IntegerOperation::Kind slots, IntegerOperation::Kind right, IntegerOperation::Kind left,
                uint8_t operation, const Operand& a, const Operand& b, uint32_t slot, bool flag = false);

  const uint8_t* m_code;
  uint32_t m_length;
  IntegerFunctionImage& m_image;
  IntegerFunction* m_function = nullptr;
  std::vector<uint32_t>* m_callees = nullptr;
  // Jump operations whose target field holds a code address until the
  // operation indexes are known.
  std::vector<uint32_t> m_jumps;
  std::u16string m_text;
  // Translating a loop: no return, no tail call, no leaving the blocks the
  // loop starts in.
  bool m_loop = false;
  size_t m_entry_blocks = 0;
};

bool Translator::DecodeEntry(uint32_t address, uint32_t& parameters, uint32_t& end) {
  // Enter name count (type [class] name)...: a named namespace whose
  // parameters are all Integer and none is "this" (a frame with a "this"
  // would make its calls method calls).
  CodeReader reader(m_code, m_length, address);
  uint8_t opcode = 0;
  int32_t constant = 0;
  int32_t count = 0;
  if (!reader.ReadByte(opcode) || opcode != kVSOpEnter || !reader.ReadText(m_image, m_text, constant) ||
      m_text.empty() || !reader.ReadInt32(count) || count < 0 || static_cast<uint32_t>(count) > kMostParameters) {
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    uint8_t type = 0;
    if (!reader.ReadByte(type) || type != kVSTypeInteger || !reader.ReadText(m_image, m_text, constant) ||
        m_text == u"this") {
      return false;
    }
  }
  parameters = static_cast<uint32_t>(count);
  end = reader.GetPosition();
  return true;
}

bool Translator::Decode(uint32_t address, Decoded& decoded) {
  CodeReader reader(m_code, m_length, address);
  decoded = Decoded{};
  int32_t constant = 0;
  const auto relative = [&](int32_t offset) {
    const int64_t target = int64_t{reader.GetPosition()} + offset;
    if (target < 0 || target >= int64_t{m_length}) return false;
    decoded.target = static_cast<uint32_t>(target);
    return true;
  };
  if (!reader.ReadByte(decoded.opcode)) return false;
  switch (decoded.opcode) {
    case kVSOpNew: {
      uint8_t storage = 0;
      uint8_t type = 0;
      if (!reader.ReadByte(storage) || !reader.ReadByte(type) || storage != kVSStorageStack ||
          type != kVSTypeInteger || !reader.ReadText(m_image, m_text, constant) || m_text == u"this") {
        return false;
      }
      break;
    }
    case kVSOpPop:
    case kVSOpLeave:
    case kVSOpIndirectElement: break;
    case kVSOpLoad: {
      uint8_t storage = 0;
      uint8_t mode = 0;
      if (!reader.ReadByte(storage) || !reader.ReadByte(mode)) return false;
      decoded.operation = storage;
      if (storage == kVSStorageImmediate && mode == 7) {
        if (!reader.ReadInt64(decoded.number)) return false;
      } else if ((storage == kVSStorageImmediate || storage == kVSStorageStack || storage == kVSStorageGlobal) &&
                 mode == kVSTypeInteger) {
        int32_t number = 0;
        if (!reader.ReadInt32(number)) return false;
        decoded.number = number;
      } else {
        return false;
      }
      break;
    }
    case kVSOpStore:
      if (!reader.ReadByte(decoded.operation)) return false;
      if (decoded.operation != kVSStoreAssign && decoded.operation > kVSOperatorLogicalOr) return false;
      break;
    case kVSOpEnter: {
      // A block: no name, no parameters.
      int32_t count = 0;
      if (!reader.ReadText(m_image, m_text, constant) || !m_text.empty() || !reader.ReadInt32(count) || count != 0) {
        return false;
      }
      break;
    }
    case kVSOpJump: {
      int32_t offset = 0;
      if (!reader.ReadInt32(offset) || !relative(offset)) return false;
      break;
    }
    case kVSOpConditionalJump: {
      uint8_t flag = 0;
      int32_t offset = 0;
      if (!reader.ReadByte(flag) || !reader.ReadInt32(offset) || !relative(offset)) return false;
      decoded.flag = flag != 0;
      break;
    }
    case kVSOpCall: {
      // A function call by a constant name that resolves to an image
      // function; a tail call when Return form 2 follows (the call then
      // returns in its place), none when form 3 does (a throw).
      uint8_t kind = 0;
      if (!reader.ReadByte(kind) || (kind != kVSCallFunction && kind != kVSCallThisMethod && kind != kVSCallMethod) ||
          !reader.ReadInt32(decoded.count) || decoded.count < 0 || !reader.ReadText(m_image, m_text, constant)) {
        return false;
      }
      const bool returns = reader.Peek(0) == kVSOpReturn;
      if (returns && reader.Peek(1) == kVSReturnThrow) return false;
      decoded.tail_call = returns && reader.Peek(1) == kVSReturnTailCall;
      if (kind == kVSCallMethod) {
        // Only Push with its one argument, called in place (the method's
        // name as Array's method table spells it).
        decoded.push = true;
        if (decoded.count != 2 || decoded.tail_call || m_text != u"Push") return false;
        break;
      }
      if (constant < 0) return false;
      decoded.record = m_image.FindCalledRecord(address, constant);
      if (decoded.record == nullptr || *decoded.record >= m_length) return false;
      break;
    }
    case kVSOpReturn:
      if (!reader.ReadByte(decoded.operation) || decoded.operation != kVSReturnValue) return false;
      break;
    case kVSOpBinary:
      if (!reader.ReadByte(decoded.operation) || decoded.operation > kVSOperatorLogicalOr) return false;
      break;
    case kVSOpUnary:
      if (!reader.ReadByte(decoded.operation) || decoded.operation > kVSUnaryLogicalNot) return false;
      break;
    case kVSOpCompare:
      if (!reader.ReadByte(decoded.operation) || decoded.operation > kVSCompareGreaterEqual) return false;
      break;
    default: return false;
  }
  decoded.next = reader.GetPosition();
  return true;
}

void Translator::EmitPair(IntegerOperation::Kind slots, IntegerOperation::Kind right, IntegerOperation::Kind left,
                          uint8_t operation, const Operand& a, const Operand& b, uint32_t slot, bool flag) {
  IntegerOperation emitted{.operation = operation, .flag = flag, .target = static_cast<int32_t>(slot)};
  if (a.immediate && b.immediate) {
    // Both numbers: the left one is put in the slot first.
    Materialise(a, slot);
    emitted.kind = right;
    emitted.a = static_cast<int32_t>(slot);
    emitted.constant = b.value;
  } else if (b.immediate) {
    emitted.kind = right;
    emitted.a = static_cast<int32_t>(a.value);
    emitted.constant = b.value;
  } else if (a.immediate) {
    emitted.kind = left;
    emitted.a = static_cast<int32_t>(b.value);
    emitted.constant = a.value;
  } else {
    emitted.kind = slots;
    emitted.a = static_cast<int32_t>(a.value);
    emitted.b = static_cast<int32_t>(b.value);
  }
  Emit(emitted);
}

bool Translator::Apply(const Decoded& decoded, FrameState& state, bool emit) {
  Entry a;
  Entry b;
  uint32_t a_position = 0;
  uint32_t b_position = 0;
  switch (decoded.opcode) {
    case kVSOpNew: {
      const auto slot = static_cast<uint32_t>(state.entries.size());
      if (!Push(state, Entry{Entry::kLocal, 0})) return false;
      if (emit) Emit({.kind = IntegerOperation::kSet, .target = static_cast<int32_t>(slot), .constant = 0});
      return true;
    }
    case kVSOpPop:
      if (!Pop(state, a, a_position)) return false;
      // An element never used: read all the same, for the instructions
      // would not take an index outside the array either.
      if (emit && a.kind == Entry::kElement) Use(a, a_position);
      return true;
    case kVSOpLoad:
      if (decoded.operation == kVSStorageImmediate) return Push(state, Entry{Entry::kImmediate, decoded.number});
      if (decoded.operation == kVSStorageGlobal) {
        return decoded.number >= 0 && Push(state, Entry{Entry::kArray, decoded.number});
      }
      // A local by its slot in the frame: a declared variable or a
      // parameter.
      if (decoded.number < 0 || decoded.number >= static_cast<int64_t>(state.entries.size()) ||
          state.entries[decoded.number].kind != Entry::kLocal) {
        return false;
      }
      MarkUsed(decoded.number);
      return Push(state, Entry{Entry::kReference, decoded.number});
    case kVSOpIndirectElement: {
      // The index is popped into the array's place, which becomes the
      // element.
      if (!Pop(state, b, b_position) || state.entries.size() <= state.Floor() ||
          state.entries.back().kind != Entry::kArray) {
        return false;
      }
      const auto slot = static_cast<uint32_t>(state.entries.size() - 1);
      int64_t index = slot;
      if (b.kind == Entry::kReference) {
        index = b.value;
      } else if (emit) {
        Materialise(Use(b, b_position), slot);
      }
      state.entries.back() = Entry{Entry::kElement, state.entries.back().value, index};
      return true;
    }
    case kVSOpStore: {
      // The source is popped; the destination, a local or a reference to
      // one, stays.
      if (!Pop(state, b, b_position) || state.entries.size() <= state.Floor()) return false;
      Entry& destination = state.entries.back();
      if (IsElement(destination)) {
        // An element takes the source's number in place; other stores to
        // elements stay with the instructions.
        if (decoded.operation != kVSStoreAssign) return false;
        if (emit) {
          const auto number = static_cast<int32_t>(destination.value);
          if (b.kind == Entry::kImmediate) {
            Emit({.kind = IntegerOperation::kElementStoreConstant, .a = static_cast<int32_t>(destination.index),
                  .b = number, .constant = b.value});
          } else {
            const Operand source = Use(b, b_position);
            Emit({.kind = IntegerOperation::kElementStore, .target = static_cast<int32_t>(source.value),
                  .a = static_cast<int32_t>(destination.index), .b = number});
          }
        }
        destination.kind = Entry::kStoredElement;
        return true;
      }
      int64_t local = 0;
      if (destination.kind == Entry::kLocal) {
        local = static_cast<int64_t>(state.entries.size() - 1);
        MarkUsed(local);
      } else if (destination.kind == Entry::kReference) {
        local = destination.value;
      } else {
        return false;
      }
      // An element on the stack whose index is this local's number must
      // keep the number the element was taken with.
      for (const Entry& entry : state.entries) {
        if (IsElement(entry) && entry.index == local) return false;
      }
      if (emit) {
        const auto slot = static_cast<uint32_t>(local);
        if (decoded.operation == kVSStoreAssign && IsElement(b)) {
          // The element's number straight into the local.
          Emit({.kind = IntegerOperation::kElementLoad, .target = static_cast<int32_t>(slot),
                .a = static_cast<int32_t>(b.index), .b = static_cast<int32_t>(b.value)});
          return true;
        }
        const Operand source = Use(b, b_position);
        if (decoded.operation == kVSStoreAssign) {
          Materialise(source, slot);
        } else {
          EmitPair(IntegerOperation::kBinary, IntegerOperation::kBinaryConstant, IntegerOperation::kConstantBinary,
                   decoded.operation, Operand{false, local}, source, slot);
        }
      }
      return true;
    }
    case kVSOpEnter: state.blocks.push_back(static_cast<uint32_t>(state.entries.size())); return true;
    case kVSOpLeave:
      if (state.blocks.size() <= m_entry_blocks) return false;
      state.entries.resize(state.blocks.back());
      state.blocks.pop_back();
      return true;
    case kVSOpJump:
      if (emit) {
        m_jumps.push_back(static_cast<uint32_t>(m_function->operations.size()));
        Emit({.kind = IntegerOperation::kJump, .target = static_cast<int32_t>(decoded.target)});
      }
      return true;
    case kVSOpConditionalJump:
      if (!Pop(state, a, a_position)) return false;
      if (emit) {
        const Operand condition = Use(a, a_position);
        m_jumps.push_back(static_cast<uint32_t>(m_function->operations.size()));
        if (condition.immediate) {
          // A constant condition: a jump or nothing.
          if ((condition.value != 0) == decoded.flag) {
            Emit({.kind = IntegerOperation::kJump, .target = static_cast<int32_t>(decoded.target)});
          } else {
            m_jumps.pop_back();
          }
        } else {
          Emit({.kind = IntegerOperation::kJumpIf, .flag = decoded.flag, .target = static_cast<int32_t>(decoded.target),
                .a = static_cast<int32_t>(condition.value)});
        }
      }
      return true;
    case kVSOpCall: {
      if (decoded.push) return ApplyPush(state, emit);
      if (m_loop && decoded.tail_call) return false;
      const auto count = static_cast<uint32_t>(decoded.count);
      if (state.entries.size() < state.Floor() + count) return false;
      const auto first = static_cast<uint32_t>(state.entries.size() - count);
      for (uint32_t i = 0; i < count; ++i) {
        const Entry& argument = state.entries[first + i];
        if (!IsValue(argument)) return false;
        if (emit) Materialise(Use(argument, first + i), first + i);
      }
      state.entries.resize(first);
      if (emit) {
        const auto site = static_cast<int32_t>(m_function->calls.size());
        m_function->calls.push_back({decoded.record, *decoded.record, 0});
        m_callees->push_back(*decoded.record);
        Emit({.kind = decoded.tail_call ? IntegerOperation::kTailCall : IntegerOperation::kCall,
              .target = static_cast<int32_t>(first), .a = static_cast<int32_t>(count), .b = site});
      }
      // The callee's frame starts at the first argument.
      m_function->frame_size = std::max(m_function->frame_size, first + count);
      return decoded.tail_call || Push(state, Entry{Entry::kTemporary, 0});
    }
    case kVSOpReturn: {
      if (m_loop || !Pop(state, a, a_position)) return false;
      if (emit) {
        const Operand value = Use(a, a_position);
        if (value.immediate) {
          Emit({.kind = IntegerOperation::kReturnConstant, .constant = value.value});
        } else {
          Emit({.kind = IntegerOperation::kReturn, .a = static_cast<int32_t>(value.value)});
        }
      }
      return true;
    }
    case kVSOpBinary:
    case kVSOpCompare: {
      if (!Pop(state, b, b_position) || !Pop(state, a, a_position)) return false;
      if (emit) {
        const Operand left = Use(a, a_position);
        const Operand right = Use(b, b_position);
        if (decoded.opcode == kVSOpBinary) {
          EmitPair(IntegerOperation::kBinary, IntegerOperation::kBinaryConstant, IntegerOperation::kConstantBinary,
                   decoded.operation, left, right, a_position);
        } else {
          EmitPair(IntegerOperation::kCompare, IntegerOperation::kCompareConstant, IntegerOperation::kConstantCompare,
                   decoded.operation, left, right, a_position);
        }
      }
      return Push(state, Entry{Entry::kTemporary, 0});
    }
    case kVSOpUnary: {
      if (!Pop(state, a, a_position)) return false;
      if (emit) {
        const Operand operand = Use(a, a_position);
        if (operand.immediate) {
          Materialise(operand, a_position);
          Emit({.kind = IntegerOperation::kUnary, .operation = decoded.operation,
                .target = static_cast<int32_t>(a_position), .a = static_cast<int32_t>(a_position)});
        } else {
          Emit({.kind = IntegerOperation::kUnary, .operation = decoded.operation,
                .target = static_cast<int32_t>(a_position), .a = static_cast<int32_t>(operand.value)});
        }
      }
      return Push(state, Entry{Entry::kTemporary, 0});
    }
    default: return false;
  }
}

bool Translator::ApplyPush(FrameState& state, bool emit) {
  // The array a global loaded by its number, the argument a value. No
  // element may wait on the stack meanwhile: the push could give it the
  // element the instructions found missing when they took it.
  if (state.entries.size() < state.Floor() + 2) return false;
  const auto first = static_cast<uint32_t>(state.entries.size() - 2);
  const Entry array = state.entries[first];
  const Entry argument = state.entries[first + 1];
  if (array.kind != Entry::kArray || !IsValue(argument)) return false;
  for (uint32_t i = 0; i < first; ++i) {
    if (IsElement(state.entries[i])) return false;
  }
  if (emit) {
    // The number is read when the call is made, as the method takes a
    // copy of what its argument refers to then.
    const Operand number = Use(argument, first + 1);
    if (number.immediate) Materialise(number, first + 1);
    Emit({.kind = IntegerOperation::kElementPush,
          .target = static_cast<int32_t>(first),
          .a = static_cast<int32_t>(number.immediate ? first + 1 : number.value),
          .b = static_cast<int32_t>(array.value)});
  }
  // The method's result (the index) in the array's place.
  state.entries.resize(first);
  return Push(state, Entry{Entry::kTemporary, 0});
}

void Translator::Translate(uint32_t address, IntegerFunction& function, std::vector<uint32_t>& callees) {
  m_function = &function;
  m_callees = &callees;
  function = IntegerFunction{};
  function.address = address;
  uint32_t parameters = 0;
  uint32_t start = 0;
  if (!DecodeEntry(address, parameters, start)) return;
  function.parameter_count = parameters;
  function.frame_size = parameters;

  Visits visits;
  std::vector<std::pair<uint32_t, FrameState>> pending;
  FrameState entry;
  entry.entries.assign(parameters, Entry{Entry::kLocal, 0});
  pending.emplace_back(start, std::move(entry));
  while (!pending.empty()) {
    auto [at, state] = std::move(pending.back());
    pending.pop_back();
    if (const auto found = visits.find(at); found != visits.end()) {
      if (found->second.state != state) return;
      ++found->second.predecessors;
      continue;
    }
    if (visits.size() >= kMostInstructions) return;
    Visit& visit = visits[at];
    visit.predecessors = 1;
    if (!Decode(at, visit.decoded)) return;
    visit.state = state;
    if (!Apply(visit.decoded, state, false)) return;
    const Decoded& decoded = visit.decoded;
    if (decoded.opcode == kVSOpJump || decoded.opcode == kVSOpConditionalJump) pending.emplace_back(decoded.target, state);
    if (!Ends(decoded)) {
      if (decoded.next >= m_length) return;
      pending.emplace_back(decoded.next, std::move(state));
    }
  }

  if (!EmitVisits(visits, start)) return;
  function.qualifies = true;
}

void Translator::FoldStore(const std::pair<const uint32_t, Visit>& store, bool follows, uint32_t first_operation) {
  // The assignment of a number the operation just before made: that
  // operation writes the local itself. Only when the store is reached from
  // that operation's instruction alone, the number is a temporary of the
  // stack (nothing else reads it: the store pops it) and the operation is
  // one that writes its slot.
  std::vector<IntegerOperation>& operations = m_function->operations;
  const FrameState& state = store.second.state;
  if (!follows || store.second.predecessors != 1 || first_operation == 0 ||
      operations.size() != first_operation + 1 || state.entries.empty() ||
      state.entries.back().kind != Entry::kTemporary) {
    return;
  }
  const IntegerOperation& copy = operations.back();
  IntegerOperation& producer = operations[first_operation - 1];
  const auto source = static_cast<int32_t>(state.entries.size() - 1);
  const bool writes = producer.kind == IntegerOperation::kSet || producer.kind == IntegerOperation::kCopy ||
                      (producer.kind >= IntegerOperation::kBinary && producer.kind <= IntegerOperation::kConstantCompare);
  if (copy.kind != IntegerOperation::kCopy || copy.a != source || producer.target != source || !writes) return;
  producer.target = copy.target;
  operations.pop_back();
}

bool Translator::EmitVisits(Visits& visits, uint32_t start) {
  // The operations, in code order; a fall-through to an instruction that
  // does not come next jumps there.
  IntegerFunction& function = *m_function;
  std::map<uint32_t, uint32_t> starts;
  m_jumps.clear();
  // Where the instruction that emitted the last operation leads.
  uint32_t last_next = UINT32_MAX;
  for (auto visit = visits.begin(); visit != visits.end(); ++visit) {
    const auto first_operation = static_cast<uint32_t>(function.operations.size());
    starts[visit->first] = first_operation;
    if (visit->second.exit) {
      Emit({.kind = IntegerOperation::kExit, .target = static_cast<int32_t>(visit->first)});
      continue;
    }
    FrameState state = visit->second.state;
    const Decoded& decoded = visit->second.decoded;
    uint32_t next = decoded.next;
    bool fused = false;
    if (decoded.opcode == kVSOpCompare && std::next(visit) != visits.end() &&
        std::next(visit)->first == decoded.next) {
      // A comparison whose only use is the conditional jump right after
      // it, reached from it alone: one operation.
      const Visit& jump = std::next(visit)->second;
      Entry a;
      Entry b;
      uint32_t a_position = 0;
      uint32_t b_position = 0;
      FrameState operands = state;
      if (jump.decoded.opcode == kVSOpConditionalJump && jump.predecessors == 1 && Pop(operands, b, b_position) &&
          Pop(operands, a, a_position) && (a.kind != Entry::kImmediate || b.kind != Entry::kImmediate)) {
        const Operand left = Use(a, a_position);
        const Operand right = Use(b, b_position);
        m_jumps.push_back(static_cast<uint32_t>(function.operations.size()));
        EmitPair(IntegerOperation::kCompareJump, IntegerOperation::kCompareConstantJump,
                 IntegerOperation::kConstantCompareJump, decoded.operation, left, right, jump.decoded.target,
                 jump.decoded.flag);
        next = jump.decoded.next;
        fused = true;
        ++visit;
      }
    }
    if (!fused && !Apply(decoded, state, true)) return false;
    if (decoded.opcode == kVSOpStore && decoded.operation == kVSStoreAssign) {
      FoldStore(*visit, last_next == visit->first, first_operation);
    }
    if (function.operations.size() != first_operation) last_next = next;
    const auto following = std::next(visit);
    if (!Ends(decoded) && (following == visits.end() || following->first != next)) {
      m_jumps.push_back(static_cast<uint32_t>(function.operations.size()));
      Emit({.kind = IntegerOperation::kJump, .target = static_cast<int32_t>(next)});
    }
  }
  for (const uint32_t jump : m_jumps) {
    IntegerOperation& operation = function.operations[jump];
    const auto found = starts.find(static_cast<uint32_t>(operation.target));
    if (found == starts.end()) return false;
    operation.target = static_cast<int32_t>(found->second);
  }
  if (m_loop) {
    // The jumps to the start of a statement, where a loop can stop.
    function.resumes.assign(function.operations.size(), -1);
    std::map<uint32_t, uint32_t> statements;
    for (const auto& [address, visit] : visits) {
      if (visit.statement == address) statements.emplace(starts.at(address), address);
    }
    for (const uint32_t jump : m_jumps) {
      const auto found = statements.find(static_cast<uint32_t>(function.operations[jump].target));
      if (found != statements.end() && !visits.at(found->second).exit) {
        function.resumes[jump] = static_cast<int32_t>(found->second);
      }
    }
  }
  function.start = starts.at(start);
  Specialise(function.operations);
  Fuse(function.operations, function.resumes);
  return true;
}

void Translator::TranslateLoop(uint32_t address, const FrameState& entry, IntegerFunction& function,
                               std::vector<uint32_t>& callees) {
  m_function = &function;
  m_callees = &callees;
  m_loop = true;
  m_entry_blocks = entry.blocks.size();
  function = IntegerFunction{};
  function.address = address;
  function.parameter_count = static_cast<uint32_t>(entry.entries.size());
  function.frame_size = function.parameter_count;
  // Statement by statement: a statement starts where the frame is as at
  // the head and runs to the next such place. One whose instructions do
  // not all qualify is an exit: the runner stops there, the frame as it
  // found it at the head, and the instructions go on.
  Visits visits;
  std::vector<uint32_t> statements{address};
  bool returns = false;
  while (!statements.empty()) {
    const uint32_t statement = statements.back();
    statements.pop_back();
    if (const auto found = visits.find(statement); found != visits.end()) continue;
    std::vector<uint32_t> added;
    std::vector<uint32_t> following;
    std::vector<std::pair<uint32_t, FrameState>> pending{{statement, entry}};
    bool qualifies = true;
    bool first = true;
    while (!pending.empty() && qualifies) {
      auto [at, state] = std::move(pending.back());
      pending.pop_back();
      if (!first && state == entry) {
        following.push_back(at);
        if (at == address) returns = true;
        continue;
      }
      first = false;
      if (const auto found = visits.find(at); found != visits.end()) {
        // Statements share no instructions.
        if (found->second.state != state || found->second.statement != statement) return;
        ++found->second.predecessors;
        continue;
      }
      if (visits.size() >= kMostInstructions) return;
      Visit& visit = visits[at];
      added.push_back(at);
      visit.predecessors = 1;
      visit.statement = statement;
      visit.state = state;
      if (!Decode(at, visit.decoded) || !Apply(visit.decoded, state, false)) {
        qualifies = false;
        break;
      }
      const Decoded& decoded = visit.decoded;
      if (decoded.opcode == kVSOpJump || decoded.opcode == kVSOpConditionalJump) {
        pending.emplace_back(decoded.target, state);
      }
      if (!Ends(decoded)) {
        if (decoded.next >= m_length) return;
        pending.emplace_back(decoded.next, std::move(state));
      }
    }
    if (!qualifies) {
      if (statement == address) return;
      for (const uint32_t at : added) visits.erase(at);
      Visit& exit = visits[statement];
      exit.state = entry;
      exit.statement = statement;
      exit.exit = true;
      continue;
    }
    statements.insert(statements.end(), following.begin(), following.end());
  }
  if (!returns || !EmitVisits(visits, address)) return;
  function.qualifies = true;
}

}  // namespace

// ---- the translations ----------------------------------------------------------------------

void IntegerFunctions::Forget() {
  m_indexes.clear();
  m_functions.clear();
  m_loops.clear();
  m_no_loops.clear();
  m_global_indexes.clear();
  m_global_numbers.clear();
  m_logged.clear();
  for (Recent& recent : m_recent) recent = Recent{};
}

void IntegerFunctions::NoteNoLoop(uint32_t address) {
  if (address / 64 >= m_no_loops.size()) m_no_loops.resize(address / 64 + 1);
  m_no_loops[address / 64] |= uint64_t{1} << address % 64;
}

void IntegerFunctions::NumberGlobals(IntegerFunction& function) {
  for (IntegerOperation& operation : function.operations) {
    if (operation.kind == IntegerOperation::kElementLoad || operation.kind == IntegerOperation::kElementStore ||
        operation.kind == IntegerOperation::kElementStoreConstant ||
        operation.kind == IntegerOperation::kElementCompareJump || operation.kind == IntegerOperation::kElementPush ||
        operation.kind == IntegerOperation::kElementSwap) {
      const auto [found, added] =
          m_global_indexes.emplace(operation.b, static_cast<uint32_t>(m_global_numbers.size()));
      if (added) m_global_numbers.push_back(operation.b);
      operation.b = static_cast<int32_t>(found->second);
    }
  }
}

void IntegerFunctions::LinkCalls() {
  for (IntegerFunction& function : m_functions) {
    for (IntegerFunction::CallSite& call : function.calls) call.callee = &m_functions[call.function];
  }
}

bool IntegerFunctions::IsNoLoopSlowly(uint64_t stamp, uint32_t address) {
  if (stamp != m_stamp) {
    Forget();
    m_stamp = stamp;
  }
  const auto found = m_loops.find(address);
  return found != m_loops.end() && found->second.none;
}

void IntegerFunctions::DropLoop(uint32_t address) {
  m_loops[address].none = true;
  NoteNoLoop(address);
}

const IntegerFunction* IntegerFunctions::FindLoop(uint64_t stamp, const uint8_t* code, uint32_t length,
                                                  IntegerFunctionImage& image, uint32_t address,
                                                  const bool* integers, uint32_t count,
                                                  const std::vector<uint32_t>& blocks) {
  if (IsNoLoop(stamp, address)) return nullptr;
  Loop& loop = m_loops[address];
  const std::vector<bool> layout(integers, integers + count);
  if (!loop.none && loop.integers == layout && loop.blocks == blocks) return &m_functions[loop.index];
  // Translated for this frame (a loop whose frame differs is rare: the
  // last frame's translation is kept).
  FrameState entry;
  for (uint32_t i = 0; i < count; ++i) entry.entries.push_back(Entry{integers[i] ? Entry::kLocal : Entry::kForeign, 0});
  entry.blocks = blocks;
  IntegerFunction function;
  std::vector<uint32_t> callees;
  Translator(code, length, image).TranslateLoop(address, entry, function, callees);
  for (size_t i = 0; function.qualifies && i < callees.size(); ++i) {
    if (!m_indexes.contains(callees[i])) Translate(code, length, image, callees[i]);
    function.calls[i].function = m_indexes.at(callees[i]);
    function.qualifies = m_functions[function.calls[i].function].qualifies;
  }
  Loop& settled = m_loops[address];
  settled.none = !function.qualifies;
  if (settled.none) {
    NoteNoLoop(address);
    return nullptr;
  }
  settled.index = static_cast<uint32_t>(m_functions.size());
  settled.integers = layout;
  settled.blocks = blocks;
  NumberGlobals(function);
  m_functions.push_back(std::move(function));
  LinkCalls();
  return &m_functions[settled.index];
}

const IntegerFunction* IntegerFunctions::Find(uint64_t stamp, const uint8_t* code, uint32_t length,
                                              IntegerFunctionImage& image, uint32_t address) {
  if (stamp != m_stamp) {
    Forget();
    m_stamp = stamp;
  }
  // (An empty slot's address is UINT32_MAX, which is asked for too: its
  // index must name a translation.)
  Recent& recent = m_recent[address % kRecentSlots];
  if (recent.address != address || recent.index >= m_functions.size()) {
    if (!m_indexes.contains(address)) Translate(code, length, image, address);
    recent = Recent{address, m_indexes.at(address)};
  }
  const IntegerFunction& function = m_functions[recent.index];
  return function.qualifies ? &function : nullptr;
}

void IntegerFunctions::Translate(const uint8_t* code, uint32_t length, IntegerFunctionImage& image, uint32_t address) {
  // Each function is translated on its own; then one qualifies only while
  // every function it calls does, which is settled over the new ones until
  // nothing changes (calls of known functions have their verdict already).
  const auto first = static_cast<uint32_t>(m_functions.size());
  std::vector<uint32_t> work{address};
  m_indexes.emplace(address, first);
  m_functions.emplace_back();
  Translator translator(code, length, image);
  for (size_t next = 0; next < work.size(); ++next) {
    const uint32_t index = first + static_cast<uint32_t>(next);
    std::vector<uint32_t> callees;
    IntegerFunction function;
    translator.Translate(work[next], function, callees);
    if (function.qualifies) {
      for (size_t i = 0; i < callees.size(); ++i) {
        const auto [found, added] = m_indexes.emplace(callees[i], static_cast<uint32_t>(m_functions.size()));
        if (added) {
          work.push_back(callees[i]);
          m_functions.emplace_back();
        }
        function.calls[i].function = found->second;
      }
    }
    NumberGlobals(function);
    m_functions[index] = std::move(function);
  }
  LinkCalls();
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t index = first; index < m_functions.size(); ++index) {
      IntegerFunction& function = m_functions[index];
      if (!function.qualifies) continue;
      for (const IntegerFunction::CallSite& call : function.calls) {
        if (!m_functions[call.function].qualifies) {
          function.qualifies = false;
          changed = true;
          break;
        }
      }
    }
  }
}

// ---- the runner ------------------------------------------------------------------------

namespace {

// A value the runner may take as a number: an integer of the class itself
// with the all-ones mask (the type code tested first: it is cheaper, and
// so is the class's own type record before a comparison of the names).
bool IsPlainNumber(const EVSObject* value) {
  if (value == nullptr || value->GetTypeCode() != kVSTypeInteger) return false;
  const std::type_info& type = typeid(*value);
  return (&type == &typeid(EVSInteger) || type == typeid(EVSInteger)) &&
         static_cast<const EVSInteger*>(value)->GetMask() == EVSInteger::kAllOnes;
}

}  // namespace

EVSArray* IntegerFunctions::LookUpArray(uint32_t array) {
  // The global as a load by its number finds it: only an Array of the
  // class itself, whose elements are its own objects. (None ends the run,
  // so a null array is looked up once.)
  FoundArray& found = m_arrays[array];
  const auto number = static_cast<uint32_t>(m_global_numbers[array]);
  EVSObject* global = m_globals != nullptr && number < m_globals->GetLength() ? m_globals->GetAt(number) : nullptr;
  if (global != nullptr && typeid(*global) == typeid(EVSArray)) {
    found.array = static_cast<EVSArray*>(global);
    found.length = found.array->GetLength();
  }
  return found.array;
}

inline void IntegerFunctions::LogStore(uint32_t array, uint32_t index, int64_t number) {
  if (index >= m_arrays[array].length) return;
  std::vector<uint64_t>& logged = m_logged[array];
  if (index / 64 < logged.size() && (logged[index / 64] >> index % 64 & 1) != 0) return;
  LogFirstStore(array, index, number);
}

[[gnu::noinline]] void IntegerFunctions::LogFirstStore(uint32_t array, uint32_t index, int64_t number) {
  std::vector<uint64_t>& logged = m_logged[array];
  if (index / 64 >= logged.size()) logged.resize(m_arrays[array].length / 64 + 1);
  logged[index / 64] |= uint64_t{1} << index % 64;
  m_undo.push_back({number, array, index});
}

inline EVSArray* IntegerFunctions::FoundArrayAt(uint32_t array) {
  EVSArray* found = m_arrays[array].array;
  return found != nullptr ? found : LookUpArray(array);
}

inline EVSInteger* IntegerFunctions::FindElement(int32_t array_index, int64_t index) {
  EVSArray* array = FoundArrayAt(static_cast<uint32_t>(array_index));
  if (array == nullptr || static_cast<uint64_t>(index) >= array->GetLength()) return nullptr;
  EVSObject* element = array->GetAt(static_cast<uint32_t>(index));
  return IsPlainNumber(element) ? static_cast<EVSInteger*>(element) : nullptr;
}

IntegerFunctions::Outcome IntegerFunctions::Run(const IntegerFunction& entry, const int64_t* arguments,
                                                const std::atomic<int32_t>& state, int32_t running,
                                                EVSGlobal* globals, int64_t* result) {
  m_globals = globals;
  m_arrays.assign(m_global_numbers.size(), FoundArray{});
  if (m_logged.size() < m_global_numbers.size()) m_logged.resize(m_global_numbers.size());
  m_undo.clear();
  const Outcome outcome = RunOperations(entry, arguments, state, running, result);
  if (outcome != Outcome::kDone) {
    // The instructions run the call or the loop from its start: the
    // elements get back their numbers (those it found: the run only
    // appends, so they keep their places), then the pushed ones go.
    for (auto undo = m_undo.rbegin(); undo != m_undo.rend(); ++undo) {
      static_cast<EVSInteger*>(m_arrays[undo->array].array->GetAt(undo->index))->SetValue(undo->number);
    }
    for (const FoundArray& found : m_arrays) {
      if (found.pushed) found.array->RestoreStorage(found.storage);
    }
  }
  for (const Undo& undo : m_undo) m_logged[undo.array][undo.index / 64] = 0;
  m_undo.clear();
  m_globals = nullptr;
  return outcome;
}

IntegerFunctions::Outcome IntegerFunctions::RunOperations(const IntegerFunction& entry, const int64_t* arguments,
                                                          const std::atomic<int32_t>& state, int32_t running,
                                                          int64_t* result) {
  if (m_frames.size() < kMostFrames) m_frames.resize(kMostFrames);
  Frame* const frames = m_frames.data();
  uint32_t depth = 0;
  if (m_slots.size() < entry.frame_size + 64) m_slots.resize(entry.frame_size + 64);
  std::copy(arguments, arguments + entry.parameter_count, m_slots.begin());
  // The current function's call sites; the function itself is needed
  // only in the first frame (top), where a loop may stop at a resume.
  const IntegerFunction::CallSite* calls = entry.calls.data();
  const IntegerFunction* top = &entry;
  const IntegerOperation* operations = entry.operations.data();
  int64_t* slots = m_slots.data();
  uint64_t capacity = m_slots.size();
  uint32_t base = 0;
  uint32_t at = entry.start;
  int32_t poll = kStatePollInterval;
  const bool loop = !entry.resumes.empty();
  const auto compare = [](uint8_t operation, int64_t a, int64_t b) {
    int32_t truth = 0;
    CompareNumbers(operation, a, b, &truth);
    return int64_t{truth};
  };
  // The current frame's first slot (moved with base and the slots).
  int64_t* frame = slots;
  for (;;) {
    const IntegerOperation& operation = operations[at++];
    switch (operation.kind) {
      case IntegerOperation::kSet: frame[operation.target] = operation.constant; break;
      case IntegerOperation::kCopy: frame[operation.target] = frame[operation.a]; break;
      case IntegerOperation::kBinary:
        if (!EVSInteger::Calculate(operation.operation, frame[operation.a], frame[operation.b],
                                   &frame[operation.target])) {
          return Outcome::kBailOut;
        }
        break;
      case IntegerOperation::kBinaryConstant:
        if (!EVSInteger::Calculate(operation.operation, frame[operation.a], operation.constant,
                                   &frame[operation.target])) {
          return Outcome::kBailOut;
        }
        break;
      case IntegerOperation::kConstantBinary:
        if (!EVSInteger::Calculate(operation.operation, operation.constant, frame[operation.a],
                                   &frame[operation.target])) {
          return Outcome::kBailOut;
        }
        break;
      case IntegerOperation::kUnary: {
        // What the integer's own unary operators give.
        const auto bits = static_cast<uint64_t>(frame[operation.a]);
        int64_t value = frame[operation.a];
        switch (operation.operation) {
          case kVSUnaryMinus: value = static_cast<int64_t>(0 - bits); break;
          case kVSUnaryNot: value = static_cast<int64_t>(~bits); break;
          case kVSUnaryLogicalNot: value = bits == 0 ? -1 : 0; break;
          default: break;
        }
        frame[operation.target] = value;
        break;
      }
      case IntegerOperation::kCompare:
        frame[operation.target] = compare(operation.operation, frame[operation.a], frame[operation.b]);
        break;
      case IntegerOperation::kCompareConstant:
        frame[operation.target] = compare(operation.operation, frame[operation.a], operation.constant);
        break;
      case IntegerOperation::kConstantCompare:
        frame[operation.target] = compare(operation.operation, operation.constant, frame[operation.a]);
        break;
      case IntegerOperation::kJump: goto jump;
      case IntegerOperation::kJumpIf:
        if ((frame[operation.a] != 0) == operation.flag) goto jump;
        break;
      case IntegerOperation::kCompareJump:
        if ((compare(operation.operation, frame[operation.a], frame[operation.b]) != 0) == operation.flag) goto jump;
        break;
      case IntegerOperation::kCompareConstantJump:
        if ((compare(operation.operation, frame[operation.a], operation.constant) != 0) == operation.flag) goto jump;
        break;
      case IntegerOperation::kConstantCompareJump:
        if ((compare(operation.operation, operation.constant, frame[operation.a]) != 0) == operation.flag) goto jump;
        break;
      case IntegerOperation::kAdd: frame[operation.target] = Wrap(Bits(frame[operation.a]) + Bits(frame[operation.b])); break;
      case IntegerOperation::kSubtract: frame[operation.target] = Wrap(Bits(frame[operation.a]) - Bits(frame[operation.b])); break;
      case IntegerOperation::kMultiply: frame[operation.target] = Wrap(Bits(frame[operation.a]) * Bits(frame[operation.b])); break;
      case IntegerOperation::kAnd: frame[operation.target] = frame[operation.a] & frame[operation.b]; break;
      case IntegerOperation::kOr: frame[operation.target] = frame[operation.a] | frame[operation.b]; break;
      case IntegerOperation::kXor: frame[operation.target] = frame[operation.a] ^ frame[operation.b]; break;
      case IntegerOperation::kAddConstant: frame[operation.target] = Wrap(Bits(frame[operation.a]) + Bits(operation.constant)); break;
      case IntegerOperation::kSubtractConstant: frame[operation.target] = Wrap(Bits(frame[operation.a]) - Bits(operation.constant)); break;
      case IntegerOperation::kMultiplyConstant: frame[operation.target] = Wrap(Bits(frame[operation.a]) * Bits(operation.constant)); break;
      case IntegerOperation::kAndConstant: frame[operation.target] = frame[operation.a] & operation.constant; break;
      case IntegerOperation::kOrConstant: frame[operation.target] = frame[operation.a] | operation.constant; break;
      case IntegerOperation::kXorConstant: frame[operation.target] = frame[operation.a] ^ operation.constant; break;
      case IntegerOperation::kJumpIfNotEqual: if (frame[operation.a] != frame[operation.b]) goto jump; break;
      case IntegerOperation::kJumpIfEqual: if (frame[operation.a] == frame[operation.b]) goto jump; break;
      case IntegerOperation::kJumpIfLess: if (frame[operation.a] < frame[operation.b]) goto jump; break;
      case IntegerOperation::kJumpIfLessEqual: if (frame[operation.a] <= frame[operation.b]) goto jump; break;
      case IntegerOperation::kJumpIfGreater: if (frame[operation.a] > frame[operation.b]) goto jump; break;
      case IntegerOperation::kJumpIfGreaterEqual: if (frame[operation.a] >= frame[operation.b]) goto jump; break;
      case IntegerOperation::kJumpIfNotEqualConstant: if (frame[operation.a] != operation.constant) goto jump; break;
      case IntegerOperation::kJumpIfEqualConstant: if (frame[operation.a] == operation.constant) goto jump; break;
      case IntegerOperation::kJumpIfLessConstant: if (frame[operation.a] < operation.constant) goto jump; break;
      case IntegerOperation::kJumpIfLessEqualConstant: if (frame[operation.a] <= operation.constant) goto jump; break;
      case IntegerOperation::kJumpIfGreaterConstant: if (frame[operation.a] > operation.constant) goto jump; break;
      case IntegerOperation::kJumpIfGreaterEqualConstant: if (frame[operation.a] >= operation.constant) goto jump; break;
      case IntegerOperation::kCall:
      case IntegerOperation::kTailCall: {
        const IntegerFunction::CallSite& call = calls[operation.b];
        if (*call.record != call.address) return Outcome::kStale;
        // (Calls a loop makes itself leave the state to its jumps.)
        if ((depth != 0 || !loop) && state.load(std::memory_order_relaxed) != running) {
          return Outcome::kInterrupted;
        }
        const IntegerFunction& callee = *call.callee;
        uint32_t start = base + static_cast<uint32_t>(operation.target);
        if (operation.kind == IntegerOperation::kTailCall) {
          // The arguments move down to the frame's first slots.
          std::copy(frame + operation.target, frame + operation.target + operation.a, frame);
          start = base;
        } else {
          if (depth + 1 >= kMostFrames) return Outcome::kBailOut;
          frames[depth++] = Frame{calls, at, base, operations};
        }
        if (start + uint64_t{callee.frame_size} > capacity) {
          m_slots.resize(std::max<uint64_t>(start + uint64_t{callee.frame_size}, capacity * 2));
          slots = m_slots.data();
          capacity = m_slots.size();
        }
        frame = slots + start;
        // Parameters without an argument are 0; arguments past them are
        // dropped (they lie where the callee's own values go).
        for (uint32_t i = static_cast<uint32_t>(operation.a); i < callee.parameter_count; ++i) slots[start + i] = 0;
        if (depth == 0) top = &callee;
        calls = callee.calls.data();
        operations = callee.operations.data();
        base = start;
        at = callee.start;
        break;
      }
      case IntegerOperation::kElementLoad: {
        const EVSInteger* element = FindElement(operation.b, frame[operation.a]);
        if (element == nullptr) return Outcome::kBailOut;
        frame[operation.target] = element->GetValue();
        break;
      }
      case IntegerOperation::kElementCompareJump: {
        const EVSInteger* element = FindElement(operation.b, frame[operation.a]);
        if (element == nullptr) return Outcome::kBailOut;
        const int64_t value = element->GetValue();
        const auto fused = static_cast<uint64_t>(operation.constant);
        frame[static_cast<uint32_t>(fused)] = value;
        const int64_t other = frame[static_cast<uint32_t>(fused >> 32)];
        if ((operation.operation >> (int{value >= other} + int{value > other}) & 1) != 0) goto jump;
        ++at;
        break;
      }
      case IntegerOperation::kAddConstantJump:
        frame[operation.b] = Wrap(Bits(frame[operation.a]) + Bits(operation.constant));
        goto jump;
      case IntegerOperation::kElementStore:
      case IntegerOperation::kElementStoreConstant: {
        EVSInteger* element = FindElement(operation.b, frame[operation.a]);
        if (element == nullptr || m_undo.size() >= kMostStores) return Outcome::kBailOut;
        LogStore(static_cast<uint32_t>(operation.b), static_cast<uint32_t>(frame[operation.a]), element->GetValue());
        element->SetValue(operation.kind == IntegerOperation::kElementStore ? frame[operation.target]
                                                                            : operation.constant);
        break;
      }
      case IntegerOperation::kElementSwap: {
        const auto fused = static_cast<uint64_t>(operation.constant);
        const int64_t first_index = frame[operation.a];
        EVSInteger* first = FindElement(operation.b, first_index);
        if (first == nullptr) return Outcome::kBailOut;
        const int64_t first_number = first->GetValue();
        frame[operation.target] = first_number;
        const int64_t second_index = frame[static_cast<uint32_t>(fused)];
        EVSInteger* second = FindElement(operation.b, second_index);
        if (second == nullptr || m_undo.size() + 2 > kMostStores) return Outcome::kBailOut;
        const int64_t second_number = second->GetValue();
        frame[static_cast<uint32_t>(fused >> 32)] = second_number;
        LogStore(static_cast<uint32_t>(operation.b), static_cast<uint32_t>(first_index), first_number);
        first->SetValue(second_number);
        // (The same element twice: it is logged already.)
        LogStore(static_cast<uint32_t>(operation.b), static_cast<uint32_t>(second_index), second_number);
        second->SetValue(first_number);
        at += 3;
        break;
      }
      case IntegerOperation::kElementPush: {
        const auto at_array = static_cast<uint32_t>(operation.b);
        EVSArray* array = FoundArrayAt(at_array);
        FoundArray& found = m_arrays[at_array];
        // The method's result is the index as a 32-bit number: longer
        // arrays are the instructions' to push onto.
        if (array == nullptr || array->GetLength() >= uint32_t{INT32_MAX}) return Outcome::kBailOut;
        if (!found.pushed) {
          found.pushed = true;
          found.storage = array->MarkStorage();
        }
        // The value the method copies the number into.
        auto* element = new EVSInteger(frame[operation.a]);
        if (element == nullptr) return Outcome::kBailOut;
        const int32_t index = array->Append(element);
        if (index < 0) {
          delete element;
          return Outcome::kBailOut;
        }
        frame[operation.target] = index;
        break;
      }
      case IntegerOperation::kExit:
        // Only a loop's own code has exits, and it runs in the first frame.
        *result = operation.target;
        return Outcome::kDone;
      case IntegerOperation::kReturn:
      case IntegerOperation::kReturnConstant: {
        const int64_t value =
            operation.kind == IntegerOperation::kReturn ? frame[operation.a] : operation.constant;
        if (depth == 0) {
          *result = value;
          return Outcome::kDone;
        }
        // The result takes the place of the call's first argument.
        frame[0] = value;
        const Frame& caller = frames[--depth];
        calls = caller.calls;
        operations = caller.operations;
        at = caller.resume;
        base = caller.base;
        frame = slots + base;
        break;
      }
    }
    continue;
  jump:
    // A loop looks at the run state now and then. A loop's own jump back
    // to one of its statements leaves it there, with what it did so far
    // (the frame is as the instructions would leave it).
    if (static_cast<uint32_t>(operation.target) < at && --poll == 0) {
      if (state.load(std::memory_order_relaxed) != running) {
        if (depth != 0 || top->resumes.empty() || top->resumes[at - 1] < 0) return Outcome::kInterrupted;
        *result = top->resumes[at - 1];
        return Outcome::kDone;
      }
      poll = kStatePollInterval;
    }
    at = static_cast<uint32_t>(operation.target);
  }
}

}  // namespace script

// ---- the calls from the instructions ----------------------------------------------------------

// The context's image as the translation sees it.
class EVSContext::ContextImage final : public script::IntegerFunctionImage {
 public:
  explicit ContextImage(EVSContext& context) : m_context(context) {}
  const uint32_t* FindCalledRecord(uint32_t call_address, int32_t constant) override {
    const EVSString* name = m_context.GetConstantString(constant);
    return name != nullptr ? m_context.FindCalledBlock(call_address, name->GetStream().GetText()) : nullptr;
  }
  bool GetConstantText(int32_t number, std::u16string_view& text) override {
    const EVSString* constant = m_context.GetConstantString(number);
    if (constant == nullptr) return false;
    const EVSSourceStream& stream = constant->GetStream();
    text = stream.GetText() != nullptr ? std::u16string_view(stream.GetText(), stream.GetLength()) : u"";
    return true;
  }

 private:
  EVSContext& m_context;
};

bool EVSContext::RunIntegerLoopSlowly(uint32_t address) {
  // As for calls (the caller has seen that nothing counts steps and a run
  // is in progress).
  if (m_state.load() != kStateRunning || m_memory_meter != nullptr || m_memory_short) return false;
  if (m_integer_functions == nullptr) m_integer_functions = std::make_unique<script::IntegerFunctions>();
  const uint64_t stamp = m_image->GetCodeStamp();
  if (m_integer_functions->IsNoLoop(stamp, address)) return false;
  const uint32_t bottom = m_stack.FrameBottom();
  const EVSStack::ENamespace* frame = m_stack.GetNamespace(bottom);
  const uint32_t length = m_stack.GetLength();
  if (frame == nullptr || frame->base < 0 || static_cast<uint32_t>(frame->base) > length ||
      length - static_cast<uint32_t>(frame->base) > script::IntegerFunctions::kMostLoopSlots) {
    return false;
  }
  const auto base = static_cast<uint32_t>(frame->base);
  const uint32_t count = length - base;
  bool integers[script::IntegerFunctions::kMostLoopSlots];
  int64_t values[script::IntegerFunctions::kMostLoopSlots];
  for (uint32_t i = 0; i < count; ++i) {
    const EVSObject* slot = m_stack.GetAt(base + i);
    integers[i] = script::IsPlainNumber(slot);
    values[i] = 0;
  }
  std::vector<uint32_t> blocks;
  for (uint32_t i = bottom + 1; i < m_stack.GetNamespaceCount(); ++i) {
    const EVSStack::ENamespace* block = m_stack.GetNamespace(i);
    if (block == nullptr || block->base < frame->base) return false;
    blocks.push_back(static_cast<uint32_t>(block->base) - base);
  }
  ContextImage image(*this);
  const script::IntegerFunction* loop =
      m_integer_functions->FindLoop(stamp, m_code, m_code_length, image, address, integers, count, blocks);
  if (loop == nullptr) return false;
  int64_t exit = 0;
  // Only the numbers the loop uses are read and written back: a local it
  // leaves alone may be another thread's to change meanwhile.
  const auto uses = [&](uint32_t i) { return integers[i] && (loop->used_locals >> i & 1) != 0; };
  for (uint32_t i = 0; i < count; ++i) {
    if (uses(i)) values[i] = static_cast<const EVSInteger*>(m_stack.GetAt(base + i))->GetValue();
  }
  switch (m_integer_functions->Run(*loop, values, m_state, kStateRunning, &m_image->GetRunTimeGlobals(), &exit)) {
    case script::IntegerFunctions::Outcome::kDone: break;
    case script::IntegerFunctions::Outcome::kStale: m_integer_functions->Forget(); return false;
    case script::IntegerFunctions::Outcome::kInterrupted: return false;
    case script::IntegerFunctions::Outcome::kBailOut: m_integer_functions->DropLoop(address); return false;
  }
  // The numbers go back to the frame's integers; the instructions go on
  // at the exit.
  const int64_t* numbers = m_integer_functions->GetFrame();
  for (uint32_t i = 0; i < count; ++i) {
    if (uses(i)) static_cast<EVSInteger*>(m_stack.GetAt(base + i))->SetValue(numbers[i]);
  }
  m_instruction_pointer = static_cast<int32_t>(exit);
  ForgetFusedLocals();
  ++m_integer_function_runs;
  return true;
}

bool EVSContext::RunIntegerFunction(int32_t address) {
  // As for the inline namespace entry of a call: only while nothing counts
  // steps and a run is in progress. With a memory limit the call runs as
  // usual: its frames and numbers take storage the runner does not, so
  // only the instructions can run out of it where they would.
  if (!RunsUncounted() || m_state.load() != kStateRunning || m_memory_meter != nullptr ||
      m_memory_short || static_cast<uint32_t>(address) >= m_code_length || m_code[address] != kVSOpEnter) {
    return false;
  }
  const uint32_t depth = m_stack.GetNamespaceCount();
  if (m_integer_floor >= 0) {
    if (depth > m_integer_floor) return false;
    m_integer_floor = -1;
  }
  // Plain integers only, one for each parameter (a parameter takes the
  // number such an argument holds).
  constexpr uint32_t kMostArguments = 32;
  const uint32_t count = m_arguments.GetCount();
  if (count > kMostArguments) return false;
  int64_t arguments[kMostArguments];
  for (uint32_t i = 0; i < count; ++i) {
    const EVSObject* argument = m_arguments.GetAt(i);
    // The type code first: it is the cheaper test.
    if (argument == nullptr || argument->GetTypeCode() != kVSTypeInteger || typeid(*argument) != typeid(EVSInteger)) {
      return false;
    }
    arguments[i] = static_cast<const EVSInteger*>(argument)->GetValue();
  }
  ContextImage image(*this);
  if (m_integer_functions == nullptr) m_integer_functions = std::make_unique<script::IntegerFunctions>();
  const script::IntegerFunction* function = m_integer_functions->Find(
      m_image->GetCodeStamp(), m_code, m_code_length, image, static_cast<uint32_t>(address));
  if (function == nullptr || function->parameter_count != count) return false;
  int64_t result = 0;
  const auto outcome =
      m_integer_functions->Run(*function, arguments, m_state, kStateRunning, &m_image->GetRunTimeGlobals(), &result);
  if (outcome == script::IntegerFunctions::Outcome::kStale) {
    // Translated anew when next asked for.
    m_integer_functions->Forget();
    return false;
  }
  if (outcome != script::IntegerFunctions::Outcome::kDone) {
    m_integer_floor = depth;
    return false;
  }
  EVSInteger* value = NewInteger(result);
  if (value == nullptr) return false;
  // What the entry and the return leave: the arguments consumed, the
  // caller's call mark cleared, the result pushed (a number with the
  // all-ones mask, as every integer result has).
  DeleteArguments();
  if (EVSStack::ENamespace* top = TopNamespace()) top->flags &= ~EVSStack::kCallBoundary;
  PushStack(value);
  ForgetFusedLocals();
  ++m_integer_function_runs;
  return true;
}
