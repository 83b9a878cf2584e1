#!/usr/bin/env bash
# Runs the controller of `make run` (the arguments after the device root),
# first starting the test servers that the device root's simulated machine
# (sim/machine.json) asks for:
#   "opcua test server": {"port": 4840}  the OPC UA test server of the
#                                        tests (tests/peers/opcua) on
#                                        127.0.0.1 at that port.
# A server lives as long as this script: its standard input closes when the
# script ends, and it stops then.
set -euo pipefail
root=${1:?device root}
shift
here="$(cd "$(dirname "$0")/.." && pwd)"
machine="$root/sim/machine.json"

opcua_port=""
if [ -f "$machine" ]; then
  opcua_port=$(node -e '
    const m = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const s = m["opcua test server"];
    if (s && Number.isInteger(s.port) && s.port > 0 && s.port < 65536) process.stdout.write(String(s.port));
  ' "$machine" 2>/dev/null || true)
fi

if [ -n "$opcua_port" ]; then
  log="$root/tmp/opcua-test-server.log"
  # tail ends when this script does, which closes the server's input.
  node "$here/tests/peers/opcua/server.js" "$opcua_port" \
    < <(tail -f /dev/null --pid=$$) > "$log" 2>&1 &
  for _ in $(seq 1 600); do
    grep -q "listening on" "$log" 2>/dev/null && break
    sleep 0.1
  done
  if grep -q "listening on" "$log"; then
    echo "OPC UA test server on opc.tcp://127.0.0.1:$opcua_port/"
  else
    echo "The OPC UA test server did not start (see $log)" >&2
  fi
fi

"$@"
