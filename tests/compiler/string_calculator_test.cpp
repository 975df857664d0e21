// "Calculate" reaches the compile-time evaluator only once the compiler has
// registered it; then a program can evaluate text it built itself.

#include "compiler/string_calculator.h"
#include "compiler_fixture.h"
#include "script/context.h"
#include "script/integer.h"
#include "script/reference.h"
#include "script/string.h"

namespace compiler_test {
namespace {

class StringCalculatorTest : public CompilerTest {
 protected:
  void TearDown() override {
    context.Reset(true);
    script::SetStringCalculator(nullptr);
    CompilerTest::TearDown();
  }

  // Runs main and returns the text main built, or what failed.
  std::string Run(std::string_view source) {
    if (!Compile(source)) return "compile: " + Joined(compiler.Errors());
    if (const char* message = context.AttachImage(&image, true)) return "attach: " + Utf8(message);
    const uint32_t* address = image.FindFunction(u"main");
    if (address == nullptr) return "no main";
    EVSArgumentArray arguments;
    if (const char* message = context.CallAddress(static_cast<int32_t>(*address), &arguments)) {
      return "error: " + Utf8(message);
    }
    EVSObject* result = EVSObject::GetReferredObject(context.GetResultValue());
    if (result == nullptr || result->GetTypeCode() != kVSTypeString) return "not a string";
    const EVSSourceStream& text = static_cast<EVSString*>(result)->GetStream();
    return base::Utf16ToUtf8(std::u16string(text.GetText(), text.GetLength()));
  }

  EVSContext context;
};

constexpr const char* kProgram =
    "Function main()\n"
    " String message := 'untouched'\n"
    " String result\n"
    // a value, and the message argument emptied
    " result += ('1 + 2 * 3').Calculate(message).Format() + '[' + message + ']'\n"
    // from the read position on: the text before it is not part of it
    " String text := 'x = 4 * 5 - 1'\n"
    " text.SeekIndex(4)\n"
    " result += ' ' + text.Calculate().Format()\n"
    // strings and member calls work as they do in directives
    " result += ' ' + ('\"ab\" * 2 + \"c\".Left(1)').Calculate()\n"
    // a failure: the message, and an unbound reference pushed
    " Reference r := ('1 +').Calculate(message)\n"
    " result += ' [' + message + ']'\n"
    " r := ('no_such_name').Calculate(message)\n"
    " result += ' [' + message + ']'\n"
    " Return result\n"
    "EndFunc";

TEST_F(StringCalculatorTest, EvaluatesWithTheCompilersEvaluatorOnceRegistered) {
  compiler::RegisterStringCalculator();
  EXPECT_EQ(Run(kProgram),
            "7[] 19 ababc [定数式の解析中に行末に到達しました。]"
            " [定数式の中で使用できないシンボル 'no_such_name' があります。]");
}

TEST_F(StringCalculatorTest, WithoutTheCompilerItIsNotAvailable) {
  script::SetStringCalculator(nullptr);
  const std::string result = Run("Function main()\n Return ('1').Calculate()\nEndFunc");
  EXPECT_EQ(result.rfind("error: ", 0), 0u) << result;
  EXPECT_NE(result.find(Utf8(script::NotAvailableText())), std::string::npos) << result;
}

}  // namespace
}  // namespace compiler_test
