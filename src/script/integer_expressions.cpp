#include "script/integer_expressions.h"

#include <memory>
#include <typeinfo>

#include "base/byte_order.h"
#include "script/context.h"
#include "script/image.h"
#include "script/integer.h"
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

// ---- running them (EVSContext) ------------------------------------------------

namespace {

// The operations and comparisons of fused integer expressions: the sum and
// the order "<", which most loops run, are tried before the general switch.
[[gnu::always_inline]] inline bool FusedCalculate(int32_t code, int64_t a, int64_t b, int64_t* result) {
  if (code == kVSOperatorAdd) {
    *result = static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    return true;
  }
  return EVSInteger::Calculate(code, a, b, result);
}

[[gnu::always_inline]] inline int64_t FusedCompare(int32_t code, int64_t a, int64_t b) {
  if (code == kVSCompareLess) return a < b ? -1 : 0;
  int32_t truth = 0;
  script::CompareNumbers(code, a, b, &truth);
  return truth;
}

}  // namespace

bool EVSContext::RunIntegerExpression(uint32_t address, const int64_t* borrowed) {
  // The loads, operations and comparisons are worked out on the numbers
  // alone, in the order the instructions would: only loads of numbers and
  // of integer locals by slot, and operations that succeed on integers,
  // qualify, so nothing but the final store or jump changes any state and
  // the instructions run one by one whenever anything else comes first.
  // The shape of the expression is decoded once per address; what depends
  // on the values (locals that are plain integers, operations that
  // succeed) is checked on every run.
  if (m_integer_expressions == nullptr) m_integer_expressions = std::make_unique<script::IntegerExpressionCache>();
  const script::IntegerExpression& expression =
      m_integer_expressions->Find(m_image->GetCodeStamp(), m_code, m_code_length, address);
  return expression.form != script::IntegerExpression::kNone && RunDecodedExpression(expression, borrowed);
}

bool EVSContext::RunExpressionSteps(const script::IntegerStep* steps, uint32_t count, int64_t* values, int depth) {
  for (uint32_t i = 0; i < count; ++i) {
    const script::IntegerStep& step = steps[i];
    switch (step.kind) {
      case script::IntegerStep::kNumber: values[depth++] = step.operand; break;
      case script::IntegerStep::kLocal: {
        EVSInteger* local = FusedIntegerLocal(step.operand);
        if (local == nullptr) return false;
        values[depth++] = local->GetValue();
        break;
      }
      case script::IntegerStep::kBinary: {
        int64_t result = 0;
        if (!FusedCalculate(step.operation, values[depth - 2], values[depth - 1], &result)) return false;
        values[depth - 2] = result;
        --depth;
        break;
      }
      case script::IntegerStep::kCompare: {
        values[depth - 2] = FusedCompare(step.operation, values[depth - 2], values[depth - 1]);
        --depth;
        break;
      }
      case script::IntegerStep::kBinaryNumber:
        if (!FusedCalculate(step.operation, values[depth - 1], step.operand, &values[depth - 1])) return false;
        break;
      case script::IntegerStep::kCompareNumber: {
        values[depth - 1] = FusedCompare(step.operation, values[depth - 1], step.operand);
        break;
      }
      case script::IntegerStep::kBinaryLocal:
      case script::IntegerStep::kCompareLocal: {
        const EVSInteger* local = FusedIntegerLocal(step.operand);
        if (local == nullptr) return false;
        const int64_t operand = local->GetValue();
        if (step.kind == script::IntegerStep::kBinaryLocal) {
          if (!FusedCalculate(step.operation, values[depth - 1], operand, &values[depth - 1])) return false;
        } else {
          values[depth - 1] = FusedCompare(step.operation, values[depth - 1], operand);
        }
        break;
      }
    }
  }
  return true;
}

// The number of a step's operand (a number, or a local that is a plain
// integer); false for a local that is none.
[[gnu::always_inline]] inline bool EVSContext::ReadFusedOperand(const script::IntegerStep& step, int64_t& value) {
  if (step.kind == script::IntegerStep::kNumber || step.kind == script::IntegerStep::kBinaryNumber ||
      step.kind == script::IntegerStep::kCompareNumber) {
    value = step.operand;
    return true;
  }
  const EVSInteger* local = FusedIntegerLocal(step.operand);
  if (local == nullptr) return false;
  value = local->GetValue();
  return true;
}

