#!/bin/sh
# End to end, as a user does it: a private X server with a real XEmbed tray
# (trayer), Meterlark on a generated home, clicks with xdotool.
#
#   tray_e2e.sh <meterlark program>
#
# Every wait polls for at most 10 s; Xvfb, trayer and Meterlark are ended on
# any exit.
set -u
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/meterlark-e2e.XXXXXX")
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

# wait_for <what> <command...>: polls the command for up to 10 s.
wait_for() {
    what=$1; shift
    i=0
    while ! "$@" >/dev/null 2>&1; do
        i=$((i + 1))
        [ "$i" -gt 100 ] && fail "timed out waiting for $what"
        sleep 0.1
    done
}

# A private session: nothing of the real user's is read or written, and no
# session bus (the tray is then XEmbed, and D-Bus does not autolaunch one).
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" XDG_CACHE_HOME="$work/home/.cache"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" NO_AT_BRIDGE=1 LC_ALL=C.UTF-8
unset QT_QPA_PLATFORM QT_QUICK_BACKEND WAYLAND_DISPLAY
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/vantrel/log" && chmod 700 "$XDG_RUNTIME_DIR"

# Today's usage: one log record of the agent, active now.
now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
printf '{"provider":"anthropic","model":"claude-sonnet-4","timestamp":"%s","input_tokens":1000000,"output_tokens":300000}\n' \
    "$now" > "$XDG_DATA_HOME/vantrel/log/agent.jsonl"

step "X server and tray"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids="$!"
wait_for "Xvfb" test -s "$work/display"
export DISPLAY=":$(cat "$work/display")"
trayer --edge top --align right --widthtype request --height 24 --SetDockType true --transparent false \
    >"$work/trayer.log" 2>&1 &
pids="$! $pids"
wait_for "the tray" xdotool search --onlyvisible --name '^panel$'

start_meterlark() {
    "$program" "$@" >>"$work/app.log" 2>&1 &
    app=$!
    pids="$app $pids"
}

# The icon: the window named Meterlark embedded in the tray's panel, once it
# is mapped there. Prints "x y" of its centre.
icon_centre() {
    panel=$(xdotool search --onlyvisible --name '^panel$' | head -n 1)
    [ -n "$panel" ] || return 1
    xwininfo -tree -id "$panel" | awk '/"Meterlark": \("meterlark"/ { print $1; found = 1; exit } END { exit !found }' \
        > "$work/icon" || return 1
    info=$(xwininfo -id "$(cat "$work/icon")") || return 1
    echo "$info" | grep -q 'Map State: IsViewable' || return 1
    x=$(echo "$info" | awk '/Absolute upper-left X/ { print $NF }')
    y=$(echo "$info" | awk '/Absolute upper-left Y/ { print $NF }')
    w=$(echo "$info" | awk '/Width:/ { print $NF }')
    h=$(echo "$info" | awk '/Height:/ { print $NF }')
    echo $((x + w / 2)) $((y + h / 2))
}
# The popover: the visible Meterlark window 280 wide. Prints "x y w h".
popover_geometry() {
    for id in $(xdotool search --onlyvisible --name '^Meterlark$'); do
        eval "$(xdotool getwindowgeometry --shell "$id")"
        [ "$WIDTH" -eq 280 ] && { echo "$X $Y $WIDTH $HEIGHT"; return 0; }
    done
    return 1
}
popover_shown() { popover_geometry >/dev/null; }
popover_hidden() { ! popover_geometry >/dev/null; }
settings_window() { xdotool search --onlyvisible --name '^Meterlark Settings$' | head -n 1 | grep .; }
history_window() { xdotool search --onlyvisible --name '^Meterlark History$' | head -n 1 | grep .; }
alive() { kill -0 "$app" 2>/dev/null; }
# wait_app: waits for Meterlark to end, at most 10 s (then it is killed and
# the status shows it); sets status.
wait_app() {
    ( sleep 10; kill -KILL "$app" 2>/dev/null ) &
    watchdog=$!
    wait "$app"
    status=$?
    kill "$watchdog" 2>/dev/null
}
click_icon() { b=${1:-1}; set -- $(icon_centre); xdotool mousemove "$1" "$2" click "$b"; }
# capture <window> <file>: the top of the Settings window (the budget), once
# two pictures in a row agree (the view has settled).
capture() {
    xdotool mousemove 700 700   # no hover highlight in the picture
    import -window "$1" -crop 420x130+0+0 "$2"
    i=0
    while :; do
        import -window "$1" -crop 420x130+0+0 "${2%.png}-next.png"
        [ "$(compare -metric AE "$2" "${2%.png}-next.png" null: 2>&1)" = 0 ] && return 0
        mv "${2%.png}-next.png" "$2"
        i=$((i + 1))
        [ "$i" -gt 50 ] && fail "the Settings window does not settle"
    done
}

