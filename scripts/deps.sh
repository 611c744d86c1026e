#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when missing.
set -euo pipefail
packages=(
  cmake g++ make pkg-config ccache
  qt6-base-dev qt6-pdf-dev qt6-image-formats-plugins libgl-dev
  nlohmann-json3-dev libxlsxwriter-dev libzip-dev
  libssl-dev
  scowl
  googletest libgtest-dev libgmock-dev
)
if [ "${1:-}" = "--tests" ]; then
  # Programs the tests use to read back what the application writes.
  packages+=(python3 python3-openpyxl python3-docx poppler-utils qpdf libreoffice-calc-nogui libreoffice-writer-nogui)
  # The second compiler: the sanitizer tree is built with clang.
  packages+=(clang)
  # Font metrics of the view tests, and the faces the report's tables are
  # measured in: Carlito (metric twin of the report font Calibri, which
  # LibreOffice puts in its place) and DejaVu Sans (its fallback without it).
  packages+=(fonts-dejavu-core fonts-crosextra-carlito)
  # Validation of the exchange's messages against its published schemas.
  packages+=(python3-jsonschema)
fi
if [ "${1:-}" = "--bench" ]; then
  packages+=(libbenchmark-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