[[gnu::always_inline]] inline bool EVSContext::RunExpressionAs(const script::IntegerExpression& expression,
                                                              const int64_t* borrowed,
                                                              script::IntegerExpression::Form form,
                                                              script::IntegerExpression::Shape shape, bool compares) {
  int64_t values[script::IntegerExpression::kMaxDepth];
  int depth = 0;
  // A value below the expression: an integer the stack alone holds, whose
  // operation would give the number it gives here.
  EVSObject* below = nullptr;
  if (borrowed != nullptr) {
    if (!expression.borrows_top) return false;
    values[depth++] = *borrowed;
  } else if (expression.borrows_top) {
    below = TopValue();
    if (below == nullptr || typeid(*below) != typeid(EVSInteger) ||
        static_cast<EVSInteger*>(below)->GetMask() != EVSInteger::kAllOnes || below->GetReferenceList() != nullptr ||
        below->GetResultObject() != nullptr) {
      return false;
    }
    values[depth++] = static_cast<EVSInteger*>(below)->GetValue();
  }
  // The variable the first load read: a store's destination.
  EVSInteger* first = nullptr;
  const script::IntegerStep* steps = m_integer_expressions->GetSteps(expression);
  uint32_t at = 0;
  if (form == script::IntegerExpression::kStore) {
    first = FusedIntegerLocal(steps[0].operand);
    if (first == nullptr) return false;
    values[depth++] = first->GetValue();
    at = 1;
  }
  if (shape == script::IntegerExpression::kNested || shape == script::IntegerExpression::kChained) {
    // Two operations on three operands, read as the steps would read them.
    const script::IntegerStep* value = steps + at;
    int64_t a = 0;
    int64_t b = 0;
    int64_t c = 0;
    if (!ReadFusedOperand(value[0], a) || !ReadFusedOperand(value[1], b) || !ReadFusedOperand(value[2], c)) {
      return false;
    }
    const bool nested = shape == script::IntegerExpression::kNested;
    int64_t inner = 0;
    if (!FusedCalculate(value[nested ? 2 : 1].operation, nested ? b : a, nested ? c : b, &inner)) return false;
    const int64_t left = nested ? a : inner;
    const int64_t right = nested ? inner : c;
    const uint8_t outer = value[nested ? 3 : 2].operation;
    int64_t result = 0;
    if (compares) {
      result = FusedCompare(outer, left, right);
    } else if (!FusedCalculate(outer, left, right, &result)) {
      return false;
    }
    values[at] = result;
  } else if (shape != script::IntegerExpression::kSteps) {
    // A short form: its one operation on operands read as the steps would
    // read them.
    const auto integer_local = [this](int64_t number) { return FusedIntegerLocal(number); };
    const script::IntegerStep& operand = steps[at];
    const script::IntegerStep& operation = steps[at + 1];
    int64_t left = depth != 0 ? values[0] : 0;
    int64_t right = operation.operand;
    if (shape == script::IntegerExpression::kLocalNumber ||
        shape == script::IntegerExpression::kLocalLocal) {
      const EVSInteger* local = integer_local(operand.operand);
      if (local == nullptr) return false;
      left = local->GetValue();
    } else {
      right = operand.operand;
    }
    if (shape == script::IntegerExpression::kLocalLocal ||
        shape == script::IntegerExpression::kTopLocal) {
      const EVSInteger* local = integer_local(right);
      if (local == nullptr) return false;
      right = local->GetValue();
    }
    int64_t result = 0;
    if (compares) {
      result = FusedCompare(operation.operation, left, right);
    } else if (!FusedCalculate(operation.operation, left, right, &result)) {
      return false;
    }
    values[at] = result;
  } else if (!RunExpressionSteps(steps + at, expression.step_count - at, values, depth)) {
    return false;
  }
  if (form == script::IntegerExpression::kJump) {
    if (below != nullptr) PopFusedValue();
    const bool jump = (expression.operation != 0) == (values[0] != 0);
    m_instruction_pointer = jump ? expression.target : expression.next;
    return true;
  }
  if (form == script::IntegerExpression::kValue) {
    // What the last operation would push: a new integer (an operation on
    // integers leaves one of the all-ones mask).
    EVSInteger* result = NewInteger(values[0]);
    if (result == nullptr) return false;
    if (below != nullptr) PopFusedValue();
    PushStack(result);
    m_instruction_pointer = expression.next;
    return true;
  }
  // The store into the first variable (the pop of its reference follows).
  int64_t result = values[1];
  if (expression.operation != kVSStoreAssign &&
      !FusedCalculate(expression.operation, first->GetValue(), values[1], &result)) {
    return false;
  }
  first->SetValue(result);
  m_instruction_pointer = expression.next;
  return true;
}

