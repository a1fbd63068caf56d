#!/bin/sh
# Idle cost of the tray program against a bare tray icon, measured side by
# side on one private X server with a real tray (trayer):
#   resident memory (VmRSS) and threads after the idle period, CPU time per
#   idle minute (utime + stime from /proc/<pid>/stat), and the time from
#   starting the program to its tray icon being shown.
#
#   bench/idle.sh <build folder> [idle seconds, default 60]
#
# Targets: at most 50 MB resident, at most 20 ms CPU per idle minute, the
# first icon within 300 ms.
set -u
. "$(dirname "$0")/x_desktop.sh"
build=${1:?usage: bench/idle.sh <build folder> [idle seconds]}
idle=${2:-60}
meterlark="$build/src/app/meterlark"
baseline="$build/bench/bench_idle_baseline"
for p in "$meterlark" "$baseline" Xvfb trayer; do
    command -v "$p" >/dev/null || { echo "idle.sh: $p not found" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/meterlark-idle.XXXXXX")
pids=""
trap 'for p in $pids; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" NO_AT_BRIDGE=1
unset QT_QPA_PLATFORM QT_QUICK_BACKEND WAYLAND_DISPLAY
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/vantrel/log" && chmod 700 "$XDG_RUNTIME_DIR"
write_day_log "$XDG_DATA_HOME/vantrel/log/agent.jsonl"

start_x_desktop

now_ms() { date +%s%3N; }
# start <name> <program>: starts it, records its start moment.
start() {
    eval "start_$1=$(now_ms)"
    "$2" 2>"$work/$1.log" >/dev/null &
    eval "pid_$1=$!"
    pids="$! $pids"
}
# wait_shown <name>: waits (up to 10 s) until a window of the program is on
# the screen, which for both is the tray icon embedded in trayer (the
# popover is not shown), and records that moment, as a user would see it.
wait_shown() {
    pid=$(eval echo "\$pid_$1"); n=0
    while ! xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1 && [ $n -lt 1000 ]; do
        sleep 0.01; n=$((n + 1))
    done
    eval "shown_$1=$(now_ms)"
}
shown_ms() { eval echo "\$shown_$1"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }   # utime + stime, in clock ticks
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
threads() { awk '/^Threads:/ { print $2 }' "/proc/$1/status"; }

# One after the other, so that they do not compete for the CPU while starting.
start baseline "$baseline"
wait_shown baseline
start meterlark "$meterlark"
wait_shown meterlark

# Let start-up work (first refresh, first tick) pass before measuring idle.
sleep 20
b0=$(cpu_ticks "$pid_baseline"); m0=$(cpu_ticks "$pid_meterlark")
sleep "$idle"
b1=$(cpu_ticks "$pid_baseline"); m1=$(cpu_ticks "$pid_meterlark")
hz=$(getconf CLK_TCK)

report() { # name cpu0 cpu1 start
    pid=$(eval echo "\$pid_$1"); started=$(eval echo "\$start_$1")
    cpu_ms=$(( ($3 - $2) * 1000 / hz * 60 / idle ))
    printf '%-10s rss %6d kB  threads %3d  cpu %4d ms per idle minute  icon after %4d ms\n' \
        "$1" "$(rss_kb "$pid")" "$(threads "$pid")" "$cpu_ms" $(( $(shown_ms "$1") - started ))
}
echo "idle ${idle} s on $DISPLAY (CPU resolution $((1000 / hz)) ms):"
report baseline "$b0" "$b1"
report meterlark "$m0" "$m1"
echo "targets:   meterlark rss <= 51200 kB, cpu <= 20 ms per idle minute, icon <= 300 ms"
