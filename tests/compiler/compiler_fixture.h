#pragma once
// What the compiler tests share: a compiler whose reports are recorded and
// whose include files come from memory, one call that compiles a program
// the way the application does, and a disassembler for the places where
// the instruction layout is fixed.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "base/memory_file.h"
#include "base/utf8.h"
#include "compiler/compiler.h"
#include "script/image.h"
#include "script/vormula_script.h"

namespace compiler_test {

// A report as the test sees it: UTF-8 text, file and line.
struct Report {
  std::string message;
  std::string file;
  int32_t line = 0;
  bool warning = false;
};

class TestCompiler : public EVSCompiler {
 public:
  // Include files by name: their bytes as stored.
  std::map<std::string, std::string> files;
  std::vector<std::string> opened;
  std::vector<Report> reports;
  bool stop_on_error = false;
  bool stop_on_warning = false;
  // When set, statements are only recorded (UTF-8 text, line), not compiled.
  bool only_record = false;
  std::vector<std::pair<std::string, int32_t>> statements;

  const char* CompileStatement(EVSSourceStream& statement, int32_t line, const char* file_name,
                               int32_t statement_macros) override {
    if (!only_record) return EVSCompiler::CompileStatement(statement, line, file_name, statement_macros);
    if (!statement.IsEmpty()) {
      statements.emplace_back(base::Utf16ToUtf8(std::u16string(statement.GetText(), statement.GetLength())), line);
    }
    return nullptr;
  }

  TNLFileObject* OpenIncludeFile(const char* file_name) override {
    const std::string name = base::AnsiToUtf8(file_name);
    opened.push_back(name);
    auto found = files.find(name);
    if (found == files.end()) return nullptr;
    auto* file = new EMemoryFile();
    file->Open(found->second.data(), static_cast<uint32_t>(found->second.size()));
    return file;
  }

  intptr_t OnError(const char* message, const char* file_name, int32_t line) override {
    EVSCompiler::OnError(message, file_name, line);
    Record(message, file_name, line, false);
    return stop_on_error ? Stop(message) : 0;
  }

  intptr_t OnWarning(const char* message, const char* file_name, int32_t line) override {
    EVSCompiler::OnWarning(message, file_name, line);
    Record(message, file_name, line, true);
    return stop_on_warning ? Stop(message) : 0;
  }

  std::vector<std::string> Errors() const {
    std::vector<std::string> texts;
    for (const Report& report : reports) {
      if (!report.warning) texts.push_back(report.message);
    }
    return texts;
  }
  std::vector<std::string> Warnings() const {
    std::vector<std::string> texts;
    for (const Report& report : reports) {
      if (report.warning) texts.push_back(report.message);
    }
    return texts;
  }

 private:
  void Record(const char* message, const char* file_name, int32_t line, bool warning) {
    reports.push_back({base::AnsiToUtf8(message != nullptr ? message : ""),
                       base::AnsiToUtf8(file_name != nullptr ? file_name : ""), line, warning});
  }
  // The application's kind of answer: a text of its own, which stops the
  // run.
  intptr_t Stop(const char* message) {
    m_stop_texts.push_back(std::string("stopped: ") + message);
    return reinterpret_cast<intptr_t>(m_stop_texts.back().c_str());
  }
  std::deque<std::string> m_stop_texts;
};

inline EVSSourceStream Source(std::string_view utf8) {
  const std::u16string wide = base::Utf8ToUtf16(utf8);
  return EVSSourceStream(wide.c_str());
}

// Compiles source as a whole program on a compiler and image of its own;
// expects the run to fail with message as the first error reported.
inline void ExpectFirstError(std::string_view source, const char* message) {
  SCOPED_TRACE(std::string(source));
  TestCompiler unit;
  EVSExecutionImage program;
  EVSSourceStream stream = Source(source);
  EXPECT_NE(unit.CompileUnit(program, stream, "t.vs"), 0);
  const std::vector<std::string> errors = unit.Errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], message);
}

class CompilerTest : public ::testing::Test {
 protected:
  void SetUp() override { EVormulaScript::Initialize(0, nullptr); }
  void TearDown() override { EVormulaScript::Release(); }

  // The application's whole road; true when the program may run.
  bool Compile(std::string_view source, const char* name = "main.vs") {
    EVSSourceStream stream = Source(source);
    return compiler.CompileUnit(image, stream, name) == 0;
  }

  // Only the unit's statements, without linking or resolving.
  void CompileStatements(std::string_view source, const char* name = "main.vs") {
    compiler.Initialize(&image, name);
    EVSSourceStream stream = Source(source);
    compiler.CompileSource(stream, name);
  }

  EVSExecutionImage image;
  TestCompiler compiler;
};

// ---- disassembly ------------------------------------------------------------------------

struct Instruction {
  uint32_t offset = 0;
  std::string text;
};

// Every instruction of code[begin, end), one line each: the opcode's name
// and its operands, strings as their text (constant strings resolved
// through image), jump targets as absolute offsets "->n".
std::vector<Instruction> Disassemble(EVSExecutionImage& image, uint32_t begin, uint32_t end);
// Only the texts.
std::vector<std::string> Listing(EVSExecutionImage& image, uint32_t begin, uint32_t end);
// The code of a function: from its address to the next function or unit
// entry that follows it, or to the end of the code.
std::vector<std::string> FunctionListing(EVSExecutionImage& image, const char16_t* name);
// The code of the unit linked n-th (after its ENTER "@Initialize" 0).
std::vector<std::string> UnitListing(EVSExecutionImage& image, uint32_t unit = 0);

inline std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += text + "\n";
  return joined;
}

inline std::string Utf8(const char* ansi) { return ansi != nullptr ? base::AnsiToUtf8(ansi) : "<null>"; }

}  // namespace compiler_test
