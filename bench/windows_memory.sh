#!/bin/sh
# Memory that comes back after the windows close: the tray program's resident
# memory idle before any window opened, with the popover, Settings and
# History open, and idle again after they closed, twice over, on one private
# X server with a real tray (trayer). Two figures each: VmRSS, and the pages
# the program holds alone (private pages, from /proc/<pid>/smaps_rollup).
# The verdicts go by the private figure, and the change in VmRSS is shown
# beside it: the private figure moves with what other programs map (a page
# of a library that another running Qt program touched too is shared, not
# private), so on a machine busy with other Qt programs VmRSS is the steadier
# of the two; on a desktop where nothing else runs Qt Quick both agree. The windows are opened the way a user's
# second start opens them (meterlark, meterlark --settings, meterlark
# --history-window); the popover is closed by a click elsewhere, Settings and
# History the way a window manager's close button closes them.
#
#   bench/windows_memory.sh <build folder> [idle seconds, default 30]
#
# Targets: idle after the windows closed within 5 MB of idle before any
# opened, and a second round of openings costs no more than the first
# (within 0.5 MB).
set -u
. "$(dirname "$0")/x_desktop.sh"
build=${1:?usage: bench/windows_memory.sh <build folder> [idle seconds]}
idle=${2:-30}
meterlark="$build/src/app/meterlark"
closer="$build/bench/bench_close_window"
for p in "$meterlark" "$closer" Xvfb trayer xdotool; do
    command -v "$p" >/dev/null || { echo "windows_memory.sh: $p not found" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/meterlark-windows.XXXXXX")
pids=""
trap 'for p in $pids; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" NO_AT_BRIDGE=1
unset QT_QPA_PLATFORM QT_QUICK_BACKEND WAYLAND_DISPLAY
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/vantrel/log" && chmod 700 "$XDG_RUNTIME_DIR"
write_day_log "$XDG_DATA_HOME/vantrel/log/agent.jsonl"

start_x_desktop

"$meterlark" 2>"$work/meterlark.log" >/dev/null &
pid=$!
pids="$pid $pids"
n=0; while ! xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1 && [ $n -lt 1000 ]; do sleep 0.01; n=$((n + 1)); done
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }
private_kb() { awk '/^Private_(Clean|Dirty):/ { kb += $2 } END { print kb }' "/proc/$pid/smaps_rollup"; }
both() { echo "$(private_kb) $(rss_kb)"; }

# windows <title>: the program's visible windows with that title, the tray
# icon's (which bears the program's name too) left out by its size.
windows() {
    for w in $(xdotool search --onlyvisible --pid "$pid" --name "^$1\$" 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        [ "$WIDTH" -gt 100 ] && echo "$w"
    done
}
# shown <title>: the id of such a window, waiting up to 10 s for it;
# gone <title>: waits up to 10 s until there is none.
shown() {
    n=0
    while [ $n -lt 100 ]; do
        id=$(windows "$1" | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1; n=$((n + 1))
    done
    echo "windows_memory.sh: no window '$1'" >&2; return 1
}
gone() {
    n=0
    while [ -n "$(windows "$1")" ] && [ $n -lt 100 ]; do
        sleep 0.1; n=$((n + 1))
    done
    [ $n -lt 100 ] || echo "windows_memory.sh: window '$1' still open" >&2
}

# round: opens and closes each window in turn; prints the highest private
# and resident memory seen while one was open.
round() {
    peak=0; peakrss=0
    note() {
        r=$(private_kb); [ "$r" -gt "$peak" ] && peak=$r
        r=$(rss_kb); [ "$r" -gt "$peakrss" ] && peakrss=$r
    }
    "$meterlark" >/dev/null 2>&1
    shown Meterlark >/dev/null || return 1
    sleep 1; note
    xdotool mousemove 640 500 click 1   # a click elsewhere closes the popover
    gone Meterlark
    for window in "Settings:--settings" "History:--history-window"; do
        title="Meterlark ${window%%:*}"
        "$meterlark" "${window#*:}" >/dev/null 2>&1
        id=$(shown "$title") || return 1
        sleep 1; note
        "$closer" "$id"
        gone "$title"
    done
    echo "$peak $peakrss"
}

. "$(dirname "$0")/windows_rounds.sh"
windows_rounds "on $DISPLAY"
