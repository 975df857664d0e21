#!/usr/bin/env bash
# Only src/platform/ may include operating-system and device-library headers.
set -u
root=$1
pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](SDL|ft2build|freetype/|fontconfig/|png\.h|pngconf|jpeglib|jerror|gif_lib|curl/|dlfcn\.h|pthread\.h|unistd\.h|fcntl\.h|dirent\.h|semaphore\.h|sched\.h|poll\.h|signal\.h|csignal|setjmp\.h|csetjmp|sys/|netinet/|arpa/|netdb\.h|termios\.h|iconv\.h|spawn\.h|fnmatch\.h|glob\.h|cpuid\.h|fluidsynth|ffi\.h|ucontext\.h|execinfo\.h|linux/)'
found=$(grep -rnE "$pattern" "$root/src" --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' \
  | grep -v "^$root/src/platform/")
if [ -n "$found" ]; then
  echo "system headers included outside src/platform/:"
  echo "$found" | sed "s|^$root/||"
  exit 1
fi
echo "platform boundary kept"
