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
here=$(cd "$(dirname "$0")" && pwd)
WL_BUS_TEMPLATE="$here/../tests/support/private-session-bus.conf.in"
. "$here/../tests/e2e/wayland_session.sh"
[ -x "$build/src/app/meterlark" ] || { echo "windows_memory_wayland.sh: $build/src/app/meterlark not built" >&2; exit 2; }

wl_session_start || exit 1
bin=$WL_WORK/share/bin
mkdir -p "$bin"
cp "$build/src/app/meterlark" "$bin/"
chmod -R a+rX "$bin"
# A day of agent records, so that the engine has real work at each refresh.
log="$WL_HOME/.local/share/vantrel/log/agent.jsonl"
mkdir -p "$(dirname "$log")"
i=0; day=$(date -u +%Y-%m-%d)
while [ $i -lt 200 ]; do
    printf '{"provider":"anthropic","model":"claude-sonnet-4","timestamp":"%sT00:%02d:%02dZ","input_tokens":%d,"output_tokens":%d}\n' \
        "$day" $((i / 60)) $((i % 60)) $((1000 + i)) $((200 + i))
    i=$((i + 1))
done >"$log"
[ -n "$WL_CREATED_USER" ] && chown -R "$WL_UID:$WL_GID" "$WL_HOME/.local"
cat >"$WL_WORK/bar.json" <<'JSON'
{"layer": "top", "position": "top", "height": 30, "modules-right": ["tray"], "tray": {"icon-size": 22, "spacing": 4}}
JSON
wl_waybar "$WL_WORK/bar.json" || exit 1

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

sleep 20   # start-up work (first refresh, first tick) passes first
set -- $(both); before=$1 before_rss=$2
set -- $(round) || exit 1; peak1=$1 peak1_rss=$2
sleep "$idle"
set -- $(both); after1=$1 after1_rss=$2
set -- $(round) || exit 1; peak2=$1 peak2_rss=$2
sleep "$idle"
set -- $(both); after2=$1 after2_rss=$2

verdict() { [ "$1" -le "$2" ] && echo met || echo MISSED; }
echo "in headless sway with waybar, ${idle} s idle after each round (kB as /proc counts them):"
printf '%-46s %8s %8s\n' "" private VmRSS
printf '%-46s %8d %8d\n' "idle, no window opened yet" "$before" "$before_rss"
printf '%-46s %8d %8d\n' "first round, highest while a window was open" "$peak1" "$peak1_rss"
printf '%-46s %8d %8d   %+d kB private (VmRSS %+d kB): <= before + 5 MB %s\n' "idle after the first round" "$after1" \
    "$after1_rss" $((after1 - before)) $((after1_rss - before_rss)) "$(verdict "$after1" $((before + 5120)))"
printf '%-46s %8d %8d   <= first round %s\n' "second round, highest while a window was open" "$peak2" "$peak2_rss" \
    "$(verdict "$peak2" $((peak1 + 512)))"
printf '%-46s %8d %8d   %+d kB private (VmRSS %+d kB): <= before + 5 MB %s\n' "idle after the second round" "$after2" \
    "$after2_rss" $((after2 - before)) $((after2_rss - before_rss)) "$(verdict "$after2" $((before + 5120)))"
