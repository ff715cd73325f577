#!/bin/bash -eu
# Builds every fuzz target as OSS-Fuzz builds a project: each source with
# $CXX $CXXFLAGS, each target linked with $LIB_FUZZING_ENGINE into
# $OUT/NAME, beside its seed corpus ($OUT/NAME_seed_corpus.zip), its
# dictionary ($OUT/NAME.dict) and its options ($OUT/NAME.options).
#
# Outside OSS-Fuzz the defaults build with clang's own libFuzzer and the
# sanitizers, into build-oss-fuzz/out unless OUT says otherwise:
#
#   fuzz/build.sh
#   OUT=/tmp/out CXXFLAGS="-O2 -fsanitize=address,fuzzer-no-link" fuzz/build.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

CXX=${CXX:-clang++}
CXXFLAGS=${CXXFLAGS:--O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link}
LIB_FUZZING_ENGINE=${LIB_FUZZING_ENGINE:--fsanitize=fuzzer}
OUT=${OUT:-$root/build-oss-fuzz/out}
WORK=${WORK:-$root/build-oss-fuzz/work}

# The version the command line prints, from its one home; every source is
# built without fused multiply-adds, which the decimal conversions of
# src/textio must not meet; tests/ holds the test support that a target
# shares with the tests (the writer's records one by one).
version=$(sed -n 's/^project(mpar VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
flags=(-std=c++20 -ffp-contract=off -I"$root/src" -I"$root/fuzz" -I"$root/tests" "-DMPAR_VERSION=\"$version\"")

# The targets that run the whole program (they include program_run.hpp)
# trace no comparisons, and link a copy of the libraries built so; see
# fuzz/CMakeLists.txt for why.
untraced=-fno-sanitize-coverage=trace-cmp
whole_run() { grep -q '^#include "program_run.hpp"' "$1"; }

objects=$WORK/mpar-fuzz
mkdir -p "$objects/traced" "$objects/untraced" "$OUT"
# The libraries are every source under src/ but the program's mains and
# what only the Windows build compiles; the fuzz support is what the
# targets share.
sources=()
for s in "$root"/src/*/*.cpp "$root"/fuzz/*.cpp; do
  [[ $s == */src/cli/main*.cpp || $s == *_windows.cpp ]] || sources+=("$s")
done
# The builds a source is part of: traced, untraced or both.
builds_of() {
  if [[ $1 != */fuzz/fuzz_*.cpp ]]; then
    echo traced untraced
  elif whole_run "$1"; then
    echo untraced
  else
    echo traced
  fi
}
# compile SOURCE BUILD: the object of SOURCE in $objects/BUILD.
compile() {
  local extra=()
  [[ $2 == untraced ]] && extra=("$untraced")
  # shellcheck disable=SC2086  # CXXFLAGS is a list of words
  $CXX $CXXFLAGS "${extra[@]}" "${flags[@]}" -c "$1" -o "$objects/$2/$(basename "$1" .cpp).o"
}
running=0
for s in "${sources[@]}"; do
  for build in $(builds_of "$s"); do
    if ((running == $(nproc))); then
      wait -n
      running=$((running - 1))
    fi
    compile "$s" "$build" &
    running=$((running + 1))
  done
done
while ((running > 0)); do
  wait -n
  running=$((running - 1))
done

for target in "$root"/fuzz/fuzz_*.cpp; do
  name=$(basename "$target" .cpp)
  short=${name#fuzz_}
  build=$(builds_of "$target")
  library=()
  for o in "$objects/$build"/*.o; do
    [[ $(basename "$o") == fuzz_* ]] || library+=("$o")
  done
  # shellcheck disable=SC2086  # so are CXXFLAGS and LIB_FUZZING_ENGINE
  $CXX $CXXFLAGS "$objects/$build/$name.o" "${library[@]}" $LIB_FUZZING_ENGINE -o "$OUT/$name"
  rm -f "$OUT/${name}_seed_corpus.zip"
  (cd "$root/fuzz/corpus/$short" && zip -q -r "$OUT/${name}_seed_corpus.zip" .)
  for kind in dict options; do
    if [[ -f $root/fuzz/$short.$kind ]]; then cp "$root/fuzz/$short.$kind" "$OUT/$name.$kind"; fi
  done
done
