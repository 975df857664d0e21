#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "image_fixture.h"
#include "script/image.h"
#include "value_fixture.h"

namespace script_test {
namespace {

using ImageLinkTest = LibraryTest;

// Load-variable instructions with a 4-byte index operand: storage 3 is the
// global space, 4 the data space; the operand sits 3 bytes in.
constexpr uint8_t kLoadGlobal[] = {2, 3, 4, 0, 0, 0, 0};

void WriteLoad(EVSExecutionImage& image, uint8_t storage, uint32_t index) {
  const uint8_t bytes[7] = {2, storage, 4, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                            static_cast<uint8_t>(index >> 16), static_cast<uint8_t>(index >> 24)};
  image.WriteCode(bytes, sizeof bytes);
}

// What the compiler does at the end of a unit: return, commit both images,
// link, and note where the unit's code begins.
const char* LinkUnit(EVSExecutionImage& program, EVSExecutionImage& unit, uint32_t flags = 0) {
  unit.WriteByte(9);
  unit.WriteByte(1);
  unit.CommitCode();
  program.CommitCode();
  const uint32_t start = program.GetCodeLength();
  const char* error = program.Link(unit, flags);
  if (error == nullptr) program.GetUnitEntryPoints().AddOffset(start);
  return error;
}

std::string Message(const char8_t* first, const char16_t* name, const char8_t* last) {
  return Ansi(first) + std::string(EString(name, -1).GetText()) + Ansi(last);
}

TEST_F(ImageLinkTest, CodeBuilding) {
  EVSExecutionImage image;
  EXPECT_TRUE(image.WriteByte(0x41));
  EXPECT_TRUE(image.WriteCode("\x01\x02", 2));
  EXPECT_TRUE(image.WriteString(EWideString(u"hé")));
  EXPECT_TRUE(image.WriteString(EWideString()));
  // Nothing is in the code view until it is committed.
  EXPECT_EQ(image.GetCodeLength(), 0u);
  EXPECT_EQ(image.GetCodeBufferLength(), 3u + 8u + 4u);
  image.CommitCode();
  EXPECT_EQ(CodeOf(image), (Bytes{0x41, 1, 2, 2, 0, 0, 0, 'h', 0, 0xE9, 0, 0, 0, 0, 0}));
  // A later write moves nothing the view shows.
  for (int i = 0; i < 10000; ++i) image.WriteByte(static_cast<uint8_t>(i));
  EXPECT_EQ(image.GetCodeLength(), 15u);
  EXPECT_EQ(CodeOf(image)[9], 0xE9);
  image.CommitCode();
  EXPECT_EQ(image.GetCodeLength(), 10015u);
  EXPECT_EQ(CodeOf(image)[10014], static_cast<uint8_t>(9999));
}

TEST_F(ImageLinkTest, ConstantStringsAreNumberedInTextOrder) {
  EVSExecutionImage unit;
  for (const char16_t* text : {u"b", u"a", u"b"}) ASSERT_TRUE(unit.WriteConstString(EWideString(text)));
  unit.CommitCode();
  ASSERT_EQ(unit.GetConstStringCount(), 2u);
  EXPECT_EQ(StringOf(unit.GetConstString(0)), u"a");
  EXPECT_EQ(StringOf(unit.GetConstString(1)), u"b");
  EXPECT_EQ(unit.GetConstString(2), nullptr);
  // Each operand is the marker, then the text's place among the texts in
  // the order they were first written; resolving writes the final numbers.
  EXPECT_EQ(OperandAt(unit, 0), 0x80000000u);
  EXPECT_EQ(OperandAt(unit, 4), 0u);
  EXPECT_EQ(OperandAt(unit, 12), 1u);
  EXPECT_EQ(OperandAt(unit, 20), 0u);
  ASSERT_EQ(unit.ResolveReferences(), nullptr);
  EXPECT_EQ(OperandAt(unit, 4), 1u);
  EXPECT_EQ(OperandAt(unit, 12), 0u);
  EXPECT_EQ(OperandAt(unit, 20), 1u);
}

// Texts written in rounds, with the table resolved between them and its
// remembered positions dropped before the last: new texts join in text
// order, known ones keep their one entry, and every operand resolves to its
// own text.
TEST_F(ImageLinkTest, ConstantStringsWrittenAfterResolvingJoinTheOrder) {
  EVSExecutionImage unit;
  const std::vector<std::vector<std::u16string>> rounds = {
      {u"m", u"c", u"m"}, {u"z", u"c", u"ab", u"a"}, {u"b", u"m", u"aa", u"z"}};
  std::vector<std::u16string> written;
  for (size_t round = 0; round < rounds.size(); ++round) {
    if (round == 2) unit.ForgetConstStringPositions();
    for (const std::u16string& text : rounds[round]) {
      ASSERT_TRUE(unit.WriteConstString(EWideString(text.c_str())));
      written.push_back(text);
    }
    unit.CommitCode();
    ASSERT_EQ(unit.ResolveReferences(), nullptr);
    for (size_t k = 0; k < written.size(); ++k) {
      EXPECT_EQ(StringOf(unit.GetConstString(OperandAt(unit, static_cast<uint32_t>(8 * k + 4)))), written[k])
          << "round " << round << ", operand " << k;
    }
  }
  const std::vector<std::u16string> sorted = {u"a", u"aa", u"ab", u"b", u"c", u"m", u"z"};
  ASSERT_EQ(unit.GetConstStringCount(), sorted.size());
  for (uint32_t i = 0; i < sorted.size(); ++i) {
    EXPECT_EQ(StringOf(unit.GetConstString(i)), sorted[i]);
    EXPECT_EQ(std::u16string(unit.GetConstStringReferences().GetAt(i)->GetText()), sorted[i]);
  }
}

// Enough texts to outgrow the table of remembered positions several times,
// many alike in their first eight units or differing only past them, some
// with units above 0x7FFF or whose two bytes disagree on the order, each
// written twice in a scrambled order: each
// keeps one entry, the table ends in text order, and every operand
// resolves to its own text.
TEST_F(ImageLinkTest, ManyConstantStringsKeepOneEntryAndTheirOrder) {
  std::vector<std::u16string> texts;
  for (int n = 0; n < 1500; ++n) {
    const std::string digits = std::to_string(n);
    const std::u16string number(digits.begin(), digits.end());
    texts.push_back(u"f" + number);
    texts.push_back(u"shared_head_" + number);
    texts.push_back(number + u"\xFFFE" + number);
    // Units whose high bytes order them otherwise than their low bytes.
    texts.push_back(u"\x0100" + number);
    texts.push_back(u"\x00FF" + number);
  }
  texts.push_back(u"shared_h");
  texts.push_back(u"\xFFFF");
  texts.push_back(u"");
  std::vector<std::u16string> order = texts;
  order.insert(order.end(), texts.begin(), texts.end());
  for (size_t i = 0; i < order.size(); ++i) std::swap(order[i], order[(i * 7919) % order.size()]);

  EVSExecutionImage unit;
  for (const std::u16string& text : order) ASSERT_TRUE(unit.WriteConstString(text.c_str()));
  unit.CommitCode();
  ASSERT_EQ(unit.ResolveReferences(), nullptr);
  std::vector<std::u16string> sorted = texts;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(unit.GetConstStringCount(), sorted.size());
  for (uint32_t i = 0; i < sorted.size(); ++i) {
    ASSERT_EQ(StringOf(unit.GetConstString(i)), sorted[i]) << i;
    ASSERT_EQ(std::u16string(unit.GetConstStringReferences().GetAt(i)->GetText()), sorted[i]) << i;
  }
  for (size_t k = 0; k < order.size(); ++k) {
    ASSERT_EQ(StringOf(unit.GetConstString(OperandAt(unit, static_cast<uint32_t>(8 * k + 4)))), order[k]) << k;
  }
}

TEST_F(ImageLinkTest, TwoUnitsLinkAndResolve) {
  EVSExecutionImage program;

  // Unit A: loads g, which no unit has defined yet, and the text "hello";
  // defines x and the function fa.
  EVSExecutionImage a;
  a.GetGlobalDefinitions().AddGlobal(u"x", new EVSInteger(1));
  WriteLoad(a, 3, 0);
  EVSExecutionImage::FindOrAddOffsetList(a.GetPendingGlobalReferences(), u"g")->AddOffset(3);
  a.WriteCode("\x02\x00\x06", 3);
  a.WriteConstString(EWideString(u"hello"));
  ASSERT_EQ(a.AddFunction(u"fa", 0), nullptr);
  ASSERT_EQ(LinkUnit(program, a), nullptr);
  const uint32_t a_length = program.GetCodeLength();
  ASSERT_EQ(a_length, 7u + 3u + 8u + 2u);

  // Unit B: defines g and loads it by its own index 0; loads the texts
  // "abc" and "hello"; data d; refers to a name nobody defines; defines
  // fb at 7 and has an entry point of its own.
  EVSExecutionImage b;
  b.GetGlobalDefinitions().AddGlobal(u"g", new EVSString(u"value"));
  b.GetDataObjects().AddGlobal(u"d", new EVSInteger(4));
  WriteLoad(b, 3, 0);
  b.GetResolvedGlobalReferences().AddOffset(3);
  WriteLoad(b, 4, 0);
  b.GetResolvedDataReferences().AddOffset(10);
  b.WriteCode("\x02\x00\x06", 3);
  b.WriteConstString(EWideString(u"abc"));
  b.WriteCode("\x02\x00\x06", 3);
  b.WriteConstString(EWideString(u"hello"));
  WriteLoad(b, 3, 0);
  EVSExecutionImage::FindOrAddOffsetList(b.GetPendingGlobalReferences(), u"missing")->AddOffset(39);
  ASSERT_EQ(b.AddFunction(u"fb", 7), nullptr);
  b.GetUnitEntryPoints().AddOffset(14);
  ASSERT_EQ(LinkUnit(program, b), nullptr);

  // Code is appended; b's resolved operand moved past a's one global.
  ASSERT_EQ(program.GetCodeLength(), a_length + 45u);
  EXPECT_EQ(OperandAt(program, a_length + 3), 1u);
  EXPECT_EQ(OperandAt(program, a_length + 10), 0u);  // no data before b's
  ASSERT_NE(program.FindFunction(u"fa"), nullptr);
  EXPECT_EQ(*program.FindFunction(u"fa"), 0u);
  ASSERT_NE(program.FindFunction(u"fb"), nullptr);
  EXPECT_EQ(*program.FindFunction(u"fb"), a_length + 7);
  ASSERT_EQ(program.GetUnitEntryPoints().GetCount(), 3u);
  EXPECT_EQ(program.GetUnitEntryPoints().GetOffset(0), 0u);
  EXPECT_EQ(program.GetUnitEntryPoints().GetOffset(1), a_length + 14);  // b's own, relocated
  EXPECT_EQ(program.GetUnitEntryPoints().GetOffset(2), a_length);
  ASSERT_EQ(program.GetGlobalDefinitions().GetLength(), 2u);
  EXPECT_EQ(Wide(program.GetGlobalDefinitions().GetNames().GetAt(1)), u"g");
  EXPECT_EQ(StringOf(program.GetGlobalDefinitions().GetAt(1)), u"value");
  // The program holds copies: the unit images may go.
  EXPECT_NE(program.GetGlobalDefinitions().GetAt(1), b.GetGlobalDefinitions().GetAt(0));
  ASSERT_EQ(program.GetConstStringCount(), 2u);
  EXPECT_EQ(program.GetUnresolvedCount(), 2u);

  ASSERT_EQ(program.ResolveReferences(), nullptr);
  EXPECT_EQ(OperandAt(program, 3), 1u);  // a's g is global 1
  // "abc" sorts before "hello": every "hello" operand holds 1.
  EXPECT_EQ(OperandAt(program, 14), 1u);
  EXPECT_EQ(OperandAt(program, a_length + 21), 0u);
  EXPECT_EQ(OperandAt(program, a_length + 32), 1u);
  ASSERT_EQ(program.GetUnresolvedCount(), 1u);
  EXPECT_EQ(std::u16string(program.GetUnresolvedName(0)), u"missing");
  EXPECT_EQ(std::u16string(program.GetUnresolvedName(1)), u"");
  EXPECT_EQ(OperandAt(program, a_length + 39), 0u);  // left as it was
  const EVSOffsetList& resolved = program.GetResolvedGlobalReferences();
  ASSERT_EQ(resolved.GetCount(), 2u);
  EXPECT_EQ(resolved.GetOffset(0), a_length + 3);
  EXPECT_EQ(resolved.GetOffset(1), 3u);
  ASSERT_EQ(program.GetResolvedDataReferences().GetCount(), 1u);

  // Resolving again changes nothing.
  const Bytes code = CodeOf(program);
  ASSERT_EQ(program.ResolveReferences(), nullptr);
  EXPECT_EQ(CodeOf(program), code);
  program.ClearResolvedReferences();
  EXPECT_EQ(program.GetResolvedGlobalReferences().GetCount(), 0u);
  EXPECT_EQ(program.GetResolvedDataReferences().GetCount(), 0u);
}

TEST_F(ImageLinkTest, ResolvedReferenceMovesPastEarlierGlobals) {
  EVSExecutionImage program;
  for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e"}) {
    program.GetGlobalDefinitions().AddGlobal(name, new EVSInteger(0));
  }
  EVSExecutionImage unit;
  for (const char16_t* name : {u"u0", u"u1", u"u2"}) unit.GetGlobalDefinitions().AddGlobal(name, new EVSInteger(0));
  WriteLoad(unit, 3, 2);
  unit.GetResolvedGlobalReferences().AddOffset(3);
  EVSExecutionImage::FindOrAddOffsetList(unit.GetPendingGlobalReferences(), u"nowhere");
  ASSERT_EQ(LinkUnit(program, unit), nullptr);
  EXPECT_EQ(OperandAt(program, 3), 7u);
  ASSERT_EQ(program.ResolveReferences(), nullptr);
  EXPECT_EQ(program.GetUnresolvedCount(), 1u);
  EXPECT_EQ(std::u16string(program.GetUnresolvedName(0)), u"nowhere");
}

TEST_F(ImageLinkTest, DuplicateDefinitions) {
  struct Case {
    const char* what;
    std::function<void(EVSExecutionImage&)> define;
    uint32_t flags;
    std::string error;
  } cases[] = {
      {"global", [](EVSExecutionImage& image) { image.GetGlobalDefinitions().AddGlobal(u"x", new EVSInteger(1)); },
       0, Message(u8"変数 '", u"x", u8"' が異なるモジュールで二重に定義されています。")},
      {"data object",
       [](EVSExecutionImage& image) { image.GetDataObjects().AddGlobal(u"表", new EVSInteger(1)); }, 0,
       Message(u8"変数 '", u"表", u8"' が異なるモジュールで二重に定義されています。")},
      {"function", [](EVSExecutionImage& image) { image.AddFunction(u"f", 0); }, 0,
       Message(u8"関数 '", u"f", u8"' が異なるモジュールで二重に定義されています。")},
      {"global, replacing", [](EVSExecutionImage& image) { image.GetGlobalDefinitions().AddGlobal(u"x", new EVSInteger(1)); },
       EVSExecutionImage::kLinkReplaceDefinitions, "<null>"},
      {"function, replacing", [](EVSExecutionImage& image) { image.AddFunction(u"f", 0); },
       EVSExecutionImage::kLinkReplaceFunctions, "<null>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EVSExecutionImage program;
    EVSExecutionImage first;
    c.define(first);
    ASSERT_EQ(LinkUnit(program, first), nullptr);
    EVSExecutionImage second;
    c.define(second);
    const char* error = LinkUnit(program, second, c.flags);
    EXPECT_EQ(Text(error), c.error);
    if (error != nullptr) {
      EXPECT_EQ(std::string(program.GetLastErrorText().GetText()), c.error);
    }
  }

  // Replacing takes the second unit's value and address.
  EVSExecutionImage program;
  EVSExecutionImage first;
  first.GetGlobalDefinitions().AddGlobal(u"x", new EVSInteger(1));
  first.AddFunction(u"f", 0);
  ASSERT_EQ(LinkUnit(program, first), nullptr);
  EVSExecutionImage second;
  second.GetGlobalDefinitions().AddGlobal(u"x", new EVSInteger(2));
  second.AddFunction(u"f", 1);
  ASSERT_EQ(LinkUnit(program, second,
                     EVSExecutionImage::kLinkReplaceDefinitions | EVSExecutionImage::kLinkReplaceFunctions),
            nullptr);
  ASSERT_EQ(program.GetGlobalDefinitions().GetLength(), 1u);
  EXPECT_EQ(IntegerOf(program.GetGlobalDefinitions().GetAt(0)), 2);
  EXPECT_EQ(*program.FindFunction(u"f"), 3u);
  // Replacing definitions also starts the entry points afresh.
  ASSERT_EQ(program.GetUnitEntryPoints().GetCount(), 1u);
  EXPECT_EQ(program.GetUnitEntryPoints().GetOffset(0), 2u);
}

TEST_F(ImageLinkTest, FunctionsDeclaredAndDefined) {
  EVSExecutionImage program;
  EVSExecutionImage first;
  ASSERT_GE(first.GetFunctionTable().SetAt(u"f", nullptr), 0);  // declared, no body
  ASSERT_EQ(LinkUnit(program, first), nullptr);
  ASSERT_EQ(program.GetFunctionTable().FindKey(u"f"), 0);
  EXPECT_EQ(program.FindFunction(u"f"), nullptr);
  EVSExecutionImage second;
  ASSERT_EQ(second.AddFunction(u"f", 1), nullptr);
  ASSERT_EQ(LinkUnit(program, second), nullptr);
  ASSERT_NE(program.FindFunction(u"f"), nullptr);
  EXPECT_EQ(*program.FindFunction(u"f"), 3u);
  EXPECT_EQ(program.GetFunctionTable().GetCount(), 1u);

  // AddFunction completes a declaration, and refuses a second body.
  EVSExecutionImage image;
  ASSERT_GE(image.GetFunctionTable().SetAt(u"g", nullptr), 0);
  EXPECT_EQ(image.AddFunction(u"g", 4), nullptr);
  EXPECT_EQ(Text(image.AddFunction(u"g", 8)), Ansi(u8"既に定義されている関数を追加しようとしました。"));
  EXPECT_EQ(*image.FindFunction(u"g"), 4u);
}

// Functions added in rounds, each out of text order, with lookups, a
// declaration and second bodies between them: every name is found at its
// own address from the moment it is added, a second body is refused
// whether the first came in this round or an earlier one, and the table
// stays in text order with one record a name.
TEST_F(ImageLinkTest, FunctionsAddedOutOfOrderAreFoundAndKeptInOrder) {
  EVSExecutionImage image;
  std::vector<std::u16string> names;
  uint32_t address = 0;
  const auto add_round = [&](int first, int last) {
    for (int n = last; n >= first; --n) {
      const std::string digits = std::to_string(n * 37 % 1000);
      const std::u16string number(digits.begin(), digits.end());
      for (const std::u16string& name :
           {u"f" + number, u"a_long_common_name_" + number, u"\xFFFF" + number, u"\x0100" + number, u"\x00FF" + number}) {
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        ASSERT_EQ(image.AddFunction(name.c_str(), address), nullptr);
        names.push_back(name);
        ++address;
      }
    }
  };
  const auto expect_found = [&] {
    for (uint32_t i = 0; i < names.size(); ++i) {
      const uint32_t* found = image.FindFunction(names[i].c_str());
      ASSERT_NE(found, nullptr) << i;
      EXPECT_EQ(*found, i);
    }
  };
  const std::string refused = Ansi(u8"既に定義されている関数を追加しようとしました。");

  add_round(0, 199);
  EXPECT_EQ(Text(image.AddFunction(names[5].c_str(), 5000)), refused);
  expect_found();
  // A declaration completed by a body, then new names and second bodies
  // for names already sorted in and for names of this round.
  ASSERT_GE(image.GetFunctionTable().SetAt(u"declared", nullptr), 0);
  EXPECT_EQ(image.FindFunction(u"declared"), nullptr);
  add_round(200, 399);
  ASSERT_EQ(image.AddFunction(u"declared", address), nullptr);
  names.push_back(u"declared");
  ++address;
  EXPECT_EQ(Text(image.AddFunction(names[0].c_str(), 5000)), refused);
  EXPECT_EQ(Text(image.AddFunction(names[names.size() - 2].c_str(), 5000)), refused);
  EXPECT_EQ(Text(image.AddFunction(u"declared", 5000)), refused);
  expect_found();

  std::vector<std::u16string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  const ETagRecordArray& table = image.GetFunctionTable();
  ASSERT_EQ(table.GetCount(), sorted.size());
  for (uint32_t i = 0; i < sorted.size(); ++i) {
    ASSERT_EQ(std::u16string(table.GetAt(i)->GetText()), sorted[i]) << i;
  }
}

TEST_F(ImageLinkTest, BadAddressesAndOperands) {
  struct Case {
    const char* what;
    std::function<void(EVSExecutionImage&)> build;  // before the final 09 01
    std::string error;
  } cases[] = {
      {"function at the end of its unit", [](EVSExecutionImage& unit) { unit.AddFunction(u"f", 2); },
       Message(u8"", u"f", u8" : 不正な関数アドレスが指定されています。")},
      {"function far past its unit", [](EVSExecutionImage& unit) { unit.AddFunction(u"Draw", 0xFFFFFFFF); },
       Message(u8"", u"Draw", u8" : 不正な関数アドレスが指定されています。")},
      // An operand must fit in the code, not only its first byte.
      {"resolved global crossing the end", [](EVSExecutionImage& unit) { unit.GetResolvedGlobalReferences().AddOffset(0); },
       Ansi(u8"不正な変数ポインタがあります")},
      {"resolved data past the end", [](EVSExecutionImage& unit) { unit.GetResolvedDataReferences().AddOffset(5); },
       Ansi(u8"不正な変数ポインタがあります")},
      {"pending global crossing the end",
       [](EVSExecutionImage& unit) {
         EVSExecutionImage::FindOrAddOffsetList(unit.GetPendingGlobalReferences(), u"v")->AddOffset(1);
       },
       Ansi(u8"不正な変数ポインタがあります")},
      {"global without a value", [](EVSExecutionImage& unit) { unit.GetGlobalDefinitions().AddGlobal(u"n", nullptr); },
       Ansi(u8"不正な大域変数を発見しました。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EVSExecutionImage program;
    program.WriteCode(kLoadGlobal, sizeof kLoadGlobal);
    EVSExecutionImage unit;
    c.build(unit);
    EXPECT_EQ(Text(LinkUnit(program, unit)), c.error);
    // Nothing was patched outside what the code holds.
    const Bytes code = CodeOf(program);
    if (code.size() > 7) {
      EXPECT_EQ(Bytes(code.begin() + 7, code.end()), (Bytes{9, 1}));
    }
  }

  // A unit whose last bytes were never committed carries constant-string
  // operands outside its code.
  EVSExecutionImage program;
  EVSExecutionImage unit;
  unit.WriteByte(9);
  unit.WriteByte(1);
  unit.CommitCode();
  unit.WriteConstString(EWideString(u"late"));
  EXPECT_EQ(Text(program.Link(unit, 0)), Ansi(u8"不正な固定文字列参照があります。"));

  // Resolution checks operands the same way.
  EVSExecutionImage resolving;
  resolving.WriteCode(kLoadGlobal, sizeof kLoadGlobal);
  resolving.CommitCode();
  resolving.GetGlobalDefinitions().AddGlobal(u"v", new EVSInteger(0));
  EVSExecutionImage::FindOrAddOffsetList(resolving.GetPendingGlobalReferences(), u"v")->AddOffset(4);
  EXPECT_EQ(Text(resolving.ResolveReferences()), Ansi(u8"不正な変数ポインタがあります"));
  EXPECT_EQ(CodeOf(resolving), Bytes(kLoadGlobal, kLoadGlobal + 7));
  EVSExecutionImage constants;
  constants.WriteConstString(EWideString(u"t"));
  EXPECT_EQ(Text(constants.ResolveReferences()), Ansi(u8"不正な固定文字列参照があります。"));

  // An image cannot be linked into itself.
  EVSExecutionImage itself;
  itself.WriteCode(kLoadGlobal, sizeof kLoadGlobal);
  itself.CommitCode();
  EXPECT_EQ(Text(itself.Link(itself, 0)), Ansi(u8"内部エラーが発生しました。"));
  EXPECT_EQ(CodeOf(itself), Bytes(kLoadGlobal, kLoadGlobal + 7));
}

TEST_F(ImageLinkTest, ReplacingLinkFindsGlobalsByName) {
  // With definitions replaced, a resolved operand is an index into the
  // unit's run-time globals and is looked up by name in the program's.
  struct Case {
    const char* what;
    uint32_t operand;
    const char16_t* unit_name;
    std::string error;
    uint32_t result;
  } cases[] = {
      {"found", 0, u"b", "<null>", 1},
      {"index past the unit's names", 1, u"b", Ansi(u8"不正な変数参照があります"), 0},
      {"name the program lacks", 0, u"c", Message(u8"変数 \"", u"c", u8"\" が見つかりません。"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EVSExecutionImage program;
    program.GetRunTimeGlobals().AddGlobal(u"a", new EVSInteger(0));
    program.GetRunTimeGlobals().AddGlobal(u"b", new EVSInteger(0));
    EVSExecutionImage unit;
    unit.GetRunTimeGlobals().AddGlobal(c.unit_name, new EVSInteger(0));
    WriteLoad(unit, 3, c.operand);
    unit.GetResolvedGlobalReferences().AddOffset(3);
    EXPECT_EQ(Text(LinkUnit(program, unit, EVSExecutionImage::kLinkReplaceDefinitions)), c.error);
    if (c.error == "<null>") {
      EXPECT_EQ(OperandAt(program, 3), c.result);
    }
  }
}

}  // namespace
}  // namespace script_test
