#!/bin/sh
# Resident memory of the tray program idle after its first read, on homes of
# growing history, one program at a time on one private X server with a real
# tray (trayer):
#   a small home (200 records of today), 100,000 message files and 1 GB of
#   logs (records spread over the last year, written by bench_make_home).
# For each: the time from start to the first figures, the resident memory
# (VmRSS) after `idle` seconds and its peak (VmHWM), and the same for the
# bare tray icon program as the floor.
#
#   bench/idle_homes.sh <build folder> [idle seconds, default 60] [--quick]
#
# --quick: 10,000 message files and 100 MB of logs. Target: at most 50 MB
# resident on every home.
set -u
. "$(dirname "$0")/x_desktop.sh"
build=${1:?usage: bench/idle_homes.sh <build folder> [idle seconds] [--quick]}
idle=${2:-60}
files=100000; megabytes=1024
[ "${3:-}" = "--quick" ] && { files=10000; megabytes=100; }
meterlark="$build/src/app/meterlark"
baseline="$build/bench/bench_idle_baseline"
writer="$build/bench/bench_make_home"
for p in "$meterlark" "$baseline" "$writer" Xvfb trayer xdotool; do
    command -v "$p" >/dev/null || { echo "idle_homes.sh: $p not found" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/meterlark-idle-homes.XXXXXX")
pids=""
trap 'for p in $pids; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" NO_AT_BRIDGE=1
unset QT_QPA_PLATFORM QT_QUICK_BACKEND WAYLAND_DISPLAY

# The homes.
mkdir -p "$work/small/.local/share/vantrel/log" "$work/messages" "$work/logs"
write_day_log "$work/small/.local/share/vantrel/log/agent.jsonl"
"$writer" "$work/messages" messages "$files" || exit 1
"$writer" "$work/logs" logs $((megabytes * 1048576)) || exit 1

start_x_desktop

now_ms() { date +%s%3N; }
kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

# measure <label> <home> <program>
measure() {
    home="$work/$2"
    mkdir -p "$work/run-$2" && chmod 700 "$work/run-$2"
    started=$(now_ms)
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$work/run-$2" \
        "$3" 2>"$work/$1.log" >/dev/null &
    pid=$!
    pids="$pid $pids"
    # The first read is over when the program's processor time stands still
    # for a second (seen from outside, for both programs alike).
    last=-1; n=0
    while [ $n -lt 600 ]; do
        cpu=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
        [ "$cpu" = "$last" ] && break
        last=$cpu; sleep 1; n=$((n + 1))
    done
    first=$(( $(now_ms) - started - 1000 ))
    sleep "$idle"
    printf '%-22s first figures after %6d ms   rss %7d kB   peak %7d kB\n' "$1" "$first" "$(kb $pid VmRSS)" "$(kb $pid VmHWM)"
    kill "$pid"; wait "$pid" 2>/dev/null
}

echo "idle ${idle} s after the first read, on $DISPLAY:"
measure "bare tray icon" small "$baseline"
measure "small home" small "$meterlark"
measure "$files message files" messages "$meterlark"
measure "$megabytes MB of logs" logs "$meterlark"
