#!/usr/bin/env bash
# Lays out the device root that `make run` starts the controller in: the
# folders the program expects on the device,.
set -euo pipefail
root=${1:?device root}
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/root/config" "$root/root/reports/session" "$root/root/web" "$root/root/bin" "$root/tmp" "$root/etc"
# The process list that the program searches is the host's.
ln -sfn /proc "$root/proc"
