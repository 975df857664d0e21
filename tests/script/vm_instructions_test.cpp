// Each opcode and operand kind as a small assembled program run from main:
// the value main returns, or the message of the error that stopped it.

#include "vm_fixture.h"

namespace vmtest {
namespace {

// Feeds tables of small assembled programs to the script VM and compares a text form of each
// outcome with the expected text. A row's source goes through RunAll to Run, which gives back
// either the described result or "error: " with the message. RunAll then looks at the context's
// state if asked to, resets the context and clears the image. Context and image are shared by the
// rows of a test, so this cleanup has to come between two rows. The tables go from immediates
// through variables, jumps, calls and operators to code that is malformed on purpose.
struct Snippet {
  const char* label;
  // Only a pointer is kept, so the text must outlive the table. String literals do, also when a
  // macro such as LOCAL_A_5 is joined to them at compile time. A source built at run time needs a
  // row type that owns its string.
  const char* source;
  // Owns its text because error rows are put together at run time from "error: " and a converted
  // message. The comparison is exact: the type name, the value and any line break inside or at the
  // end of a message all count.
  std::string expected;
};

// A local "a" holding 5, the start of many snippets.
#define LOCAL_A_5                \
  ".function main\n"             \
  "enter \"main\"\n"             \
  "new stack int \"a\"\n"        \
  "load stack name \"a\"\n"      \
  "load imm int 5\n"             \
  "store :=\n"                   \
  "pop\n"

// GoogleTest makes a new fixture object for each TEST_F, so tests start apart from each other.
// Rows within one test do not get that separation; RunAll provides it by hand.
class VmInstructionTest : public VmTest {
 protected:
  // Check is for tables whose rows all end in an error and must leave the context stopped. Ignore
  // is the default, so a table has to ask for the extra look at the state.
  enum class Stopped { Check, Ignore };
  // Runs each snippet on a fresh image, checking also that the context is
  // stopped afterwards when asked to.
  template <class Cases>
  void RunAll(const Cases& cases, Stopped stopped = Stopped::Ignore) {
    // Cases may hold any row type with label, source and expected that Run can take. That is how
    // both Snippet and the string-owning Case below pass through the same loop.
    for (const auto& snippet : cases) {
      // EXPECT rather than ASSERT lets the loop go on after a mismatch, so the cleanup below still
      // happens and later rows are still tried. The label is needed in the output because every
      // row fails at this same source line.
      EXPECT_EQ(Run(snippet.source), snippet.expected) << snippet.label;
      if (stopped == Stopped::Check) {
        // The state belongs to the run just made, so it has to be read before the reset below. An
        // error text alone would not show that the context had really stopped.
        EXPECT_EQ(context.GetState(), EVSContext::kStateStopped) << snippet.label;
      }
      // The context gives up the finished run, including what an error left on its stack, before
      // the image that run used is emptied. Keep these two calls in this order.
      context.Reset(true);
      // Each source brings its own main, and some bring constants. Without the clearing, the next
      // row would load on top of the functions and constants of this one.
      image.Clear();
    }
  }
};

// The operand is loaded and returned at once, so the expected text shows both the type and the
// value that the decoder produced. Loads that fail are here too: they stop at the load itself and
// never reach the return.
TEST_F(VmInstructionTest, ImmediatesOfEveryKind) {
  // 0x123456789 needs more than 32 bits: cut to its lower half it would read 591751049 instead of
  // 4886718345. Constants are counted from 0, so #1 is "second", and an immediate past the table
  // gives an empty string rather than an error. "Function 9" is the label's offset in the code,
  // after the load and the return before it, so it changes if the encoded size of either
  // instruction does.
  const Snippet cases[] = {
      {"int32", ".function main\nload imm int 42\nreturn 0", "Integer 42"},
      {"int32 sign-extended", ".function main\nload imm int -5\nreturn 0", "Integer -5"},
      {"int64", ".function main\nload imm int64 0x123456789\nreturn 0", "Integer 4886718345"},
      {"real", ".function main\nload imm real 2.5\nreturn 0", "Real 2.5"},
      {"inline string", ".function main\nload imm string \"ab\"\nreturn 0", "String ab"},
      {"inline string of Japanese", ".function main\nload imm string \"変数\"\nreturn 0", "String 変数"},
      {"constant string", ".const \"first\"\n.const \"second\"\n.function main\nload imm string #1\nreturn 0",
       "String second"},
      {"constant past the table reads empty", ".const \"x\"\n.function main\nload imm string #7\nreturn 0",
       "String "},
      {"empty inline string", ".function main\nload imm string \"\"\nreturn 0", "String "},
      {"reference", ".function main\nload imm ref\nreturn 0", "Reference"},
      {"array", ".function main\nload imm array\nreturn 0", "Array[]"},
      {"hash", ".function main\nload imm hash\nreturn 0", "Hash"},
      {"function address", ".function main\nload imm function @target\nreturn 0\ntarget:\nreturn 1",
       "Function 9"},
      {"unknown class", ".function main\nload imm object \"Point\"\nreturn 0",
       "error: " + U8(u8"即値をロードできませんでした。")},
      {"bad mode", ".function main\nload imm mode 9\nreturn 0", "error: " + U8(u8"不正な型情報です。")},
  };
  RunAll(cases);
}

// Covers how a variable is found (by name, by frame number or through the automatic class) and how
// loads differ from stores. A loaded variable used by binary is copied first, while store writes
// to the variable itself. Error rows separate a name that is not found from an operand that is
// itself invalid.
TEST_F(VmInstructionTest, VariablesStoresAndCopies) {
  // With a = 5, binary + 1 yields 6 but a later load still reads 5, whereas store + 3 changes a to
  // 8. A store keeps the variable's type: 5 * 0.5 is 2.5, which an Integer holds as 2. The
  // destination stays on the stack after a store, which is why LOCAL_A_5 ends with a pop. A bad
  // constant number used as a variable's name is an error, unlike the same thing in a string
  // immediate. Adding 0 after indirect turns the element found into a computed value to return.
  const Snippet cases[] = {
      {"by name", LOCAL_A_5 "load stack name \"a\"\nreturn 0", "Integer 5"},
      {"by number from the frame", LOCAL_A_5 "load stack int 0\nreturn 0", "Integer 5"},
      {"automatic storage finds a local", LOCAL_A_5 "load auto name \"a\"\nreturn 0", "Integer 5"},
      {"automatic container with a computed name",
       LOCAL_A_5 "load auto self\nload imm string \"a\"\nindirect\nload imm int 0\nbinary +\nreturn 0",
       "Integer 5"},
      {"a load before binary works on a copy",
       LOCAL_A_5 "load stack name \"a\"\nload imm int 1\nbinary +\npop\nload stack name \"a\"\nreturn 0", "Integer 5"},
      {"the sum of the copy", LOCAL_A_5 "load stack name \"a\"\nload imm int 1\nbinary +\nreturn 0", "Integer 6"},
      {"compound store", LOCAL_A_5 "load stack name \"a\"\nload imm int 3\nstore +\npop\nload stack name \"a\"\nreturn 0",
       "Integer 8"},
      {"compound store of another type keeps the variable's",
       LOCAL_A_5 "load stack name \"a\"\nload imm real 0.5\nstore *\npop\nload stack name \"a\"\nreturn 0",
       "Integer 2"},
      {"a store leaves its destination", LOCAL_A_5 "load stack name \"a\"\nload imm int 9\nstore :=\nreturn 0",
       "Integer 9"},
      {"store without source", ".function main\nstore :=", "error: " + U8(u8"ストア命令にソースオペランドが見つかりません。")},
      {"store without destination", ".function main\nload imm int 1\nstore :=",
       "error: " + U8(u8"ストア命令にデスティネーションオペランドが見つかりません。")},
      {"unknown variable", ".function main\nenter \"main\"\nload stack name \"x\"",
       "error: " + U8(u8"変数参照：x\nスタック上に変数が見つかりませんでした。")},
      {"unknown variable in the automatic class", ".function main\nenter \"main\"\nload auto name \"x\"",
       "error: " + U8(u8"変数参照：x\nスタック上に変数が見つかりませんでした。")},
      {"bad constant key", ".function main\nenter \"main\"\nload stack name #5",
       "error: " + U8(u8"不正な固定文字列による変数参照です")},
      {"bad storage class", ".function main\nload 6 name \"a\"", "error: " + U8(u8"変数参照：a\n不正な記憶クラスです。")},
      {"bad key mode", ".function main\nload stack mode 9", "error: " + U8(u8"不正な要素参照です。")},
      {"no this", ".function main\nenter \"main\"\nload this name \"m\"",
       "error: " + U8(u8"変数参照：m\nthis オブジェクトが見つかりません。")},
      {"new with a bad storage class", ".function main\nenter \"main\"\nnew 7 int \"a\"",
       "error: " + U8(u8"変数作成命令の記憶クラスが不正です。")},
      {"new of an unknown class", ".function main\nenter \"main\"\nnew stack object \"Point\" \"p\"",
       "error: " + U8(u8"変数の作成に失敗しました。")},
      {"new outside any namespace", ".function main\nnew stack int \"a\"",
       "error: " + U8(u8"スタック上に名前空間が存在しません。")},
      {"new member without this", ".function main\nenter \"main\"\nnew this int \"m\"",
       "error: " + U8(u8"this オブジェクトが見つかりません。")},
      {"pop on nothing does nothing", ".function main\npop\nload imm int 3\nreturn 0", "Integer 3"},
  };
  RunAll(cases);
}

// Jump rows tell the path taken by the number returned: 1 when execution falls through and 2 when
// it reaches the label. Namespace rows check that leave removes the block's variables and that one
// leave too many is reported.
TEST_F(VmInstructionTest, NamespacesJumpsAndConditions) {
  // A printf format whose single %s is the flag of jumpif, true or false. Any other percent sign
  // added here would be read as a conversion by the helper below.
  const char* kBranch =
      "jumpif %s @yes\n"
      "load imm int 1\n"
      "return 0\n"
      "yes:\n"
      "load imm int 2\n"
      "return 0";
  // Puts the condition code before the branch and opens main itself, so the condition must not
  // contain a .function line. An empty condition leaves a blank line, and jumpif then finds no
  // operand to test.
  const auto branch = [&](const char* condition, const char* flag) {
    // The filled-in branch is far shorter than this. If it ever grew past the size, snprintf would
    // cut it off rather than overrun the array, and the row would run a shortened program.
    char text[512];
    std::snprintf(text, sizeof text, kBranch, flag);
    return std::string(".function main\n") + condition + "\n" + text;
  };
  // Holds std::string where Snippet holds a pointer, because branch returns a temporary. A const
  // char* taken from it would dangle as soon as the table was initialized.
  struct Case {
    std::string label;
    std::string source;
    std::string expected;
  };
  // Zero and the empty string count as false, other numbers and strings as true; an array cannot
  // be decided and gives the same error as a missing operand. The row that tests a variable fills
  // in %s by hand, since LOCAL_A_5 already opens main and branch would open it a second time.
  // There a = 5 counts as true, so the jump is taken and the result is 2.
  const Case cases[] = {
      {"jump", ".function main\njump @skip\nload imm int 1\nreturn 0\nskip:\nload imm int 2\nreturn 0", "Integer 2"},
      {"jump when true, integer 0", branch("load imm int 0", "true"), "Integer 1"},
      {"jump when true, integer 3", branch("load imm int 3", "true"), "Integer 2"},
      {"jump when false, integer 0", branch("load imm int 0", "false"), "Integer 2"},
      {"jump when true, empty string", branch("load imm string \"\"", "true"), "Integer 1"},
      {"jump when true, string", branch("load imm string \"a\"", "true"), "Integer 2"},
      {"jump when true, variable", LOCAL_A_5 + std::string("load stack name \"a\"\n") +
                                       std::string(kBranch).replace(std::string(kBranch).find("%s"), 2, "true"),
       "Integer 2"},
      {"undecidable condition", branch("load imm array", "true"),
       "error: " + U8(u8"条件判定命令に判定フラグが指定されていません。")},
      {"nothing to test", branch("", "true"), "error: " + U8(u8"条件判定命令に判定フラグが指定されていません。")},
      {"leave without a namespace", ".function main\nenter \"a\"\nleave\nleave",
       "error: " + U8(u8"解放する名前空間が存在しません。")},
      {"an inner block's variable goes with it",
       ".function main\nenter \"main\"\nenter \"\"\nnew stack int \"b\"\nleave\nload stack name \"b\"",
       "error: " + U8(u8"変数参照：b\nスタック上に変数が見つかりませんでした。")},
      {"an unknown extension", ".function main\nbytes 04 00 00 00 00 FF FF FF FF 01",
       "error: " + U8(u8"定義されていない拡張名前空間命令を実行しようとしました。")},
  };
  RunAll(cases);
}

// The number after return picks its form: 0 hands back the value on top of the stack, 1 hands back
// nothing, 2 turns the call before it into a tail call and 3 throws. With 0 the return address is
// expected right under the value, so a string left there is reported as a bad address. For method
// calls (call 2) the argument count includes the object, so GetLength on an array alone is written
// with 1.
TEST_F(VmInstructionTest, CallsAndReturns) {
  // Arguments are assigned into typed parameters: 2.5 becomes 2 in an int, and 300 becomes 44 in a
  // Uint8 (300 - 256). 200 stored in an Int8 comes back as 72, its low seven bits. The order row
  // computes 1 * 100 + 2 * 10 + 3 = 123, so any swap of arguments would change the digits. In the
  // tail call row g returns its 4 straight to main, which adds 100 and gives 104. For callobject
  // the function value lies on top of its arguments, so it is loaded last.
  const Snippet cases[] = {
      {"surplus arguments are dropped",
       ".function main\nload imm int 7\nload imm string \"x\"\nload imm int 9\ncall 0 3 \"f\"\nreturn 0\n"
       ".function f\nenter \"f\" int \"a\" string \"b\"\nload stack name \"a\"\nreturn 0",
       "Integer 7"},
      {"a missing argument keeps its fresh value",
       ".function main\nload imm int 7\ncall 0 1 \"f\"\nreturn 0\n"
       ".function f\nenter \"f\" int \"a\" string \"b\" int \"c\"\nload stack name \"c\"\nreturn 0",
       "Integer 0"},
      {"an argument is assigned into its parameter's type",
       ".function main\nload imm real 2.5\ncall 0 1 \"f\"\nreturn 0\n"
       ".function f\nenter \"f\" int \"a\"\nload stack name \"a\"\nreturn 0",
       "Integer 2"},
      {"an integer argument is taken through its parameter's mask",
       ".function main\nload imm int 300\ncall 0 1 \"f\"\nreturn 0\n"
       ".function f\nenter \"f\" object \"Uint8\" \"a\"\nload stack name \"a\"\nreturn 0",
       "Integer 44"},
      {"a masked integer argument gives its value to an Integer parameter",
       ".function main\ncall 0 0 \"f\"\nreturn 0\n.function f\nenter \"f\"\nnew stack object \"Int8\" \"x\"\n"
       "load stack name \"x\"\nload imm int 200\nstore :=\npop\nload stack name \"x\"\ncall 0 1 \"g\"\nreturn 2\n"
       ".function g\nenter \"g\" int \"n\"\nload stack name \"n\"\nreturn 0",
       "Integer 72"},
      {"a string argument is read as a number by an integer parameter",
       ".function main\nload imm string \"12\"\ncall 0 1 \"f\"\nreturn 0\n"
       ".function f\nenter \"f\" int \"a\"\nload stack name \"a\"\nreturn 0",
       "Integer 12"},
      {"arguments keep their order",
       ".function main\nload imm int 1\nload imm int 2\nload imm int 3\ncall 0 3 \"f\"\nreturn 0\n"
       ".function f\nenter \"f\" int \"a\" int \"b\" int \"c\"\nload stack name \"a\"\nload imm int 100\nbinary *\n"
       "load stack name \"b\"\nload imm int 10\nbinary *\nbinary +\nload stack name \"c\"\nbinary +\nreturn 0",
       "Integer 123"},
      {"a callee does not see the caller's variables",
       LOCAL_A_5 "call 0 0 \"f\"\nreturn 0\n.function f\nenter \"f\"\nload stack name \"a\"\nreturn 0",
       "error: " + U8(u8"変数参照：a\nスタック上に変数が見つかりませんでした。")},
      {"a callee changes the caller's variable through a reference argument",
       LOCAL_A_5 "load stack name \"a\"\ncall 0 1 \"f\"\nload stack name \"a\"\nreturn 0\n"
                 ".function f\nenter \"f\" ref \"r\"\nload stack name \"r\"\nload imm int 1\nstore :=\nreturn 1",
       "Integer 1"},
      {"return nothing", ".function main\nreturn 1", "null"},
      {"return without a value", ".function main\nreturn 0", "error: " + U8(u8"関数の返り値を取得できませんでした。")},
      {"a bad return address", ".function main\nload imm string \"x\"\nload imm int 1\nreturn 0",
       "error: " + U8(u8"関数の復帰アドレスが不正です。")},
      {"an unknown function", ".function main\ncall 0 0 \"nosuch\"",
       "error: " + U8(u8"関数 'nosuch' が見つかりません。")},
      {"a missing argument", ".function main\ncall 0 2 \"f\"\n.function f\nreturn 1",
       "error: " + U8(u8"関数呼出し命令で引数が取得できませんでした。")},
      {"a method without object", ".function main\ncall 2 0 \"m\"",
       "error: " + U8(u8"メンバ関数 m の呼び出しで、this オブジェクトが不正です。")},
      {"a native method", ".function main\nload imm array\nload imm int 1\nbinary +\ncall 2 1 \"GetLength\"\nreturn 0",
       "Integer 1"},
      {"an unknown method", ".function main\nload imm array\ncall 2 1 \"Nope\"",
       "error: " + U8(u8"Array::Nope 関数が見つかりません。")},
      {"a failing native method", ".function main\nload imm array\nload imm int 1\ncall 2 2 \"GetLength\"",
       "error: " + U8(u8"Array::GetLength の呼び出し\n関数の引数の数が一致しません。")},
      // The failing method's class is named from the value's own type name.
      {"a failing method of an integer", ".function main\nload imm int 5\nload imm string \"x\"\ncall 2 2 \"Format\"",
       "error: " + U8(u8"Integer::Format の呼び出し\n整数型引数に不正な型のオブジェクトが渡されました。")},
      {"a failing method of a string", ".function main\nload imm string \"ab\"\nload imm int 1\ncall 2 2 \"GetLength\"",
       "error: " + U8(u8"String::GetLength の呼び出し\n関数の引数の数が一致しません。")},
      {"a failing method of a real",
       ".function main\nload imm real 2.5\nload imm int 1\nload imm int 2\ncall 2 3 \"Sqrt\"",
       "error: " + U8(u8"Real::Sqrt の呼び出し\n関数の引数の数が一致しません。")},
      {"Format without arguments", ".function main\nload imm int -42\ncall 2 1 \"Format\"\nreturn 0", "String -42"},
      {"Format with a radix alone", ".function main\nload imm int 255\nload imm int 16\ncall 2 2 \"Format\"\nreturn 0",
       "String FF"},
      {"a method through a reference whose target is gone",
       ".function main\nenter \"main\"\nnew stack ref \"r\"\nenter \"\"\nnew stack int \"x\"\nload stack name \"r\"\n"
       "load stack name \"x\"\nstore :=\npop\nleave\nload stack name \"r\"\ncall 2 1 \"Foo\"",
       "error: " + U8(u8"<unknow>::Foo 関数が見つかりません。")},
      {"a method of this without this calls the function",
       ".function main\ncall 5 0 \"g\"\nreturn 0\n.function g\nload imm int 4\nreturn 0", "Integer 4"},
      {"a tail call at the outermost level ends the run with 0",
       ".function main\ncall 0 0 \"g\"\nreturn 2\n.function g\nload imm int 4\nreturn 0", "Integer 0"},
      {"a tail call returns to the caller's caller",
       ".function main\ncall 0 0 \"f\"\nload imm int 100\nbinary +\nreturn 0\n"
       ".function f\nenter \"f\"\ncall 0 0 \"g\"\nreturn 2\n"
       ".function g\nenter \"g\"\nload imm int 4\nreturn 0",
       "Integer 104"},
      {"a tail call passes copies of the caller's locals",
       LOCAL_A_5 "call 0 0 \"f\"\nreturn 0\n.function f\nenter \"f\"\nnew stack int \"x\"\nload stack name \"x\"\n"
                 "load imm int 8\nstore :=\npop\nload stack name \"x\"\ncall 0 1 \"g\"\nreturn 2\n"
                 ".function g\nenter \"g\" int \"n\"\nload stack name \"n\"\nreturn 0",
       "Integer 8"},
      {"a throw without a try frame", ".function main\nload imm int 1\ncall 0 1 \"x\"\nreturn 3",
       "error: " + U8(u8"処理されない例外が投げられました。")},
      {"call through a function value",
       ".function main\nload imm int 6\nload imm function @g\ncallobject 0 1\nreturn 0\n"
       "g:\nenter \"g\" int \"n\"\nload stack name \"n\"\nload imm int 1\nbinary +\nreturn 0",
       "Integer 7"},
      {"call through a function variable",
       ".function main\nenter \"main\"\nnew stack function \"f\"\nload stack name \"f\"\nload imm function @g\nstore :=\n"
       "pop\nload stack name \"f\"\ncallobject 0 0\nreturn 0\ng:\nload imm int 3\nreturn 0",
       "Integer 3"},
      {"a function value without address calls the method by name",
       ".function main\nenter \"main\"\nnew stack function \"f\"\nload stack name \"f\"\nload imm string \"GetLength\"\n"
       "store :=\npop\nload imm array\nload stack name \"f\"\ncallobject 2 1\nreturn 0",
       "Integer 0"},
      {"call through a value that is no function", ".function main\nload imm int 1\ncallobject 0 0",
       "error: " + U8(u8"関数呼出し命令で呼び出し関数を取得できませんでした。")},
      {"call through a value without its arguments", ".function main\nload imm function @g\ncallobject 0 1\ng:\nreturn 1",
       "error: " + U8(u8"関数呼出し命令で引数が取得できませんでした。")},
  };
  RunAll(cases);
}

// An element that does not exist yet is only pending: a store creates it, and a read fails later,
// at the instruction that needs its value. That is why the read error comes from binary and not
// from element. Operands are taken from the top down, source or key first, so an empty stack
// reports the missing source and a single operand reports the missing destination or container.
TEST_F(VmInstructionTest, ElementsAndOperators) {
  // Comparisons give -1 for true and 0 for false, so 2 < 3 is expected as Integer -1. For an
  // indirect element the container is loaded before its key: "a" and "b" are joined on top of the
  // hash, and indirect then finds the 6 stored under "ab". Rows that read an element back add 0,
  // which makes a computed Integer out of it. The array row takes its element from a temporary, so
  // the value has to survive the array it came from.
  const Snippet cases[] = {
      {"a store through a pending element creates it",
       ".function main\nenter \"main\"\nnew stack hash \"h\"\nload stack name \"h\"\nelement \"k\"\nload imm int 5\n"
       "store :=\npop\nload stack name \"h\"\nelement \"k\"\nload imm int 0\nbinary +\nreturn 0",
       "Integer 5"},
      {"reading a pending element fails where it is used",
       ".function main\nenter \"main\"\nnew stack hash \"h\"\nload stack name \"h\"\nelement \"k\"\nload imm int 1\n"
       "binary +",
       "error: " + U8(u8"演算命令でオペランドの複製に失敗しました。")},
      {"an indirect element by a computed key",
       ".function main\nenter \"main\"\nnew stack hash \"h\"\nload stack name \"h\"\nelement \"ab\"\nload imm int 6\n"
       "store :=\npop\nload stack name \"h\"\nload imm string \"a\"\nload imm string \"b\"\nbinary +\nindirect\n"
       "load imm int 0\nbinary +\nreturn 0",
       "Integer 6"},
      {"an element of a temporary is a copy",
       ".function main\nload imm array\nload imm int 4\nbinary +\nelement 0\nreturn 0", "Integer 4"},
      {"an element of a value without elements", ".function main\nload imm int 1\nelement \"x\"",
       "error: " + U8(u8"メンバ参照：x\n定義されていない要素参照です。")},
      {"an element of nothing", ".function main\nelement 0", "error: " + U8(u8"要素参照命令にオペランドが指定されていません。")},
      {"an element by a bad constant", ".function main\nload imm hash\nelement #9",
       "error: " + U8(u8"メンバの指定が不正な固定文字列です。")},
      {"an element by a bad key type", ".function main\nload imm hash\nbytes 0A 05",
       "error: " + U8(u8"不正な型による要素参照です。")},
      {"an indirect element of a value without elements", ".function main\nload imm int 1\nload imm string \"k\"\nindirect",
       "error: " + U8(u8"間接メンバ参照：k\n定義されていない要素参照です。")},
      {"an indirect element without key", ".function main\nindirect",
       "error: " + U8(u8"間接要素参照命令で指標オペランドが指定されていません。")},
      {"an indirect element without container", ".function main\nload imm int 0\nindirect",
       "error: " + U8(u8"間接要素参照命令にオペランドが指定されていません。")},
      {"integer sum", ".function main\nload imm int 2\nload imm int 3\nbinary +\nreturn 0", "Integer 5"},
      {"integer and real give a real", ".function main\nload imm int 3\nload imm real 0.5\nbinary +\nreturn 0",
       "Real 3.5"},
      {"string sum", ".function main\nload imm string \"ab\"\nload imm string \"c\"\nbinary +\nreturn 0", "String abc"},
      {"an operator's error", ".function main\nload imm int 1\nload imm int 0\nbinary /", "error: " + U8(u8"零除算エラー。\n")},
      {"binary without source", ".function main\nbinary +", "error: " + U8(u8"演算命令にソースオペランドが指定されていません。")},
      {"binary without destination", ".function main\nload imm int 1\nbinary +",
       "error: " + U8(u8"演算命令にディステーネーションオペランドが指定されていません。")},
      {"binary on a reference to nothing", ".function main\nload imm ref\nload imm int 1\nbinary +",
       "error: " + U8(u8"演算命令でオペランドの複製に失敗しました。")},
      {"unary minus", ".function main\nload imm int 5\nunary -\nreturn 0", "Integer -5"},
      {"unary on a variable leaves it", LOCAL_A_5 "load stack name \"a\"\nunary -\npop\nload stack name \"a\"\nreturn 0",
       "Integer 5"},
      {"unary without operand", ".function main\nunary -",
       "error: " + U8(u8"演算命令にディステーネーションオペランドが指定されていません。")},
      {"compare less", ".function main\nload imm int 2\nload imm int 3\ncompare <\nreturn 0", "Integer -1"},
      {"compare a variable", LOCAL_A_5 "load stack name \"a\"\nload imm int 5\ncompare ==\nreturn 0", "Integer -1"},
      {"compare strings", ".function main\nload imm string \"ab\"\nload imm string \"abc\"\ncompare >=\nreturn 0",
       "Integer 0"},
      {"compare without source", ".function main\ncompare ==",
       "error: " + U8(u8"比較命令にソースオペランドが指定されていません。")},
      {"compare without destination", ".function main\nload imm int 1\ncompare ==",
       "error: " + U8(u8"比較命令にディステーネーションオペランドが指定されていません。")},
  };
  RunAll(cases);
}

// A local "a" holding a 64-bit number.
#define LOCAL_A(value)           \
  ".function main\n"             \
  "enter \"main\"\n"             \
  "new stack int \"a\"\n"        \
  "load stack name \"a\"\n"      \
  "load imm int64 " value "\n"   \
  "store :=\npop\n"

// Integer operations on variables, locals by number and namespaces entered
// again after others were left: what the short ways through them give must
// be what the general ones give.
TEST_F(VmInstructionTest, IntegersThroughVariablesAndFramesEnteredAgain) {
  // In the inner block a is local 0 and b local 1, giving 5 + 7 = 12; numbering does not start
  // again at the block. The most negative number divided by -1 must give itself, because its
  // positive counterpart does not fit 64 bits, and the remainder must be 0. In the try row a frame
  // mark surviving the leave would send the error to the handler and return 1. A binary code past
  // the known ones is an error, while an unknown compare code gives 0.
  const Snippet cases[] = {
      {"a local by number in an inner block counts from the function's frame",
       LOCAL_A_5 "enter \"\"\nnew stack int \"b\"\nload stack name \"b\"\nload imm int 7\nstore :=\npop\n"
                 "load stack int 1\nload stack int 0\nbinary +\nreturn 0",
       "Integer 12"},
      {"a local by number past the frame", LOCAL_A_5 "load stack int 3", "error: " + U8(u8"変数が見つかりません。")},
      {"a callee's local by number counts from its own frame",
       LOCAL_A_5 "load imm int 9\ncall 0 1 \"f\"\nreturn 0\n.function f\nenter \"f\" int \"n\"\nload stack int 0\nreturn 0",
       "Integer 9"},
      {"a sum through a variable wraps", LOCAL_A("9223372036854775807") "load stack name \"a\"\nload imm int 1\nbinary +\nreturn 0",
       "Integer -9223372036854775808"},
      {"the most negative variable divided by -1",
       LOCAL_A("-9223372036854775808") "load stack name \"a\"\nload imm int -1\nbinary /\nreturn 0",
       "Integer -9223372036854775808"},
      {"the most negative variable modulo -1",
       LOCAL_A("-9223372036854775808") "load stack name \"a\"\nload imm int -1\nbinary %\nreturn 0", "Integer 0"},
      {"a variable divided by zero", LOCAL_A_5 "load stack name \"a\"\nload imm int 0\nbinary /",
       "error: " + U8(u8"零除算エラー。\n")},
      {"a variable modulo zero", LOCAL_A_5 "load stack name \"a\"\nload imm int 0\nbinary %",
       "error: " + U8(u8"零除算エラー。\n")},
      {"logical and of a variable", LOCAL_A_5 "load stack name \"a\"\nload imm int 0\nbinary land\nreturn 0", "Integer 0"},
      {"logical or of a variable", LOCAL_A_5 "load stack name \"a\"\nload imm int 0\nbinary lor\nreturn 0", "Integer -1"},
      {"an operator past the integer ones", LOCAL_A_5 "load stack name \"a\"\nload imm int 1\nbinary 10",
       "error: " + U8(u8"未定義の二項演算子です。")},
      {"an integer variable with a real", LOCAL_A_5 "load stack name \"a\"\nload imm real 0.5\nbinary -\nreturn 0",
       "Real 4.5"},
      {"a computed integer takes the next operation",
       ".function main\nload imm int 6\nload imm int 7\nbinary *\nload imm int 2\nbinary -\nreturn 0", "Integer 40"},
      {"two variables compared",
       LOCAL_A_5 "new stack int \"b\"\nload stack name \"b\"\nload imm int 6\nstore :=\npop\n"
                 "load stack name \"a\"\nload stack name \"b\"\ncompare <\nload stack name \"a\"\nload stack name \"b\"\n"
                 "compare >=\nbinary -\nreturn 0",
       "Integer -1"},
      {"an integer variable compared with a real", LOCAL_A_5 "load stack name \"a\"\nload imm real 5.5\ncompare <\nreturn 0",
       "Integer -1"},
      {"a compare code past the known ones gives 0", ".function main\nload imm int 1\nload imm int 1\ncompare 6\nreturn 0",
       "Integer 0"},
      {"a namespace entered where a try frame was left is no try frame",
       ".function main\nenter \"main\"\ntry @handler\nleave\nenter \"\"\ncall 0 0 \"nosuch\"\nhandler:\nload imm int 1\nreturn 0",
       "error: " + U8(u8"関数 'nosuch' が見つかりません。")},
      // f(n) = n ? n + g(n - 1) : 0 and g(m) = f(m) + 100 m, entered by turns:
      // each finds its parameter by its own name.
      {"functions entered by turns name their own variables",
       ".function main\nload imm int 3\ncall 0 1 \"f\"\nload imm int 4\ncall 0 1 \"g\"\nbinary +\nreturn 0\n"
       ".function f\nenter \"f\" int \"n\"\nload stack name \"n\"\njumpif false @fzero\nload stack name \"n\"\n"
       "load stack name \"n\"\nload imm int 1\nbinary -\ncall 0 1 \"g\"\nbinary +\nreturn 0\nfzero:\nload imm int 0\nreturn 0\n"
       ".function g\nenter \"g\" int \"m\"\nload stack name \"m\"\ncall 0 1 \"f\"\nload stack name \"m\"\nload imm int 100\n"
       "binary *\nbinary +\nreturn 0",
       "Integer 1316"},
  };
  // The last row can be followed by hand. f(1) = 1, g(1) = 101, f(2) = 103, g(2) = 303 and f(3) =
  // 306; then g(3) = 606, f(4) = 610 and g(4) = 1010, and the sum is 1316. A lookup that kept the
  // place found for n while g was running would miss m or read the wrong frame.
  RunAll(cases);
}

// Code that ends inside an operand, or holds a length no compiler writes,
// fails the instruction instead of reading past the code.
TEST_F(VmInstructionTest, OperandsCutShortOrMalformed) {
  // The bytes lines write code directly, to get operands that end too early. Each length or count
  // must be checked against what is left: the long string claims 255 characters but only one
  // follows, and the negative length must not slip through as a small number. Jumps are tried past
  // both ends, since a check of the upper end alone would accept -100. The last row has only whole
  // instructions, and fails because main never returns.
  const Snippet cases[] = {
      {"int32 immediate cut", ".function main\nbytes 02 00 04 2A", "error: " + U8(u8"命令ポインタが不正です。")},
      {"real cut", ".function main\nbytes 02 00 05 00 00 00 00", "error: " + U8(u8"命令ポインタが不正です。")},
      {"string longer than the code", ".function main\nbytes 02 00 06 FF 00 00 00 41 00",
       "error: " + U8(u8"命令ポインタが不正です。")},
      {"string of negative length", ".function main\nbytes 02 00 06 FE FF FF FF", "error: " + U8(u8"命令ポインタが不正です。")},
      {"constant marker without number", ".function main\nbytes 02 00 06 00 00 00 80",
       "error: " + U8(u8"命令ポインタが不正です。")},
      {"call name cut", ".function main\nbytes 08 00 00 00 00 00 03 00 00 00 61 00", "error: " + U8(u8"命令ポインタが不正です。")},
      {"enter parameters cut", ".function main\nbytes 04 00 00 00 00 02 00 00 00 04",
       "error: " + U8(u8"命令ポインタが不正です。")},
      {"jump target cut", ".function main\nbytes 06 01", "error: " + U8(u8"命令ポインタが不正です。")},
      {"opcode 16", ".function main\nbytes 10", "error: " + U8(u8"不正な命令コードです。")},
      {"a jump past the end", ".function main\njump 100", "error: " + U8(u8"命令ポインタが不正です。")},
      {"a jump before the start", ".function main\njump -100", "error: " + U8(u8"命令ポインタが不正です。")},
      {"running off the end", ".function main\nload imm int 1", "error: " + U8(u8"命令ポインタが不正です。")},
  };
  // Each row here ends in an error, so the state is checked too: a decoder that reported the
  // message but left the context running would fail.
  RunAll(cases, Stopped::Check);
}

}  // namespace
}  // namespace vmtest
