#pragma once
// The compiler vormula-run uses: every warning and error is written at
// once, in order, and compiling goes on after an error (the base
// behaviour), so one run shows them all.
//
// Include names, narrow text with "\" or "/" between folders: a relative
// name is looked for in the main script's folder, then in the current
// directory; ".." and absolute names work. With an include root set, only
// files inside that folder (after ".." and symbolic links are followed)
// are opened: for compiling text that is not trusted.

#include <cstdio>
#include <string>

#include "compiler/compiler.h"

namespace vormula_run {

class RunCompiler : public EVSCompiler {
 public:
  // main_folder and include_root are UTF-8 paths; an empty root allows
  // every file.
  RunCompiler(std::string main_folder, std::string include_root, std::FILE* output);

  TNLFileObject* OpenIncludeFile(const char* file_name) override;
  intptr_t OnError(const char* message, const char* file_name, int32_t line) override;
  intptr_t OnWarning(const char* message, const char* file_name, int32_t line) override;

 private:
  TNLFileObject* OpenInsideRoot(const std::string& utf8_path) const;
  void Report(const char* kind, const char* message, const char* file_name, int32_t line);

  std::string m_main_folder;
  std::string m_include_root;  // canonical, empty for none
  std::FILE* m_output;
};

}  // namespace vormula_run
