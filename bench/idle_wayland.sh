#!/bin/sh
# Idle memory on Wayland: the tray program next to a bare tray icon in one
# headless sway with waybar's tray (tests/e2e/wayland_session.sh; a throwaway
# user when run as root). Resident memory (VmRSS) and threads after the idle
# period, CPU time per idle minute, then the program's memory with the
# popover shown, and idle again after the popover, Settings and History were
# opened and closed (resident, and the pages it holds alone).
#
#   bench/idle_wayland.sh <build folder> [idle seconds, default 60]
#
# Target: at most 50 MB resident while idle.
set -u
build=$(cd "${1:?usage: bench/idle_wayland.sh <build folder> [idle seconds]}" && pwd)
idle=${2:-60}
. "$(dirname "$0")/wayland_desktop.sh"
for p in "$build/src/app/meterlark" "$build/bench/bench_idle_baseline"; do
    [ -x "$p" ] || { echo "idle_wayland.sh: $p not built" >&2; exit 2; }
done

wayland_desktop "$build/src/app/meterlark" "$build/bench/bench_idle_baseline" || exit 1

# The program each wl_bg started (wl_run's shell runs it as its child).
child() { pgrep -P "$1" | head -n 1; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
private_kb() { awk '/^Private_(Clean|Dirty):/ { kb += $2 } END { print kb }' "/proc/$1/smaps_rollup"; }
threads() { awk '/^Threads:/ { print $2 }' "/proc/$1/status"; }

wl_bg baseline "$bin/bench_idle_baseline"
wl_wait "the baseline" child "$WL_LAST_PID" || exit 1
baseline=$(child "$WL_LAST_PID")
wl_bg meterlark "$bin/meterlark"
wl_wait "meterlark" child "$WL_LAST_PID" || exit 1
meterlark=$(child "$WL_LAST_PID")

sleep 20   # start-up work (first refresh, first tick) passes first
b0=$(cpu_ticks "$baseline"); m0=$(cpu_ticks "$meterlark")
sleep "$idle"
b1=$(cpu_ticks "$baseline"); m1=$(cpu_ticks "$meterlark")
hz=$(getconf CLK_TCK)
report() { # name pid cpu0 cpu1
    printf '%-10s rss %6d kB  threads %3d  cpu %4d ms per idle minute\n' \
        "$1" "$(rss_kb "$2")" "$(threads "$2")" $(( ($4 - $3) * 1000 / hz * 60 / idle ))
}
echo "idle ${idle} s in headless sway with waybar (CPU resolution $((1000 / hz)) ms):"
report baseline "$baseline" "$b0" "$b1"
report meterlark "$meterlark" "$m0" "$m1"
printf '%-10s private %6d kB idle (the pages it holds alone)\n' meterlark "$(private_kb "$meterlark")"

# The popover shown, as the tray asks for it when the ring is clicked.
wl_run dbus-send --session --print-reply --dest="org.kde.StatusNotifierItem-$meterlark-1" /StatusNotifierItem \
    org.kde.StatusNotifierItem.Activate int32:0 int32:0 >/dev/null || echo "idle_wayland.sh: no Activate" >&2
sleep 3
printf '%-10s rss %6d kB  with the popover shown\n' meterlark "$(rss_kb "$meterlark")"

# Closed again (the second activation), then Settings and History opened by
# a second start and closed as their title bar's close button would (sway's
# kill asks the window to close; Qt adds " — Meterlark" to the title there),
# and the idle memory after that.
wl_run dbus-send --session --print-reply --dest="org.kde.StatusNotifierItem-$meterlark-1" /StatusNotifierItem \
    org.kde.StatusNotifierItem.Activate int32:0 int32:0 >/dev/null
for window in "Settings:--settings" "History:--history-window"; do
    wl_run "$bin/meterlark" "${window#*:}" >/dev/null 2>&1
    sleep 3
    wl_run swaymsg "[title=\"^Meterlark ${window%%:*}\"] kill" >/dev/null || echo "idle_wayland.sh: no ${window%%:*} window" >&2
    sleep 1
done
sleep "$idle"
printf '%-10s rss %6d kB  private %6d kB  %d s after the popover, Settings and History closed\n' meterlark \
    "$(rss_kb "$meterlark")" "$(private_kb "$meterlark")" "$idle"
echo "target:    meterlark rss <= 51200 kB idle"
