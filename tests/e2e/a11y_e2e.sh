#!/bin/sh
# End to end, as a screen reader sees it: a private X server with a real
# XEmbed tray (trayer), a private session bus with the accessibility bus of
# at-spi2-core, Meterlark with $8.40 of a $20 budget spent today, its
# popover, Settings and History windows read over AT-SPI (a11y_tree.py),
# the keyboard driven with xdotool.
#
#   a11y_e2e.sh <meterlark program> <at-spi-bus-launcher> <python3 with pyatspi>
#
# Every wait polls for at most 10 s; everything started is ended on any exit.
set -u
program=$1
launcher=$2
python=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/meterlark-a11y.XXXXXX")
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    for p in $pids; do wait "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() { echo "FAIL: $*" >&2; [ -f "$work/app.log" ] && sed 's/^/  app: /' "$work/app.log" >&2; exit 1; }
step() { echo "-- $*"; }
wait_for() {
    what=$1; shift
    i=0
    while ! "$@" >/dev/null 2>&1; do
        i=$((i + 1))
        [ "$i" -gt 100 ] && fail "timed out waiting for $what"
        sleep 0.1
    done
}
tree() { "$python" "$here/a11y_tree.py" "$@" || fail "the accessibility tree ($1)"; }

# A private session: nothing of the real user's is read or written.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" XDG_CACHE_HOME="$work/home/.cache" LC_ALL=C.UTF-8
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset QT_QPA_PLATFORM QT_QUICK_BACKEND WAYLAND_DISPLAY NO_AT_BRIDGE
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/vantrel/log" "$XDG_CONFIG_HOME/meterlark" "$work/services"
chmod 700 "$XDG_RUNTIME_DIR"

# $8.40 of $20 today: one record of the agent, active now (1M input tokens at
# $3, 360k output tokens at $15 per million).
now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
printf '{"provider":"anthropic","model":"claude-sonnet-4-6","timestamp":"%s","input_tokens":1000000,"output_tokens":360000}\n' \
    "$now" > "$XDG_DATA_HOME/vantrel/log/agent.jsonl"
printf '{"dailyBudgetUSD": 20, "launchAtLogin": false}\n' > "$XDG_CONFIG_HOME/meterlark/settings.json"

step "X server, tray, session bus and accessibility bus"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids="$!"
wait_for "Xvfb" test -s "$work/display"
export DISPLAY=":$(cat "$work/display")"
# The session bus knows only this test's (empty) service folder.
cat > "$work/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <servicedir>$work/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/session.conf" --nofork --print-address=3 3>"$work/bus" 2>"$work/bus.log" &
pids="$! $pids"
wait_for "the session bus" test -s "$work/bus"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
"$launcher" --launch-immediately >"$work/a11y.log" 2>&1 &
pids="$! $pids"
wait_for "the accessibility bus" dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress
NO_AT_BRIDGE=1 trayer --edge top --align right --widthtype request --height 24 --SetDockType true --transparent false \
    >"$work/trayer.log" 2>&1 &
pids="$! $pids"
wait_for "the tray" xdotool search --onlyvisible --name '^panel$'

step "the popover, read aloud"
"$program" >>"$work/app.log" 2>&1 &
app=$!
pids="$app $pids"
wait_for "the tray icon" xdotool search --name '^Meterlark$'
"$program" >>"$work/app.log" 2>&1 || fail "second start failed: $?"
tree popover

step "Tab reaches the Quit row"
popover=$(xdotool search --onlyvisible --name '^Meterlark$' | head -n 1)
xdotool windowfocus --sync "$popover" key Tab
tree focus

step "Settings: the sliders' names, ranges and values"
"$program" --settings >>"$work/app.log" 2>&1 || fail "start with --settings failed: $?"
tree settings

step "History: the days as sentences"
"$program" --history-window >>"$work/app.log" 2>&1 || fail "start with --history-window failed: $?"
tree history

step "the Quit row's action quits with status 0"
"$program" >>"$work/app.log" 2>&1 || fail "start to show the popover failed: $?"
tree quit
( sleep 10; kill -KILL "$app" 2>/dev/null ) &
watchdog=$!
wait "$app"
status=$?
kill "$watchdog" 2>/dev/null
[ "$status" -eq 0 ] || fail "the Quit action ended Meterlark with status $status"
echo "PASS"
