# A throwaway KDE Plasma 5.27 Wayland session for tests: kwin_wayland nested in
# a headless sway (so that grim can photograph it without a GPU), kded5 (the
# StatusNotifierWatcher) and plasmashell in its default layout (a bottom panel
# with the system tray), on a private session bus. Source it from bash; it
# defines functions and variables prefixed kde_/KDE_ and changes nothing
# until they are called.
#
#   . tests/e2e/kde_session.sh
#   kde_start KFAKE || exit 1         # ends the session on any exit
#   kde_install PROGRAM SRC           # meterlark laid out in the user's ~/.local
#   kde_app_start [ARGS]; kde_click X Y [BUTTON]; kde_key CODE; kde_shot FILE
#   kde_plasma JS; kde_windows; kde_stop
#
# The session user: when run as root a throwaway system user is made for the
# session and removed at the end; otherwise the current user runs it. What
# makes it run here:
# - /usr/bin/kwin_wayland carries file capabilities (cap_sys_resource) that a
#   container may refuse to exec: the session runs a plain copy, without them.
# - KWin without a GPU composites with QPainter and has no screenshot effect,
#   so it runs nested (its Wayland backend) as the only window of a headless
#   sway with the pixman renderer; grim on sway's output sees all of it.
# - Input: kfake, a client of KWin's org_kde_kwin_fake_input (allowed by
#   KWIN_WAYLAND_NO_PERMISSION_CHECKS=1), moves KWin's pointer and presses
#   buttons and keys; plasmashell and the program get them as from a mouse.
# Every wait is bounded; kde_stop ends each process group started here, by
# its id, then what is left of the user's processes in this session.

KDE_SIZE=${KDE_SIZE:-1280x800}
. "$(dirname "${BASH_SOURCE[0]}")/desktop_bus.sh"
# The packages whose D-Bus services the session may activate: Plasma's and the KDE Frameworks' it starts.
KDE_BUS_PACKAGES=(plasma-workspace kded5 libkf5globalaccel-data libkf5screen-bin kio kactivitymanagerd
                  libkf5wallet-bin dconf-service at-spi2-core)
KDE_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
KDE=""
KDE_USER=""
KDE_CREATED_USER=""

kde_log() { echo "kde_session: $*" >&2; }

# A command as the session user with exactly the environment given.
kde_as() {
    if [ -n "$KDE_CREATED_USER" ]; then runuser -u "$KDE_USER" -- env -i "$@"; else env -i "$@"; fi
}
# A command as the user, in the session's environment (and nothing else of ours).
kde_in() { local e; mapfile -t e < "$KDE/env"; kde_as "${e[@]}" "$@"; }
kde_img() { python3 "$KDE_HERE/kde_img.py" "$@"; }

