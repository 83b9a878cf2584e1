#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and `make run` need,
# then the browser application's npm packages as web/package-lock.json pins
# them. Only missing packages are installed; nothing is fetched from anywhere
# but the Debian archive and the npm registry.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libboost-dev libboost-program-options-dev libboost-filesystem-dev libboost-system-dev
  nlohmann-json3-dev libfmt-dev libpugixml-dev libmsgpack-cxx-dev libfast-float-dev
  libssl-dev zlib1g-dev libarchive-dev libsqlite3-dev libpcap-dev libhpdf-dev
  # the Modbus TCP client of the device nodes and the simulated devices' server
  libmodbus-dev
  # the DICOM data and RT plan libraries of the plan reader
  libdcmtk-dev
  # the Channel Access client library and the Python client, peers of the
  # server's tests
  libca-dev libcom-dev python3-pyepics
  # the local display: EGL and OpenGL ES 2 with Mesa's surfaceless platform and
  # software renderer, the window library, a virtual display server for the
  # window tests with the server's client library that sends them pointer
  # events, and PNG screenshots
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libglfw3-dev xvfb libx11-dev libpng-dev
  # the font rasteriser, the immediate-mode display's font, and the retained-mode
  # display's sans-serif and icon fonts
  libfreetype-dev fonts-inconsolata fonts-dejavu-core fonts-font-awesome
  # the real file view of the IO and template API mounts
  libfuse3-dev fuse3
  # tools the tests drive
  tar gzip curl iproute2 poppler-utils chromium
  # scripts/measure-cold-build.sh
  time
  # the floor of the idle-CPU measurement (bench/idle_cpu.sh)
  rt-tests
  # the reference server and the load generator of the page-serving benchmark
  # (bench/web_serving.sh)
  nginx wrk
)
# node and npm build and test the browser application (web/). A node that
# brings its own npm serves as well: Debian's npm would conflict with it.
if ! command -v node > /dev/null || ! command -v npm > /dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The npm packages, exactly as locked (integrity hashes checked by npm), again
# only when the lock file changed since the last install. Their install
# scripts are not run: none of them is needed.
web="$(cd "$(dirname "$0")/../web" && pwd)"
stamp="$web/node_modules/.installed-package-lock.json"
if ! cmp -s "$web/package-lock.json" "$stamp"; then
  echo "Installing the npm packages of web/"
  (cd "$web" && npm ci --ignore-scripts --no-audit --no-fund)
  cp "$web/package-lock.json" "$stamp"
fi

# The OPC UA test server of the tests and of `make run` (tests/peers/opcua),
# the same way.
peer="$(cd "$(dirname "$0")/../tests/peers/opcua" && pwd)"
stamp="$peer/node_modules/.installed-package-lock.json"
if ! cmp -s "$peer/package-lock.json" "$stamp"; then
  echo "Installing the npm packages of tests/peers/opcua/"
  (cd "$peer" && npm ci --ignore-scripts --no-audit --no-fund)
  cp "$peer/package-lock.json" "$stamp"
fi