[[gnu::always_inline]] inline bool EVSContext::RunDecodedExpression(const script::IntegerExpression& expression,
                                                                   const int64_t* borrowed) {
  // The common forms each get the body with their form and shape known, so
  // that only their own checks are left in it.
  using Expression = script::IntegerExpression;
  switch (expression.key) {
    case Expression::Key(Expression::kJump, Expression::kLocalNumber, true):
      return RunExpressionAs(expression, borrowed, Expression::kJump, Expression::kLocalNumber, true);
    case Expression::Key(Expression::kJump, Expression::kLocalLocal, true):
      return RunExpressionAs(expression, borrowed, Expression::kJump, Expression::kLocalLocal, true);
    case Expression::Key(Expression::kJump, Expression::kTopNumber, true):
      return RunExpressionAs(expression, borrowed, Expression::kJump, Expression::kTopNumber, true);
    case Expression::Key(Expression::kJump, Expression::kTopLocal, true):
      return RunExpressionAs(expression, borrowed, Expression::kJump, Expression::kTopLocal, true);
    case Expression::Key(Expression::kStore, Expression::kLocalNumber, false):
      return RunExpressionAs(expression, borrowed, Expression::kStore, Expression::kLocalNumber, false);
    case Expression::Key(Expression::kStore, Expression::kLocalLocal, false):
      return RunExpressionAs(expression, borrowed, Expression::kStore, Expression::kLocalLocal, false);
    case Expression::Key(Expression::kJump, Expression::kChained, true):
      return RunExpressionAs(expression, borrowed, Expression::kJump, Expression::kChained, true);
    case Expression::Key(Expression::kStore, Expression::kNested, false):
      return RunExpressionAs(expression, borrowed, Expression::kStore, Expression::kNested, false);
    case Expression::Key(Expression::kStore, Expression::kChained, false):
      return RunExpressionAs(expression, borrowed, Expression::kStore, Expression::kChained, false);
    case Expression::Key(Expression::kStore, Expression::kSteps, false):
      return RunExpressionAs(expression, borrowed, Expression::kStore, Expression::kSteps, false);
    default: return RunExpressionAs(expression, borrowed, expression.form, expression.shape, expression.compares);
  }
}

const char* EVSContext::RunFollowingExpressions() {
  // A bound on one run, high enough that a tight loop seldom pays for a
  // new start (which costs about as much as a few expressions); a
  // suspension or a stop still comes at once, as the state is read before
  // each instruction.
  constexpr int kMostExpressions = 1024;
  constexpr uint32_t kUnknown = script::IntegerExpression::kUnlinked;
  if (m_integer_expressions == nullptr) m_integer_expressions = std::make_unique<script::IntegerExpressionCache>();
  script::IntegerExpressionCache& cache = *m_integer_expressions;
  // Nothing run here changes the code.
  const uint64_t stamp = m_image->GetCodeStamp();
  // The cache's index of what starts at the instruction pointer, when the
  // expression before gave it; and the expression whose link to it is
  // still to be made.
  uint32_t index = kUnknown;
  uint32_t unlinked = kUnknown;
  bool unlinked_target = false;
  for (int count = 0; count < kMostExpressions && m_state.load() == kStateRunning; ++count) {
    const auto at = static_cast<uint32_t>(m_instruction_pointer);
    if (at >= m_code_length) return nullptr;
    if (index == kUnknown) {
      if (m_code[at] == kVSOpJump) {
        // What OpJump does, the operand checked the same way.
        unlinked = kUnknown;
        if (m_code_length - at - 1 < 4) return nullptr;
        const auto offset = static_cast<int32_t>(base::LoadUint32LE(m_code + at + 1));
        m_instruction_pointer = static_cast<int32_t>(at + 5);
        m_instruction_pointer = RelativeTarget(offset);
        if (m_instruction_pointer < 0) return nullptr;
        continue;
      }
      if (m_code[at] != kVSOpLoad) {
        const char* error = nullptr;
        if (!RunBlockInstruction(at, error) || error != nullptr) return error;
        unlinked = kUnknown;
        continue;
      }
      index = cache.FindIndex(stamp, m_code, m_code_length, at);
      if (unlinked != kUnknown) cache.Link(unlinked, unlinked_target, index);
    }
    unlinked = kUnknown;
    const script::IntegerExpression& expression = cache.At(index);
    if (expression.form != script::IntegerExpression::kNone && RunDecodedExpression(expression, nullptr)) {
      const bool target = m_instruction_pointer != expression.next;
      index = target ? expression.target_index : expression.next_index;
      if (index == kUnknown) {
        unlinked = static_cast<uint32_t>(&expression - &cache.At(0));
        unlinked_target = target;
      }
      continue;
    }
    index = kUnknown;
    // An element read loads an integer key second, a string append a
    // string: the second load's type tells which it can be.
    const bool appends = m_code_length - at > 9 && m_code[at + 9] == kVSTypeString;
    if (!(appends ? RunStringAppend(at) : RunElementRead(at))) return nullptr;
  }
  return nullptr;
}

bool EVSContext::RunStartingExpression(const script::IntegerExpression& expression, const int64_t* borrowed) {
  return RunDecodedExpression(expression, borrowed);
}
