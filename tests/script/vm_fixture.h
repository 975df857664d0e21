#pragma once
// Shared helpers of the virtual machine tests: a program assembled from
// readable lines, read as an execution image and attached to a context; the
// value a call returns, described as text; messages as UTF-8.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "assembler.h"
#include "base/ansi.h"
#include "base/ewide_string.h"
#include "script/array.h"
#include "script/context.h"
#include "script/function.h"
#include "script/global.h"
#include "script/hash.h"
#include "script/image.h"
#include "script/integer.h"
#include "script/real.h"
#include "script/reference.h"
#include "script/string.h"
#include "script/vormula_script.h"

namespace vmtest {

inline std::string Utf8(const char16_t* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < length) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// An error text of the system (code page 932) as UTF-8; "" for null.
inline std::string Message(const char* text) {
  if (text == nullptr) return "";
  const EWideString wide(text);
  return Utf8(wide.GetText() != nullptr ? wide.GetText() : u"", wide.GetLength());
}

inline std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// A readable description of a value: "Integer 42", "Real 2.5", "String ab",
// "Array[Integer 1, String x]", "Hash", "Reference -> ...", "Function 12",
// "null".
inline std::string Describe(EVSObject* value) {
  if (value == nullptr) return "null";
  switch (value->GetTypeCode()) {
    case kVSTypeInteger: return "Integer " + std::to_string(static_cast<EVSInteger*>(value)->GetValue());
    case kVSTypeReal: {
      char text[64];
      std::snprintf(text, sizeof text, "Real %g", static_cast<EVSReal*>(value)->GetValue());
      return text;
    }
    case kVSTypeString: {
      const EVSSourceStream& stream = static_cast<EVSString*>(value)->GetStream();
      return "String " + Utf8(stream.GetText() != nullptr ? stream.GetText() : u"", stream.GetLength());
    }
    case kVSTypeReference: {
      EVSObject* target = static_cast<EVSReference*>(value)->GetTarget();
      return target == nullptr ? "Reference" : "Reference -> " + Describe(target);
    }
    case kVSTypeArray: {
      auto* array = static_cast<EVSArray*>(value);
      std::string text = "Array[";
      for (uint32_t i = 0; i < array->GetLength(); ++i) text += (i != 0 ? ", " : "") + Describe(array->GetAt(i));
      return text + "]";
    }
    case kVSTypeHash: return "Hash";
    case kVSTypeFunction: return "Function " + std::to_string(static_cast<EVSFunction*>(value)->GetEntryAddress());
    default: return "Object";
  }
}

// Source whose names are written {name}, with each name given the text
// name_text returns for it.
template <class NameText>
std::string ReplaceNames(std::string_view source, NameText name_text) {
  std::string out;
  for (size_t i = 0; i < source.size(); ++i) {
    const size_t end = source[i] == '{' ? source.find('}', i) : std::string_view::npos;
    if (end == std::string_view::npos) {
      out += source[i];
      continue;
    }
    out += name_text(std::string(source.substr(i + 1, end - i - 1)));
    i = end;
  }
  return out;
}

// Every {name} written inline ("name"): the machine decodes it on every run.
inline std::string Inline(std::string_view source) {
  return ReplaceNames(source, [](const std::string& name) { return '"' + name + '"'; });
}

// Every {name} as a constant string (#k), the constants declared first in
// the order the names first appear: the form compiled code has, whose
// calls and namespace entries the machine decodes once.
inline std::string WithConstants(std::string_view source) {
  std::map<std::string, int> numbers;
  std::string declarations;
  const std::string body = ReplaceNames(source, [&](const std::string& name) {
    const auto [found, added] = numbers.emplace(name, static_cast<int>(numbers.size()));
    if (added) declarations += ".const \"" + name + "\"\n";
    return "#" + std::to_string(found->second);
  });
  return declarations + body;
}

class VmTest : public ::testing::Test {
 protected:
  void SetUp() override { EVormulaScript::Initialize(0, nullptr); }
  void TearDown() override {
    context.Reset(true);
    EVormulaScript::Release();
  }

  // Assembles source, reads it as an image and attaches it with
  // initialisation; "" or what failed.
  std::string Load(std::string_view source) {
    const AssembledUnit unit = Assemble(source);
    std::string error;
    if (!LoadIntoImage(unit, image, &error)) return error;
    return Message(context.AttachImage(&image, true));
  }

  // Calls the function of that name with the given arguments (copied);
  // the error text as UTF-8, "" on success.
  std::string Call(const char16_t* name, std::initializer_list<EVSObject*> arguments = {}) {
    EVSArgumentArray array;
    for (EVSObject* argument : arguments) array.Add(argument);
    const uint32_t* address = image.FindFunction(name);
    if (address == nullptr) return "no function";
    return Message(context.CallAddress(static_cast<int32_t>(*address), &array));
  }

  // Loads source and calls main: the result value described, or "error: "
  // and the message.
  std::string Run(std::string_view source) {
    const std::string loaded = Load(source);
    if (!loaded.empty()) return "load: " + loaded;
    const std::string error = Call(u"main");
    if (!error.empty()) return "error: " + error;
    return Describe(context.GetResultValue());
  }

  // A program with the outcome Run describes for it.
  struct SteppedProgram {
    const char* name;
    std::string source;
    std::string expected;
  };
  // ExpectSameStepped for each program.
  void ExpectSameStepped(std::span<const SteppedProgram> programs,
                         const std::function<std::string(std::string_view)>& run = {}) {
    for (const SteppedProgram& program : programs) {
      SCOPED_TRACE(program.name);
      ExpectSameStepped(program.source, program.expected, run);
    }
  }
  // Runs source (with Run, or with run when given) once without a step
  // limit, where runs may work simple instructions out together, and once
  // with a limit that suffices, one instruction a step: both must give
  // expected. The context and the image are cleared after each.
  void ExpectSameStepped(std::string_view source, const std::string& expected,
                         const std::function<std::string(std::string_view)>& run = {}) {
    for (const int64_t limit : {int64_t{-1}, int64_t{1'000'000}}) {
      SCOPED_TRACE(limit);
      context.SetStepLimit(limit);
      EXPECT_EQ(run ? run(source) : Run(source), expected);
      context.SetStepLimit(-1);
      context.Reset(true);
      image.Clear();
    }
  }

  EVSExecutionImage image;
  EVSContext context;
};

}  // namespace vmtest
