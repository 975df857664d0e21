// Element reads of arrays by an integer key (a load of the array, a load of
// the key, the indirect element access): whether the machine works them out
// at once (no step limit set) or one instruction at a time (a step limit
// that suffices), the results and the error texts are the same, also when
// the array grows, shrinks or changes what it holds between reads.

#include "vm_fixture.h"

namespace vmtest {
namespace {

using VmElementReadTest = VmTest;

// main's locals: slot 0 the array "a", slot 1 "i", slot 2 "s" (integers),
// slot 3 the real "r", slot 4 the hash "h"; a holds 5, 8, 13.
#define LOCALS                                                                                       \
  "enter \"main\"\nnew stack array \"a\"\nnew stack int \"i\"\nnew stack int \"s\"\nnew stack real \"r\"\n" \
  "new stack hash \"h\"\n"                                                                           \
  "load stack int 0\nload imm int 0\nindirect\nload imm int 5\nstore :=\npop\n"                     \
  "load stack int 0\nload imm int 1\nindirect\nload imm int 8\nstore :=\npop\n"                     \
  "load stack int 0\nload imm int 2\nindirect\nload imm int 13\nstore :=\npop\n"

// A key outside the array means different things by where the reference goes. As the destination
// of a store, index 4 of three elements grows the array, giving null at 3 and the value at 4,
// while index -1 is an error. As the source of a store, index 6 is an error and grows nothing. As
// an operand of a comparison, a missing element gives a third error text. A shortcut for element
// reads has to keep these apart, so each use has its own program and its own exact text.
TEST_F(VmElementReadTest, GivesWhatSingleStepsGive) {
  // Each entry is a name, the assembled source and the expected description of the result. LOCALS
  // fills slots 0 to 4, so slot 9 lies past the frame. A true comparison gives -1: 9 < 13 is
  // "Integer -1". The summing loop gives 5 + 8 + 13 = 26. In the element-to-element entry, a[0]
  // first becomes 13 from a[2], then "store +" adds a[1], 8, for 21.
  const SteppedProgram programs[] = {
      {"elements summed by a local index",
       ".function main\n" LOCALS
       "loop:\n"
       "load stack int 1\nload imm int 3\ncompare <\njumpif false @done\n"
       "load stack int 2\nload stack int 2\nload stack int 0\nload stack int 1\nindirect\nbinary +\nstore :=\npop\n"
       "load stack int 1\nload imm int 1\nstore +\npop\n"
       "jump @loop\n"
       "done:\nload stack int 2\nreturn 0\n",
       "Integer 26"},
      {"an element compared with a number",
       ".function main\n" LOCALS
       "load stack int 0\nload imm int 1\nindirect\nload imm int 6\ncompare >\njumpif false @no\n"
       "load imm int 1\nreturn 0\nno:\nload imm int 0\nreturn 0\n",
       "Integer 1"},
      {"a number compared with an element",
       ".function main\n" LOCALS
       "load imm int 9\nload stack int 0\nload imm int 2\nindirect\ncompare <\nreturn 0\n",
       "Integer -1"},
      {"an element stored into another",
       ".function main\n" LOCALS
       "load stack int 0\nload imm int 0\nindirect\nload stack int 0\nload imm int 2\nindirect\nstore :=\npop\n"
       "load stack int 0\nload imm int 0\nindirect\nload stack int 0\nload imm int 1\nindirect\nstore +\npop\n"
       "load stack int 0\nreturn 0\n",
       "Array[Integer 21, Integer 8, Integer 13]"},
      {"elements stored from a number, a local and another element",
       ".function main\n" LOCALS
       "load stack int 1\nload imm int 4\nstore :=\npop\n"
       "load stack int 0\nload imm int 0\nindirect\nload imm int -3\nstore :=\npop\n"
       "load stack int 0\nload imm int 1\nindirect\nload stack int 1\nstore :=\npop\n"
       "load stack int 0\nload stack int 1\nindirect\nload stack int 0\nload imm int 1\nindirect\nstore :=\npop\n"
       "load stack int 0\nreturn 0\n",
       "Array[Integer -3, Integer 4, Integer 13, null, Integer 4]"},
      {"an element stored from a string and from a real local",
       ".function main\n" LOCALS
       "load stack int 0\nload imm int 0\nindirect\nload imm string \"12\"\nstore :=\npop\n"
       "load stack int 3\nload imm real 7.75\nstore :=\npop\n"
       "load stack int 0\nload imm int 1\nindirect\nload stack int 3\nstore :=\npop\n"
       "load stack int 0\nreturn 0\n",
       "Array[Integer 12, Integer 8, Integer 13]"},
      {"an element stored from an element past the end",
       ".function main\n" LOCALS
       "load stack int 0\nload imm int 0\nindirect\nload stack int 0\nload imm int 6\nindirect\nstore :=\npop\n"
       "load stack int 0\nreturn 0\n",
       "error: " + U8(u8"代入元オブジェクトが存在しません。")},
      {"a masked element stored into",
       ".function main\n" LOCALS
       "load stack int 0\nload imm object \"Uint8\"\ncall 2 2 \"Push\"\npop\n"
       "load stack int 0\nload imm int 3\nindirect\nload imm int 300\nstore :=\npop\n"
       "load stack int 0\nreturn 0\n",
       "Array[Integer 5, Integer 8, Integer 13, Integer 44]"},
      {"a string element stored into",
       ".function main\n" LOCALS
       "load stack int 0\nload imm string \"ab\"\ncall 2 2 \"Push\"\npop\n"
       "load stack int 0\nload imm int 3\nindirect\nload imm int 9\nstore :=\npop\n"
       "load stack int 0\nreturn 0\n",
       "Array[Integer 5, Integer 8, Integer 13, String 9]"},
      {"an element of a local array returned",
       ".function main\n" LOCALS
       "load stack int 0\nload imm int 1\nindirect\nreturn 0\n",
       "Reference"},
      {"an index past the end makes the element on a store",
       ".function main\n" LOCALS
       "load stack int 0\nload imm int 4\nindirect\nload imm int 1\nstore :=\npop\n"
       "load stack int 0\nreturn 0\n",
       "Array[Integer 5, Integer 8, Integer 13, null, Integer 1]"},
      {"a negative index",
       ".function main\n" LOCALS
       "load stack int 0\nload imm int -1\nindirect\nload imm int 1\nstore :=\npop\nload stack int 0\nreturn 0\n",
       "error: " + U8(u8"定義されていない要素参照です。")},
      {"the array shrunk between reads",
       ".function main\n" LOCALS
       "load stack int 0\ncall 2 1 \"Pop\"\npop\n"
       "load stack int 0\nload imm int 2\nindirect\nload imm int 0\ncompare ==\nreturn 0\n",
       "error: " + U8(u8"参照先のないオブジェクトに対して比較演算子を実行しようとしています。")},
      {"the array grown between reads",
       ".function main\n" LOCALS
       "load stack int 0\nload imm int 3\ncall 2 2 \"Push\"\npop\n"
       "load stack int 0\nload imm int 3\nindirect\nload imm int 1\nbinary +\nreturn 0\n",
       "Integer 4"},
      {"an integer element stored a string reads it as a number",
       ".function main\n" LOCALS
       "load stack int 0\nload imm int 1\nindirect\nload imm string \"x\"\nstore :=\npop\n"
       "load stack int 0\nload imm int 1\nindirect\nload imm string \"y\"\nbinary +\nreturn 0\n",
       "Integer 0"},
      {"an element replaced by a string",
       ".function main\n" LOCALS
       "load stack int 0\nload imm int 2\nindirect\nload imm int 1\ncompare ==\npop\n"
       "load stack int 0\ncall 2 1 \"Pop\"\npop\nload stack int 0\nload imm string \"x\"\ncall 2 2 \"Push\"\npop\n"
       "load stack int 0\nload imm int 2\nindirect\nload imm string \"y\"\nbinary +\nreturn 0\n",
       "String xy"},
      {"a real key",
       ".function main\n" LOCALS
       "load stack int 0\nload stack int 3\nindirect\nreturn 0\n",
       "error: " + U8(u8"Array 型の指標は整数型でなければなりません。")},
      {"a hash by an integer key past its end",
       ".function main\n" LOCALS
       "load stack int 4\nload imm int 1\nindirect\nload imm int 7\nstore :=\npop\n"
       "load stack int 4\nload imm int 1\nindirect\nload imm int 1\nbinary +\nreturn 0\n",
       "error: Hash " + U8(u8"型の指標が範囲外です。")},
      {"a key local past the frame",
       ".function main\n" LOCALS
       "load stack int 0\nload stack int 9\nindirect\nreturn 0\n",
       "error: " + U8(u8"変数が見つかりません。")},
      {"an array local past the frame",
       ".function main\n" LOCALS
       "load stack int 9\nload imm int 0\nindirect\nreturn 0\n",
       "error: " + U8(u8"変数が見つかりません。")},
      {"an integer in place of the array",
       ".function main\n" LOCALS
       "load stack int 1\nload imm int 0\nindirect\nreturn 0\n",
       "error: " + U8(u8"定義されていない要素参照です。")},
  };
  // The conversions in these programs follow the element already in place, not the value stored.
  // An integer element turns "12" into 12, a Uint8 element keeps 300 modulo 256, which is 44, and
  // a string element turns 9 into "9". Storing "x" into an integer element leaves 0, and adding
  // "y" to that integer is still an integer sum, 0. After Pop and Push the same index holds a real
  // string, so there "x" plus "y" gives "xy"; what an earlier read learned about the element's
  // type must not be reused.
  ExpectSameStepped(programs);
}

// An element read whose copy only the next instruction reads: an integer
// expression that takes it as its first left operand (a comparison and
// jump, a sum that is pushed) or the assignment that gives a new integer
// variable its first value. Where the number alone cannot stand in for the
// copy (a real operand, a division by zero, a destination that is no plain
// integer, a missing element) the instructions run as they stand.
TEST_F(VmElementReadTest, ElementsReadByWhatFollowsGiveWhatSingleStepsGive) {
  // The scans move both the key and the array between reads of one instruction. In the growing
  // scan each element below 40 pushes itself plus 10: 5, 8, 13 are followed by 15, 18, 23, 25, 28,
  // 33, 35, 38, 43, and the loop stops at index 11, which holds 43. The array may have to move its
  // storage while this goes on, so an address kept from one pass cannot be relied on in the next.
  // The shrinking scan reads index 2 once, pops it, and must then report the missing element
  // instead of the old 13.
  const SteppedProgram programs[] = {
      {"a scan while elements are below a local",
       ".function main\n" LOCALS
       "load stack int 2\nload imm int 9\nstore :=\npop\n"
       "loop:\nload stack int 0\nload stack int 1\nindirect\nload stack int 2\ncompare <\njumpif false @done\n"
       "load stack int 1\nload stack int 1\nload imm int 1\nbinary +\nstore :=\npop\njump @loop\n"
       "done:\nload stack int 1\nreturn 0\n",
       "Integer 2"},
      {"a scan from the top while elements are above a local",
       ".function main\n" LOCALS
       "load stack int 1\nload imm int 2\nstore :=\npop\nload stack int 2\nload imm int 5\nstore :=\npop\n"
       "loop:\nload stack int 0\nload stack int 1\nindirect\nload stack int 2\ncompare >\njumpif false @done\n"
       "load stack int 1\nload stack int 1\nload imm int 1\nbinary -\nstore :=\npop\njump @loop\n"
       "done:\nload stack int 1\nreturn 0\n",
       "Integer 0"},
      {"a scan that runs past the end",
       ".function main\n" LOCALS
       "loop:\nload stack int 0\nload stack int 1\nindirect\nload imm int 100\ncompare <\njumpif false @done\n"
       "load stack int 1\nload stack int 1\nload imm int 1\nbinary +\nstore :=\npop\njump @loop\n"
       "done:\nload stack int 1\nreturn 0\n",
       "error: " + U8(u8"参照先のないオブジェクトに対して比較演算子を実行しようとしています。")},
      {"a scan while the array shrinks",
       ".function main\n" LOCALS
       "loop:\nload stack int 0\nload imm int 2\nindirect\nload stack int 1\ncompare >\njumpif false @done\n"
       "load stack int 0\ncall 2 1 \"Pop\"\npop\njump @loop\n"
       "done:\nload stack int 1\nreturn 0\n",
       "error: " + U8(u8"参照先のないオブジェクトに対して比較演算子を実行しようとしています。")},
      {"a scan while the array grows",
       ".function main\n" LOCALS
       "loop:\nload stack int 0\nload stack int 1\nindirect\nload imm int 40\ncompare <\njumpif false @done\n"
       "load stack int 0\nload stack int 0\nload stack int 1\nindirect\nload imm int 10\nbinary +\n"
       "call 2 2 \"Push\"\npop\n"
       "load stack int 1\nload stack int 1\nload imm int 1\nbinary +\nstore :=\npop\njump @loop\n"
       "done:\nload stack int 1\nreturn 0\n",
       "Integer 11"},
      {"an element with a local added, pushed",
       ".function main\n" LOCALS
       "load stack int 2\nload imm int -20\nstore :=\npop\n"
       "load stack int 0\nload imm int 2\nindirect\nload stack int 2\nbinary +\nreturn 0\n",
       "Integer -7"},
      {"an element compared with a real local",
       ".function main\n" LOCALS
       "load stack int 3\nload imm real 8.5\nstore :=\npop\n"
       "load stack int 0\nload imm int 1\nindirect\nload stack int 3\ncompare <\nreturn 0\n",
       "Integer -1"},
      {"an element divided by a zero local",
       ".function main\n" LOCALS
       "load stack int 0\nload imm int 1\nindirect\nload stack int 2\nbinary /\nreturn 0\n",
       "error: " + U8(u8"零除算エラー。\n")},
      {"an element compared at a negative key",
       ".function main\n" LOCALS
       "load stack int 0\nload imm int -1\nindirect\nload stack int 2\ncompare <\nreturn 0\n",
       "error: " + U8(u8"参照先のないオブジェクトに対して比較演算子を実行しようとしています。")},
      {"integers declared with elements",
       ".function main\n" LOCALS
       "new stack int \"t\"\nload stack int 0\nload imm int 2\nindirect\nstore :=\n"
       "new stack int \"u\"\nload stack int 0\nload stack int 5\nload imm int 12\nbinary -\nindirect\nstore :=\n"
       "load stack int 5\nload stack int 6\nbinary *\nreturn 0\n",
       "Integer 104"},
      {"a masked integer declared with an element",
       ".function main\n" LOCALS
       "load stack int 0\nload imm int 1\nindirect\nload imm int 300\nstore :=\npop\n"
       "new stack object \"Uint8\" \"t\"\nload stack int 0\nload imm int 1\nindirect\nstore :=\n"
       "load stack int 5\nreturn 0\n",
       "Integer 44"},
      {"a real declared with an element",
       ".function main\n" LOCALS
       "new stack real \"t\"\nload stack int 0\nload imm int 2\nindirect\nstore :=\n"
       "load stack int 5\nload imm real 0.5\nbinary +\nreturn 0\n",
       "Real 13.5"},
      {"a string declared with an element",
       ".function main\n" LOCALS
       "new stack string \"t\"\nload stack int 0\nload imm int 1\nindirect\nstore :=\n"
       "load stack int 5\nload imm string \"x\"\nbinary +\nreturn 0\n",
       "String 8x"},
      {"an integer added an element on its declaration",
       ".function main\n" LOCALS
       "new stack int \"t\"\nload stack int 0\nload imm int 2\nindirect\nstore +\n"
       "new stack int \"u\"\nload stack int 0\nload imm int 2\nindirect\nstore -\n"
       "load stack int 5\nload stack int 6\nbinary -\nreturn 0\n",
       "Integer 26"},
      {"an integer declared with an element past the end",
       ".function main\n" LOCALS
       "new stack int \"t\"\nload stack int 0\nload imm int 3\nindirect\nstore :=\nload stack int 5\nreturn 0\n",
       "error: " + U8(u8"代入元オブジェクトが存在しません。")},
  };
  // The declarations have no pop after their store, unlike the other assignments: what stays on
  // the stack is the new local itself, read later as slot 5 and, for a second one, slot 6. So t
  // takes a[2] = 13, u takes a[13 - 12] = a[1] = 8, and their product is 104. With "store +" and
  // "store -" the new integers start from 0 and become 13 and -13, whose difference is 26. A Uint8
  // declared from 300 gets 44, and real and string declarations convert the element to their own
  // type.
  ExpectSameStepped(programs);
}

// Assignments into elements from a number, a local or another element, where
// either side may be missing, be no integer or be the same element, and the
// array may change between them.
TEST_F(VmElementReadTest, ElementStoresGiveWhatSingleStepsGive) {
  // The swap first stores a[2] into itself, which must leave it at 13, then keeps a[0] = 5 in t
  // (slot 5), copies 13 to the front and puts 5 at the end. In the loop, each pass stores i at
  // index 2, adds it to s and pops it, so from the second pass on the store has to make the
  // element anew. The sum 0 + 1 + 2 + 3 = 6 is pushed at the end, where the popped element was.
  const SteppedProgram programs[] = {
      {"an element stored into itself, then swapped with another through a local",
       ".function main\n" LOCALS
       "load stack int 1\nload imm int 2\nstore :=\npop\n"
       "load stack int 0\nload stack int 1\nindirect\nload stack int 0\nload stack int 1\nindirect\nstore :=\npop\n"
       "new stack int \"t\"\nload stack int 0\nload imm int 0\nindirect\nstore :=\n"
       "load stack int 0\nload imm int 0\nindirect\nload stack int 0\nload stack int 1\nindirect\nstore :=\npop\n"
       "load stack int 0\nload stack int 1\nindirect\nload stack int 5\nstore :=\npop\n"
       "load stack int 0\nreturn 0\n",
       "Array[Integer 13, Integer 8, Integer 5]"},
      {"an element stored past the end",
       ".function main\n" LOCALS
       "load stack int 0\nload imm int 5\nindirect\nload stack int 0\nload imm int 0\nindirect\nstore :=\npop\n"
       "load stack int 0\nreturn 0\n",
       "Array[Integer 5, Integer 8, Integer 13, null, null, Integer 5]"},
      {"a number stored at a negative key",
       ".function main\n" LOCALS
       "load stack int 1\nload imm int -1\nstore :=\npop\n"
       "load stack int 0\nload stack int 1\nindirect\nload imm int 4\nstore :=\npop\n"
       "load stack int 0\nreturn 0\n",
       "error: " + U8(u8"定義されていない要素参照です。")},
      {"an element stored from an element at a negative key",
       ".function main\n" LOCALS
       "load stack int 1\nload imm int -2\nstore :=\npop\n"
       "load stack int 0\nload imm int 0\nindirect\nload stack int 0\nload stack int 1\nindirect\nstore :=\npop\n"
       "load stack int 0\nreturn 0\n",
       "error: " + U8(u8"代入元オブジェクトが存在しません。")},
      {"elements stored from a real, a string, an array and a reference element",
       ".function main\n" LOCALS
       "load stack int 0\nload imm real 2.5\ncall 2 2 \"Push\"\npop\n"
       "load stack int 0\nload imm string \"31\"\ncall 2 2 \"Push\"\npop\n"
       "load stack int 0\nload imm int 0\nindirect\nload stack int 0\nload imm int 3\nindirect\nstore :=\npop\n"
       "load stack int 0\nload imm int 1\nindirect\nload stack int 0\nload imm int 4\nindirect\nstore :=\npop\n"
       "load stack int 0\nload imm array\ncall 2 2 \"Push\"\npop\n"
       "load stack int 0\nload stack int 0\nload imm int 0\nindirect\ncall 2 2 \"Push\"\npop\n"
       "load stack int 0\nload imm int 2\nindirect\nload stack int 0\nload imm int 6\nindirect\nstore :=\npop\n"
       "load stack int 0\nload imm int 0\nindirect\nload stack int 0\nload imm int 5\nindirect\nstore :=\npop\n"
       "load stack int 0\nreturn 0\n",
       "error: " + U8(u8"定義されていない Integer 型への代入操作です。")},
      {"numbers, locals and elements stored into real and string elements",
       ".function main\n" LOCALS
       "load stack int 0\nload imm real 2.5\ncall 2 2 \"Push\"\npop\n"
       "load stack int 0\nload imm string \"ab\"\ncall 2 2 \"Push\"\npop\n"
       "load stack int 1\nload imm int 7\nstore :=\npop\n"
       "load stack int 0\nload imm int 3\nindirect\nload imm int 4\nstore :=\npop\n"
       "load stack int 0\nload imm int 4\nindirect\nload stack int 1\nstore :=\npop\n"
       "load stack int 0\nload imm int 3\nindirect\nload stack int 0\nload imm int 2\nindirect\nstore +\npop\n"
       "load stack int 0\nload imm int 4\nindirect\nload stack int 0\nload imm int 4\nindirect\nstore :=\npop\n"
       "load stack int 0\nreturn 0\n",
       "Array[Integer 5, Integer 8, Integer 13, Real 17, String 7]"},
      {"stores into an element of an array that shrinks and grows in the loop",
       ".function main\n" LOCALS
       "loop:\nload stack int 1\nload imm int 4\ncompare <\njumpif false @done\n"
       "load stack int 0\nload imm int 2\nindirect\nload stack int 1\nstore :=\npop\n"
       "load stack int 2\nload stack int 2\nload stack int 0\nload imm int 2\nindirect\nbinary +\nstore :=\npop\n"
       "load stack int 1\nload stack int 1\nload imm int 1\nbinary +\nstore :=\npop\n"
       "load stack int 0\ncall 2 1 \"Pop\"\npop\njump @loop\n"
       "done:\nload stack int 0\nload stack int 2\ncall 2 2 \"Push\"\npop\nload stack int 0\nreturn 0\n",
       "Array[Integer 5, Integer 8, Integer 6]"},
  };
  // The mixed-source program pushes 2.5 to index 3, "31" to index 4, an array to index 5 and a[0]
  // to index 6. Its stores run in order until the array is assigned to the integer a[0], and that
  // error text is the result. The program with real and string elements keeps their types: index 3
  // goes from 2.5 to 4, then adds 13 for Real 17, while index 4 turns the local's 7 into "7" and
  // keeps it when stored into itself.
  ExpectSameStepped(programs);
}

// The same reads of an array that is a run-time global, read by its number.
TEST_F(VmElementReadTest, GlobalArraysGiveWhatSingleStepsGive) {
  // Global 0 is the list 10, 20, 30 and global 1 is a string, both added by the runner below. The
  // sum reads 20 through "binary +" and 30 through "store +", for 50. The store copies 30 over the
  // 10 at index 0. Returning the global gives a reference whose target can still be described,
  // since the list does not belong to main's frame. Number 5 is past the two globals and reports a
  // missing variable, whereas number 1 exists but has no elements to index.
  const SteppedProgram programs[] = {
      {"a global element in a sum",
       ".function main\nenter \"main\"\nnew stack int \"s\"\n"
       "load stack int 0\nload stack int 0\nload global int 0\nload imm int 1\nindirect\nbinary +\nstore :=\npop\n"
       "load stack int 0\nload global int 0\nload imm int 2\nindirect\nstore +\npop\n"
       "load stack int 0\nreturn 0\n",
       "Integer 50"},
      {"a global element stored",
       ".function main\nenter \"main\"\n"
       "load global int 0\nload imm int 0\nindirect\nload global int 0\nload imm int 2\nindirect\nstore :=\npop\n"
       "load global int 0\nreturn 0\n",
       "Reference -> Array[Integer 30, Integer 20, Integer 30]"},
      {"a global number past the globals",
       ".function main\nenter \"main\"\nload global int 5\nload imm int 0\nindirect\nreturn 0\n",
       "error: " + U8(u8"変数が見つかりません。")},
      {"a global that is no array",
       ".function main\nenter \"main\"\nload global int 1\nload imm int 0\nindirect\nreturn 0\n",
       "error: " + U8(u8"定義されていない要素参照です。")},
  };
  // These programs need globals that the assembled source does not declare, so a runner of their
  // own is handed over together with the table. It must return text in the same form as the
  // table's expectations: a described result, or "error: " followed by the message. It captures
  // this because image, context and Call belong to the fixture.
  ExpectSameStepped(programs, [this](std::string_view source) {
    // The source is assembled afresh on each call, so no decoded unit is carried from one run into
    // another.
    const AssembledUnit unit = Assemble(source);
    // Stays empty unless loading fails, in which case it carries the reason into the returned
    // text.
    std::string error;
    // A load failure is returned under its own prefix. "load: " cannot equal an expected "error: "
    // text, so a program that failed to load is not taken for one that failed as intended while
    // running.
    if (!LoadIntoImage(unit, image, &error)) return "load: " + error;
    // The list is built anew on each call because one of the programs writes to it. If a later run
    // got the same array, its first element would already be 30, and a store that did nothing
    // would go unnoticed.
    auto* list = new EVSArray;
    // Three distinct values make a wrong index visible: reading index 0 in place of 1 would give a
    // sum of 40, not 50. They also differ from the 5, 8, 13 of the local arrays.
    for (const int value : {10, 20, 30}) list->Append(new EVSInteger(value));
    // The globals are added after the image is loaded and before it is attached, so the
    // definitions are complete when the context takes up the image. The order of the two additions
    // matters: the programs name globals by number, and this first one is number 0. The pointer is
    // not deleted here.
    image.GetGlobalDefinitions().AddGlobal(u"list", list);
    // The second global becomes number 1, the one that is no array. Adding another global before
    // it would shift the number and make that program index something else.
    image.GetGlobalDefinitions().AddGlobal(u"text", new EVSString(u"t"));
    // AttachImage returns null on success and otherwise a message, which Message turns into text.
    // The "attach: " prefix keeps a failure here apart from run-time errors, as "load: " does
    // above.
    if (const char* attached = context.AttachImage(&image, true)) return "attach: " + Message(attached);
    // An empty string means main ran to its end; otherwise it is the error text. The context's
    // result is read only in the first case, so a failed run does not report a value.
    const std::string called = Call(u"main");
    return called.empty() ? Describe(context.GetResultValue()) : "error: " + called;
  });
}

// An element that is the right operand of an operation on an integer is
// pushed as a copy of its number when it is a plain integer: the integer's
// operation reads nothing else. Other elements (reals, strings, masked
// integers, missing ones) and other left operands keep the reference, and
// every result, error text and element left behind must be the same.
TEST_F(VmElementReadTest, ElementsAsTheRightOperandOfAnOperationGiveWhatSingleStepsGive) {
// Extends LOCALS with a left operand and one hash element per kind: s is 30, and the hash in slot
// 4 gets "a" = 7, "r" = 2.5, "t" = "12" and "z" = 0. The order of insertion counts, because an
// integer key picks a hash element by position: key 0 finds "a", so 30 and 7 gives 6. Putting
// another key before "a" would change that program's result. The macro uses LOCALS and so must
// stay above its #undef.
#define HASH_LOCALS                                                                                \
  LOCALS                                                                                           \
      "load stack int 2\nload imm int 30\nstore :=\npop\n"                                         \
      "load stack int 4\nload imm string \"a\"\nindirect\nload imm int 7\nstore :=\npop\n"         \
      "load stack int 4\nload imm string \"r\"\nindirect\nload imm real 2.5\nstore :=\npop\n"      \
      "load stack int 4\nload imm string \"t\"\nindirect\nload imm string \"12\"\nstore :=\npop\n" \
      "load stack int 4\nload imm string \"z\"\nindirect\nload imm int 0\nstore :=\npop\n"
  // The left operand decides how the element is read. Integer 30 plus the string "12" is 42, but
  // times the real 2.5 it becomes Real 75, so the result's type depends on the element as well. A
  // string on the left repeats itself, "x" times 7, and the real local, still 0, gives Real 7.
  // Adding "" and "a" makes a key at run time that must find the same element as the literal one.
  // A missing key is an error until SetDefaultElement supplies 4, giving 34.
  const SteppedProgram programs[] = {
      {"a hash element added to a local",
       ".function main\n" HASH_LOCALS
       "load stack int 2\nload stack int 4\nload imm string \"a\"\nindirect\nbinary +\nreturn 0\n",
       "Integer 37"},
      {"a hash element by a key made by an addition",
       ".function main\n" HASH_LOCALS
       "load stack int 2\nload stack int 4\nload imm string \"\"\nload imm string \"a\"\nbinary +\nindirect\n"
       "binary -\nreturn 0\n",
       "Integer 23"},
      {"a local divided by a zero element",
       ".function main\n" HASH_LOCALS
       "load stack int 2\nload stack int 4\nload imm string \"z\"\nindirect\nbinary /\nreturn 0\n",
       "error: " + U8(u8"零除算エラー。\n")},
      {"a real element",
       ".function main\n" HASH_LOCALS
       "load stack int 2\nload stack int 4\nload imm string \"r\"\nindirect\nbinary *\nreturn 0\n",
       "Real 75"},
      {"a string element",
       ".function main\n" HASH_LOCALS
       "load stack int 2\nload stack int 4\nload imm string \"t\"\nindirect\nbinary +\nreturn 0\n",
       "Integer 42"},
      {"a missing element",
       ".function main\n" HASH_LOCALS
       "load stack int 2\nload stack int 4\nload imm string \"none\"\nindirect\nbinary +\nreturn 0\n",
       "error: " + U8(u8"代入元オブジェクトが存在しません。")},
      {"a missing element filled by the default",
       ".function main\n" HASH_LOCALS "load stack int 4\nload imm int 4\ncall 2 2 \"SetDefaultElement\"\npop\n"
       "load stack int 2\nload stack int 4\nload imm string \"new\"\nindirect\nbinary +\nreturn 0\n",
       "Integer 34"},
      {"a hash element by its slot",
       ".function main\n" HASH_LOCALS
       "load stack int 2\nload stack int 4\nload imm int 0\nindirect\nbinary and\nreturn 0\n",
       "Integer 6"},
      {"a masked array element",
       ".function main\n" HASH_LOCALS "load stack int 0\nload imm object \"Uint8\"\ncall 2 2 \"Push\"\npop\n"
       "load stack int 0\nload imm int 3\nindirect\nload imm int 300\nstore :=\npop\n"
       "load stack int 2\nload stack int 0\nload imm int 3\nindirect\nbinary +\nreturn 0\n",
       "Integer 74"},
      {"an array element by a local index",
       ".function main\n" HASH_LOCALS "load stack int 1\nload imm int 2\nstore :=\npop\n"
       "load stack int 2\nload stack int 0\nload stack int 1\nindirect\nbinary %\nreturn 0\n",
       "Integer 4"},
      {"a string on the left",
       ".function main\n" HASH_LOCALS
       "load imm string \"x\"\nload stack int 4\nload imm string \"a\"\nindirect\nbinary *\nreturn 0\n",
       "String xxxxxxx"},
      {"a real on the left",
       ".function main\n" HASH_LOCALS
       "load stack int 3\nload stack int 4\nload imm string \"a\"\nindirect\nbinary +\nreturn 0\n",
       "Real 7"},
      {"an element added to itself and stored in it",
       ".function main\n" HASH_LOCALS
       "load stack int 4\nload imm string \"a\"\nindirect\nload stack int 4\nload imm string \"a\"\nindirect\n"
       "load stack int 4\nload imm string \"a\"\nindirect\nbinary +\nstore :=\npop\n"
       "load stack int 2\nload stack int 4\nload imm string \"a\"\nindirect\nbinary +\nreturn 0\n",
       "Integer 44"},
  };
#undef HASH_LOCALS
  // The last program shows what must remain a reference: the first load of "a" is the destination
  // of the store, the two after it are operands. The sum 7 + 7 = 14 has to land in the hash
  // itself, and the following read proves it, 30 + 14 = 44. Had the destination been pushed as a
  // bare number, the element would still be 7 and the result 37.
  ExpectSameStepped(programs);
}

#undef LOCALS

}  // namespace
}  // namespace vmtest
