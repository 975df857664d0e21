#include "compiler/string_calculator.h"

#include "compiler/compiler.h"
#include "script/string.h"

namespace {

// A compiler of its own for each text: nothing a program compiled earlier
// defined (macros, constants) is visible, and threads never share one.
bool Calculate(EVSObject*& value, EVSSourceStream& text, EWideString& message) {
  EVSCompiler compiler;
  compiler.Initialize(nullptr, "");
  value = nullptr;
  const char* error = compiler.EvaluateConstantExpression(value, text, 0, nullptr, 1);
  if (error == nullptr) return true;
  // The text may live in the compiler's message string: copy it now.
  message = EWideString(error);
  delete value;
  value = nullptr;
  return false;
}

}  // namespace

namespace compiler {

void RegisterStringCalculator() { script::SetStringCalculator(&Calculate); }

}  // namespace compiler
