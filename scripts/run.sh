#!/usr/bin/env bash
# Builds the application with the legal texts and notices it shows, and starts it;
# with no file, on a new example study.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh"
build="${ZIRV_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -DHZN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target zirv legal_files
exec "$build/bin/zirv" "$@"
