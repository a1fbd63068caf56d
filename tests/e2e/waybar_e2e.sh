#!/bin/sh
# End to end in a real status bar: Debian's waybar in a headless sway, with
# the module and style blocks of the README exactly as written, running the
# built meterlark (--follow --format waybar) on a generated home.
#
#   waybar_e2e.sh <meterlark program> <README.md> [picture.png]
#
# Checks, from grim screenshots: the bar with the module differs from the
# same bar without it (the module shows text where the bar is otherwise
# empty); the text has the healthy colour of the README's style (so waybar
# took the line as JSON and applied its class); after a record is appended
# the text turns to the warning colour (the line follows the data). With a
# picture path, the healthy bar's right end is saved there (script/screenshots
# makes docs/waybar.png so).
set -u
program=$1
readme=$2
picture=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wayland_session.sh"

fail() { wl_fail "$@"; }
step() { wl_step "$@"; }
for tool in waybar grim convert compare; do
    command -v "$tool" >/dev/null || fail "$tool is missing (script/packages.txt)"
done

# The block of the README that follows the marker line, without its fences.
readme_block() {
    awk -v marker="$1" 'index($0, marker) == 1 { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$readme"
}

step "headless sway"
wl_session_start || fail "no Wayland session"

# meterlark where the session user may run it, first on the PATH, as a bar
# started from a user's session finds it.
mkdir -p "$WL_WORK/share/bin"
cp "$program" "$WL_WORK/share/bin/meterlark"
# with the lean program that runs --follow, where the build made one
lean="$(dirname "$program")/meterlark-status"
[ -x "$lean" ] && cp "$lean" "$WL_WORK/share/bin/meterlark-status"
chmod -R a+rX "$WL_WORK/share/bin"
WL_EXTRA_ENV="PATH=$WL_WORK/share/bin:/usr/bin:/bin"

# Today's usage: 1.3 M input and 0.3 M output tokens of claude-sonnet-4,
# 8.40 USD of the default 20: healthy, 42 %.
log="$WL_HOME/.local/share/vantrel/log/agent.jsonl"
mkdir -p "$(dirname "$log")"
record() {
    printf '{"provider":"anthropic","model":"claude-sonnet-4","session_id":"demo","timestamp":"%s","input_tokens":%s,"output_tokens":%s}\n' \
        "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$1" "$2"
}
record 1300000 300000 >"$log"
[ -n "$WL_CREATED_USER" ] && chown -R "$WL_UID:$WL_GID" "$WL_HOME/.local"

module=$(readme_block '<!-- waybar config') && [ -n "$module" ] || fail "no waybar config block in $readme"
style=$(readme_block '<!-- waybar style') && [ -n "$style" ] || fail "no waybar style block in $readme"
bar='"layer": "top", "position": "top", "height": 30, "modules-left": [], "modules-center": []'
printf '{ %s, "modules-right": [] }\n' "$bar" >"$WL_WORK/bare.json"
printf '{ %s,\n%s\n}\n' "$bar" "$module" >"$WL_WORK/module.json"
{
    echo '* { font-family: "DejaVu Sans"; font-size: 14px; border: none; border-radius: 0; }'
    echo 'window#waybar { background: #2e3440; color: #eceff4; }'
    echo "$style"
} >"$WL_WORK/style.css"

bar_region="0,0 1280x30"
# count_colour <png> <#rrggbb>: pixels within 12 % of the colour.
count_colour() {
    convert "$1" -alpha off -fuzz 12% -fill '#000000' +opaque "$2" -fill '#ffffff' -opaque "$2" \
        -format '%[fx:round(mean*w*h)]' info:
}
differing() { compare -metric AE -fuzz 3% "$1" "$2" null: 2>&1 | awk '{ printf "%d", $1 }'; }

step "the bar without the module"
wl_waybar "$WL_WORK/bare.json" "$WL_WORK/style.css" || fail "waybar did not start"
wl_screenshot "$WL_WORK/bare.png" "$bar_region" || fail "grim failed"
wl_stop_pid "$WL_WAYBAR_PID"

step "the bar with the README's module"
wl_waybar "$WL_WORK/module.json" "$WL_WORK/style.css" || fail "waybar did not start"
shows_colour() {
    wl_screenshot "$WL_WORK/now.png" "$bar_region" || return 1
    [ "$(differing "$WL_WORK/bare.png" "$WL_WORK/now.png")" -gt 100 ] || return 1
    [ "$(count_colour "$WL_WORK/now.png" "$1")" -ge 10 ]
}
wl_wait "the module's text in the healthy colour" shows_colour '#33c759' || fail "no healthy module text in the bar"
echo "   $(differing "$WL_WORK/bare.png" "$WL_WORK/now.png") pixels differ from the bare bar," \
    "$(count_colour "$WL_WORK/now.png" '#33c759') in the healthy colour"
if [ -n "$picture" ]; then
    wl_screenshot "$WL_WORK/screen.png" || fail "grim failed"
    convert "$WL_WORK/screen.png" -crop 480x30+800+0 +repage "$picture" || fail "cannot write $picture"
fi

step "a record that brings the day to 87 %"
record 0 600000 >>"$log"
wl_wait "the module's text in the warning colour" shows_colour '#ff9e0a' || fail "the module did not follow the data"
echo "   $(count_colour "$WL_WORK/now.png" '#ff9e0a') pixels in the warning colour"
echo "PASS"
