#!/usr/bin/env bash
# The include rule of src/layers holds for the tree, and a copy of the tree
# with one wrong include in it fails, naming the file and line.
#
#   include_rule_test.sh SOURCE_DIR
set -uo pipefail
src=$1
check=$src/.ci/check-includes
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

out=$("$check" "$src" 2>&1) || fail "the tree breaks its own rule:"$'\n'"$out"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# name | file to change | line added | what the check must say
cases=(
  'a lower layer includes a higher one|src/textio/ascii.hpp|#include "cli/cli.hpp"|textio may not include cli/cli.hpp'
  'the reader includes the writer|src/reader/reader.cpp|#include "writer/writer.hpp"|reader may not include writer/writer.hpp'
  'a header of another folder'"'"'s detail/|src/params/fields.hpp|#include "textio/detail/decimal_scaling.hpp"|internal header of textio'
  'the command line uses the library'"'"'s detail|src/cli/cli.cpp|int x = mpar::detail::failed;|mpar::detail is internal to mpar'
  'the Python extension uses a detail namespace|python/extension.cpp|auto y = detail::anything;|detail:: of another folder'
)
for c in "${cases[@]}"; do
  IFS='|' read -r name file line expected <<<"$c"
  rm -rf "$scratch/tree" && mkdir "$scratch/tree"
  cp -r "$src/src" "$src/python" "$scratch/tree/"
  echo "$line" >>"$scratch/tree/$file"
  lines=$(wc -l <"$scratch/tree/$file")
  if out=$("$check" "$scratch/tree" 2>&1); then
    fail "$name: passed"
  elif ! grep -qF "$file:$lines: " <<<"$out" || ! grep -qF "$expected" <<<"$out"; then
    fail "$name: did not say \"$file:$lines: ... $expected\", but:"$'\n'"$out"
  fi
done

# A folder that the table does not know is refused too.
rm -rf "$scratch/tree" && mkdir "$scratch/tree"
cp -r "$src/src" "$src/python" "$scratch/tree/"
mkdir "$scratch/tree/src/extras"
"$check" "$scratch/tree" >/dev/null 2>&1 && fail "a folder missing from src/layers passed"

exit $((failures > 0))
