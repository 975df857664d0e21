// Integer expressions on locals: whether the machine works a run of loads,
// operations, comparisons and a closing store or conditional jump out at
// once (no step limit set) or one instruction at a time (a step limit that
// suffices), the results and the error texts are the same.

#include "vm_fixture.h"

namespace vmtest {
namespace {

using VmIntegerExpressionTest = VmTest;

// main's locals: slot 0 "i" and slot 1 "s", integers.
#define LOCALS_I_S "enter \"main\"\nnew stack int \"i\"\nnew stack int \"s\"\n"

// The programs rest on a few rules of the machine. A fresh integer local reads as 0, so i and s
// need no first store. A store works on the destination that lies below its value and leaves an
// entry on the stack, which is why a pop usually follows. A comparison that holds gives Integer
// -1, so its result can be used as a number.
TEST_F(VmIntegerExpressionTest, GivesWhatSingleStepsGive) {
  // The newline at the end belongs to the expected text. The text for a missing variable, in the
  // last case of the table, has none.
  const std::string zero_division = "error: " + U8(u8"零除算エラー。\n");
  // Title, program, expected result. The masked sum adds i and 7 for i from 0 to 99: twelve full
  // rounds of 28 give 336, and 96 to 99 add 0+1+2+3, so 342. In the comparison inside a sum, 0 < 5
  // gives -1 and -1 + 3 is 2. With a consumed destination, 0 + 4 is a plain value on the stack, so
  // the 9 goes into that value and i stays 0. The array loop runs once: a[0] is 5, below 6, so s
  // becomes a[1], 8, and i becomes 1; a[1] then fails the test and 8 + 1 is 9.
  const SteppedProgram programs[] = {
      {"a counted loop with a masked sum",
       ".function main\n" LOCALS_I_S
       "loop:\n"
       "load stack int 1\nload stack int 1\nload stack int 0\nload imm int 7\nbinary and\nbinary +\nstore :=\npop\n"
       "load stack int 0\nload imm int 1\nstore +\npop\n"
       "load stack int 0\nload imm int 100\ncompare <\njumpif true @loop\n"
       "load stack int 1\nreturn 0\n",
       "Integer 342"},
      {"a loop left by a false test",
       ".function main\n" LOCALS_I_S
       "loop:\n"
       "load stack int 0\nload imm int 3\ncompare >=\njumpif true @done\n"
       "load stack int 0\nload stack int 0\nload imm int 1\nbinary +\nstore :=\npop\n"
       "jump @loop\n"
       "done:\nload stack int 0\nreturn 0\n",
       "Integer 3"},
      {"a comparison inside a sum",
       ".function main\n" LOCALS_I_S
       "load stack int 1\nload stack int 0\nload imm int 5\ncompare <\nload imm int 3\nbinary +\nstore :=\npop\n"
       "load stack int 1\nreturn 0\n",
       "Integer 2"},
      {"a 64-bit immediate wraps",
       ".function main\n" LOCALS_I_S
       "load stack int 1\nload imm int64 0x7FFFFFFFFFFFFFFF\nstore :=\npop\n"
       "load stack int 1\nload imm int 1\nstore +\npop\n"
       "load stack int 1\nreturn 0\n",
       "Integer -9223372036854775808"},
      {"a division by zero in the expression",
       ".function main\n" LOCALS_I_S
       "load stack int 1\nload imm int 10\nload stack int 0\nbinary /\nstore :=\npop\n"
       "load stack int 1\nreturn 0\n",
       zero_division},
      {"a compound store dividing by zero",
       ".function main\n" LOCALS_I_S
       "load stack int 1\nload imm int 0\nstore mod\npop\nload stack int 1\nreturn 0\n",
       zero_division},
      {"a real operand is left to the operation",
       ".function main\n" LOCALS_I_S
       "load stack int 1\nload stack int 0\nload imm real 1.5\nbinary +\nstore :=\npop\n"
       "load stack int 1\nreturn 0\n",
       "Integer 2"},
      {"a store whose destination was consumed",
       ".function main\n" LOCALS_I_S
       "load stack int 0\nload imm int 4\nbinary +\nload imm int 9\nstore :=\npop\n"
       "load stack int 0\nreturn 0\n",
       "Integer 0"},
      {"array elements read in comparisons and stores",
       ".function main\n" LOCALS_I_S
       "new stack array \"a\"\n"
       "load stack name \"a\"\nload imm int 0\nindirect\nload imm int 5\nstore :=\npop\n"
       "load stack name \"a\"\nload imm int 1\nindirect\nload imm int 8\nstore :=\npop\n"
       "loop:\n"
       "load stack name \"a\"\nload stack int 0\nindirect\nload imm int 6\ncompare <\njumpif false @done\n"
       "load stack int 1\nload stack name \"a\"\nload imm int 1\nindirect\nstore :=\npop\n"
       "load stack int 0\nload imm int 1\nstore +\npop\n"
       "jump @loop\n"
       "done:\nload stack int 1\nload stack int 0\nbinary +\nreturn 0\n",
       "Integer 9"},
      {"a sum passed to a call",
       ".function main\n" LOCALS_I_S
       "load stack int 0\nload imm int 4\nbinary +\ncall 0 1 \"f\"\nreturn 0\n"
       ".function f\nenter \"f\" int \"n\"\nload stack int 0\nload imm int 2\nbinary *\nreturn 0\n",
       "Integer 8"},
      {"a comparison returned",
       ".function main\n" LOCALS_I_S "load stack int 0\nload imm int 5\ncompare <\nreturn 0\n", "Integer -1"},
      {"a computed index",
       ".function main\n" LOCALS_I_S
       "new stack array \"a\"\n"
       "load stack int 2\nload stack int 0\nload imm int 1\nbinary +\nindirect\nload imm int 7\nstore :=\npop\n"
       "load stack int 2\nreturn 0\n",
       "Array[null, Integer 7]"},
      {"a result stored into a variable loaded later",
       ".function main\n" LOCALS_I_S
       "load stack int 0\nload imm int 3\nbinary *\nload stack int 1\nbinary -\nload stack int 1\nload imm int 6\nstore :=\n"
       "pop\nreturn 0\n",
       "Integer 0"},
      {"a division by zero in a pushed result",
       ".function main\n" LOCALS_I_S "load imm int 1\nload stack int 0\nbinary /\nreturn 0\n", zero_division},
      {"operations and comparisons on locals",
       ".function main\n" LOCALS_I_S
       "load stack int 0\nload imm int 3\nstore :=\npop\nload stack int 1\nload imm int 50\nstore :=\npop\n"
       "loop:\n"
       "load stack int 1\nload stack int 1\nload stack int 0\nbinary -\nstore :=\npop\n"
       "load stack int 0\nload stack int 1\ncompare <\njumpif true @loop\n"
       "load stack int 1\nload stack int 0\nload stack int 0\nbinary *\nbinary +\nreturn 0\n",
       "Integer 11"},
      {"a real local as the right operand",
       ".function main\n" LOCALS_I_S
       "new stack real \"r\"\nload stack int 2\nload imm real 2.5\nstore :=\npop\n"
       "load stack int 1\nload stack int 0\nload stack int 2\nbinary +\nstore :=\npop\n"
       "load stack int 1\nreturn 0\n",
       "Integer 2"},
      {"a call's result compared and added to",
       ".function main\n" LOCALS_I_S
       "call 0 0 \"f\"\nload imm int 3\ncompare >\njumpif false @no\n"
       "call 0 0 \"f\"\nload stack int 0\nload imm int 2\nbinary -\nbinary *\nreturn 0\n"
       "no:\nload imm int 0\nreturn 0\n"
       ".function f\nenter \"f\"\nload imm int 5\nreturn 0\n",
       "Integer -10"},
      {"a masked integer below takes the result through its mask",
       ".function main\n" LOCALS_I_S "load imm object \"Uint8\"\nload imm int 300\nbinary +\nreturn 0\n",
       "Integer 44"},
      {"a local past the frame",
       ".function main\n" LOCALS_I_S
       "load stack int 5\nload imm int 1\ncompare <\njumpif true @done\ndone:\nload imm int 0\nreturn 0\n",
       "error: " + U8(u8"変数が見つかりません。")},
  };
  // More of the numbers above: repeated subtraction takes s from 50 by threes to 2, the first
  // value for which 3 < s fails, and 2 + 3 * 3 is 11. Storing 1.5 and 2.5 into the integer s both
  // give 2, so a half goes to the even neighbour. The Uint8 below 300 keeps the low eight bits of
  // the sum, 300 - 256 = 44. In the case of a variable loaded later, the pushed 0 has to stay 0
  // although s becomes 6 afterwards.
  ExpectSameStepped(programs);
}

// One operation or comparison with a local on the left and a number or a
// local on the right, or with the value below on the left: the short forms
// of an expression, as a jump's test, a store's value and a pushed value.
TEST_F(VmIntegerExpressionTest, ShortFormsGiveWhatSingleStepsGive) {
  // Every comparison of 3 with 2, 3, 4 and a local holding 3, each adding
  // its own bit to s when it holds (a short store itself).
  std::string comparisons = ".function main\n" LOCALS_I_S "new stack int \"j\"\n"
                            "load stack int 0\nload imm int 3\nstore :=\npop\nload stack int 2\nload imm int 3\nstore :=\npop\n";
  // The value that s must end with, worked out here in C++ while the program text is being
  // written, so the two have to be kept in step. With the operators and operands below it comes to
  // 5943780.
  int64_t bits = 0;
  // Number of the current pairing of operator and right operand. It picks the bit added to s and
  // also names the jump label. Six operators with four operands use 0 to 23, which keeps 1 << bit
  // well inside an int.
  int bit = 0;
  // Script spelling of each comparison beside the C++ comparison that predicts it. The lambdas
  // capture nothing, so they convert to plain function pointers and fit in one array.
  const std::pair<const char*, bool (*)(int64_t, int64_t)> operators[] = {
      {"<", [](int64_t a, int64_t b) { return a < b; }},   {"<=", [](int64_t a, int64_t b) { return a <= b; }},
      {">", [](int64_t a, int64_t b) { return a > b; }},   {">=", [](int64_t a, int64_t b) { return a >= b; }},
      {"==", [](int64_t a, int64_t b) { return a == b; }}, {"!=", [](int64_t a, int64_t b) { return a != b; }},
  };
  // The order of the loops fixes the meaning of the bits: an operator takes four neighbouring bits
  // in table order, so < has bits 0 to 3, <= has bits 4 to 7 and != has bits 20 to 23.
  for (const auto& [name, holds] : operators) {
    // The instruction and the number beside it must describe the same value. The last pair reads
    // slot 2, the local j, which the opening lines set to 3; changing that store means changing
    // this 3 as well. The value 3 thus comes up twice, once as an immediate and once as a local.
    for (const auto& [right, value] : {std::pair{"load imm int 2", 2}, std::pair{"load imm int 3", 3},
                                       std::pair{"load imm int 4", 4}, std::pair{"load stack int 2", 3}}) {
      // All the pieces end up in one function, so the label needs the number to stay unique.
      const std::string skip = "skip" + std::to_string(bit);
      // When the comparison fails, the jump passes over the addition. Otherwise s takes its own
      // value plus this bit; the first load of slot 1 is the destination and the second the
      // operand. A bit is added at most once, so the sum equals the bits joined by or. For < the
      // result is 4: with 2, 3, 4 and j on the right, 3 < 4 alone holds, and that is bit 2.
      comparisons += std::string("load stack int 0\n") + right + "\ncompare " + name + "\njumpif false @" + skip +
                     "\nload stack int 1\nload stack int 1\nload imm int " + std::to_string(1 << bit) +
                     "\nbinary +\nstore :=\npop\n" + skip + ":\n";
      // The 3 stands for local i as the program sets it, and it is on the left here as in the
      // script.
      if (holds(3, value)) bits |= int64_t{1} << bit;
      // The number moves on whether or not the comparison holds, so a wrong result can be traced:
      // the bits that differ from the expected value name the operator and operand at fault.
      ++bit;
    }
  }
  // The 24 tests run one after another in a single call, and s carries the outcome of them all to
  // this return.
  comparisons += "load stack int 1\nreturn 0\n";
  // Division and remainder share this text; the cases below reach it through a zero immediate and
  // through the zero local s.
  const std::string zero_division = "error: " + U8(u8"零除算エラー。\n");
  // Locals: slot 0 "i" = 6, slot 1 "s", slot 2 the real "r" = 2.5, slot 3
  // the masked "u".
  const std::string locals = ".function main\n" LOCALS_I_S
                             "new stack real \"r\"\nnew stack object \"Uint8\" \"u\"\n"
                             "load stack int 0\nload imm int 6\nstore :=\npop\nload stack int 2\nload imm real 2.5\nstore :=\npop\n";
  // The first program declares its own locals, while the others start from the shared ones. The
  // compound store computes 0 - 6 * 5 = -30. Through the mask, 6 + 300 = 306 is kept as 50, and 50
  // + 50 gives 100. A sum of integers stored into r turns real, hence Real 7 and not Integer 7. A
  // real operand takes part with its fraction: 6 * 2.5 is exactly 15, and 2.5 < 3 holds. Slot 9
  // lies past the four locals, so reading it is an error and the jump is not reached.
  const SteppedProgram programs[] = {
      {"every comparison with numbers and a local", comparisons, "Integer " + std::to_string(bits)},
      {"a local with a number, pushed", locals + "load stack int 0\nload imm int -8\nbinary *\nreturn 0\n",
       "Integer -48"},
      {"a local with a local, pushed", locals + "load stack int 0\nload stack int 0\nbinary -\nreturn 0\n", "Integer 0"},
      {"a local compared with a local, pushed", locals + "load stack int 0\nload stack int 1\ncompare >\nreturn 0\n",
       "Integer -1"},
      {"a compound short store", locals + "load stack int 1\nload stack int 0\nload imm int 5\nbinary *\nstore -\npop\n"
       "load stack int 1\nreturn 0\n", "Integer -30"},
      {"a short store through a mask", locals + "load stack int 3\nload stack int 0\nload imm int 300\nbinary +\nstore :=\n"
       "pop\nload stack int 3\nload stack int 3\nbinary +\nreturn 0\n", "Integer 100"},
      {"a short store into a real", locals + "load stack int 2\nload stack int 0\nload imm int 1\nbinary +\nstore :=\npop\n"
       "load stack int 2\nreturn 0\n", "Real 7"},
      {"a real on the left", locals + "load stack int 2\nload imm int 3\ncompare <\njumpif false @no\nload imm int 1\n"
       "return 0\nno:\nload imm int 2\nreturn 0\n", "Integer 1"},
      {"a real on the right", locals + "load stack int 1\nload stack int 0\nload stack int 2\nbinary *\nstore :=\npop\n"
       "load stack int 1\nreturn 0\n", "Integer 15"},
      {"a short store dividing by a zero number", locals + "load stack int 1\nload stack int 0\nload imm int 0\nbinary /\n"
       "store :=\npop\nload stack int 1\nreturn 0\n", zero_division},
      {"a remainder by a zero local, pushed", locals + "load stack int 0\nload stack int 1\nbinary %\nreturn 0\n",
       zero_division},
      {"a right local past the frame", locals + "load stack int 0\nload stack int 9\ncompare <\njumpif true @done\n"
       "done:\nload imm int 0\nreturn 0\n", "error: " + U8(u8"変数が見つかりません。")},
      {"a call's result compared with a local and with a number",
       locals + "call 0 0 \"f\"\nload stack int 0\ncompare <\njumpif false @no\n"
       "call 0 0 \"f\"\nload imm int 4\nbinary -\nreturn 0\nno:\nload imm int 0\nreturn 0\n"
       ".function f\nenter \"f\"\nload imm int 5\nreturn 0\n", "Integer 1"},
      {"a call's result divided by a zero local", locals + "call 0 0 \"f\"\nload stack int 1\nbinary /\nreturn 0\n"
       ".function f\nenter \"f\"\nload imm int 5\nreturn 0\n", zero_division},
      {"a call's real result compared with a local", locals + "call 0 0 \"f\"\nload stack int 0\ncompare <\nreturn 0\n"
       ".function f\nenter \"f\"\nload imm real 6.5\nreturn 0\n", "Integer 0"},
  };
  // In the cases with calls the left operand is what f left on the stack, not a local: 5 < 6
  // holds, so the second call gives 5 - 4 = 1. With 6.5 in place of 5 the comparison fails and
  // gives Integer 0; cutting the real down to 6 would give the same answer, so that case covers
  // the real operand but not its fraction.
  ExpectSameStepped(programs);
}

// Two operations on three operands (numbers or locals), nested as
// a op (b op c) or chained as (a op b) op c, in stores, jumps and pushed
// values; operands that are no plain integers and failing operations
// leave the instructions to run one by one.
TEST_F(VmIntegerExpressionTest, TwoOperationsGiveWhatSingleStepsGive) {
  // Expected both when the inner operation divides by zero and when the outer one does; in both
  // cases the error comes before the store to s.
  const std::string zero_division = "error: " + U8(u8"零除算エラー。\n");
  // Slot 2 "k" holds 10, slot 3 is the real "r" holding 1.5.
  const std::string locals = ".function main\n" LOCALS_I_S "new stack int \"k\"\nnew stack real \"r\"\n"
                             "load stack int 2\nload imm int 10\nstore :=\npop\n"
                             "load stack int 3\nload imm real 1.5\nstore :=\npop\n";
  // In the nested loop i runs up to k - 1 = 9, and i and 7 summed over 0 to 8 is 28, since 8 adds
  // nothing. The chained loop runs while i * 2 is below 10 and sets s to s * 3 - i, going 0, -1,
  // -5, -18, -58. With numbers first, 5 - (4 - 2) is 3, then (100 + 4) % 3 is 2 and the compound
  // store gives 3 * 2 = 6; chaining the first part as (5 - 4) - 2 would give a different result.
  const SteppedProgram programs[] = {
      {"a nested sum in a loop tested by a nested comparison",
       locals + "loop:\nload stack int 0\nload stack int 2\nload imm int 1\nbinary -\ncompare <\njumpif false @done\n"
                "load stack int 1\nload stack int 1\nload stack int 0\nload imm int 7\nbinary and\nbinary +\nstore :=\npop\n"
                "load stack int 0\nload stack int 0\nload imm int 1\nbinary +\nstore :=\npop\njump @loop\n"
                "done:\nload stack int 1\nreturn 0\n",
       "Integer 28"},
      {"a chained store in a loop tested by a chained comparison",
       locals + "loop:\nload stack int 0\nload imm int 2\nbinary *\nload stack int 2\ncompare >=\njumpif true @done\n"
                "load stack int 1\nload stack int 1\nload imm int 3\nbinary *\nload stack int 0\nbinary -\nstore :=\npop\n"
                "load stack int 0\nload imm int 1\nstore +\npop\njump @loop\n"
                "done:\nload stack int 1\nreturn 0\n",
       "Integer -58"},
      {"numbers first and a compound store",
       locals + "load stack int 0\nload imm int 4\nstore :=\npop\n"
                "load stack int 1\nload imm int 5\nload stack int 0\nload imm int 2\nbinary -\nbinary -\nstore :=\npop\n"
                "load stack int 1\nload imm int 100\nload stack int 0\nbinary +\nload imm int 3\nbinary %\nstore *\npop\n"
                "load stack int 1\nreturn 0\n",
       "Integer 6"},
      {"a jump on a chained operation that is no comparison",
       locals + "load stack int 0\nload imm int 3\nbinary +\nload imm int 1\nbinary and\njumpif true @odd\n"
                "load imm int 0\nreturn 0\nodd:\nload imm int 1\nreturn 0\n",
       "Integer 1"},
      {"a chained value pushed", locals + "load stack int 2\nload imm int 2\nbinary *\nload imm int 1\nbinary +\nreturn 0\n",
       "Integer 21"},
      {"a nested value pushed wraps",
       locals + "load imm int64 0x7FFFFFFFFFFFFFFF\nload stack int 2\nload imm int 9\nbinary -\nbinary +\nreturn 0\n",
       "Integer -9223372036854775808"},
      {"an inner division by zero", locals + "load stack int 1\nload stack int 1\nload imm int 10\nload stack int 0\n"
                                             "binary /\nbinary +\nstore :=\npop\nload stack int 1\nreturn 0\n",
       zero_division},
      {"an outer remainder by zero", locals + "load stack int 1\nload stack int 2\nload imm int 1\nbinary +\n"
                                              "load stack int 0\nbinary %\nstore :=\npop\nload stack int 1\nreturn 0\n",
       zero_division},
      {"a real local as the inner operand", locals + "load stack int 1\nload stack int 2\nload stack int 3\nload imm int 2\n"
                                                     "binary *\nbinary +\nstore :=\npop\nload stack int 1\nreturn 0\n",
       "Integer 13"},
      {"a real local as the first operand", locals + "load stack int 1\nload stack int 3\nload imm int 2\nbinary *\n"
                                                     "load stack int 2\nbinary +\nstore :=\npop\nload stack int 1\nreturn 0\n",
       "Integer 13"},
      {"a local past the frame as the last operand",
       locals + "load stack int 1\nload stack int 2\nload imm int 2\nbinary *\nload stack int 9\nbinary +\nstore :=\npop\n"
                "load stack int 1\nreturn 0\n",
       "error: " + U8(u8"変数が見つかりません。")},
  };
  // The jump without a comparison tests (0 + 3) and 1, which is 1, so a positive number counts as
  // true just as the -1 of a comparison does. The nested pushed value adds 10 - 9 = 1 to the
  // largest 64-bit integer and wraps to the smallest. Both cases with the real r reach 13, as 10 +
  // 1.5 * 2 and as 1.5 * 2 + 10, so the real is met once inside the nesting and once at the start
  // of a chain.
  ExpectSameStepped(programs);
}

// Stores and conditional jumps followed by jumps, which a run of
// expressions follows itself: chains of them, jumps that lead out of the
// code and a jump cut short end as the jump instructions end.
TEST_F(VmIntegerExpressionTest, JumpsAfterExpressionsGiveWhatSingleStepsGive) {
  // One text serves targets beyond either end of the code, a target exactly at its end and a jump
  // whose operand is incomplete.
  const std::string bad_pointer = "error: " + U8(u8"命令ポインタが不正です。");
  // i := i + 1, written as a full expression with a closing store. It leaves the stack as it found
  // it, so it can be put before a jump to make that jump directly follow a store.
  const std::string increment = "load stack int 0\nload stack int 0\nload imm int 1\nbinary +\nstore :=\npop\n";
  // The labels of the chain are laid out of order, so its five jumps, to a, b, c, d and test, go
  // forward and back by turns. In the alternating loop, even i add 0+2+4+6+8 = 20 and the five odd
  // ones add 100 each, giving 520. The lines of raw bytes stand for jumps that a label cannot
  // express.
  const SteppedProgram programs[] = {
      {"a loop closed by a chain of five jumps",
       ".function main\n" LOCALS_I_S "loop:\n" + increment +
           "jump @a\nb:\njump @c\na:\njump @b\nd:\njump @test\nc:\njump @d\n"
           "test:\nload stack int 0\nload imm int 5\ncompare <\njumpif true @loop\nload stack int 0\nreturn 0\n",
       "Integer 5"},
      {"a loop whose test inside goes either way in turn",
       ".function main\n" LOCALS_I_S "loop:\n"
       "load stack int 0\nload imm int 1\nbinary and\nload imm int 0\ncompare ==\njumpif false @odd\n"
       "load stack int 1\nload stack int 1\nload stack int 0\nbinary +\nstore :=\npop\njump @next\n"
       "odd:\nload stack int 1\nload stack int 1\nload imm int 100\nbinary +\nstore :=\npop\n"
       "next:\n" + increment +
           "load stack int 0\nload imm int 9\ncompare <=\njumpif true @loop\nload stack int 1\nreturn 0\n",
       "Integer 520"},
      {"a test whose both ways are jumps",
       ".function main\n" LOCALS_I_S
       "load stack int 0\nload imm int 3\ncompare <\njumpif true @yes\njump @no\n"
       "yes:\njump @yes2\nno:\nload imm int 1\nreturn 0\nyes2:\nload imm int 2\nreturn 0\n",
       "Integer 2"},
      {"a jump past the end after a store", ".function main\n" LOCALS_I_S + increment + "bytes 06 00 00 00 10\n",
       bad_pointer},
      {"a jump before the start after a store", ".function main\n" LOCALS_I_S + increment + "bytes 06 00 00 00 F0\n",
       bad_pointer},
      {"a jump to the end of the code after a test",
       ".function main\n" LOCALS_I_S "load stack int 0\nload imm int 3\ncompare <\njumpif true @yes\n"
       "load imm int 1\nreturn 0\nyes:\njump @end\nend:\n",
       bad_pointer},
      {"a jump cut short after a store", ".function main\n" LOCALS_I_S + increment + "bytes 06 01 00\n", bad_pointer},
  };
  // In the case of a jump to the end, the label end has no instruction after it. The assembler
  // accepts the target, and the error arises when the machine goes on from there.
  ExpectSameStepped(programs);
}

// An expression that takes the value below it pops that value, which may
// be the top namespace's last variable: a later read of its slot in the
// same run finds what the slot holds then, as the instructions would.
TEST_F(VmIntegerExpressionTest, LocalsReadAfterAPopGiveWhatSingleStepsGive) {
  // Slot 2, t, is first read as a local and found to be 0. The next comparison loads just the 3,
  // so its left operand is the top of the stack, which is t itself, and t is popped with it. Both
  // jumps lead to the instruction that follows them, so the outcome of the tests does not change
  // the path. Afterwards slot 2 no longer holds a variable.
  const std::string start = ".function main\n" LOCALS_I_S "new stack int \"t\"\n"
                            "load stack int 0\nload imm int 5\nstore :=\npop\n"
                            "load stack int 2\nload imm int 1\ncompare <\njumpif false @x\nx:\n"
                            "load imm int 3\ncompare <\njumpif false @y\ny:\n";
  // Both cases tell a fresh read from a remembered one. If the old 0 of t were still used, 0 < 1
  // would hold and the result would be Integer 1. Read afresh, the slot is missing in the first
  // case; in the second it holds the pushed sum 5 + 7 = 12, and 12 < 1 fails, which leads to
  // Integer 2.
  const SteppedProgram programs[] = {
      {"the popped variable's slot read again",
       start + "load stack int 2\nload imm int 1\ncompare <\njumpif false @no\nload imm int 1\nreturn 0\n"
               "no:\nload imm int 2\nreturn 0\n",
       "error: " + U8(u8"変数が見つかりません。")},
      {"the slot filled by a pushed sum, then read",
       start + "load stack int 0\nload imm int 7\nbinary +\n"
               "load stack int 2\nload imm int 1\ncompare <\njumpif false @no\nload imm int 1\nreturn 0\n"
               "no:\nload imm int 2\nreturn 0\n",
       "Integer 2"},
  };
  // The order inside the second program matters: the sum has to be pushed before slot 2 is loaded,
  // because that push is what fills the slot again.
  ExpectSameStepped(programs);
}

// Blocks entered and left among the expressions of a loop, with integer
// declarations in them: a run goes on through them, and what it found of
// the slots a block frees is not used once the block is left.
TEST_F(VmIntegerExpressionTest, BlocksAmongExpressionsGiveWhatSingleStepsGive) {
  // Besides counting the loops, this puts a plain expression before a block, a leave or a
  // declaration, so that those are met in the middle of a run.
  const std::string increment = "load stack int 0\nload stack int 0\nload imm int 1\nbinary +\nstore :=\npop\n";
  // s := s + slot 2
  const std::string add_slot_2 = "load stack int 1\nload stack int 1\nload stack int 2\nbinary +\nstore :=\npop\n";
  // In the swap, t takes the values 3, 9, 3, 9, 3, which sum to 27, and after five swaps a[0] is
  // 9, so 27 * 9 is 243. The first store there has t itself, just declared, as its destination; no
  // pop follows, since that would remove the variable. A slot declared again starts anew: s stays
  // 5, where a stale 5 would make it 10. Declared again as a real it adds 2.5, and 7.5 is stored
  // as 8. In nested blocks t is slot 2 and u slot 3, as entering a block takes no slot number.
  const SteppedProgram programs[] = {
      {"a swap in a block each time round",
       ".function main\n" LOCALS_I_S "new stack array \"a\"\n"
       "load stack int 2\nload imm int 0\nindirect\nload imm int 3\nstore :=\npop\n"
       "load stack int 2\nload imm int 1\nindirect\nload imm int 9\nstore :=\npop\n"
       "loop:\nload stack int 0\nload imm int 5\ncompare <\njumpif false @done\n"
       "enter \"\"\nnew stack int \"t\"\n"
       "load stack int 2\nload imm int 0\nindirect\nstore :=\n"
       "load stack int 2\nload imm int 0\nindirect\nload stack int 2\nload imm int 1\nindirect\nstore :=\npop\n"
       "load stack int 2\nload imm int 1\nindirect\nload stack int 3\nstore :=\npop\n"
       "load stack int 1\nload stack int 1\nload stack int 3\nbinary +\nstore :=\npop\n"
       "leave\n" +
           increment + "jump @loop\ndone:\nload stack int 1\nload stack int 2\nload imm int 0\nindirect\nbinary *\nreturn 0\n",
       "Integer 243"},
      {"a slot freed and declared again in the next block",
       ".function main\n" LOCALS_I_S "enter \"\"\nnew stack int \"t\"\nload stack int 2\nload imm int 5\nstore :=\npop\n" +
           add_slot_2 + "leave\nenter \"\"\nnew stack int \"u\"\n" + add_slot_2 +
           "leave\nload stack int 1\nreturn 0\n",
       "Integer 5"},
      {"a slot freed and declared again as a real",
       ".function main\n" LOCALS_I_S "enter \"\"\nnew stack int \"t\"\nload stack int 2\nload imm int 5\nstore :=\npop\n" +
           add_slot_2 + "leave\nenter \"\"\nnew stack real \"r\"\nload stack int 2\nload imm real 2.5\nstore :=\npop\n" +
           add_slot_2 + "leave\nload stack int 1\nreturn 0\n",
       "Integer 8"},
      // (Read again, the slot holds what the first load pushed: s's reference.)
      {"a slot freed and read again before any declaration",
       ".function main\n" LOCALS_I_S "enter \"\"\nnew stack int \"t\"\nload stack int 2\nload imm int 5\nstore :=\npop\n" +
           add_slot_2 + "leave\n" + add_slot_2 + "load stack int 1\nreturn 0\n",
       "Integer 10"},
      {"a named block and a block in a block",
       ".function main\n" LOCALS_I_S "loop:\nenter \"b\"\nnew stack int \"t\"\nenter \"\"\nnew stack int \"u\"\n"
       "load stack int 3\nload stack int 0\nload imm int 2\nbinary *\nstore :=\npop\n"
       "load stack int 1\nload stack int 1\nload stack int 3\nbinary +\nstore :=\npop\nleave\nleave\n" +
           increment + "load stack int 0\nload imm int 4\ncompare <\njumpif true @loop\nload stack int 1\nreturn 0\n",
       "Integer 12"},
      {"a declaration of an object among them",
       ".function main\n" LOCALS_I_S "enter \"\"\nnew stack object \"Uint8\" \"b\"\n" + increment +
           "load stack int 2\nload imm int 300\nstore :=\npop\n" + add_slot_2 + "leave\nload stack int 1\nreturn 0\n",
       "Integer 44"},
      // f has no namespace of its own: its block starts a frame (the caller's
      // namespace marks the call), and local 0 is the block's first.
      {"a block that starts the frame of a call",
       ".function main\n" LOCALS_I_S "load stack int 0\nload imm int 4\nstore :=\npop\ncall 0 0 \"f\"\nreturn 0\n"
       ".function f\nload stack int 0\nload imm int 1\ncompare <\njumpif true @x\nx:\nenter \"\"\nnew stack int \"t\"\n"
       "load stack int 0\nload stack int 0\nload imm int 7\nbinary +\nstore :=\npop\nload stack int 0\nreturn 0\n",
       "Integer 7"},
      // (Names as the compiler writes them: constant strings.)
      {"declarations named by constants, read by name",
       ".const \"t\"\n.function main\n" LOCALS_I_S
       "loop:\nenter \"\"\nnew stack int #0\nload stack int 2\nload stack int 0\nload imm int 3\nbinary *\nstore :=\npop\n"
       "load stack int 1\nload stack int 1\nload stack name \"t\"\nbinary +\nstore :=\npop\nleave\n" +
           increment + "load stack int 0\nload imm int 3\ncompare <\njumpif true @loop\nload stack int 1\nreturn 0\n",
       "Integer 9"},
      {"a declaration named by a constant that names no string",
       ".const \"t\"\n.function main\n" LOCALS_I_S "enter \"\"\nnew stack int #7\n"
       "load stack int 2\nload imm int 6\nstore :=\npop\n" + add_slot_2 + "leave\nload stack int 1\nreturn 0\n",
       "Integer 6"},
      {"a declaration named by a constant after the function's namespace was left",
       ".const \"t\"\n.function main\n" LOCALS_I_S + increment + "leave\nnew stack int #0\nload imm int 0\nreturn 0\n",
       "error: " + U8(u8"スタック上に名前空間が存在しません。")},
      {"a declaration after the function's namespace was left",
       ".function main\n" LOCALS_I_S + increment + "leave\nnew stack int \"x\"\nload imm int 0\nreturn 0\n",
       "error: " + U8(u8"スタック上に名前空間が存在しません。")},
      {"a leave with no namespace left", ".function main\n" LOCALS_I_S + increment + "leave\nleave\nload imm int 0\nreturn 0\n",
       "error: " + U8(u8"解放する名前空間が存在しません。")},
      {"a try frame left among them is no try frame",
       ".function main\n" LOCALS_I_S "try @handler\n" + increment +
           "leave\ncall 0 0 \"nosuch\"\nload imm int 2\nreturn 0\nhandler:\nload imm int 1\nreturn 0\n",
       "error: " + U8(u8"関数 'nosuch' が見つかりません。")},
  };
  // The last cases end in errors that depend on what leave removes. After main's own namespace is
  // left, a declaration has nowhere to go and a second leave has nothing to free. In the try case
  // the leave takes away the try frame, so the failing call is not caught: its error text is the
  // result, where the handler would have returned Integer 1. In the case of the called function, 0
  // + 7 = 7 shows that t is read and not the caller's i, which holds 4.
  ExpectSameStepped(programs);
}

#undef LOCALS_I_S

}  // namespace
}  // namespace vmtest
