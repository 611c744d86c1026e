#!/usr/bin/env bash
# Builds the program (build/bin/zirv, or $ZIRV_BUILD_DIR/bin/zirv) with the
# legal texts and notices it shows, and starts it: on the study file given, or
# with none on a new blank study.  The build's tests are left as they are set:
# scripts/test.sh switches them on again for itself.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh"
build="${ZIRV_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -DHZN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target zirv legal_files
exec "$build/bin/zirv" "$@"