kde_start() { # KFAKE: returns when the panel is drawn; sets KDE (state dir) and KDE_HOME
    local tool
    for tool in kwin_wayland kded5 plasmashell plasma-apply-desktoptheme sway grim convert python3 dbus-run-session; do
        command -v "$tool" > /dev/null || { kde_log "$tool is missing (script/packages.txt)"; return 1; }
    done
    trap 'kde_stop' EXIT
    trap 'exit 1' INT TERM HUP
    KDE=$(mktemp -d "${TMPDIR:-/tmp}/meterlark-kde.XXXXXX") || return 1
    chmod 755 "$KDE"
    KDE_HOME=$KDE/home; : > "$KDE/pgids"
    mkdir -p "$KDE_HOME/.local/bin" "$KDE_HOME/.config" "$KDE/run" "$KDE/shots"; chmod 700 "$KDE/run"
    if [ "$(id -u)" -eq 0 ]; then
        KDE_USER="mlkde$$"
        useradd --system --no-create-home --home-dir "$KDE_HOME" --shell /usr/sbin/nologin "$KDE_USER" ||
            { kde_log "cannot create the session user"; return 1; }
        KDE_CREATED_USER=$KDE_USER
    else
        KDE_USER=$(id -un)
    fi
    # a copy has no file capabilities (cp keeps no extended attributes)
    cp /usr/bin/kwin_wayland "$KDE/kwin_wayland" && chmod 755 "$KDE/kwin_wayland"
    install -m755 "$1" "$KDE/kfake"
    printf 'output HEADLESS-1 resolution %s position 0 0\ndefault_border none\ndefault_floating_border none\nfocus_follows_mouse no\n' \
        "$KDE_SIZE" > "$KDE/sway.conf"
    # no animations, no splash; a session's usual settings otherwise
    printf '[KDE]\nAnimationDurationFactor=0\n' > "$KDE_HOME/.config/kdeglobals"
    printf '[Plugins]\nslideEnabled=false\n' > "$KDE_HOME/.config/kwinrc"
    desktop_bus_config "$KDE/session-bus" "${KDE_BUS_PACKAGES[@]}" || return 1
    cat > "$KDE/inner.sh" <<'EOF'
#!/bin/bash
# runs inside kwin_wayland (its session bus, WAYLAND_DISPLAY set by kwin): kded5, then plasmashell
W=$(dirname "$0")
has() { dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:"$1" 2>/dev/null | grep -q true; }
env -u QT_QUICK_BACKEND kded5 > "$W/kded.log" 2>&1 &
for i in $(seq 100); do has org.kde.StatusNotifierWatcher && break; sleep 0.1; done
plasmashell > "$W/plasmashell.log" 2>&1 &
for i in $(seq 300); do has org.kde.plasmashell && break; sleep 0.1; done
printf '%s\n' HOME=$HOME XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR WAYLAND_DISPLAY=$WAYLAND_DISPLAY LANG=$LANG PATH=$PATH \
  DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE \
  KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 > "$W/env.tmp" && mv "$W/env.tmp" "$W/env"
exec sleep infinity
EOF
    chmod 755 "$KDE/inner.sh"
    [ -n "$KDE_CREATED_USER" ] && chown -R "$KDE_USER:" "$KDE"
    local w=${KDE_SIZE%x*} h=${KDE_SIZE#*x}
    setsid bash -c '
        . "$1"; KDE=$2; KDE_USER=$3; KDE_CREATED_USER=$4
        kde_as HOME="$KDE/home" XDG_RUNTIME_DIR="$KDE/run" LANG=C.UTF-8 \
          PATH="$KDE/home/.local/bin:/usr/local/bin:/usr/bin:/bin" W="$KDE" SIZE_W="$5" SIZE_H="$6" bash -c '\''
            R=$XDG_RUNTIME_DIR
            WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -c $W/sway.conf > $W/sway.log 2>&1 & S=$!
            for i in $(seq 100); do s=$(cd $R && ls wayland-[0-9] 2>/dev/null | head -1); [ -n "$s" ] && break; sleep 0.1; done
            printf "%s\n" XDG_RUNTIME_DIR=$R WAYLAND_DISPLAY=$s > $W/env.sway
            WAYLAND_DISPLAY=$s XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 \
              KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 QT_QUICK_BACKEND=software \
              dbus-run-session --config-file=$W/session-bus/bus.conf -- $W/kwin_wayland --socket wayland-kde --width $SIZE_W --height $SIZE_H \
                --exit-with-session=$W/inner.sh > $W/kwin.log 2>&1
            kill $S'\''' \
        kde "$KDE_HERE/kde_session.sh" "$KDE" "$KDE_USER" "$KDE_CREATED_USER" "$w" "$h" > "$KDE/session.log" 2>&1 < /dev/null &
    echo $! >> "$KDE/pgids"
    local i
    for i in $(seq 600); do [ -s "$KDE/env" ] && break; sleep 0.1; done
    [ -s "$KDE/env" ] || { kde_log "plasmashell did not come up: $(tail -2 "$KDE/kwin.log" | tr '\n' ' ')"; return 1; }
    # the panel is drawn when two screenshots a second apart show the same non-empty bottom strip
    local prev="" now
    for i in $(seq 40); do
        kde_shot "$KDE/shots/ready.png" || { sleep 0.5; continue; }
        now=$(md5sum < "$KDE/shots/ready.png")
        [ "$now" = "$prev" ] && [ "$(kde_img lum "$KDE/shots/ready.png" 0 $((h - 10)) "$w" 10)" != -1 ] && return 0
        prev=$now; sleep 0.7
    done
    kde_log "the panel was not drawn"; return 1
}

# Lays Meterlark out in the user's ~/.local as an install does: the program
# (and the lean status program beside it), the desktop entry and the icon.
kde_install() { # PROGRAM SRC
    local p=$KDE_HOME/.local lean
    install -D -m755 "$1" "$p/bin/meterlark"
    lean="$(dirname "$1")/meterlark-status"
    [ -x "$lean" ] && install -D -m755 "$lean" "$p/libexec/meterlark/meterlark-status"
    install -D -m644 "$2"/packaging/*.desktop -t "$p/share/applications/"
    install -D -m644 "$2"/packaging/*.svg -t "$p/share/icons/hicolor/scalable/apps/"
    [ -n "$KDE_CREATED_USER" ] && chown -R "$KDE_USER:" "$p"
    return 0
}

# Starts ~/.local/bin/meterlark ARGS as the user with the session's
# environment only. Sets KDE_APP (its PID); its exit status lands in $KDE/app.rc.
kde_app_start() {
    local e; mapfile -t e < "$KDE/env"
    rm -f "$KDE/app.rc" "$KDE/app.pid"
    setsid bash -c '. "$1"; KDE=$2; KDE_USER=$3; KDE_CREATED_USER=$4; shift 4
        kde_in sh -c '\''cd; "$HOME/.local/bin/meterlark" "$@" >> "$0/app.log" 2>&1 & echo $! > "$0/app.pid"; wait $!; echo $? > "$0/app.rc"'\'' "$KDE" "$@"' \
        kde "$KDE_HERE/kde_session.sh" "$KDE" "$KDE_USER" "$KDE_CREATED_USER" "$@" < /dev/null > /dev/null 2>&1 &
    echo $! >> "$KDE/pgids"
    local i; for i in $(seq 50); do [ -s "$KDE/app.pid" ] && break; sleep 0.05; done
    KDE_APP=$(cat "$KDE/app.pid" 2>/dev/null)
}
kde_app_alive() { [ -n "${KDE_APP:-}" ] && [ ! -e "$KDE/app.rc" ] && kill -0 "$KDE_APP" 2>/dev/null; }
kde_app_wait() { # SECONDS: waits for the program to end; prints its exit status or "running"
    local i; for i in $(seq $((${1:-5} * 10))); do [ -s "$KDE/app.rc" ] && break; sleep 0.1; done
    if [ -s "$KDE/app.rc" ]; then cat "$KDE/app.rc"; else echo running; fi
}
kde_app_stop() { # SIGTERM, then SIGKILL, to the program's own process group
    local g; g=$(tail -1 "$KDE/pgids")
    kde_app_alive && kill -TERM "$KDE_APP" 2>/dev/null
    kde_app_wait 5 > /dev/null; kill -KILL -- -"$g" 2>/dev/null
}
# Resident memory of the program, in MB.
kde_app_rss() { awk '/^VmRSS/ {printf "%.1f\n", $2 / 1024}' "/proc/$KDE_APP/status" 2>/dev/null; }

# The items registered with Plasma's StatusNotifierWatcher, one a line.
kde_items() {
    kde_in dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher string:RegisteredStatusNotifierItems 2>/dev/null |
        grep -o '"[^"]*"' | tr -d '"'
}

# Real input through KWin's fake-input protocol. kfake's words: move X Y, click 1|2|3, key EVDEV_CODE, sleep MS.
kde_input() { kde_in timeout 20 "$KDE/kfake" "$@"; }
kde_move() { kde_input move "$1" "$2" sleep 50; }
kde_click() { kde_input move "$1" "$2" sleep 150 click "${3:-1}" sleep 50; } # X Y [BUTTON]
kde_key() { kde_input key "$1" sleep 50; } # evdev codes: 1 Escape, 28 Enter

# The whole screen as KWin draws it (grim on the outer sway).
kde_shot() { # FILE
    local e tmp=$KDE/shots/shot.png; mapfile -t e < "$KDE/env.sway"
    rm -f "$tmp"
    kde_as "${e[@]}" timeout 10 grim -o HEADLESS-1 "$tmp" 2>/dev/null && [ -s "$tmp" ] && cp "$tmp" "$1"
}

# plasmashell's desktop scripting (PlasmaShell.evaluateScript); prints what the script print()s.
kde_plasma() {
    kde_in dbus-send --session --print-reply --dest=org.kde.plasmashell /PlasmaShell \
        org.kde.PlasmaShell.evaluateScript string:"$1" 2>/dev/null | sed -n '/^method return/d; s/^   string "//; s/"$//; p'
}
kde_panel() { # top|bottom: moves the first panel to that edge
    kde_plasma "panels()[0].location = '$1';" > /dev/null
}
kde_theme() { kde_in plasma-apply-desktoptheme "$1" > /dev/null 2>&1; } # breeze-dark | default

# KWin's windows, one a line: "x y w h|resourceClass|active|caption" (a KWin
# script; its print() lands in KWin's log).
kde_windows() {
    local js=$KDE/windows.js tag id i
    tag="mlwin$(date +%s%N)"
    cat > "$js" <<EOF
var l = workspace.clientList();
for (var i = 0; i < l.length; i++) { var c = l[i], g = c.frameGeometry;
  print("$tag " + g.x + " " + g.y + " " + g.width + " " + g.height + "|" + c.resourceClass + "|" + (c.active ? "active" : "") + "|" + c.caption); }
print("$tag end");
EOF
    chmod 644 "$js"
    id=$(kde_in dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.loadScript \
        string:"$js" string:"$tag" 2>/dev/null | awk '/int32/ {print $2}')
    [ -n "$id" ] || return 1
    kde_in dbus-send --session --print-reply --dest=org.kde.KWin /Scripting/Script"$id" org.kde.kwin.Script.run > /dev/null 2>&1 ||
        kde_in dbus-send --session --print-reply --dest=org.kde.KWin /"$id" org.kde.kwin.Script.run > /dev/null 2>&1
    for i in $(seq 30); do grep -q "$tag end" "$KDE/kwin.log" && break; sleep 0.1; done
    grep -o "$tag .*" "$KDE/kwin.log" | grep -v "$tag end" | sed "s/^$tag //; s/\"\$//"
    kde_in dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.unloadScript \
        string:"$tag" > /dev/null 2>&1
}

# The session's logs, for a failure report.
kde_dump_logs() {
    local f
    [ -n "$KDE" ] || return 0
    for f in "$KDE"/kwin.log "$KDE"/plasmashell.log "$KDE"/app.log; do
        [ -s "$f" ] || continue
        echo "--- $(basename "$f")" >&2; tail -n 15 "$f" >&2
    done
}

# Ends what kde_start and kde_app_start began: each process group they made,
# by its id; then any process left of the session user's, by its PID; then
# the user and the state directory. Safe to call twice.
kde_stop() {
    local g p n=0
    [ -n "$KDE" ] || return 0
    if [ -s "$KDE/pgids" ]; then
        for g in $(cat "$KDE/pgids"); do kill -TERM -- -"$g" 2>/dev/null; done
        sleep 1
        for g in $(cat "$KDE/pgids"); do kill -KILL -- -"$g" 2>/dev/null; done
    fi
    if [ -n "$KDE_CREATED_USER" ]; then
        while p=$(ps -o pid= -u "$KDE_CREATED_USER" 2>/dev/null) && [ -n "$p" ] && [ "$n" -lt 30 ]; do
            for g in $p; do kill -KILL "$g" 2>/dev/null; done
            sleep 0.1; n=$((n + 1))
        done
        userdel "$KDE_CREATED_USER" 2>/dev/null
        KDE_CREATED_USER=""
    else
        for p in $(pgrep -u "$(id -u)" 2>/dev/null); do
            tr '\0' '\n' 2>/dev/null < /proc/"$p"/environ | grep -qx "XDG_RUNTIME_DIR=$KDE/run" && kill -KILL "$p" 2>/dev/null
        done
    fi
    if [ -n "${KDE_KEEP:-}" ]; then echo "kept: $KDE" >&2; else rm -rf "$KDE"; fi
    KDE=""
}
