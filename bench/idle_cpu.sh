#!/usr/bin/env bash
# Idle CPU of the controller on the demo configuration, beside the floor of a
# bare 1 ms loop measured the same way in the same run: cyclictest at 1 ms
# (Debian's rt-tests), or a plain clock_nanosleep loop where it is missing.
# Usage: bench/idle_cpu.sh [build dir] [seconds] [configuration]
# (configuration: config/system.xml when not given; a demo's own
# config/<name>.machine.json comes with it, as with `make run`.)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-10}
config=${3:-config/system.xml}
work=$(mktemp -d)
trap 'kill "${pid:-}" "${floor:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

# Nanoseconds that the threads of the process ran, from the scheduler's own
# account: the clock ticks of /proc/<pid>/stat come 100 a second, too coarse
# for a process that uses a few percent of a core.
run_ns() { cat /proc/"$1"/task/*/schedstat 2> /dev/null | awk '{ sum += $1 } END { printf "%.0f", sum }'; }
# Percent of one core that the process used over the window.
measure() {
  local before after
  before=$(run_ns "$1")
  sleep "$seconds"
  after=$(run_ns "$1")
  awk -v a="$after" -v b="$before" -v s="$seconds" 'BEGIN { printf "%.2f", (a - b) * 100 / 1e9 / s }'
}

bash scripts/prepare-run-root.sh "$work/device" "$build/qva" "" "$config" > /dev/null
QVA_ROOT="$work/device" "$work/device/root/qva" --dir "$PWD" "$config" > "$work/log" 2>&1 &
pid=$!
for _ in $(seq 300); do
  grep -q "System Initialized" "$work/log" && break
  sleep 0.1
done
grep -q "System Initialized" "$work/log" || { echo "the controller did not start" >&2; exit 1; }
# The control loop's first cycle comes 3 s after the start.
sleep 4
program=$(measure "$pid")
kill -TERM "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done

if command -v cyclictest > /dev/null; then
  what="cyclictest -i 1000"
  cyclictest -q -i 1000 -t 1 -D $((seconds + 3)) > /dev/null &
  floor=$!
else
  what="clock_nanosleep loop, 1 ms"
  cat > "$work/loop.cpp" <<'CPP'
#include <time.h>
int main() {
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    next.tv_nsec += 1000000;
    if (next.tv_nsec >= 1000000000) { next.tv_nsec -= 1000000000; ++next.tv_sec; }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
}
CPP
  c++ -O2 -o "$work/loop" "$work/loop.cpp"
  "$work/loop" &
  floor=$!
fi
sleep 1
base=$(measure "$floor")
kill "$floor" 2>/dev/null || true
printf "idle CPU, demo configuration:  %6s %% of a core\n" "$program"
printf "floor (%s): %6s %% of a core\n" "$what" "$base"
awk -v p="$program" -v b="$base" 'BEGIN { if (b > 0) printf "ratio: %.2f (goal <= 1.5)\n", p / b }'
