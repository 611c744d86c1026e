#!/usr/bin/env bash
# Builds everything and runs every test.  With --sanitize, also builds a
# second tree under AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the tests there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh" --tests
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
jobs=$(nproc)

build="${ZIRV_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" -j"$jobs" --output-on-failure

if [ "${1:-}" = "--sanitize" ]; then
  asan="${build}-asan"
  cmake -S "$here" -B "$asan" -DHZN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$asan" -j"$jobs"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$asan" -j"$jobs" --output-on-failure
fi
