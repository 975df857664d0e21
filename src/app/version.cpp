#include "app/version.h"

namespace app {

const char* VersionText() { return "brisel " BRISEL_VERSION; }

const char* UsageText() {
  return "usage: brisel [CONFIG.xml | SCRIPT] [ARGS...]\n"
         "       brisel --version\n"
         "       brisel --help\n"
         "\n"
         "Runs a Vormula program: a configuration document (.xml), an\n"
         "execution image or Vormula source. The remaining words reach the\n"
         "script's main function as an array of strings.\n";
}

}  // namespace app
