#!/usr/bin/env bash
# In one fresh copy of the tree: scripts/run.sh, the window closed, then
# scripts/test.sh.  The test command must configure its tests whatever run.sh
# left in the build's cache, and must fail when it finds no test.
# The compiles and the test run themselves are stood in for (cmake --build and
# ctest are shims that record what they were asked), so the check takes
# seconds; the configures are real.
set -euo pipefail
src=${1:?source tree}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/clone"
mkdir -p "$tree"
# A fresh clone of what is committed and what is being changed.
(cd "$src" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$src" && xargs -0 cp --parents -t "$tree" 2>/dev/null) || true
[ -f "$tree/scripts/run.sh" ] || { echo "the copy of the tree has no scripts/run.sh"; exit 1; }

real_cmake=$(command -v cmake)
shims="$work/shims"
mkdir -p "$shims"
cat > "$shims/cmake" <<SHIM
#!/usr/bin/env bash
if [ "\${1:-}" = "--build" ]; then
  echo "cmake \$*" >> "$work/calls"
  build=\$2
  mkdir -p "\$build/bin"
  # The program run.sh starts: it opens and the user closes it at once.
  printf '#!/bin/sh\necho window "\$@" >> "$work/calls"\n' > "\$build/bin/zirv"
  chmod +x "\$build/bin/zirv"
  exit 0
fi
exec "$real_cmake" "\$@"
SHIM
cat > "$shims/ctest" <<SHIM
#!/usr/bin/env bash
echo "ctest \$*" >> "$work/calls"
# What a real run would find: the tests the build's configuration declares.
dir=""
while [ \$# -gt 0 ]; do
  [ "\$1" = "--test-dir" ] && dir=\$2
  shift
done
"$(dirname "$real_cmake")/ctest" --test-dir "\$dir" -N | tail -1 >> "$work/calls"
SHIM
chmod +x "$shims/cmake" "$shims/ctest"

export PATH="$shims:$PATH"
unset ZIRV_BUILD_DIR
# No compiler cache: the copy is thrown away.
export CCACHE_DISABLE=1
bash "$tree/scripts/run.sh" > "$work/run.log" 2>&1 || { cat "$work/run.log"; echo "run.sh failed"; exit 1; }
grep -q '^window' "$work/calls" || { echo "run.sh did not start the program"; exit 1; }
bash "$tree/scripts/test.sh" > "$work/test.log" 2>&1 || { cat "$work/test.log"; echo "test.sh failed"; exit 1; }

fail=0
grep -q '^ctest .*--no-tests=error' "$work/calls" || { echo "test.sh's ctest does not fail on finding no test"; fail=1; }
found=$(grep -o 'Total Tests: [0-9]*' "$work/calls" | tail -1 | grep -o '[0-9]*$' || echo 0)
if [ "${found:-0}" -lt 10 ]; then
  echo "test.sh after run.sh runs $found tests"
  fail=1
fi
grep -q '^HZN_TESTS:BOOL=ON' "$tree/build/CMakeCache.txt" || { echo "the build's tests are off after test.sh"; fail=1; }
[ $fail -eq 0 ] || { cat "$work/calls"; exit 1; }
echo "test.sh after run.sh: $found tests configured, a run without tests fails"
