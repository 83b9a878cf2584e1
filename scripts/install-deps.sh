#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and `make run` need.
# Only missing packages are installed; nothing is fetched from anywhere but the
# Debian archive.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libboost-dev libboost-program-options-dev libboost-filesystem-dev libboost-system-dev
  nlohmann-json3-dev libfmt-dev libpugixml-dev libmsgpack-cxx-dev libfast-float-dev
  libssl-dev zlib1g-dev libsqlite3-dev libpcap-dev libhpdf-dev
  # tools the tests drive
  tar gzip curl iproute2 poppler-utils chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