step "first start: the icon appears in the tray"
start_meterlark
wait_for "the tray icon" icon_centre
alive || fail "Meterlark ended at start"
[ -f "$XDG_CONFIG_HOME/autostart/io.github.meterlark.Meterlark.desktop" ] || fail "no launch-at-login entry after the first run"

step "a click on the icon opens the popover below it"
click_icon
wait_for "the popover" popover_shown
set -- $(popover_geometry); [ "$2" -ge 24 ] || fail "popover overlaps the top panel: y=$2"

step "a press on the desktop closes it"
xdotool mousemove 200 600 click 1
wait_for "the popover to close" popover_hidden

step "a right click reopens it; a press inside and a click on the icon close it once"
click_icon 3
wait_for "the popover again" popover_shown
set -- $(popover_geometry)
# Had the press inside closed the popover, the click on the icon would open
# it again; had the press on the icon counted as outside, it would close and
# reopen. Either way it would end up shown.
xdotool mousemove $(($1 + 140)) $(($2 + 40)) click 1
click_icon
wait_for "the popover to close on the icon" popover_hidden

step "starting Meterlark again hands over and ends"
"$program" >>"$work/app.log" 2>&1 || fail "second start failed: $?"
wait_for "the popover opened by the second start" popover_shown
"$program" --settings >>"$work/app.log" 2>&1 || fail "second start with --settings failed: $?"
wait_for "the Settings window" settings_window
alive || fail "the first Meterlark ended"

step "a budget set in Settings is written and survives a restart"
settings=$(settings_window)
capture "$settings" "$work/before.png"
xdotool mousemove 330 70 click 1   # on the budget slider, right of the default
wait_for "the budget in the settings file" grep -q dailyBudgetUSD "$XDG_CONFIG_HOME/meterlark/settings.json"
capture "$settings" "$work/after.png"
[ "$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1)" != 0 ] || fail "the Settings window did not change"
budget=$(grep -o '"dailyBudgetUSD": *[0-9.e+-]*' "$XDG_CONFIG_HOME/meterlark/settings.json")

step "a second start with --history-window opens the History window"
"$program" --history-window >>"$work/app.log" 2>&1 || fail "second start with --history-window failed: $?"
wait_for "the History window" history_window
alive || fail "the first Meterlark ended"

step "the Quit row ends Meterlark with status 0"
popover_shown || { click_icon; wait_for "the popover" popover_shown; }
set -- $(popover_geometry)
xdotool mousemove $(($1 + 70)) $(($2 + $4 - 18)) click 1
wait_app
[ "$status" -eq 0 ] || fail "Quit ended with status $status"
[ ! -e "$XDG_RUNTIME_DIR/io.github.meterlark.Meterlark.socket" ] || fail "the instance socket outlived the program"

step "restart: the stored budget is loaded"
start_meterlark --settings
wait_for "the Settings window after restart" settings_window
wait_for "the tray icon after restart" icon_centre
capture "$(settings_window)" "$work/restart.png"
[ "$(compare -metric AE "$work/after.png" "$work/restart.png" null: 2>&1)" = 0 ] || fail "the restarted Settings window shows another budget"
grep -q "$budget" "$XDG_CONFIG_HOME/meterlark/settings.json" || fail "the stored budget changed"

step "SIGTERM ends Meterlark in order with status 0"
kill -TERM "$app"
wait_app
[ "$status" -eq 0 ] || fail "SIGTERM ended with status $status"
echo "PASS"
