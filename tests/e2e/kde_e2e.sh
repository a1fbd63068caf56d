#!/usr/bin/env bash
# End to end on KDE Plasma 5.27 (Wayland), as a user meets it: the real KWin,
# kded5 (the StatusNotifierWatcher) and plasmashell with its default bottom
# panel, headless (tests/e2e/kde_session.sh), Meterlark on a generated home,
# real clicks and keys through KWin's fake-input protocol (kfake).
#
#   kde_e2e.sh <meterlark program> <kfake program> <source dir> [picture.png]
#
# Checks, by KWin's window list and screenshots:
#   icon           the item is registered and the ring appears in the tray
#   bottom, top    with the panel at the bottom and then at the top edge, a
#                  click on the ring opens the popover clear of the panel (no
#                  row of it over the panel, no panel pixel changed outside the
#                  ring's box, within 150 px of the ring horizontally); a
#                  second click on the ring closes it, the program runs on;
#                  Open Meterlark from the tray menu, before any click, keeps
#                  the popover off the top panel too
#   windows        History... and Settings... from the tray menu each open a
#                  window, which closes (Escape, else its title bar's close
#                  button)
#   idle-dark      on Breeze Dark with an idle agent, the ring stands out of
#                  the panel: >= 30 of its pixels with a contrast of 3:1 or
#                  more against the panel (control: the coloured ring of an
#                  active agent)
#   quit           Quit Meterlark, the tray menu's last row, ends it with 0
# Prints one line per check and the program's resident memory at the start
# and after the popover, History and Settings were opened once. With a picture path, the
# popover open above the bottom panel is saved there (script/screenshots
# makes docs/plasma.png so).
set -u
program=$1
kfake=$2
src=$3
picture=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/kde_session.sh"

failed=""
result() { # NAME pass|fail FIGURES
    local mark=pass
    [ "$2" = pass ] || { mark=FAIL; failed="$failed $1"; }
    printf '  %-36s %s  %s\n' "$1:" "$mark" "$3"
}

# A day of the agent's JSONL log: one record (sonnet 4.6, 400k in, 50k out:
# $1.95) per argument, each SECONDS_AGO old.
nrec=0
records() { # SECONDS_AGO...
    local d=$KDE_HOME/.local/share/vantrel/log s
    mkdir -p "$d"
    for s in "$@"; do
        nrec=$((nrec + 1))
        printf '{"level":"info","time":"%s","source":"anthropic","model":"claude-sonnet-4-6","session_id":"ses_t%03d","event":"completion","input":400000,"output":50000,"latency_ms":12000,"cache":{"read":0,"write":0},"tool_calls":["edit"],"message":"assistant turn finished normally"}\n' \
            "$(date -u -d "-$s sec" +%Y-%m-%dT%H:%M:%S.000Z)" "$nrec"
    done >> "$d/vantrel-$(date -u +%Y%m%d).jsonl"
    [ -n "$KDE_CREATED_USER" ] && chown -R "$KDE_USER:" "$KDE_HOME/.local/share/vantrel"
    return 0
}

