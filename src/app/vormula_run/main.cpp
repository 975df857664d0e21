// vormula-run FILE [ARG...]: compiles a Vormula program, runs it and prints
// what it left behind, in a form tests and users compare:
//   warning: FILE(LINE): TEXT    each warning and error, in order; any error
//   error: FILE(LINE): TEXT      ends the run here with exit code 1
//   main = VALUE                 what main returned (main gets one Array of
//                                the ARG strings; no line without main)
//   NAME = VALUE                 each global variable, in declaration order
//   exception: TEXT              an exception nothing caught (exit code 2)
// All output is UTF-8 on standard output.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/vormula_run/run_compiler.h"
#include "app/vormula_run/value_text.h"
#include "base/raw_file.h"
#include "base/utf8.h"
#include "compiler/string_calculator.h"
#include "script/array.h"
#include "script/context.h"
#include "script/global.h"
#include "script/image.h"
#include "script/source_stream.h"
#include "script/string.h"
#include "script/vormula_script.h"

namespace {

constexpr int kExitCompileError = 1;
constexpr int kExitException = 2;

void Usage() {
  std::fprintf(stderr,
               "usage: vormula-run [--include-root DIR] FILE [ARG...]\n"
               "  compiles and runs the Vormula program FILE; main receives the ARGs\n"
               "  --include-root DIR   Include opens only files inside DIR\n");
}

std::string Utf8(const char* ansi) { return base::AnsiToUtf8(ansi != nullptr ? ansi : ""); }

// The source as the compiler reads it: decoded by its byte-order mark or
// guessed encoding, without a trailing terminator unit.
bool LoadSource(const std::string& path, EVSSourceStream& source) {
  ERawFile file;
  if (file.OpenNativePath(path, 18) != 0) return false;
  source.LoadTextFile(file, nullptr);
  while (source.GetLength() != 0 && source.GetAt(source.GetLength() - 1) == 0) {
    source = EWideString(source.Left(static_cast<int32_t>(source.GetLength() - 1)));
  }
  source.SetPosition(0);
  return true;
}

struct Options {
  std::string include_root;
  std::string file;
  std::vector<std::string> arguments;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  int index = 1;
  while (index < argc && std::strncmp(argv[index], "--", 2) == 0) {
    if (std::strcmp(argv[index], "--") == 0) {
      ++index;
      break;
    }
    if (std::strcmp(argv[index], "--include-root") == 0 && index + 1 < argc) {
      options.include_root = argv[index + 1];
      index += 2;
      continue;
    }
    return false;
  }
  if (index >= argc) return false;
  options.file = argv[index++];
  for (; index < argc; ++index) options.arguments.emplace_back(argv[index]);
  return true;
}

int Run(const Options& options) {
  std::FILE* out = stdout;
  std::string folder = std::filesystem::path(options.file).parent_path().string();
  if (folder.empty()) folder = ".";
  // The compiler names files in the system's narrow text.
  const std::string narrow_name = base::Utf8ToAnsi(options.file);

  EVSSourceStream source;
  if (!LoadSource(options.file, source)) {
    std::fprintf(out, "error: %s(0): %s を開けませんでした。\n", options.file.c_str(), options.file.c_str());
    return kExitCompileError;
  }

  EVSExecutionImage image;
  {
    vormula_run::RunCompiler compiler(folder, options.include_root, out);
    const intptr_t result = compiler.CompileUnit(image, source, narrow_name.c_str());
    if (result != 0 || compiler.GetErrorCount() != 0) return kExitCompileError;
  }

  EVSContext context;
  int status = 0;
  if (const char* message = context.AttachImage(&image, true)) {
    std::fprintf(out, "exception: %s\n", Utf8(message).c_str());
    status = kExitException;
  } else if (const uint32_t* address = image.FindFunction(u"main")) {
    EVSArgumentArray arguments;
    auto* words = new EVSArray();
    for (const std::string& argument : options.arguments) {
      const std::u16string wide = base::Utf8ToUtf16(argument);
      words->Append(new EVSString(wide.c_str(), static_cast<int32_t>(wide.size())));
    }
    arguments.Add(words);
    if (const char* message = context.CallAddress(static_cast<int32_t>(*address), &arguments)) {
      std::fprintf(out, "exception: %s\n", Utf8(message).c_str());
      status = kExitException;
    } else {
      std::fprintf(out, "main = %s\n", vormula_run::ValueText(context.GetResultValue()).c_str());
    }
  }
  if (status == 0) {
    EVSGlobal& globals = image.GetRunTimeGlobals();
    const EVSStrTagArray& names = globals.GetNames();
    for (uint32_t index = 0; index < globals.GetLength(); ++index) {
      const auto* name = static_cast<const EWideString*>(names.GetAt(index));
      if (name == nullptr || name->IsEmpty()) continue;
      const std::string text = base::Utf16ToUtf8(std::u16string_view(name->GetText(), name->GetLength()));
      std::fprintf(out, "%s = %s\n", text.c_str(), vormula_run::ValueText(globals.GetAt(index)).c_str());
    }
  }
  std::fflush(out);
  context.Reset(true);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Usage();
    return kExitCompileError;
  }
  EVormulaScript::Initialize(0, nullptr);
  compiler::RegisterStringCalculator();
  const int status = Run(options);
  EVormulaScript::Release();
  return status;
}
