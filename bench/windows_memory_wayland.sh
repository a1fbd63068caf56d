#!/bin/sh
# Memory that comes back after the windows close, on Wayland: the same two
# rounds and verdicts as bench/windows_memory.sh, in a headless sway with
# waybar's tray (tests/e2e/wayland_session.sh; a throwaway user when run as
# root). The popover is a layer surface, opened and closed as a click on the
# ring does (the item's Activate, twice); Settings and History are opened by
# a second start and closed as their title bar's close button would (sway's
# kill asks the window to close). Two figures each: VmRSS, and the pages the
# program holds alone (private pages, from /proc/<pid>/smaps_rollup), by
# which the verdicts go, with the change in VmRSS beside it (see
# bench/windows_memory.sh for why both).
#
#   bench/windows_memory_wayland.sh <build folder> [idle seconds, default 30]
#
# Targets: idle after the windows closed within 5 MB of idle before any
# opened, and a second round of openings costs no more than the first
# (within 0.5 MB).
set -u
build=$(cd "${1:?usage: bench/windows_memory_wayland.sh <build folder> [idle seconds]}" && pwd)
idle=${2:-30}
. "$(dirname "$0")/wayland_desktop.sh"
[ -x "$build/src/app/meterlark" ] || { echo "windows_memory_wayland.sh: $build/src/app/meterlark not built" >&2; exit 2; }

wayland_desktop "$build/src/app/meterlark" || exit 1

# The program wl_bg started (wl_run's shell runs it as its child).
child() { pgrep -P "$1" | head -n 1; }
wl_bg meterlark "$bin/meterlark"
wl_wait "meterlark" child "$WL_LAST_PID" || exit 1
pid=$(child "$WL_LAST_PID")
item="org.kde.StatusNotifierItem-$pid-1"
wl_wait "the tray item" wl_run dbus-send --session --print-reply --dest="$item" /StatusNotifierItem \
    org.freedesktop.DBus.Peer.Ping || exit 1

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }
private_kb() { awk '/^Private_(Clean|Dirty):/ { kb += $2 } END { print kb }' "/proc/$pid/smaps_rollup"; }
both() { echo "$(private_kb) $(rss_kb)"; }
activate() {
    wl_run dbus-send --session --print-reply --dest="$item" /StatusNotifierItem \
        org.kde.StatusNotifierItem.Activate int32:0 int32:0 >/dev/null \
        || echo "windows_memory_wayland.sh: no Activate" >&2
}
# titled <title>: true while sway lists a window with that title (Qt adds
# " — Meterlark" to it there).
titled() { wl_run swaymsg -t get_tree | grep -q "\"name\": \"$1"; }
untitled() { ! titled "$1"; }

# round: opens and closes each window in turn; prints the highest private
# and resident memory seen while one was open.
round() {
    peak=0; peakrss=0
    note() {
        r=$(private_kb); [ "$r" -gt "$peak" ] && peak=$r
        r=$(rss_kb); [ "$r" -gt "$peakrss" ] && peakrss=$r
    }
    # A layer surface is not in sway's tree: the popover is given the time
    # a loaded machine takes to show it.
    activate
    sleep 2; note
    activate
    for window in "Settings:--settings" "History:--history-window"; do
        title="Meterlark ${window%%:*}"
        wl_run "$bin/meterlark" "${window#*:}" >/dev/null 2>&1
        wl_wait "$title" titled "$title" || return 1
        sleep 1; note
        wl_run swaymsg "[title=\"^$title\"] kill" >/dev/null
        wl_wait "$title to close" untitled "$title" || return 1
    done
    echo "$peak $peakrss"
}

. "$(dirname "$0")/windows_rounds.sh"
windows_rounds "in headless sway with waybar"
