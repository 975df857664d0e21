#!/bin/sh
# check_exports.sh <executable> <name>...: every name is a defined dynamic
# symbol of the executable, so plug-ins can resolve it.
executable=$1; shift
symbols=$(nm -D --defined-only "$executable" | awk '{print $3}')
missing=""
for name in "$@"; do
  echo "$symbols" | grep -qx "$name" || missing="$missing $name"
done
if [ -n "$missing" ]; then
  echo "not exported by $executable:$missing"
  exit 1
fi
echo "all $# names exported"
