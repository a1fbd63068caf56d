#!/bin/sh
# End to end on Wayland, as a user does it: a headless sway with waybar's tray
# (a real StatusNotifierWatcher and host), Meterlark on a generated home,
# real clicks through a virtual pointer (wl_click) and keys through wtype.
#
#   wayland_popover_e2e.sh <meterlark program> <wl_click program> [picture.png]
#
# Checks: started before the bar (as autostart may be), the item reaches the
# tray when the bar starts; its XAyatanaLabel is the title `meterlark --print` shows; a
# click on the ring opens the popover under the icon as a layer surface (no
# new window in sway's tree); a click elsewhere, Escape and a second click on
# the icon each close it; it opens again each time; Ctrl+, opens Settings as
# an ordinary window and the popover makes way; "Quit Meterlark" from the
# tray menu ends the program with status 0. With a picture path, the bar's
# right end with the popover open is saved there (script/screenshots makes
# docs/wayland.png so).
set -u
program=$1
clicker=$2
picture=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wayland_session.sh"

fail() { wl_fail "$@"; }
step() { wl_step "$@"; }
for tool in waybar grim wtype convert dbus-send; do
    command -v "$tool" >/dev/null || fail "$tool is missing (script/packages.txt)"
done

step "headless sway with waybar's tray"
wl_session_start || fail "no Wayland session"
mkdir -p "$WL_WORK/share/bin"
cp "$program" "$WL_WORK/share/bin/meterlark"
cp "$clicker" "$WL_WORK/share/bin/wl_click"
chmod -R a+rX "$WL_WORK/share/bin"
bin=$WL_WORK/share/bin
size=${WL_OUTPUT_SIZE%x*}\ ${WL_OUTPUT_SIZE#*x}

# Today's usage: 8.40 USD of the default 20, healthy, 42 %.
log="$WL_HOME/.local/share/vantrel/log/agent.jsonl"
mkdir -p "$(dirname "$log")"
printf '{"provider":"anthropic","model":"claude-sonnet-4","session_id":"demo","timestamp":"%s","input_tokens":1300000,"output_tokens":300000}\n' \
    "$(date -u +%Y-%m-%dT%H:%M:%SZ)" >"$log"
[ -n "$WL_CREATED_USER" ] && chown -R "$WL_UID:$WL_GID" "$WL_HOME/.local"

# A 30 px bar at the top with the tray at its right end: the 22 px icon's
# centre is at (1268, 15) of the 1280 x 800 output.
cat >"$WL_WORK/bar.json" <<'JSON'
{"layer": "top", "position": "top", "height": 30, "modules-right": ["tray"], "tray": {"icon-size": 22, "spacing": 4}}
JSON
icon_x=1268 icon_y=15
# A keyboard and a pointer that stay for the whole session, as real ones do.
wl_bg keyboard wtype -s 100000000 -k F24
wl_bg pointer "$bin/wl_click" --hold

pixel() {  # the colour at x, y as #RRGGBB
    wl_screenshot "$WL_WORK/shot.png" "$1,$2 1x1" && convert "$WL_WORK/shot.png" -format '%[hex:u.p{0,0}]' info:
}
# The popover hangs under the bar at the right edge (280 wide, 4 px in):
# (1200, 120) is inside it, (980, 120) is left of it.
popover_shown() { [ "$(pixel 1200 120)" != "$desktop" ] && [ "$(pixel 980 120)" = "$desktop" ]; }
popover_hidden() { [ "$(pixel 1200 120)" = "$desktop" ]; }
click() { wl_run "$bin/wl_click" $size "$@"; }
# Clicks on the icon come at a user's pace: two within GTK's double-click
# time (400 ms) are one double click to waybar, which sends no Activate.
click_icon() { sleep 0.5; click $icon_x $icon_y "$@"; }
windows() { wl_run swaymsg -t get_tree | grep -c '"pid"'; }

step "meterlark started before the bar (as autostart may), then its item in the tray"
windows_before=$(windows)
wl_bg meterlark "$bin/meterlark"
app=$WL_LAST_PID
wl_waybar "$WL_WORK/bar.json" || fail "waybar did not start"
desktop=$(pixel 640 700)
bar=$(pixel 700 15)
# The item's bus name, org.kde.StatusNotifierItem-<pid>-<n>: the only one on
# the session's bus.
item_name() {
    wl_run dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListNames | grep -o 'org\.kde\.StatusNotifierItem-[0-9-]*' | head -n 1 | grep .
}
wl_wait "the item on the bus" item_name || fail "no StatusNotifierItem on the bus"
item=$(item_name)
item_property() {
    wl_run dbus-send --session --print-reply --dest="$item" /StatusNotifierItem \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem "string:$1" |
        sed -n 's/^ *variant *string "\(.*\)"$/\1/p'
}
[ "$(item_property Title)" = "Meterlark" ] || fail "Title is '$(item_property Title)'"
icon_drawn() { [ "$(pixel $icon_x 4)" != "$bar" ] || [ "$(pixel 1262 15)" != "$bar" ]; }
wl_wait "the ring in the bar" icon_drawn || fail "waybar shows no icon"

step "XAyatanaLabel is the title"
line=$(wl_run "$bin/meterlark" --print) || fail "meterlark --print failed"
title=${line%% · *}
label_is_title() { [ "$(item_property XAyatanaLabel)" = "$title" ]; }
# The label follows the usage at the first status tick (15 s).
wl_wait "the label '$title'" label_is_title || fail "XAyatanaLabel is '$(item_property XAyatanaLabel)', not '$title'"
[ "$(item_property XAyatanaLabelGuide)" = " Vantrel 100%" ] || fail "XAyatanaLabelGuide is '$(item_property XAyatanaLabelGuide)'"

step "a click on the ring opens the popover as a layer surface"
click_icon
wl_wait "the popover" popover_shown || fail "no popover after a click on the icon"
[ "$(windows)" = "$windows_before" ] || fail "the popover is a window in sway's tree"
step "a click elsewhere closes it"
click 400 500
wl_wait "the popover to close" popover_hidden || fail "an outside click left the popover open"

step "Escape closes it"
click_icon
wl_wait "the popover again" popover_shown || fail "no popover on the second opening"
wl_run wtype -k Escape
wl_wait "the popover to close" popover_hidden || fail "Escape left the popover open"

step "a second click on the icon closes it, a third opens it again"
click_icon
wl_wait "the popover again" popover_shown || fail "no popover on the third opening"
click_icon
wl_wait "the popover to close" popover_hidden || fail "a second click on the icon left the popover open"
click_icon
wl_wait "the popover again" popover_shown || fail "no popover on reopening"
if [ -n "$picture" ]; then
    wl_screenshot "$WL_WORK/screen.png"
    convert "$WL_WORK/screen.png" -crop 360x320+920+0 +repage "$picture" || fail "cannot write $picture"
    echo "wrote $picture"
fi

step "Ctrl+, opens Settings as an ordinary window and the popover makes way"
wl_run wtype -M ctrl -k comma -m ctrl
settings_shown() { wl_run swaymsg -t get_tree | grep -q '"name": "Meterlark Settings'; }
wl_wait "the Settings window" settings_shown || fail "Ctrl+, opened no Settings window"
wl_wait "the popover to close" popover_hidden || fail "the popover stayed over Settings"
wl_run swaymsg '[title="^Meterlark Settings"] kill' >/dev/null
settings_gone() { wl_run swaymsg -t get_tree >"$WL_WORK/tree.json" && ! grep -q '"name": "Meterlark Settings' "$WL_WORK/tree.json"; }
wl_wait "Settings to close" settings_gone || fail "Settings did not close"

step "Quit Meterlark from the tray menu ends it with status 0"
click_icon right
# waybar draws the dbusmenu under the pointer: Quit is its last row, under
# Open Meterlark, History… and Settings… (26 px each) and a separator.
quit_x=1178 quit_y=111
menu_shown() { [ "$(pixel $quit_x $quit_y)" != "$desktop" ]; }
wl_wait "the tray menu" menu_shown || fail "no tray menu on a right click"
click $quit_x $quit_y
exited() { ! kill -0 "$app" 2>/dev/null; }
wl_wait "meterlark to end" exited || fail "Quit from the menu did not end meterlark"
wait "$app"
status=$?
[ "$status" -eq 0 ] || fail "meterlark ended with status $status"
echo "PASS: wayland popover"
