#include "script/integer_expressions.h"

#include "base/byte_order.h"
#include "script/opcodes.h"
#include "script/value.h"

namespace script {

namespace {

constexpr int kMaxInstructions = 32;

int32_t Word(const uint8_t* code, uint32_t at) { return static_cast<int32_t>(base::LoadUint32LE(code + at)); }

// Joins each load after the first that an operation directly follows with
// that operation, in steps from start on; the count of steps left.
uint32_t JoinOperands(std::vector<IntegerStep>& steps, size_t start) {
  size_t out = start;
  for (size_t in = start; in < steps.size(); ++in) {
    IntegerStep step = steps[in];
    const bool operand = step.kind == IntegerStep::kNumber || step.kind == IntegerStep::kLocal;
    if (operand && in > start && in + 1 < steps.size()) {
      const IntegerStep& next = steps[in + 1];
      const bool number = step.kind == IntegerStep::kNumber;
      if (next.kind == IntegerStep::kBinary || next.kind == IntegerStep::kCompare) {
        step.operation = next.operation;
        if (next.kind == IntegerStep::kBinary) {
          step.kind = number ? IntegerStep::kBinaryNumber : IntegerStep::kBinaryLocal;
        } else {
          step.kind = number ? IntegerStep::kCompareNumber : IntegerStep::kCompareLocal;
        }
        ++in;
      }
    }
    steps[out++] = step;
  }
  steps.resize(out);
  return static_cast<uint32_t>(out - start);
}

// Where the jumps that start at address lead (a few of them at most): the
// first instruction after them that is no jump, so a run of expressions
// goes on there directly. A jump cut short or leading out of the code is
// left for the jump instruction itself to run.
int32_t PastJumps(const uint8_t* code, uint32_t length, int32_t address) {
  constexpr int kMostJumps = 4;
  for (int count = 0; count < kMostJumps; ++count) {
    if (address < 0 || static_cast<uint32_t>(address) >= length || code[address] != kVSOpJump ||
        length - static_cast<uint32_t>(address) < 5) {
      return address;
    }
    const int64_t target = int64_t{address} + 5 + Word(code, static_cast<uint32_t>(address) + 1);
    if (target < 0 || target >= int64_t{length}) return address;
    address = static_cast<int32_t>(target);
  }
  return address;
}

bool IsOperand(IntegerStep::Kind kind) { return kind == IntegerStep::kNumber || kind == IntegerStep::kLocal; }
bool IsJoinedBinary(IntegerStep::Kind kind) {
  return kind == IntegerStep::kBinaryNumber || kind == IntegerStep::kBinaryLocal;
}
bool IsJoinedCompare(IntegerStep::Kind kind) {
  return kind == IntegerStep::kCompareNumber || kind == IntegerStep::kCompareLocal;
}

// The two-operation short forms of the value (steps after a store's
// destination), when it has one of them.
void ChooseTwoOperationShape(IntegerExpression& expression, const IntegerStep* value, uint32_t count) {
  if (expression.borrows_top || count < 3 || !IsOperand(value[0].kind)) return;
  if (count == 3 && IsJoinedBinary(value[1].kind) &&
      (IsJoinedBinary(value[2].kind) || IsJoinedCompare(value[2].kind))) {
    expression.shape = IntegerExpression::kChained;
    expression.compares = IsJoinedCompare(value[2].kind);
  } else if (count == 4 && IsOperand(value[1].kind) && IsJoinedBinary(value[2].kind) &&
             (value[3].kind == IntegerStep::kBinary || value[3].kind == IntegerStep::kCompare)) {
    expression.shape = IntegerExpression::kNested;
    expression.compares = value[3].kind == IntegerStep::kCompare;
  }
}

// The short form of a decoded expression's value, when it has one.
void ChooseShape(IntegerExpression& expression, const std::vector<IntegerStep>& steps) {
  const uint32_t skipped = expression.form == IntegerExpression::kStore ? 1 : 0;
  if (expression.step_count < skipped + 2) return;
  if (expression.step_count != skipped + 2) {
    ChooseTwoOperationShape(expression, steps.data() + expression.first_step + skipped,
                            expression.step_count - skipped);
    return;
  }
  const IntegerStep& operand = steps[expression.first_step + skipped];
  const IntegerStep::Kind operation = steps[expression.first_step + skipped + 1].kind;
  if (expression.borrows_top) {
    if (operation != IntegerStep::kBinary && operation != IntegerStep::kCompare) return;
    expression.shape = operand.kind == IntegerStep::kNumber ? IntegerExpression::kTopNumber
                                                            : IntegerExpression::kTopLocal;
    expression.compares = operation == IntegerStep::kCompare;
    return;
  }
  if (operand.kind != IntegerStep::kLocal) return;
  switch (operation) {
    case IntegerStep::kBinaryNumber:
    case IntegerStep::kCompareNumber: expression.shape = IntegerExpression::kLocalNumber; break;
    case IntegerStep::kBinaryLocal:
    case IntegerStep::kCompareLocal: expression.shape = IntegerExpression::kLocalLocal; break;
    default: return;
  }
  expression.compares = operation == IntegerStep::kCompareNumber || operation == IntegerStep::kCompareLocal;
}

void FindShape(IntegerExpression& expression, const std::vector<IntegerStep>& steps) {
  ChooseShape(expression, steps);
  expression.key = IntegerExpression::Key(expression.form, expression.shape, expression.compares);
}

}  // namespace

IntegerExpression DecodeIntegerExpression(const uint8_t* code, uint32_t length, uint32_t address,
                                          std::vector<IntegerStep>& steps) {
  IntegerExpression expression;
  const auto start = static_cast<uint32_t>(steps.size());
  // The end of the longest prefix that leaves one number from an operation
  // (0: none yet): where nothing further qualifies, the expression ends
  // there and its number is pushed.
  uint32_t value_end = 0;
  size_t value_steps = start;
  // Whether an operation took the value below the expression's first load
  // as its left operand (at most one such), so far and up to value_end.
  bool borrowed = false;
  bool value_borrows = false;
  const auto none = [&] {
    if (value_end != 0) {
      steps.resize(value_steps);
      expression.form = IntegerExpression::kValue;
      expression.borrows_top = value_borrows;
      expression.next = static_cast<int32_t>(value_end);
      expression.first_step = start;
      expression.step_count = JoinOperands(steps, start);
      FindShape(expression, steps);
      return expression;
    }
    steps.resize(start);
    return IntegerExpression{};
  };
  int depth = 0;
  // Whether the first load read a local whose number is still the bottom
  // entry: a store's destination.
  bool first_is_local = false;
  uint32_t position = address;
  for (int count = 0; count < kMaxInstructions; ++count) {
    if (position >= length) return none();
    const uint32_t left = length - position;
    IntegerStep step;
    switch (code[position]) {
      case kVSOpLoad: {
        if (left < 7 || depth == IntegerExpression::kMaxDepth) return none();
        const uint8_t storage = code[position + 1];
        const uint8_t mode = code[position + 2];
        if (storage == kVSStorageImmediate && mode == kVSTypeInteger) {
          step.operand = Word(code, position + 3);
          position += 7;
        } else if (storage == kVSStorageImmediate && mode == 7) {
          if (left < 11) return none();
          step.operand = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(Word(code, position + 7)))
                                                  << 32 |
                                              static_cast<uint32_t>(Word(code, position + 3)));
          position += 11;
        } else if (storage == kVSStorageStack && mode == kVSTypeInteger) {
          step.kind = IntegerStep::kLocal;
          step.operand = Word(code, position + 3);
          if (count == 0) first_is_local = true;
          position += 7;
        } else {
          return none();
        }
        ++depth;
        break;
      }
      case kVSOpBinary:
      case kVSOpCompare: {
        if (left < 2 || depth == 0) return none();
        if (depth == 1) {
          // The left operand is the value the stack held before.
          if (borrowed) return none();
          borrowed = true;
          first_is_local = false;
          ++depth;
        }
        step.operation = code[position + 1];
        if (code[position] == kVSOpBinary) {
          step.kind = IntegerStep::kBinary;
        } else {
          if (step.operation > kVSCompareGreaterEqual) return none();
          step.kind = IntegerStep::kCompare;
        }
        --depth;
        if (depth == 1) first_is_local = false;
        position += 2;
        break;
      }
      case kVSOpConditionalJump: {
        if (left < 6 || depth != 1) return none();
        expression.form = IntegerExpression::kJump;
        expression.borrows_top = borrowed;
        expression.operation = code[position + 1] != 0 ? 1 : 0;
        const int64_t target = int64_t{position} + 6 + Word(code, position + 2);
        expression.next = PastJumps(code, length, static_cast<int32_t>(position + 6));
        expression.target = target < 0 || target > INT32_MAX ? -1 : PastJumps(code, length, static_cast<int32_t>(target));
        expression.first_step = start;
        expression.step_count = JoinOperands(steps, start);
        FindShape(expression, steps);
        return expression;
      }
      case kVSOpStore: {
        // The store into the first variable, and the pop of its reference.
        if (left < 3 || depth != 2 || !first_is_local || code[position + 2] != kVSOpPop) return none();
        expression.form = IntegerExpression::kStore;
        expression.operation = code[position + 1];
        expression.next = PastJumps(code, length, static_cast<int32_t>(position + 3));
        expression.first_step = start;
        expression.step_count = JoinOperands(steps, start);
        FindShape(expression, steps);
        return expression;
      }
      default: return none();
    }
    steps.push_back(step);
    if (depth == 1 && step.kind != IntegerStep::kNumber && step.kind != IntegerStep::kLocal) {
      value_end = position;
      value_steps = steps.size();
      value_borrows = borrowed;
    }
  }
  return none();
}

void IntegerExpressionCache::Forget(uint64_t stamp) {
  m_stamp = stamp;
  m_recent.fill(Recent{});
  m_indexes.clear();
  m_expressions.clear();
  m_steps.clear();
}

uint32_t IntegerExpressionCache::FindSlowly(const uint8_t* code, uint32_t length, uint32_t address) {
  uint32_t index = 0;
  if (const auto found = m_indexes.find(address); found != m_indexes.end()) {
    index = found->second;
  } else {
    index = static_cast<uint32_t>(m_expressions.size());
    m_expressions.push_back(DecodeIntegerExpression(code, length, address, m_steps));
    m_indexes.emplace(address, index);
  }
  m_recent[address % kRecentSlots] = Recent{address, index};
  return index;
}

}  // namespace script
