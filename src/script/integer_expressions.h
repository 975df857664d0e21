#pragma once
// Integer expressions of the code decoded once per code address.
//
// An integer expression is a run of loads (numbers, integer locals by slot),
// operations and comparisons that ends in a conditional jump, or in a store
// into the variable loaded first followed by a pop, or else after the last
// operation that leaves a single number, which is then pushed. The first
// operation may take the integer on the stack below as its left operand. The context runs such
// a run in one go; the cache keeps, for each address a load starts at,
// either its decoded steps or the note that no expression starts there, so
// the bytes are read once. Entries hold for one code stamp of one image
// (EVSExecutionImage::GetCodeStamp): a cache asked with another stamp
// forgets everything first. The context's functions that run them
// (EVSContext::RunDecodedExpression and the rest) are in
// integer_expressions.cpp too, apart from the instructions.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace script {

struct IntegerStep {
  // The last four are an operation or a comparison whose right operand, a
  // number or a local, is the step's own: a load and the operation after
  // it decoded as one step.
  enum Kind : uint8_t { kNumber, kLocal, kBinary, kCompare, kBinaryNumber, kBinaryLocal, kCompareNumber, kCompareLocal };
  // The number, or the local's slot number in the frame.
  int64_t operand = 0;
  Kind kind = kNumber;
  uint8_t operation = 0;
};

struct IntegerExpression {
  // The most numbers an expression holds at once.
  static constexpr int kMaxDepth = 8;
  enum Form : uint8_t { kNone, kJump, kStore, kValue };
  Form form = kNone;
  // kJump: whether the jump is taken on a true value; kStore: the store's
  // operation code; kValue: unused.
  uint8_t operation = 0;
  // kJump and kValue: the first operation's left operand is the value on
  // the stack below the expression (popped by it), an integer.
  bool borrows_top = false;
  // The common short forms of the value (after a store's destination): one
  // operation or comparison, the left operand a local and the right one a
  // number or a local (kLocalNumber, kLocalLocal: the local's step, then
  // the operation's joined step), or the left operand the value below and
  // the right one a number or a local (kTopNumber, kTopLocal: the
  // operand's step, then the operation's). Two operations on three
  // operands, numbers or locals, the inner one no comparison: a op (b op'
  // c) (kNested: a's step, b's, the inner operation's joined step, the
  // outer operation's) and (a op' b) op c (kChained: a's step, then the
  // two operations' joined steps). kSteps: any other, run step by step.
  enum Shape : uint8_t { kSteps, kLocalNumber, kLocalLocal, kTopNumber, kTopLocal, kNested, kChained };
  Shape shape = kSteps;
  // For a short form: whether its (outer) operation is a comparison.
  bool compares = false;
  // The form, the shape and whether it compares in one number (Key), for
  // a single switch over the common ones.
  static constexpr uint8_t Key(Form form, Shape shape, bool compares) {
    return static_cast<uint8_t>(form << 4 | shape << 1 | (compares ? 1 : 0));
  }
  uint8_t key = 0;
  uint32_t first_step = 0;
  uint32_t step_count = 0;
  // The instruction pointer after the expression, and the jump's target
  // (-1 when it leaves the address range, as the jump would give); for a
  // store or a jump, past the jumps that follow there.
  int32_t next = 0;
  int32_t target = 0;
  // The cache's indexes of what starts at next and at target, once a run
  // went there (kUnlinked before): a run goes on without a lookup.
  static constexpr uint32_t kUnlinked = UINT32_MAX;
  uint32_t next_index = kUnlinked;
  uint32_t target_index = kUnlinked;
};

// Decodes the expression whose first load is at address; steps are
// appended to steps. The form is kNone (and nothing appended) when none
// starts there.
IntegerExpression DecodeIntegerExpression(const uint8_t* code, uint32_t length, uint32_t address,
                                          std::vector<IntegerStep>& steps);

class IntegerExpressionCache {
 public:
  // The expression at address of code, decoded on its first request.
  const IntegerExpression& Find(uint64_t stamp, const uint8_t* code, uint32_t length, uint32_t address) {
    return m_expressions[FindIndex(stamp, code, length, address)];
  }
  // Its index, which holds while the stamp does.
  uint32_t FindIndex(uint64_t stamp, const uint8_t* code, uint32_t length, uint32_t address) {
    if (stamp != m_stamp) Forget(stamp);
    const Recent& recent = m_recent[address % kRecentSlots];
    if (recent.address == address && recent.index != kNoIndex) return recent.index;
    return FindSlowly(code, length, address);
  }
  const IntegerExpression& At(uint32_t index) const { return m_expressions[index]; }
  // Notes that what starts at the next address (or the target) of the
  // expression from has the index to.
  void Link(uint32_t from, bool target, uint32_t to) {
    (target ? m_expressions[from].target_index : m_expressions[from].next_index) = to;
  }
  const IntegerStep* GetSteps(const IntegerExpression& expression) const {
    return m_steps.data() + expression.first_step;
  }

 private:
  static constexpr uint32_t kRecentSlots = 256;
  static constexpr uint32_t kNoIndex = UINT32_MAX;
  struct Recent {
    uint32_t address = 0;
    uint32_t index = kNoIndex;
  };
  void Forget(uint64_t stamp);
  uint32_t FindSlowly(const uint8_t* code, uint32_t length, uint32_t address);

  uint64_t m_stamp = 0;
  // A direct-mapped front of the index by address.
  std::array<Recent, kRecentSlots> m_recent{};
  std::unordered_map<uint32_t, uint32_t> m_indexes;
  std::vector<IntegerExpression> m_expressions;
  std::vector<IntegerStep> m_steps;
};

}  // namespace script