# "x y w h" of the first window that matches: the panel, the popover (a layer
# surface of meterlark's that does not fill the output), the tray's menu, a
# window whose caption holds a word.
geom() { # panel | popover | menu | caption WORD
    local sw=${KDE_SIZE%x*}
    case "$1" in
        panel) kde_windows | awk -F'|' '$2 == "org.kde.plasmashell" && $4 == "Plasma" {print $1; exit}' ;;
        popover) kde_windows | awk -F'|' -v sw="$sw" 'tolower($2) == "meterlark" && $4 == "" {split($1, g, " "); if (g[3] < sw) {print $1; exit}}' ;;
        menu) kde_windows | awk -F'|' '$2 == "plasmashell" && $4 == "" {print $1; exit}' ;;
        caption) kde_windows | awk -F'|' -v w="$2" 'index($4, w) {print $1; exit}' ;;
    esac
}
# The clock redraws at a minute's turn: pictures compared are taken within one.
quiet_minute() { local s; s=$((10#$(date +%S))); [ "$s" -lt 54 ] || sleep $((61 - s)); }
wait_item() { local i; for i in $(seq 100); do [ -n "$(kde_items)" ] && return 0; sleep 0.1; done; return 1; }
restart_app() { kde_app_stop; kde_app_start; wait_item; sleep 1.5; }

# The popover from a click on the ring at IX, IY clears the panel where it is;
# a second click closes it with the program still running.
popover_checks() { # NAME
    local name=$1 px py pw ph a b g gx gy gw gh over changed off left state
    read -r px py pw ph <<< "$(geom panel)"
    [ -n "$ph" ] || { result "$name-popover-clear-of-panel" fail "no panel found"; return; }
    a=$KDE/shots/$name-closed.png; b=$KDE/shots/$name-open.png
    quiet_minute
    kde_move "$IX" "$IY"; sleep 1.2; kde_shot "$a"   # the tooltip and any hover look are in both pictures
    kde_click "$IX" "$IY"
    for _ in 1 2 3 4 5 6 7 8 9 10; do sleep 0.3; g=$(geom popover); [ -n "$g" ] && break; done
    sleep 0.5; kde_shot "$b"
    if [ -z "$g" ]; then
        result "$name-popover-clear-of-panel" fail "no popover after a click on the ring at $IX,$IY"
        return
    fi
    # the picture: the screen's lower right quarter, the popover above the tray
    [ "$name" = bottom ] && [ -n "$picture" ] && convert "$b" -crop 640x360+$((${KDE_SIZE%x*} - 640))+$((${KDE_SIZE#*x} - 360)) +repage "$picture"
    changed=$(kde_img diff "$a" "$b" "$px" "$py" "$pw" "$ph" 24 $((BX - 4)) $((py + BY - PY - 4)) $((BW + 8)) $((BH + 8)) | cut -d' ' -f1)
    read -r gx gy gw gh <<< "$g"
    over=$(( (gy + gh < py + ph ? gy + gh : py + ph) - (gy > py ? gy : py) )); [ "$over" -gt 0 ] || over=0
    off=$(( gx + gw / 2 - IX )); off=${off#-}
    fig="popover ${gw}x${gh}+${gx}+${gy} over $over rows of the ${ph} px panel at y $py, $changed panel px changed, $off px off the ring"
    if [ "$over" = 0 ] && [ "$changed" -le 20 ] && [ "$off" -le 150 ]; then result "$name-popover-clear-of-panel" pass "$fig"
    else result "$name-popover-clear-of-panel" fail "$fig"; fi
    kde_click "$IX" "$IY"
    for _ in 1 2 3 4 5 6 7 8 9 10; do sleep 0.3; left=$(geom popover); [ -z "$left" ] && break; done
    sleep 1; state=$(kde_app_wait 0); left=$(geom popover)
    [ "$state" = running ] || state="exited with status $state"
    fig="popover $([ -n "$left" ] && echo "still open" || echo closed), program $state"
    if [ -z "$left" ] && [ "$state" = running ]; then result "$name-second-click-closes" pass "$fig"
    else result "$name-second-click-closes" fail "$fig"; fi
    [ -n "$(geom popover)" ] && { kde_key 1; sleep 0.5; }
    kde_app_alive || restart_app
}

# A tray-menu entry opens its window; Escape or its close button closes it.
# Prints the figure; status 1 when it did not open or did not close.
menu_window() { # CAPTION_WORD OFFSET_OF_THE_ROW_FROM_THE_MENU_TOP
    local mx my mw mh w wx wy ww wh how=""
    kde_click "$IX" "$IY" 3; sleep 1.2
    read -r mx my mw mh <<< "$(geom menu)"
    [ -n "$mh" ] || { echo "$1: no tray menu after a right click"; return 1; }
    kde_click $((mx + 60)) $((my + $2)); w=""
    for _ in $(seq 10); do sleep 0.4; w=$(geom caption "$1"); [ -n "$w" ] && break; done
    [ -n "$w" ] || { kde_key 1; echo "$1: no window after the menu entry"; return 1; }
    read -r wx wy ww wh <<< "$w"
    kde_key 1; sleep 1
    if [ -z "$(geom caption "$1")" ]; then how="Escape"
    else
        kde_click $((wx + ww - 16)) $((wy + 14)); sleep 1
        [ -z "$(geom caption "$1")" ] && how="its close button (not Escape)"
    fi
    [ -n "$how" ] || { echo "$1: ${ww}x${wh} window did not close on Escape nor by its close button"; return 1; }
    echo "$1 ${ww}x${wh} closed by $how"
}

echo "-- KDE Plasma session"
kde_start "$kfake" || { kde_dump_logs; exit 1; }
kde_install "$program" "$src"
mkdir -p "$KDE_HOME/.config/meterlark"
[ -n "$KDE_CREATED_USER" ] && chown -R "$KDE_USER:" "$KDE_HOME/.config"
records 330 270 210 150 90 30   # $11.70 of $20: 58 %, active

# icon: the ring is what changed in the panel when the program started
# KWin lists the panel a moment after it is drawn
for _ in $(seq 30); do read -r px py pw ph <<< "$(geom panel)"; [ -n "$ph" ] && break; sleep 0.5; done
[ -n "$ph" ] || { echo "FAIL: no Plasma panel in KWin's window list"; kde_dump_logs; exit 1; }
PY=$py
# plasmashell draws its applets (the task manager's launchers among them) a
# while after the panel is listed, later on a loaded machine: "before" is
# taken once the panel has stayed the same for two seconds, or a launcher
# drawn late would be taken for the ring
quiet_minute
kde_shot "$KDE/shots/before.png"
same=0
for _ in $(seq 40); do
    sleep 1; kde_shot "$KDE/shots/settling.png"
    if [ "$(kde_img diff "$KDE/shots/before.png" "$KDE/shots/settling.png" "$px" "$py" "$pw" "$ph" | cut -d' ' -f1)" = 0 ]; then
        same=$((same + 1)); [ "$same" -ge 2 ] && break
    else same=0; cp "$KDE/shots/settling.png" "$KDE/shots/before.png"; fi
done
quiet_minute
kde_shot "$KDE/shots/before.png"
kde_app_start
reg=no; wait_item && reg=yes
n=0
for _ in 1 2 3 4 5 6 7 8; do
    sleep 0.5; kde_shot "$KDE/shots/tray.png"
    read -r n BX BY BW BH <<< "$(kde_img blob "$KDE/shots/before.png" "$KDE/shots/tray.png" "$px" "$py" "$pw" "$ph")"
    [ "$n" -ge 30 ] && break
done
fig="registered: $reg, ring ${BW}x${BH}+${BX}+${BY} ($n px changed)"
if [ "$reg" = yes ] && [ "$n" -ge 30 ]; then result icon pass "$fig"
else result icon fail "$fig"; kde_dump_logs; exit 1; fi
IX=$((BX + BW / 2)); IY=$((BY + BH / 2))
sleep 2; idle_rss=$(kde_app_rss)

popover_checks bottom
kde_panel top; sleep 1.5
read -r _ ty _ _ <<< "$(geom panel)"
BIY=$IY; IY=$((ty + BY - py + BH / 2))
popover_checks top
# Open Meterlark from the tray menu of a program not yet clicked: the popover
# still keeps off the (top) panel
restart_app
kde_click "$IX" "$IY" 3; sleep 1.2
read -r mx my mw mh <<< "$(geom menu)"
if [ -z "$mh" ]; then result top-menu-open-clear-of-panel fail "no tray menu after a right click"
else
    kde_click $((mx + 60)) $((my + 16)); g=""
    for _ in 1 2 3 4 5 6 7 8 9 10; do sleep 0.3; g=$(geom popover); [ -n "$g" ] && break; done
    read -r gx gy gw gh <<< "$g"; read -r _ ty _ th <<< "$(geom panel)"
    if [ -z "$g" ]; then result top-menu-open-clear-of-panel fail "no popover from Open Meterlark"
    elif [ "$gy" -ge $((ty + th)) ]; then result top-menu-open-clear-of-panel pass "popover ${gw}x${gh}+${gx}+${gy} under the ${th} px panel"
    else result top-menu-open-clear-of-panel fail "popover ${gw}x${gh}+${gx}+${gy} over the ${th} px panel"; fi
    [ -n "$(geom popover)" ] && { kde_key 1; sleep 0.5; }
fi
kde_panel bottom; sleep 1.5; IY=$BIY

h=$(menu_window History 42) && s=$(menu_window Settings 68) && ok=pass || ok=fail
result windows "$ok" "$h; ${s:-}"
kde_app_alive || restart_app
sleep 2
echo "  memory: $idle_rss MB resident at the start, $(kde_app_rss) MB after the popover, History and Settings were opened once"

# idle-dark: Breeze Dark, an idle agent (last record 6 minutes old)
kde_theme breeze-dark; kde_app_stop
rm -f "$KDE_HOME"/.local/share/vantrel/log/*.jsonl; records 720 540 360
kde_app_start; wait_item; sleep 2.5
kde_shot "$KDE/shots/idle-dark.png"
ringbox="$((BX - 2)) $((BY - 2)) $((BW + 4)) $((BH + 4))"
# shellcheck disable=SC2086
idle=$(kde_img ratio "$KDE/shots/idle-dark.png" $ringbox "$px" "$py" "$pw" "$ph" 3)
records 5
act=0
for _ in 1 2 3 4 5 6; do
    sleep 0.7; kde_shot "$KDE/shots/active-dark.png"
    # shellcheck disable=SC2086
    act=$(kde_img ratio "$KDE/shots/active-dark.png" $ringbox "$px" "$py" "$pw" "$ph" 3); [ "$act" -ge 30 ] && break
done
fig="idle ring: $idle px at 3:1 or more against the panel (need 30); active ring: $act px"
if [ "$act" -lt 30 ]; then result idle-dark fail "$fig: the measurement's control failed"
elif [ "$idle" -ge 30 ]; then result idle-dark pass "$fig"
else result idle-dark fail "$fig"; fi

# quit: the tray menu's last row
kde_app_alive || restart_app
kde_click "$IX" "$IY" 3; sleep 1.2
read -r mx my mw mh <<< "$(geom menu)"
if [ -z "$mh" ]; then result quit fail "no tray menu after a right click"
else
    kde_click $((mx + 60)) $((my + mh - 18)); rc=$(kde_app_wait 5)
    if [ "$rc" = 0 ]; then result quit pass "exit status 0"
    else result quit fail "$([ "$rc" = running ] && echo "still running 5 s later" || echo "exit status $rc")"; fi
fi

if [ -n "$failed" ]; then
    echo "FAIL:$failed"
    kde_dump_logs
    exit 1
fi
echo "all checks passed"
