#!/usr/bin/env bash
# Builds everything and runs every test.  With --sanitize, also builds a
# second tree with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the tests there, so both compilers stay green.
# The tests are switched on whatever an earlier run.sh left in the build's
# cache, and a run that finds no test fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh" --tests
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
jobs=$(nproc)

build="${ZIRV_BUILD_DIR:-$here/build}"
# A compiler cache, when installed, makes rebuilds of an unchanged tree quick;
# paths below the tree are kept relative so another clone shares it.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$here"
  # The build folder is left out of the hash too, so that debug builds of a
  # clone in another folder find what an earlier build compiled.
  export CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -DHZN_TESTS=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" -j"$jobs" --output-on-failure --no-tests=error

if [ "${1:-}" = "--sanitize" ]; then
  asan="${build}-asan-clang"
  CC=clang CXX=clang++ cmake -S "$here" -B "$asan" -DHZN_TESTS=ON -DHZN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" >/dev/null
  cmake --build "$asan" -j"$jobs"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$asan" -j"$jobs" --output-on-failure --no-tests=error
fi
