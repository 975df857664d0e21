/*
 * Runs the String value's methods, operators, comparisons, conversions, stored form and plugin
 * table against lists of cases. A method is looked up by name with GetMemberFunction, called
 * through CallMemberFunction by the index found, with the string itself in slot 0 of the argument
 * array, and its result is popped from the context's stack. Errors come back as a text pointer
 * that is null on success, which Text shows as "<null>". Ownership sets the order of many steps:
 * an argument array deletes what it still holds, so a string owned elsewhere is taken out first,
 * and Operate and Move use up their source only when they succeed.
 */
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/memory_file.h"
#include "base/stream_buffer.h"
#include "container_fixture.h"

namespace script_test {
namespace {

using StringTest = LibraryTest;

// Passed as the second argument of EVSInteger, it limits the bits the value keeps: the -1 stored
// by a failed NextInteger reads back as 255.
constexpr int64_t kUint8 = 0xFF;

// The length is passed on, so a zero unit inside the text does not cut the copy short.
std::u16string Units(const EWideString& text) { return std::u16string(text.GetText(), text.GetLength()); }

// A string whose read position is already at position.
Maker At(const char16_t* text, uint32_t position) {
  return [text, position] {
    // Each call makes a new string that the caller owns, so one Maker can serve several runs. The
    // text pointer is captured as it is, which suits literals because they last for the whole
    // program.
    auto* string = new EVSString(text);
    string->GetStream().SetPosition(position);
    return string;
  };
}

Maker Nothing() {
  // The cast gives the lambda a pointer type to return. A null argument still fills its slot:
  // SetChar reports a missing argument for it, but a wrong argument count when the slot is absent.
  return [] { return static_cast<EVSObject*>(nullptr); };
}

// An array of strings.
Maker Arr(std::vector<const char16_t*> texts) {
  return [texts] {
    auto* array = new EVSArray;
    // The array owns the strings appended to it, so deleting the array deletes them too.
    for (const char16_t* text : texts) array->Append(new EVSString(text));
    return static_cast<EVSObject*>(array);
  };
}

// The texts of an array's elements, with stand-ins for holes and other
// values.
std::vector<std::u16string> ElementTexts(EVSObject* value) {
  // The kind is checked before the cast below, so a null or a wrong object gives a readable
  // mismatch instead of a bad access.
  if (value == nullptr || value->DynamicCast("EVSArray") == nullptr) return {u"<not an array>"};
  const auto& array = *static_cast<EVSArray*>(value);
  std::vector<std::u16string> texts;
  for (uint32_t i = 0; i < array.GetLength(); ++i) {
    EVSObject* element = array.GetAt(i);
    if (element == nullptr) {
      texts.push_back(u"<hole>");
    } else if (element->GetTypeCode() != kVSTypeString) {
      texts.push_back(u"<not a string>");
    } else {
      const EStreamWideString& text = static_cast<EVSString*>(element)->GetStream();
      texts.push_back(std::u16string(text.GetText(), text.GetLength()));
    }
  }
  return texts;
}

// Serves labels only: each unit outside ASCII becomes one '?', so different texts can give the
// same label.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) out += unit < 128 ? static_cast<char>(unit) : '?';
  return out;
}

// What a method call should give: an error text, or a pushed value of one
// kind.
struct Expect {
  // The kind decides which of the other fields is compared; the rest keep their defaults and are
  // not looked at.
  enum Kind { Integer, String, Real, Error } kind;
  int64_t integer = 0;
  std::u16string text;
  double real = 0;
  std::string error;
};
Expect IsInt(int64_t value) { return {Expect::Integer, value, u"", 0, ""}; }
Expect IsStr(std::u16string text) { return {Expect::String, 0, std::move(text), 0, ""}; }
Expect IsReal(double value) { return {Expect::Real, 0, u"", value, ""}; }
// Message texts are written in UTF-8 and turned into the narrow code page here, since the
// library's messages are compared as bytes. The overload below takes bytes that are already in
// that form.
Expect IsError(const char8_t* text) { return {Expect::Error, 0, u"", 0, Ansi(text)}; }
Expect IsError(const char* text) { return {Expect::Error, 0, u"", 0, text}; }

struct MethodCase {
  const char16_t* text;
  const char16_t* method;
  std::vector<Maker> arguments;
  Expect expect;
  const char16_t* after = nullptr;  // the string's own text afterwards; null: unchanged
  // Arguments are counted from 1, as the string itself takes slot 0 during the call. That is what
  // leaves 0 free to mean none.
  uint32_t array_at = 0;                   // argument holding an array; 0: none
  std::vector<std::u16string> array_after = {};  // that array's element texts afterwards
};

// Looks up and calls one method for each case, then checks the error or the pushed value and
// finally the string's own text. The arguments are gone before the result is checked, because the
// inner scope ends first.
void RunMethodCases(EVSContext& context, const std::vector<MethodCase>& cases) {
  for (const MethodCase& c : cases) {
    EVSString self(c.text);
    std::vector<EVSObject*> arguments;
    for (const Maker& make : c.arguments) arguments.push_back(make());
    CallResult call;
    {
      EVSArgumentArray array;
      // The string lives on this function's stack and is only lent to the argument array.
      array.Add(&self);
      for (EVSObject* argument : arguments) array.Add(argument);
      int32_t index = -1;
      const char* error = self.GetMemberFunction(&context, &index, c.method);
      // A failed lookup leaves no usable index, so the call is skipped and the lookup's error is
      // the one compared.
      if (error == nullptr) {
        const uint32_t before = context.GetStackCount();
        error = self.CallMemberFunction(&context, index, array);
        // A method that fails may push nothing. Comparing the counts avoids popping a value that
        // was on the stack before the call.
        if (context.GetStackCount() > before) call.result = context.PopStack();
      }
      // The string must leave the array before the scope ends, or the array would delete an object
      // that was not made with new.
      array.RemoveAt(0);
      call.error = Text(error);
      if (c.array_at != 0) {
        // Slot 0 has just been removed, so the remaining arguments have moved down by one.
        EXPECT_EQ(ElementTexts(array.GetAt(c.array_at - 1)), c.array_after) << Utf8(c.text) << "." << Utf8(c.method);
      }
    }
    const std::string label = Utf8(c.text) + "." + Utf8(c.method);
    switch (c.expect.kind) {
      case Expect::Error:
        EXPECT_EQ(call.error, c.expect.error) << label;
        break;
      case Expect::Integer:
        EXPECT_EQ(call.error, "<null>") << label;
        EXPECT_EQ(IntegerOf(call.result), c.expect.integer) << label;
        break;
      case Expect::String:
        EXPECT_EQ(call.error, "<null>") << label;
        EXPECT_EQ(StringOf(call.result), c.expect.text) << label;
        break;
      case Expect::Real:
        EXPECT_EQ(call.error, "<null>") << label;
        EXPECT_DOUBLE_EQ(RealOf(call.result), c.expect.real) << label;
        break;
    }
    // Checked for failing calls too: an error must leave the text as it was unless the case says
    // otherwise.
    EXPECT_EQ(Units(self.GetStream()), std::u16string(c.after != nullptr ? c.after : c.text)) << label;
    // The result is null when nothing was pushed, and deleting null does nothing.
    delete call.result;
  }
}

// The comparing methods return the difference of the first units that differ, an ended text
// counting as 0: "abc" against "abd" gives 'c' - 'd' = -1, and against "ab" gives 'c' = 99.
// CompareLeft gives 0 when either text ends after a common start, except that an empty string
// against "b" gives -'b'. The form without case compares capitals, so there the answer is -'B'.
TEST_F(StringTest, TextMethods) {
  // The \x46 is the letter F. Written plainly after \x83 it would be read as one more hex digit of
  // that escape.
  const char* not_string = "\x88\xf8\x90\x94\x82\xc9 String \x83I\x83u\x83W\x83\x46\x83N\x83g\x82\xaa\x8ew\x92\xe8"
                           "\x82\xb3\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1";
  // Ties Ansi to known bytes first, so that a wrong conversion fails here and not in each case
  // that expects a message.
  ASSERT_EQ(std::string(not_string), Ansi(u8"引数に String オブジェクトが指定されていません"));
  // Replace works from the left without looking at its own output: "aaa" with "aa" to "b" gives
  // "ba". With a third argument of 1 the search text is a pattern: "(%t)=(%t)" on "a=1" yields
  // fields 0 and 1, "a" and "1", so "%1%:%0%" writes "1:a", and the ", " between two matches
  // stays. Find accepts an empty search text at index 1 of "abc" but not at 3, the end.
  RunMethodCases(context, {
      {u"abc", u"GetLength", {}, IsInt(3)},
      {u"", u"GetLength", {}, IsInt(0)},
      {u"abc", u"Char", {}, IsInt(u'a')},
      {u"abc", u"Char", {Int(2)}, IsInt(u'c')},
      {u"abc", u"Char", {Int(3)}, IsInt(0)},
      {u"abc", u"Char", {Int(-1)}, IsInt(0)},
      {u"abc", u"SetChar", {Int(1), Int(u'X')}, IsInt(0), u"aXc"},
      {u"abc", u"SetChar", {Int(1), Int(0x10059)}, IsInt(0), u"aYc"},  // the low 16 bits
      {u"abc", u"SetChar", {Int(0), Str(u"ZZ")}, IsInt(0), u"Zbc"},
      {u"abc", u"SetChar", {Int(3), Int(u'X')}, IsInt(0)},
      {u"abc", u"SetChar", {Int(-1), Int(u'X')}, IsInt(0)},
      {u"abc", u"SetChar", {Int(0), Real(1.0)}, IsError(u8"2 番目の引数が整数型でも文字列型でもありません。")},
      {u"abc", u"SetChar", {Int(0), Nothing()}, IsError(u8"引数が指定されていません。")},
      {u"abc", u"SetChar", {Int(0)}, IsError(u8"関数の引数の数が一致しません。")},
      {u"abcdef", u"Left", {Int(2)}, IsStr(u"ab")},
      {u"abcdef", u"Right", {Int(2)}, IsStr(u"ef")},
      {u"abcdef", u"Middle", {Int(1), Int(3)}, IsStr(u"bcd")},
      {u"abcdef", u"Middle", {Int(2)}, IsStr(u"cdef")},
      {u"abcdef", u"Left", {}, IsError(u8"関数の引数の数が一致しません。")},
      {u"aBz{\u00e9", u"MakeUpper", {}, IsInt(0), u"ABZ{\u00e9"},
      {u"AbZ@\u00c9", u"MakeLower", {}, IsInt(0), u"abz@\u00c9"},
      {u" \t\r ab ", u"TrimLeft", {}, IsInt(0), u"ab "},
      {u"    ", u"TrimLeft", {}, IsInt(0), u""},
      {u" ab \r\n", u"TrimRight", {}, IsInt(0), u" ab"},
      {u"abc", u"Compare", {Str(u"abd")}, IsInt(-1)},
      {u"abc", u"Compare", {Str(u"ab")}, IsInt(u'c')},
      {u"ab", u"Compare", {Str(u"abc")}, IsInt(-u'c')},
      {u"abc", u"Compare", {Str(u"abc")}, IsInt(0)},
      {u"abc", u"Compare", {Str(u"ABC")}, IsInt(u'a' - u'A')},
      {u"abc", u"Compare", {Int(1)}, IsError(not_string)},
      {u"ABC", u"CompareNoCase", {Str(u"abd")}, IsInt(-1)},
      {u"abc", u"CompareNoCase", {Str(u"ABC")}, IsInt(0)},
      {u"ab", u"CompareLeft", {Str(u"abcd")}, IsInt(0)},
      {u"abcd", u"CompareLeft", {Str(u"ab")}, IsInt(0)},  // the argument ends first
      {u"abx", u"CompareLeft", {Str(u"abc")}, IsInt(u'x' - u'c')},
      {u"", u"CompareLeft", {Str(u"b")}, IsInt(-u'b')},
      {u"AB", u"CompareLeftNoCase", {Str(u"abc")}, IsInt(0)},
      {u"", u"CompareLeftNoCase", {Str(u"b")}, IsInt(-u'B')},
      {u"ab", u"CompareLeft", {Real(1.0)}, IsError(not_string)},
      {u"abcabc", u"Find", {Str(u"c")}, IsInt(2)},
      {u"abcabc", u"Find", {Str(u"c"), Int(3)}, IsInt(5)},
      {u"abcabc", u"Find", {Str(u"ca")}, IsInt(2)},
      {u"abc", u"Find", {Str(u""), Int(1)}, IsInt(1)},
      {u"abc", u"Find", {Str(u""), Int(3)}, IsInt(-1)},
      {u"abc", u"Find", {Str(u"z")}, IsInt(-1)},
      {u"abc", u"Find", {Str(u"bcd")}, IsInt(-1)},
      {u"aaa", u"Replace", {Str(u"aa"), Str(u"b")}, IsStr(u"ba")},
      {u"abcb", u"Replace", {Str(u"b"), Str(u"")}, IsStr(u"ac")},
      {u"abc", u"Replace", {Str(u""), Str(u"x")}, IsStr(u"abc")},
      {u"a=1, b=2", u"Replace", {Str(u"(%t)=(%t)"), Str(u"%1%:%0%"), Int(1)}, IsStr(u"1:a, 2:b")},
      // A malformed pattern falls back to the plain replacement.
      {u"a)b)", u"Replace", {Str(u")"), Str(u"<"), Int(1)}, IsStr(u"a<b<")},
      // Separate appends the pieces after what the array already held.
      {u"a,b,,c", u"Separate", {Arr({}), Str(u",")}, IsInt(0), nullptr, 1, {u"a", u"b", u"", u"c"}},
      {u"x--y--", u"Separate", {Arr({u"old"}), Str(u"--")}, IsInt(0), nullptr, 1, {u"old", u"x", u"y", u""}},
      {u"", u"Separate", {Arr({}), Str(u",")}, IsInt(0), nullptr, 1, {u""}},
      {u" f(x) ", u"Separate", {Arr({})}, IsInt(0), nullptr, 1, {u"f", u"(", u"x", u")"}},
      {u"   ", u"Separate", {Arr({u"old"}), Str(u"")}, IsInt(0), nullptr, 1, {u"old"}},
  });
}

TEST_F(StringTest, MatchingIntoAnArrayThatHoldsTheStringItselfIsRefused) {
  // The array owns the string, so the call is made by hand: the arguments
  // outlive the checks and the string goes with its array.
  auto call = [this](EVSString* text, const char16_t* method, std::initializer_list<EVSObject*> taken,
                     const std::vector<std::u16string>& inner_after) {
    EVSArgumentArray arguments;
    arguments.Add(text);
    // The argument array takes over these objects, the outer array among them, and deletes them
    // when the lambda ends.
    for (EVSObject* argument : taken) arguments.Add(argument);
    int32_t index = -1;
    ASSERT_EQ(text->GetMemberFunction(&context, &index, method), nullptr);
    const uint32_t before = context.GetStackCount();
    const std::string error = Text(text->CallMemberFunction(&context, index, arguments));
    const bool refused = error != "<null>";
    if (refused) {
      EXPECT_EQ(error, Ansi(u8"配列がこの文字列自身を含んでいます。")) << Utf8(method);
      // A refused call must push nothing, while a successful one pushes exactly one value.
      EXPECT_EQ(context.GetStackCount(), before);
    } else {
      ASSERT_EQ(context.GetStackCount(), before + 1);
      delete context.PopStack();
    }
    EXPECT_EQ(refused, method != std::u16string(u"Separate")) << Utf8(method);
    // GetOwner is the array that directly holds the string. In the nested case that is the inner
    // one, so its single element is what must remain.
    EXPECT_EQ(ElementTexts(text->GetOwner()), inner_after) << Utf8(method);
    // Neither a refused match nor Separate may move the read position.
    EXPECT_EQ(text->GetStream().GetPosition(), 0u);
    // Without this the string would be deleted twice, once from slot 0 and once with the array
    // that holds it.
    arguments.RemoveAt(0);  // the array's to delete
  };
  // Emptying the array would delete the string while its method runs, also
  // when it sits in an array inside the argument.
  for (const char16_t* method : {u"IsMatchUsage", u"NextMatchUsage"}) {
    for (bool nested : {false, true}) {
      auto* array = new EVSArray;
      auto* text = new EVSString(u"abc 12");
      EVSArray* holder = array;
      if (nested) {
        holder = new EVSArray;
        array->Append(holder);
      }
      holder->Append(text);
      // The pattern would match "abc 12", so the refusal comes from the array's contents and not
      // from a failed match.
      call(text, method, {new EVSString(u"abc (%t)"), array}, {u"abc 12"});
    }
  }
  // Separate only appends, so its own array may hold it.
  auto* array = new EVSArray;
  auto* text = new EVSString(u"a;b");
  array->Append(text);
  // The string stays as the first element, and its pieces "a" and "b" follow it.
  call(text, u"Separate", {array, new EVSString(u";")}, {u"a;b", u"a", u"b"});
}

TEST_F(StringTest, ReplaceByPatternStartsAtTheReadPosition) {
  EVSString text(u"x=1 y=2");
  // Position 4 is the start of "y=2". The pattern form works on the text from there on, so "x=1 "
  // is missing from the result.
  text.GetStream().SetPosition(4);
  CallResult call = CallMethod(context, &text, u"Replace", {new EVSString(u"(%t)=(%t)"), new EVSString(u"%1%:%0%"),
                                                            new EVSInteger(1)});
  EXPECT_EQ(call.error, "<null>");
  EXPECT_EQ(StringOf(call.result), u"2:y");
  EXPECT_EQ(text.GetStream().GetPosition(), 4u);  // the copy moved, not the string
  delete call.result;
}

TEST_F(StringTest, FilePathMethods) {
  // Both kinds of slash separate directories, and a dot or colon counts only in the right part.
  // "C:\game" with "\x" keeps just the drive, and with "D:\y" nothing of the old path. A title
  // ends at the last dot of the name, so "archive.tar.gz" gives "archive.tar" and ".hidden" gives
  // an empty title, while the dot in "a.b\name" is ignored.
  RunMethodCases(context, {
      {u"C:\\game\\", u"OffsetFilePath", {Str(u"data\\a.txt")}, IsStr(u"C:\\game\\data\\a.txt")},
      {u"C:\\game", u"OffsetFilePath", {Str(u"\\x")}, IsStr(u"C:\\x")},
      {u"C:\\game", u"OffsetFilePath", {Str(u"D:\\y")}, IsStr(u"D:\\y")},
      {u"C:\\a\\b.txt", u"ParseFileDrive", {}, IsStr(u"C:")},
      {u"a\\b:c", u"ParseFileDrive", {}, IsStr(u"")},
      {u"C:\\a/b.txt", u"ParseFileDirectory", {}, IsStr(u"C:\\a/")},
      {u"b.txt", u"ParseFileDirectory", {}, IsStr(u"")},
      {u"C:\\a/b.txt", u"ParseFileName", {}, IsStr(u"b.txt")},
      {u"x\\", u"ParseFileName", {}, IsStr(u"")},
      {u"dir\\archive.tar.gz", u"ParseFileTitle", {}, IsStr(u"archive.tar")},
      {u"x\\", u"ParseFileTitle", {}, IsStr(u"")},
      {u".hidden", u"ParseFileTitle", {}, IsStr(u"")},
      {u"a.b\\name", u"ParseFileTitle", {}, IsStr(u"name")},
      {u"a.b.c", u"ParseFileExtension", {}, IsStr(u"c")},
      {u"name", u"ParseFileExtension", {}, IsStr(u"")},
      {u"d.x\\name", u"ParseFileExtension", {}, IsStr(u"")},
  });
}

TEST_F(StringTest, AnsiTextWithABackslashSecondByteStaysOneCharacter) {
  // 表 is 0x95 0x5C in code page 932: its second byte is a backslash.
  EVSString path;
  path.GetStream().AssignNarrow("C:\\\x95\x5C\\\x95\x5C.txt");
  // Ten units, with 表 at index 3 and the next backslash at 4. A search by bytes would already stop
  // inside 表, so Find from 3 must answer 4.
  ASSERT_EQ(Units(path.GetStream()), u"C:\\表\\表.txt");
  struct Case {
    const char16_t* method;
    std::vector<EVSObject*> arguments;
    // An empty text means that the integer is checked instead.
    std::u16string text;
    int64_t integer;
  } cases[] = {
      {u"ParseFileName", {}, u"表.txt", 0},
      {u"ParseFileDirectory", {}, u"C:\\表\\", 0},
      {u"ParseFileTitle", {}, u"表", 0},
      {u"Replace", {new EVSString(u"\\"), new EVSString(u"/")}, u"C:/表/表.txt", 0},
      {u"Replace", {new EVSString(u"表"), new EVSString(u"x\\")}, u"C:\\x\\\\x\\.txt", 0},
      {u"Find", {new EVSString(u"\\"), new EVSInteger(3)}, u"", 4},
      {u"GetLength", {}, u"", 10},
  };
  for (Case& c : cases) {
    EVSArgumentArray array;
    array.Add(&path);
    // The arguments were made once with the table and are deleted with this array, so each case
    // can run only once.
    for (EVSObject* argument : c.arguments) array.Add(argument);
    int32_t index = -1;
    ASSERT_EQ(path.GetMemberFunction(&context, &index, c.method), nullptr);
    EXPECT_EQ(path.CallMemberFunction(&context, index, array), nullptr);
    // The path is used by every case and must survive the array.
    array.RemoveAt(0);
    EVSObject* result = context.PopStack();
    if (c.text.empty()) {
      EXPECT_EQ(IntegerOf(result), c.integer) << Utf8(c.method);
    } else {
      EXPECT_EQ(StringOf(result), c.text) << Utf8(c.method);
    }
    delete result;
  }
  // Back to narrow text the character keeps both its bytes.
  EVSObject* reversed = path.Duplicate();
  // Unary minus reverses the text by units. It is done on a copy, which keeps the path itself
  // unchanged.
  ASSERT_EQ(reversed->UnaryOperate(&context, kVSUnaryMinus), nullptr);
  EStreamBuffer dump;
  reversed->DumpObject(dump, 0, &context);
  // The buffer is sized from the dump's length before reading, since the dump is narrow text and 表
  // takes two bytes there.
  std::string bytes(dump.GetLength(), '\0');
  dump.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(bytes, "length = 10, \"txt.\x95\x5C\\\x95\x5C\\:C\"");
  delete reversed;
}

// Covers what each method returns and where it leaves the read position. SeekIndex takes 1000 and
// -1 both to the end, 10, and no argument to 0. NextInteger on " 1FH x" gives 31, stops at 4 and
// stores 0; on "x 12" it gives 0 and does not move. NextEnclosedString returns the 6 units of
// "f(a,b)" and stops at 7, past the comma.
TEST_F(StringTest, ReadingMethodsAdvanceTheReadPosition) {
  // For IsMatchUsage the received number is the end of the match counted from the start of the
  // whole text: "junk x = y;" read from 5 gives 10. The read position stays, and a failed match
  // leaves the argument's old 7 alone. NextMatchUsage moves the position to the match's end
  // instead.
  struct Case {
    Maker self;
    const char16_t* method;
    std::vector<Maker> arguments;
    Expect expect;
    uint32_t position;       // the read position afterwards
    int64_t out = 0;         // what an Integer argument at out_index received
    uint32_t out_index = 0;  // 0: no out-argument
    uint32_t array_at = 0;   // argument holding an array; 0: none
    std::vector<std::u16string> array_after = {};  // that array's element texts afterwards
  } cases[] = {
      {At(u"0123456789", 3), u"GetIndex", {}, IsInt(3), 3},
      {At(u"0123456789", 3), u"SeekIndex", {Int(1000)}, IsInt(10), 10},
      {At(u"0123456789", 3), u"SeekIndex", {Int(-1)}, IsInt(10), 10},
      {At(u"0123456789", 3), u"SeekIndex", {}, IsInt(0), 0},
      {At(u"0123456789", 3), u"SeekIndex", {Int(7)}, IsInt(7), 7},
      {At(u"ab   ", 2), u"SeekNext", {}, IsInt(1), 5},
      {At(u"  a", 0), u"SeekNext", {}, IsInt(0), 2},
      {At(u"ab", 1), u"NextChar", {}, IsStr(u"b"), 2},
      {At(u"ab", 2), u"NextChar", {}, IsStr(u""), 2},
      {At(u" 1FH x", 0), u"NextInteger", {Int(7)}, IsInt(31), 4, 0, 1},
      {At(u"x 12", 0), u"NextInteger", {[] { return new EVSInteger(7, kUint8); }}, IsInt(0), 0, 255, 1},
      {At(u"12 -5", 2), u"NextInteger", {}, IsInt(-5), 5},
      {At(u" 2.5 x", 0), u"NextRealNumber", {Int(7)}, IsReal(2.5), 4, 0, 1},
      {At(u"x", 0), u"NextRealNumber", {Int(7)}, IsReal(0.0), 0, -1, 1},
      {At(u"  ,x", 0), u"NextNeedChar", {Str(u",;")}, IsStr(u","), 3},
      {At(u"  x", 0), u"NextNeedChar", {Str(u",;")}, IsStr(u""), 2},
      {At(u"  hello world", 0), u"NextString", {}, IsStr(u"hello"), 7},
      {At(u" <= x", 0), u"NextToken", {Int(7)}, IsStr(u"<="), 3, 2, 1},
      {At(u" abc", 0), u"NextToken", {Int(7)}, IsStr(u"abc"), 4, 0, 1},
      {At(u"   ", 0), u"NextToken", {Int(7)}, IsStr(u""), 3, -1, 1},
      {At(u"f(a,b),c", 0), u"NextEnclosedString", {Str(u",")}, IsStr(u"f(a,b)"), 7},
      {At(u" ab cd", 0), u"NextEnclosedString", {Str(u"")}, IsStr(u"ab"), 3},
      {At(u"abc 12 rest", 0), u"NextMatchUsage", {Str(u"abc %n")}, IsStr(u""), 6},
      {At(u"abc 12 rest", 0), u"IsMatchUsage", {Str(u"abc %n"), Nothing(), Int(7)}, IsStr(u""), 0, 6, 3},
      {At(u"xyz", 0), u"IsMatchUsage", {Str(u"abc"), Nothing(), Int(7)}, IsStr(u""), 0, 7, 3},
      // The fields replace what the array held; a failed match leaves it.
      {At(u"abc 12 rest", 0), u"IsMatchUsage", {Str(u"abc (%t)"), Arr({u"old", u"older"}), Int(7)}, IsStr(u""), 0,
       6, 3, 2, {u"12"}},
      {At(u"junk x = y;", 5), u"IsMatchUsage", {Str(u"(%t) = (%t)"), Arr({}), Int(7)}, IsStr(u""), 5, 10, 3, 2,
       {u"x", u"y"}},
      {At(u"xyz", 0), u"IsMatchUsage", {Str(u"abc (%t)"), Arr({u"old"}), Int(7)}, IsStr(u""), 0, 7, 3, 2, {u"old"}},
      {At(u"abc", 0), u"IsMatchUsage", {Str(u"abc)"), Arr({u"old"})},
       IsStr(u"書式構文のエラー：')' 括弧に対応する '(' 括弧がありません。"), 0, 0, 0, 2, {u"old"}},
      // Something other than an array there is left alone.
      {At(u"abc 12", 0), u"IsMatchUsage", {Str(u"abc (%t)"), Int(5), Int(7)}, IsStr(u""), 0, 6, 3},
      {At(u"x = y rest", 0), u"NextMatchUsage", {Str(u"(%t) = (%t)"), Arr({u"old"})}, IsStr(u""), 5, 0, 0, 2,
       {u"x", u"y"}},
      {At(u"x + y", 0), u"NextMatchUsage", {Str(u"(%t) = (%t)"), Arr({u"old"})}, IsStr(u""), 0, 0, 0, 2, {u"old"}},
      // Tokens from the read position, which stays where it was.
      {At(u"skip f(x) ", 5), u"Separate", {Arr({u"old"})}, IsInt(0), 5, 0, 0, 1, {u"old", u"f", u"(", u"x", u")"}},
  };
  for (Case& c : cases) {
    EVSObject* self = c.self();
    std::vector<EVSObject*> arguments;
    for (const Maker& make : c.arguments) arguments.push_back(make());
    EVSArgumentArray array;
    // This string comes from a Maker and is never removed from the array, so the array deletes it
    // at the end of the round.
    array.Add(self);
    for (EVSObject* argument : arguments) array.Add(argument);
    const std::string label = Utf8(static_cast<EVSString*>(self)->GetStream().GetText()) + "." + Utf8(c.method);
    int32_t index = -1;
    ASSERT_EQ(self->GetMemberFunction(&context, &index, c.method), nullptr) << label;
    const uint32_t before = context.GetStackCount();
    EXPECT_EQ(Text(self->CallMemberFunction(&context, index, array)), "<null>") << label;
    // Popping without this check could take a value that belongs to an earlier push.
    ASSERT_EQ(context.GetStackCount(), before + 1) << label;
    EVSObject* result = context.PopStack();
    switch (c.expect.kind) {
      case Expect::Integer: EXPECT_EQ(IntegerOf(result), c.expect.integer) << label; break;
      case Expect::String: EXPECT_EQ(StringOf(result), c.expect.text) << label; break;
      // No case here expects an error, so what remains is a real number.
      default: EXPECT_DOUBLE_EQ(RealOf(result), c.expect.real) << label; break;
    }
    EXPECT_EQ(static_cast<EVSString*>(self)->GetStream().GetPosition(), c.position) << label;
    if (c.out_index != 0) {
      // The string still sits in slot 0, so argument numbers from 1 are used directly, unlike in
      // RunMethodCases.
      EXPECT_EQ(IntegerOf(array.GetAt(c.out_index)), c.out) << label;
    }
    if (c.array_at != 0) {
      EXPECT_EQ(ElementTexts(array.GetAt(c.array_at)), c.array_after) << label;
    }
    delete result;
  }
}

// A pattern error is an ordinary result for these two methods: the call succeeds, and the message
// is the String it pushes. A caller must look at that text to tell it from a match, which gives an
// empty one.
TEST_F(StringTest, AMalformedPatternGivesTheSyntaxMessage) {
  for (const char16_t* method : {u"IsMatchUsage", u"NextMatchUsage"}) {
    EVSString text(u"abc");
    CallResult call = CallMethod(context, &text, method, {new EVSString(u"abc)")});
    EXPECT_EQ(call.error, "<null>");
    EXPECT_EQ(StringOf(call.result), u"書式構文のエラー：')' 括弧に対応する '(' 括弧がありません。");
    EXPECT_EQ(text.GetStream().GetPosition(), 0u);
    delete call.result;
  }
}

TEST_F(StringTest, MethodsThatWaitForOtherClassesSayWhy) {
  const std::string not_available = script::NotAvailableText();
  // The checks on the input come first: Call on an empty text reports an invalid call, and
  // Separate names a wrong or absent array.
  RunMethodCases(context, {
      {u"1+2", u"Calculate", {}, IsError(not_available.c_str())},
      {u"f", u"Call", {Int(1)}, IsError(not_available.c_str())},
      {u"", u"Call", {}, IsError(u8"不正な関数の呼び出しです。")},
      {u"a,b", u"Separate", {Int(1)}, IsError(u8"引数に Array オブジェクトが指定されていません")},
      {u"a,b", u"Separate", {}, IsError(u8"関数の引数の数が一致しません。")},
  });
  EVSString text(u"abc");
  int32_t index = -1;
  EXPECT_EQ(Text(text.GetMemberFunction(&context, &index, u"getlength")),
            Ansi(u8"定義されていないメンバ関数を呼び出しています。"));  // names are case-sensitive
  EVSArgumentArray array;
  array.Add(&text);
  // The index is checked by the call itself, above and below the range, as it need not come from a
  // lookup.
  EXPECT_EQ(Text(text.CallMemberFunction(&context, 37, array)), Ansi(u8"不正なメンバ関数を呼び出そうとしました。"));
  EXPECT_EQ(Text(text.CallMemberFunction(&context, -1, array)), Ansi(u8"不正なメンバ関数を呼び出そうとしました。"));
  // The string is a local object, so it must be taken from the array before the array ends.
  array.RemoveAt(0);
}

// Calls the splitting function directly, without a script array. With a separator the pieces
// number one more than its occurrences, so "a--b--" ends with an empty piece. Without one the text
// is split into tokens from the read position: blanks vanish, "<=" stays whole, and a text of
// blanks gives no pieces.
TEST_F(StringTest, SeparatePieces) {
  struct Case {
    Maker text;
    const char16_t* separator;
    std::vector<std::u16string> pieces;
  } cases[] = {
      {Str(u"a,b,,c"), u",", {u"a", u"b", u"", u"c"}},
      {Str(u"abc"), u",", {u"abc"}},
      {Str(u"a--b--"), u"--", {u"a", u"b", u""}},
      {At(u"skip x, (y) <=z  ", 5), u"", {u"x", u",", u"(", u"y", u")", u"<=", u"z"}},
      {Str(u"   "), u"", {}},
  };
  for (Case& c : cases) {
    EVSObject* text = c.text();
    ETypedPtrArray<EWideString> pieces;
    script::SeparateText(static_cast<EVSString*>(text)->GetStream(), EWideString(c.separator), pieces);
    std::vector<std::u16string> got;
    for (uint32_t i = 0; i < pieces.GetCount(); ++i) {
      got.push_back(Units(*pieces.GetAt(i)));
      // The pieces are new strings that the caller must delete; the pointer array does not do it
      // here.
      delete pieces.GetAt(i);
    }
    EXPECT_EQ(got, c.pieces) << Utf8(static_cast<EVSString*>(text)->GetStream().GetText());
    delete text;
  }
}

// Add and multiply change the string itself, while the logical operators leave it and put an
// Integer, -1 for true and 0 for false, in the result object. A negative factor repeats the
// reversed text: "ab" times -2 is "baba". The factor 1 << 40 has 32 zero low bits, so cutting it
// to 32 bits would give an empty text instead of the expected error.
TEST_F(StringTest, OperatorsThroughOperate) {
  const std::string undefined = Ansi(u8"定義されていない String 型の演算です。");
  struct Case {
    const char16_t* text;
    int32_t code;
    Maker source;
    std::u16string after;
    int64_t result = 0;  // the Integer left in the result object
    // Keeps an expected result of 0 apart from no result object at all.
    bool has_result = false;
    std::string error = {};  // empty: success
  } cases[] = {
      {u"ab", kVSOperatorAdd, Str(u"cd"), u"abcd"},
      {u"", kVSOperatorAdd, Str(u""), u""},
      {u"ab", kVSOperatorMultiply, Int(3), u"ababab"},
      {u"ab", kVSOperatorMultiply, Int(-2), u"baba"},
      {u"ab", kVSOperatorMultiply, Int(0), u""},
      {u"", kVSOperatorMultiply, Int(5), u""},
      {u"ab", kVSOperatorAdd, Int(1), u"ab", 0, false, undefined},
      {u"ab", kVSOperatorAdd, Real(1.5), u"ab", 0, false, undefined},
      {u"ab", kVSOperatorSubtract, Str(u"a"), u"ab", 0, false, undefined},
      {u"ab", kVSOperatorMultiply, Str(u"2"), u"ab", 0, false, undefined},
      {u"ab", kVSOperatorAdd, Nothing(), u"ab", 0, false, Ansi(u8"代入元オブジェクトが存在しません。")},
      {u"ab", kVSOperatorMultiply, Int(0x7FFFFFFF), u"ab", 0, false, Ansi(u8"文字列が長すぎます。")},
      {u"ab", kVSOperatorMultiply, Int(int64_t{1} << 40), u"ab", 0, false, Ansi(u8"文字列が長すぎます。")},
      {u"", kVSOperatorLogicalAnd, Str(u"x"), u"", 0, true},
      {u"a", kVSOperatorLogicalAnd, Str(u"x"), u"a", -1, true},
      {u"a", kVSOperatorLogicalOr, Str(u""), u"a", -1, true},
      {u"", kVSOperatorLogicalOr, Str(u""), u"", 0, true},
      {u"a", kVSOperatorLogicalAnd, Int(0), u"a", 0, true},
      {u"a", kVSOperatorLogicalAnd, Int(2), u"a", -1, true},
      {u"", kVSOperatorLogicalOr, Int(2), u"", -1, true},
      {u"a", kVSOperatorLogicalAnd, Real(1.0), u"a", 0, false, undefined},
  };
  for (const Case& c : cases) {
    EVSString target(c.text);
    // A new source is made for each case, because a successful operation uses it up. Deleting it
    // after success would free it twice.
    EVSObject* source = c.source();
    const std::string label = Utf8(c.text) + " op " + std::to_string(c.code);
    const std::string error = Text(target.Operate(&context, c.code, source));
    if (c.error.empty()) {
      EXPECT_EQ(error, "<null>") << label;
    } else {
      EXPECT_EQ(error, c.error) << label;
      delete source;  // a failed operation leaves the source with the caller
    }
    EXPECT_EQ(Units(target.GetStream()), c.after) << label;
    // Taking the result hands it to the test, which therefore deletes it below.
    EVSObject* result = target.TakeResultObject();
    if (c.has_result) {
      EXPECT_EQ(IntegerOf(result), c.result) << label;
    } else {
      EXPECT_EQ(result, nullptr) << label;
    }
    delete result;
  }
}

TEST_F(StringTest, AppendingItselfThroughAReference) {
  auto* self = new EVSString(u"ab");
  auto* reference = new EVSReference;
  ASSERT_TRUE(reference->SetReference(self, &context));
  // Source and target share one buffer here, so the append must not lose its source when the
  // buffer grows.
  EXPECT_EQ(Text(self->Operate(&context, kVSOperatorAdd, reference)), "<null>");
  EXPECT_EQ(Units(self->GetStream()), u"abab");
  // The operation used up the reference and not the string behind it, so the string is still the
  // test's to delete.
  delete self;
}

TEST_F(StringTest, TextBuiltPieceByPieceMatchesTheSameAppendsOnAStdString) {
  // Short pieces that land in the room the text already has, longer pieces,
  // the whole text again and empty pieces, over
  // many growths of the buffer; the read position stays where it was.
  const std::u16string pieces[] = {u"a", u"選択肢", u"", u"0123456789abcdefXYZ", u"\r\n", std::u16string(40, u'w')};
  EVSString text(u"head");
  text.GetStream().SetPosition(2);
  std::u16string expected = u"head";
  for (int turn = 0; turn < 3000; ++turn) {
    EVSString* piece = nullptr;
    // True for turns 499, 999 and so on up to 2999, six doublings in all. Before the first, the
    // text has 4 + 83 * 65 + 1 = 5400 units, so a single append then adds as much as all those
    // before it.
    if (turn % 500 == 499) {
      // The whole text so far, as one long piece.
      const EVSSourceStream& so_far = text.GetStream();
      // The piece is made before the append starts, so it is a separate object and not a reference
      // to the target.
      piece = context.NewString(so_far.GetText(), static_cast<int32_t>(so_far.GetLength()));
      expected += expected;
    } else {
      const std::u16string& unit = pieces[static_cast<size_t>(turn) % std::size(pieces)];
      piece = context.NewString(unit.data(), static_cast<int32_t>(unit.size()));
      expected += unit;
    }
    ASSERT_EQ(Text(text.Operate(&context, kVSOperatorAdd, piece)), "<null>") << turn;
    // Checking the length each turn stops the test at the append that went wrong, before the
    // doublings hide it.
    ASSERT_EQ(text.GetStream().GetLength(), expected.size()) << turn;
  }
  EXPECT_EQ(Units(text.GetStream()), expected);
  // The unit after the last one must be the terminator, since GetText is also read as a zero-ended
  // text.
  EXPECT_EQ(text.GetStream().GetText()[expected.size()], u'\0');
  EXPECT_EQ(text.GetStream().GetPosition(), 2u);
}

// Minus reverses the text and plus leaves it, both without a result object. Logical not leaves the
// text too, but puts -1 in the result for an empty string and 0 for any other. A not by bits is
// undefined for strings and must not change the text.
TEST_F(StringTest, UnaryOperators) {
  struct Case {
    const char16_t* text;
    int32_t code;
    std::u16string after;
    bool has_result;
    int64_t result;
    std::string error;
  } cases[] = {
      {u"abc", kVSUnaryMinus, u"cba", false, 0, ""},
      {u"", kVSUnaryMinus, u"", false, 0, ""},
      {u"abc", kVSUnaryPlus, u"abc", false, 0, ""},
      {u"", kVSUnaryLogicalNot, u"", true, -1, ""},
      {u"a", kVSUnaryLogicalNot, u"a", true, 0, ""},
      {u"a", kVSUnaryNot, u"a", false, 0, Ansi(u8"定義されていない String 型の単項演算子です。")},
  };
  for (const Case& c : cases) {
    EVSString target(c.text);
    EXPECT_EQ(Text(target.UnaryOperate(&context, c.code)), c.error.empty() ? "<null>" : c.error);
    EXPECT_EQ(Units(target.GetStream()), c.after);
    EVSObject* result = target.TakeResultObject();
    if (c.has_result) {
      EXPECT_EQ(IntegerOf(result), c.result) << Utf8(c.text);
    } else {
      EXPECT_EQ(result, nullptr);
    }
    delete result;
  }
}

// A comparison that holds gives -1 and one that does not gives 0. As a signed number 0xFF00 would
// be -256 and sort below "a". When one text is the start of the other, the shorter is less, and
// zero units inside count like the rest.
TEST_F(StringTest, ComparisonsOrderUnitsAsUnsignedNumbers) {
  struct Case {
    std::u16string a, b;
    int32_t code;
    int32_t expected;
  } cases[] = {
      {u"abc", u"abd", kVSCompareLess, -1},
      {u"ab", u"abc", kVSCompareLess, -1},
      {u"abc", u"ab", kVSCompareGreater, -1},
      {u"abc", u"abc", kVSCompareEqual, -1},
      {u"abc", u"abc", kVSCompareNotEqual, 0},
      {u"abc", u"abd", kVSCompareGreaterEqual, 0},
      {u"abd", u"abd", kVSCompareLessEqual, -1},
      {u"\uFF00", u"a", kVSCompareGreater, -1},                         // unsigned, not signed units
      {std::u16string(u"a\0b", 3), u"a", kVSCompareGreater, -1},        // an embedded zero is a unit
      {std::u16string(u"a\0", 2), std::u16string(u"a\0b", 3), kVSCompareLess, -1},
      {u"abc", u"abd", 6, 42},                                          // other codes change nothing
  };
  for (const Case& c : cases) {
    // The sizes are passed because a text holding a zero unit would otherwise end there.
    EVSString a(c.a.data(), static_cast<int32_t>(c.a.size()));
    EVSString b(c.b.data(), static_cast<int32_t>(c.b.size()));
    // The value 42 is no possible answer, so it shows that the unknown code 6 leaves the result
    // unwritten.
    int32_t result = 42;
    // Compare only looks at its operand. Here that is a local object, so it must not be used up as
    // Operate does with its source.
    EXPECT_EQ(Text(a.Compare(&context, &result, c.code, &b)), "<null>");
    EXPECT_EQ(result, c.expected) << Utf8(c.a) << " ? " << Utf8(c.b) << " code " << c.code;
  }
  // An empty text with a buffer equals a string that never had one.
  EVSString emptied(u"x");
  emptied.GetStream() = u"";
  // These two checks make sure the pair really differs, one with a buffer and one with a null
  // pointer. Equality must depend on the lengths and not on the pointers.
  ASSERT_NE(emptied.GetStream().GetData(), nullptr);
  EVSString never;
  ASSERT_EQ(never.GetStream().GetData(), nullptr);
  int32_t result = 0;
  EXPECT_EQ(Text(emptied.Compare(&context, &result, kVSCompareEqual, &never)), "<null>");
  EXPECT_EQ(result, -1);

  EVSInteger number(1);
  EXPECT_EQ(Text(emptied.Compare(&context, &result, kVSCompareEqual, &number)),
            Ansi(u8"定義されていない String 型の比較です。"));
  EXPECT_EQ(Text(emptied.Compare(&context, &result, kVSCompareEqual, nullptr)),
            Ansi(u8"比較元オブジェクトが存在しません。"));
}

// Integers are written after their mask is applied: 200 under the low bits 0x7F is 200 - 128 = 72.
// A whole real keeps its dot, so 3.0 becomes "3.". The smallest 64-bit integer has no positive
// counterpart, so it must not be negated on the way.
TEST_F(StringTest, ConversionsAmongIntegerRealAndString) {
  struct Case {
    Maker source;
    std::u16string text;
    std::string error;
  } cases[] = {
      {Int(42), u"42", ""},
      {Int(-7), u"-7", ""},
      {Int(std::numeric_limits<int64_t>::min()), u"-9223372036854775808", ""},
      {[] { return new EVSInteger(200, static_cast<int64_t>(0x800000000000007FULL)); }, u"72", ""},
      {Real(2.5), u"2.5", ""},
      {Real(3.0), u"3.", ""},
      {Real(-0.125), u"-0.125", ""},
      {Str(u"copied"), u"copied", ""},
      {Nothing(), u"old", Ansi(u8"代入元オブジェクトが存在しません。")},
      {[] { return new ETestContainer; }, u"old", Ansi(u8"定義されていない String 型への代入操作です。")},
  };
  for (const Case& c : cases) {
    EVSString target(u"old");
    target.GetStream().SetPosition(2);
    EVSObject* source = c.source();
    const std::string error = Text(target.Move(&context, source));
    EXPECT_EQ(error, c.error.empty() ? "<null>" : c.error) << Utf8(c.text);
    // A failed move leaves the source with the caller, and the text below must still be "old".
    if (!c.error.empty()) delete source;
    EXPECT_EQ(Units(target.GetStream()), c.text);
  }
  // A string copies the read position with the text.
  EVSString target;
  EXPECT_EQ(Text(target.Move(&context, At(u"abc def", 4)())), "<null>");
  EXPECT_EQ(target.GetStream().GetPosition(), 4u);
  EXPECT_EQ(std::u16string(target.GetStream().GetWord().GetText()), u"def");

  // Numbers read a string from its read position, which stays put.
  EVSString number(u"abc 1FH 2.5");
  // Position 3 is the blank before "1FH", so the integer is read as hexadecimal 31 and "abc" is
  // never looked at. Position 7, set later, is the blank before "2.5".
  number.GetStream().SetPosition(3);
  // A consumed source is the operation's; a reference is consumed instead
  // of the string itself.
  auto bound = [&] {
    auto* reference = new EVSReference;
    // The number is a local object and is read twice, so each move must use up a reference in its
    // place.
    EXPECT_TRUE(reference->SetReference(&number, &context));
    return reference;
  };
  EVSInteger integer;
  EXPECT_EQ(Text(integer.Move(&context, bound())), "<null>");
  EXPECT_EQ(integer.GetValue(), 31);
  EXPECT_EQ(number.GetStream().GetPosition(), 3u);
  number.GetStream().SetPosition(7);
  EVSReal real;
  EXPECT_EQ(Text(real.Move(&context, bound())), "<null>");
  EXPECT_DOUBLE_EQ(real.GetValue(), 2.5);
}

// Sends each value through Format and back through NextInteger, with the suffix that tells the
// reader the radix. For 255 in radix 16 without a width, "FF" becomes "0FFH" and reads back as
// 255.
TEST_F(StringTest, FormattedIntegersReadBackInEachRadix) {
  struct Radix {
    int32_t radix;
    const char16_t* suffix;
  } radixes[] = {{2, u"B"}, {8, u"O"}, {10, u""}, {16, u"H"}};
  for (int64_t value : {int64_t{0}, int64_t{5}, int64_t{255}, int64_t{65535}, int64_t{123456789}}) {
    for (const Radix& r : radixes) {
      // Width 40 must give exactly 40 units. That is more than the 27 binary digits of 123456789,
      // so no value is too long for it, while width 0 leaves the length open.
      for (int32_t width : {0, 40}) {
        EVSInteger number(value);
        CallResult call = CallMethod(context, &number, u"Format", {new EVSInteger(r.radix), new EVSInteger(width)});
        ASSERT_EQ(call.error, "<null>");
        auto* text = static_cast<EVSString*>(call.result);
        if (width != 0) {
          EXPECT_EQ(text->GetStream().GetLength(), static_cast<uint32_t>(width));
        }
        // A leading 0 lets a hexadecimal literal start with a digit.
        text->GetStream() = EWideString(u"0") + EWideString(text->GetStream()) + r.suffix;
        CallResult read = CallMethod(context, text, u"NextInteger");
        EXPECT_EQ(IntegerOf(read.result), value) << "radix " << r.radix << " width " << width;
        delete read.result;
        // This also deletes the string that the reading call worked on, so it comes after that
        // call.
        delete call.result;
      }
    }
  }
}

TEST_F(StringTest, SaveAndLoadRoundTrip) {
  // The length 4 is needed to take the "z" behind the zero unit into the string.
  EVSString text(u"a表\u0000z", 4);
  EMemoryFile file;
  ASSERT_EQ(file.Create(16), 0);
  ASSERT_EQ(text.Save(file, &context), nullptr);
  // A four-byte count and 4 units of two bytes make 12. 表 is U+8868 and is stored low byte first
  // as 0x68, 0x88.
  ASSERT_EQ(file.GetLength(), 12u);
  const uint8_t expected[] = {4, 0, 0, 0, 'a', 0, 0x68, 0x88, 0, 0, 'z', 0};
  EXPECT_EQ(std::memcmp(file.GetData(), expected, sizeof expected), 0);
  // Writing left the file at its end, so it must go back to the start before loading.
  file.Seek(0, 0);
  EVSString loaded;
  ASSERT_EQ(loaded.Load(file, &context), nullptr);
  EXPECT_EQ(Units(loaded.GetStream()), std::u16string(u"a表\u0000z", 4));

  // Counts beyond the bytes present fail, and the text read in part is not
  // kept: the string is left empty.
  const std::string failed = Ansi(u8"文字列の読み込みに失敗しました。");
  // The first row asks for 3 units, 6 bytes, while only 4 follow the count. The others ask for
  // 0x7FFFFFF0 and 0xFFFFFFFF units, the last being -1 if read as a signed number.
  const uint8_t cut[][8] = {{3, 0, 0, 0, 'a', 0, 'b', 0}, {0xF0, 0xFF, 0xFF, 0x7F, 'a', 0, 'b', 0},
                            {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0, 'b', 0}};
  for (const auto& bytes : cut) {
    EMemoryFile short_file;
    short_file.Open(bytes, sizeof bytes);
    // The old text shows that a failed load empties the string instead of leaving it as it was.
    EVSString target(u"kept");
    EXPECT_EQ(Text(target.Load(short_file, &context)), failed);
    EXPECT_EQ(Units(target.GetStream()), u"");
  }
}

// The length shown is the full one even when the text is cut. Exactly 32 units are shown without
// the ellipsis, which appears only when something was left out.
TEST_F(StringTest, DumpShowsTheFirstThirtyTwoUnits) {
  struct Case {
    std::u16string text;
    std::string dump;
  } cases[] = {
      {u"ab", "length = 2, \"ab\""},
      {u"", "length = 0, \"\""},
      {std::u16string(32, u'x'), "length = 32, \"" + std::string(32, 'x') + "\""},
      {std::u16string(40, u'y'), "length = 40, \"" + std::string(32, 'y') + Ansi(u8"…") + "\""},
  };
  for (const Case& c : cases) {
    EVSString text(c.text.c_str(), static_cast<int32_t>(c.text.size()));
    EStreamBuffer buffer;
    EXPECT_EQ(text.DumpObject(buffer, 0, &context), 0);
    std::string bytes(buffer.GetLength(), '\0');
    buffer.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(bytes, c.dump);
  }
}

TEST_F(StringTest, PluginTableWritesStayInsideTheBuffer) {
  // A string that was never given a text has no buffer, so the table's GetText must answer null at
  // first.
  EVSString never;
  auto* table = static_cast<EVSString::EVS_STRING_INTERFACE*>(never.QueryInterface(u"evs_string_interface"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetText(table), nullptr);

  char16_t* buffer = table->GetBuffer(table, 5);
  ASSERT_NE(buffer, nullptr);
  // Only the five units are copied, without a terminator. ReleaseBuffer sets the length and must
  // add the terminator, which the second check relies on.
  std::memcpy(buffer, u"hello", 5 * sizeof(char16_t));
  table->ReleaseBuffer(table, 5);
  EXPECT_EQ(Units(never.GetStream()), u"hello");
  EXPECT_EQ(std::u16string(table->GetText(table)), u"hello");

  buffer = table->GetBuffer(table, 3);
  buffer[0] = u'x';
  buffer[1] = 0;
  // With -1 the length is found from the zero unit written above, so the text becomes "x".
  table->ReleaseBuffer(table, -1);
  EXPECT_EQ(Units(never.GetStream()), u"x");

  // A length at or past the capacity is cut so the terminator stays inside.
  table->GetBuffer(table, 4);
  // Read after GetBuffer, since that call may have changed the capacity.
  const uint32_t capacity = never.GetStream().GetCapacity();
  table->ReleaseBuffer(table, 100000);
  // The length 100000 is cut to capacity - 1, which leaves the last unit of the buffer for the
  // terminator.
  EXPECT_EQ(never.GetStream().GetLength(), capacity - 1);
  EXPECT_EQ(never.GetStream().GetText()[capacity - 1], 0);

  // A string must not answer to the interface of another type, but it does to the one named for
  // all objects.
  EXPECT_EQ(never.QueryInterface(u"EVS_INTEGER_INTERFACE"), nullptr);
  EXPECT_NE(never.QueryInterface(u"EVS_OBJECT"), nullptr);
}

// A copy takes the read position along with the text, but has a buffer of its own: reversing the
// copy must not show in the original.
TEST_F(StringTest, CopiesAreIndependentAndNamedAsStrings) {
  EVSString text(u"abc def");
  text.GetStream().SetPosition(4);
  EVSObject* copy = text.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetTypeCode(), kVSTypeString);
  EXPECT_EQ(std::u16string(copy->GetTypeName()), u"String");
  EXPECT_TRUE(copy->IsKindOf("EVSString"));
  EXPECT_TRUE(copy->IsKindOf("EVSObject"));
  EXPECT_EQ(static_cast<EVSString*>(copy)->GetStream().GetPosition(), 4u);
  ASSERT_EQ(copy->UnaryOperate(&context, kVSUnaryMinus), nullptr);
  EXPECT_EQ(Units(text.GetStream()), u"abc def");
  delete copy;
}

}  // namespace
}  // namespace script_test
