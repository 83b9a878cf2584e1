#!/usr/bin/env bash
# Measures what CI pays for a cold `make test`: a fresh clone, no compiler
# cache. Prints wall time, CPU time (user + system) and peak memory of the
# build and of the test run, once on all cores and once held to two cores.
#
#   scripts/measure-cold-build.sh [--ref REV] [--only all|2] [--keep]
#
# REV (default HEAD) is any revision of the checkout the script lives in.
# Peak memory is given twice: the largest single process (from time -v) and
# the sum over the whole build's processes, sampled every half second, which
# is what decides whether parallel jobs fit in the machine's memory.
# The machine's load average while measuring is printed too: on a shared
# machine wall times are noisy, CPU time much less so.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
ref=HEAD
only=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --ref) ref=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--ref REV] [--only all|2] [--keep]" >&2; exit 2 ;;
  esac
done

if [ ! -x /usr/bin/time ]; then
  echo "/usr/bin/time is missing: run scripts/install-deps.sh" >&2
  exit 1
fi
rev=$(git -C "$repo" rev-parse --verify "$ref^{commit}")
work=$(mktemp -d /tmp/qva-cold.XXXXXX)
cleanup() {
  if [ "$keep" -eq 0 ]; then rm -rf "$work"; else echo "kept $work"; fi
}
trap cleanup EXIT

# Sums the resident memory (kB) of every process in session $1 until the file
# $2 appears; writes the peak and the mean load average to $3.
sample_memory() {
  local sid=$1 stop=$2 out=$3 peak=0 load=0 n=0 rss l
  while [ ! -e "$stop" ]; do
    rss=$(ps -o rss= -s "$sid" 2>/dev/null | awk '{s += $1} END {print s + 0}')
    if [ "$rss" -gt "$peak" ]; then peak=$rss; fi
    read -r l _ < /proc/loadavg
    load=$(awk -v a="$load" -v b="$l" 'BEGIN {print a + b}')
    n=$((n + 1))
    sleep 0.5
  done
  awk -v p="$peak" -v s="$load" -v n="$n" 'BEGIN {printf "%d %.1f\n", p, (n ? s / n : 0)}' > "$out"
}

# Runs `make <goal>` in the clone under time -v in a session of its own (so
# the sampler sees exactly the build's processes); prints one result line.
measure() {
  local label=$1 cores=$2 goal=$3 dir=$4
  local pin=() log="$work/$label-$goal.log" tv="$work/$label-$goal.time"
  local stop="$work/$label-$goal.stop" mem="$work/$label-$goal.mem"
  if [ -n "$cores" ]; then pin=(taskset -c "$cores"); fi
  rm -f "$stop"
  setsid "${pin[@]}" /usr/bin/time -v -o "$tv" \
    env CCACHE_DISABLE=1 make -C "$dir" "$goal" JOBS="$jobs" > "$log" 2>&1 &
  local pid=$!
  sample_memory "$pid" "$stop" "$mem" &
  local sampler=$!
  local status=0
  wait "$pid" || status=$?
  touch "$stop"
  wait "$sampler"
  local wall user sys maxrss peak load
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$tv")
  user=$(sed -n 's/.*User time (seconds): //p' "$tv")
  sys=$(sed -n 's/.*System time (seconds): //p' "$tv")
  maxrss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$tv")
  read -r peak load < "$mem"
  printf '%-8s %-6s wall %8s  cpu %7.1f s (user %7.1f + sys %6.1f)  largest process %5.2f GB  all processes %5.2f GB  load avg %s%s\n' \
    "$label" "$goal" "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')" "$user" "$sys" \
    "$(awk -v k="$maxrss" 'BEGIN {print k / 1048576}')" "$(awk -v k="$peak" 'BEGIN {print k / 1048576}')" \
    "$load" "$([ "$status" -eq 0 ] || echo "  FAILED (status $status, see $log)")"
  return "$status"
}

run() {
  local label=$1 cores=$2
  local dir="$work/$label"
  git clone -q --no-hardlinks "$repo" "$dir"
  git -C "$dir" checkout -q "$rev"
  local failed=0
  # `make build` is the cold compile and link; the `make test` after it builds
  # nothing more and runs the tests.
  measure "$label" "$cores" build "$dir" || failed=1
  measure "$label" "$cores" test "$dir" || failed=1
  # The commit-information step runs on every build (it rewrites nothing
  # when the commit is the same), so "nothing to do" means no compile or link.
  if grep -qE "Building (C|CXX) object|Linking (C|CXX)" "$work/$label-test.log"; then
    echo "$label: the build inside \`make test\` was not empty after \`make build\`" >&2
    failed=1
  fi
  if [ "$keep" -eq 0 ]; then rm -rf "$dir"; fi
  return "$failed"
}

echo "revision $(git -C "$repo" log -1 --format='%h %s' "$rev")"
echo "machine: $(nproc) cores, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
if [ -z "$only" ] || [ "$only" = all ]; then
  jobs=$(nproc)
  run "${jobs}-cores" "" || status=1
fi
if [ -z "$only" ] || [ "$only" = 2 ]; then
  jobs=2
  run "2-cores" "0,1" || status=1
fi
exit "$status"
