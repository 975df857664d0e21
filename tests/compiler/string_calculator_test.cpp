// "Calculate" reaches the compile-time evaluator only once the compiler has
// registered it.

#include <memory>

#include "compiler/string_calculator.h"
#include "compiler_fixture.h"
#include "script/context.h"
#include "script/integer.h"
#include "script/reference.h"
#include "script/string.h"

namespace compiler_test {
namespace {

std::string Utf8Text(const EVSString& value) {
  const EVSSourceStream& text = value.GetStream();
  return base::Utf16ToUtf8(std::u16string(text.GetText(), text.GetLength()));
}

class StringCalculatorTest : public CompilerTest {
 protected:
  void TearDown() override {
    script::SetStringCalculator(nullptr);
    CompilerTest::TearDown();
  }

  // Calls "Calculate" on text read from position, with message as its
  // argument (none when null): the value pushed described, and the text
  // the call left in message after a "|".
  std::string Calculate(const char* text, uint32_t position, EVSString* message) {
    const std::u16string wide = base::Utf8ToUtf16(text);
    EVSArgumentArray arguments;
    auto* self = new EVSString(wide.c_str());
    self->GetStream().SetPosition(position);
    arguments.Add(self);
    if (message != nullptr) arguments.Add(context.NewReference(message));
    int32_t index = -1;
    if (const char* error = self->GetMemberFunction(&context, &index, u"Calculate")) return "lookup: " + Utf8(error);
    if (const char* error = self->CallMemberFunction(&context, index, arguments)) return "error: " + Utf8(error);
    std::unique_ptr<EVSObject> result(context.PopStack());
    std::string described = "none";
    if (result != nullptr && result->GetTypeCode() == kVSTypeInteger) {
      described = std::to_string(static_cast<EVSInteger*>(result.get())->GetValue());
    } else if (result != nullptr && result->GetTypeCode() == kVSTypeString) {
      described = "'" + Utf8Text(*static_cast<EVSString*>(result.get())) + "'";
    } else if (result != nullptr && result->GetTypeCode() == kVSTypeReference) {
      described = static_cast<EVSReference*>(result.get())->GetTarget() == nullptr ? "unbound" : "bound";
    }
    return message != nullptr ? described + "|" + Utf8Text(*message) : described;
  }

  EVSContext context;
};

TEST_F(StringCalculatorTest, EvaluatesTheTextFromItsReadPosition) {
  compiler::RegisterStringCalculator();
  EVSString message(u"untouched");
  struct Case {
    const char* text;
    uint32_t position;
    const char* result;
  } cases[] = {
      // a value, and the message argument emptied
      {"1 + 2 * 3", 0, "7|"},
      // the text before the read position is not part of it
      {"x = 4 * 5 - 1", 4, "19|"},
      // strings and member calls work as they do in directives
      {"\"ab\" * 2 + \"c\".Left(1)", 0, "'ababc'|"},
      // failures: the evaluator's message, and an unbound reference
      {"1 +", 0, "unbound|定数式の解析中に行末に到達しました。"},
      {"no_such_name", 0, "unbound|定数式の中で使用できないシンボル 'no_such_name' があります。"},
      {"1 2", 0, "unbound|演算子が指定されていません。"},
  };
  for (const Case& c : cases) EXPECT_EQ(Calculate(c.text, c.position, &message), c.result) << c.text;
  // The message is optional.
  EXPECT_EQ(Calculate("6 / 4", 0, nullptr), "1");
}

TEST_F(StringCalculatorTest, WithoutTheCompilerItIsNotAvailable) {
  script::SetStringCalculator(nullptr);
  EXPECT_EQ(Calculate("1", 0, nullptr), "error: " + Utf8(script::NotAvailableText()));
}

}  // namespace
}  // namespace compiler_test
