#!/usr/bin/env bash
# Lays out the device root that `make run` starts the controller in: the
# folders the program expects on the device,.
set -euo pipefail
root=${1:?device root}
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/root/config" "$root/root/reports/session" "$root/root/web" "$root/root/bin" "$root/tmp" "$root/etc"
