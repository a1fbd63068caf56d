#!/usr/bin/env bash
# The soak and hostile-input tests at full length: the engine under a busy
# simulated agent for 60 s per layout (or the seconds given), then logs of
# 2 GiB. Prints the figures (refreshes per second, resident memory after the
# warm-up, at the peak and at the end, descriptors, children left, read
# times and peak memory per log size) and a failure, if any, as QtTest
# reports it. The 2 GiB logs need about 9 GB of memory and 2 GB of disk.
#
#   bench/soak.sh [build-dir] [seconds]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
seconds=${2:-60}
dir="$build/tests/soak"
for t in tst_soak tst_hostileinput; do
  if [ ! -x "$dir/$t" ]; then
    echo "bench/soak.sh: $dir/$t is missing; build the targets tst_soak and tst_hostileinput" >&2
    exit 2
  fi
done

# A private home, as ctest gives the tests.
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/run" && chmod 700 "$sandbox/run"
export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_RUNTIME_DIR="$sandbox/run"
export XDG_DATA_HOME="$sandbox/home/.local/share" QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8

failed=0
filter='meterlark.soak:|FAIL|Loc:|Actual|Expected|Totals'
echo "== soak, $seconds s per layout"
METERLARK_SOAK_SECONDS=$seconds "$dir/tst_soak" 2>&1 | grep -E "$filter" | sed 's/^QINFO  : //' | tee "$sandbox/soak.log"
[ "${PIPESTATUS[0]}" = 0 ] || failed=1
# Refreshes per second while the agent is busy. The watcher delivers a batch
# about once per second and the engine adds 0.5 s of debounce, which a batch a
# second later cuts short and replaces: about one refresh per second, plus the
# 60-second timer. Measured on a quiet machine, so the bounds are close.
rates=$(grep -oE '[0-9.]+ refreshes/s' "$sandbox/soak.log" | cut -d' ' -f1)
[ -n "$rates" ] || { echo "soak: no refresh rate reported"; failed=1; }
for rate in $rates; do
  if awk -v r="$rate" 'BEGIN { exit !(r >= 0.7 && r <= 1.5) }'; then
    echo "soak: $rate refreshes/s: within 0.7-1.5, met"
  else
    echo "soak: $rate refreshes/s: outside 0.7-1.5, MISSED"; failed=1
  fi
done
echo "== hostile input, 2 GiB logs"
METERLARK_HOSTILE_LARGE=1 "$dir/tst_hostileinput" 2>&1 | grep -E "$filter" | sed 's/^QINFO  : //'
[ "${PIPESTATUS[0]}" = 0 ] || failed=1
exit "$failed"
