#include <cstdio>
#include <cstring>

#include "app/version.h"
#include "compiler/string_calculator.h"

int main(int argc, char** argv) {
  compiler::RegisterStringCalculator();
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
    std::printf("%s\n", app::VersionText());
    return 0;
  }
  std::printf("%s\n\n%s", app::VersionText(), app::UsageText());
  if (argc > 1 && std::strcmp(argv[1], "--help") != 0) {
    std::fprintf(stderr, "brisel: running programs is not built yet\n");
    return 2;
  }
  return 0;
}
