# A throwaway headless Wayland desktop for tests: sway (headless backend,
# software renderer, no input devices) on a private session bus, with waybar
# and grim. Source this file from a POSIX shell script; it defines functions
# and variables prefixed wl_/WL_ and changes nothing until they are called.
#
#   . tests/e2e/wayland_session.sh
#   wl_session_start || exit 1          # ends the session on any exit
#   wl_waybar "$config" "$style"        # a bar with the given files
#   wl_run some-client --flag           # a command in the session, as its user
#   wl_bg name some-client              # the same in the background
#   wl_screenshot out.png [X,Y WxH]     # grim
#   wl_session_stop                     # also run by the exit trap
#
# The session user: sway refuses to run as root, so when the script runs as
# root a throwaway system user (no login shell, no password) is created for
# the session and removed at the end; otherwise the current user runs it. The
# user gets a private HOME and an XDG_RUNTIME_DIR of mode 0700 below
# $WL_WORK, the session's own directory (made with mktemp, removed at the
# end). Commands run through wl_run get only the session's environment:
# HOME, XDG_* (config, data, cache, runtime), WAYLAND_DISPLAY, SWAYSOCK,
# DBUS_SESSION_BUS_ADDRESS, LC_ALL=C.UTF-8, NO_AT_BRIDGE=1, a fixed PATH, plus
# each "NAME=value" word in WL_EXTRA_ENV. Arguments are passed as argv, never
# through a shell.
#
# Every wait is bounded (WL_TIMEOUT_TENTHS, default 300: 30 s); a failed wait
# prints what it waited for and the session's logs, and returns 1. Teardown
# ends every process started here (TERM, then KILL after 3 s), then the user
# and the directory, and is safe to call twice.
#
# Variables after wl_session_start: WL_WORK, WL_USER (WL_UID and WL_GID when
# it was created), WL_HOME, WL_RUNTIME, WAYLAND_DISPLAY_NAME (e.g.
# wayland-1), WL_SWAYSOCK, WL_BUS (the bus address), WL_OUTPUT_SIZE
# (1280x800 unless set before).
#
# The session user may not be able to read the build tree (a clone in
# /root): copy programs and files it needs below $WL_WORK/share and make them
# readable (chmod -R a+rX), as tests/e2e/waybar_e2e.sh does. A Qt client picks
# the Wayland platform from the session's XDG_SESSION_TYPE and
# WAYLAND_DISPLAY; add e.g. QT_QPA_PLATFORM=wayland to WL_EXTRA_ENV to insist.

# The private bus's configuration, beside the tests' other support files
# (a caller outside tests/e2e sets WL_BUS_TEMPLATE before sourcing this).
WL_BUS_TEMPLATE=${WL_BUS_TEMPLATE:-$here/../support/private-session-bus.conf.in}

WL_TIMEOUT_TENTHS=${WL_TIMEOUT_TENTHS:-300}
WL_OUTPUT_SIZE=${WL_OUTPUT_SIZE:-1280x800}
WL_EXTRA_ENV=${WL_EXTRA_ENV:-}
WL_WORK=""
WL_USER=""
WL_CREATED_USER=""
WL_PIDS=""

wl_log() { echo "wayland_session: $*" >&2; }

# wl_wait <what> <command...>: polls the command every 0.1 s until it
# succeeds, for at most WL_TIMEOUT_TENTHS tenths of a second.
wl_wait() {
    _wl_what=$1; shift
    _wl_n=0
    until "$@" >/dev/null 2>&1; do
        _wl_n=$((_wl_n + 1))
        if [ "$_wl_n" -gt "$WL_TIMEOUT_TENTHS" ]; then
            wl_log "timed out waiting for $_wl_what"
            wl_dump_logs
            return 1
        fi
        sleep 0.1
    done
}

# The logs of everything started here, for a failure report.
wl_dump_logs() {
    [ -n "$WL_WORK" ] || return 0
    for _wl_f in "$WL_WORK"/log/*.log; do
        [ -s "$_wl_f" ] || continue
        echo "--- $(basename "$_wl_f")" >&2
        tail -n 20 "$_wl_f" >&2
    done
}

# A test script's two reporters: a step's title, and a failure that shows the
# session's logs and ends the script (the exit trap tears the session down).
wl_step() { echo "-- $*"; }
wl_fail() { echo "FAIL: $*" >&2; wl_dump_logs; exit 1; }

# The session's environment as env(1) arguments.
_wl_env() {
    set -- HOME="$WL_HOME" XDG_RUNTIME_DIR="$WL_RUNTIME" XDG_CONFIG_HOME="$WL_HOME/.config" \
        XDG_DATA_HOME="$WL_HOME/.local/share" XDG_CACHE_HOME="$WL_HOME/.cache" \
        PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C.UTF-8 NO_AT_BRIDGE=1 XDG_SESSION_TYPE=wayland
    [ -n "${WAYLAND_DISPLAY_NAME:-}" ] && set -- "$@" WAYLAND_DISPLAY="$WAYLAND_DISPLAY_NAME"
    [ -n "${WL_SWAYSOCK:-}" ] && set -- "$@" SWAYSOCK="$WL_SWAYSOCK"
    [ -n "${WL_BUS:-}" ] && set -- "$@" DBUS_SESSION_BUS_ADDRESS="$WL_BUS"
    # A sanitizer build's options (the test runner's) reach the programs too.
    for _wl_s in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; do
        eval "_wl_v=\${$_wl_s:-}"
        [ -n "$_wl_v" ] && set -- "$@" "$_wl_s=$_wl_v"
    done
    _wl_env_ifs=$IFS
    IFS=' '
    for _wl_e in $WL_EXTRA_ENV; do set -- "$@" "$_wl_e"; done
    IFS=$_wl_env_ifs
    for _wl_a in "$@"; do printf '%s\n' "$_wl_a"; done
}

# wl_run <command...>: runs the command in the session as its user, in the
# foreground, and returns its status.
wl_run() {
    # One environment word per line; values holding a line feed are not
    # supported (none of the session's do).
    _wl_saved_ifs=$IFS
    IFS='
'
    # shellcheck disable=SC2046
    if [ -n "$WL_CREATED_USER" ]; then
        set -- setpriv --reuid="$WL_UID" --regid="$WL_GID" --clear-groups --reset-env \
            env -i $(_wl_env) "$@"
    else
        set -- env -i $(_wl_env) "$@"
    fi
    IFS=$_wl_saved_ifs
    "$@"
}

# wl_bg <name> <command...>: starts the command like wl_run, in the
# background, its output in $WL_WORK/log/<name>.log; sets WL_LAST_PID.
wl_bg() {
    _wl_name=$1; shift
    wl_run "$@" >"$WL_WORK/log/$_wl_name.log" 2>&1 &
    WL_LAST_PID=$!
    WL_PIDS="$WL_LAST_PID $WL_PIDS"
}

# wl_stop_pid <pid>: TERM, up to 3 s, then KILL; waits for it.
wl_stop_pid() {
    kill -TERM "$1" 2>/dev/null || return 0
    _wl_n=0
    while kill -0 "$1" 2>/dev/null && [ "$_wl_n" -lt 30 ]; do
        sleep 0.1
        _wl_n=$((_wl_n + 1))
    done
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    return 0
}

# wl_session_start: the user, the directories, the bus and sway. Installs an
# EXIT trap that tears the session down (and INT/TERM/HUP traps that exit);
# a script with its own EXIT trap should call wl_session_stop from it.
wl_session_start() {
    for _wl_tool in sway swaymsg dbus-run-session; do
        command -v "$_wl_tool" >/dev/null || { wl_log "$_wl_tool is missing (script/packages.txt)"; return 1; }
    done
    trap 'wl_session_stop' EXIT
    trap 'exit 1' INT TERM HUP
    WL_WORK=$(mktemp -d "${TMPDIR:-/tmp}/meterlark-wayland.XXXXXX") || return 1
    chmod 755 "$WL_WORK"
    WL_HOME="$WL_WORK/home"
    WL_RUNTIME="$WL_WORK/run"
    mkdir -p "$WL_HOME/.config/sway" "$WL_HOME/.local/share" "$WL_HOME/.cache" "$WL_RUNTIME" "$WL_WORK/log" "$WL_WORK/share"
    chmod 700 "$WL_RUNTIME"

    if [ "$(id -u)" -eq 0 ]; then
        WL_USER="mlwl$$"
        useradd --system --no-create-home --home-dir "$WL_HOME" --shell /usr/sbin/nologin "$WL_USER" \
            || { wl_log "cannot create the session user"; return 1; }
        WL_CREATED_USER=$WL_USER
        WL_UID=$(id -u "$WL_USER")
        WL_GID=$(id -g "$WL_USER")
        chown -R "$WL_UID:$WL_GID" "$WL_HOME" "$WL_RUNTIME" "$WL_WORK/share"
    else
        WL_USER=$(id -un)
    fi

    cat >"$WL_HOME/.config/sway/config" <<EOF
output HEADLESS-1 resolution $WL_OUTPUT_SIZE position 0,0
output * bg #3b4252 solid_color
default_border none
focus_follows_mouse no
EOF
    [ -n "$WL_CREATED_USER" ] && chown "$WL_UID:$WL_GID" "$WL_HOME/.config/sway/config"

    # sway on a private bus that ends with it; the bus address is written
    # where the other clients can read it. The shell script is fixed text:
    # the file name comes in as its argument. The bus's configuration lists
    # only the session's own (empty) service directory: a desktop installed
    # on the machine is never activated on it.
    mkdir -p "$WL_WORK/share/bus-services"
    sed "s|@METERLARK_TEST_BUS_SERVICES@|$WL_WORK/share/bus-services|" \
        "$WL_BUS_TEMPLATE" >"$WL_WORK/share/bus.conf" || return 1
    chmod a+r "$WL_WORK/share/bus.conf"
    _wl_saved_extra=$WL_EXTRA_ENV
    WL_EXTRA_ENV="$WL_EXTRA_ENV WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1"
    wl_bg sway dbus-run-session --config-file="$WL_WORK/share/bus.conf" -- sh -c 'printf "%s\n" "$DBUS_SESSION_BUS_ADDRESS" > "$1"; exec sway' sh "$WL_WORK/share/bus"
    WL_EXTRA_ENV=$_wl_saved_extra
    WL_SWAY_PID=$WL_LAST_PID

    wl_wait "the session bus" test -s "$WL_WORK/share/bus" || return 1
    WL_BUS=$(cat "$WL_WORK/share/bus")
    wl_wait "the Wayland socket" _wl_find_display || return 1
    WAYLAND_DISPLAY_NAME=$(_wl_find_display)
    wl_wait "sway's IPC socket" _wl_find_swaysock || return 1
    WL_SWAYSOCK=$(_wl_find_swaysock)
    wl_wait "sway to answer" wl_run swaymsg -t get_outputs || return 1
}

_wl_find_display() {
    for _wl_s in "$WL_RUNTIME"/wayland-*; do
        case $_wl_s in *.lock) continue ;; esac
        [ -S "$_wl_s" ] && { basename "$_wl_s"; return 0; }
    done
    return 1
}

_wl_find_swaysock() {
    for _wl_s in "$WL_RUNTIME"/sway-ipc.*.sock; do
        [ -S "$_wl_s" ] && { echo "$_wl_s"; return 0; }
    done
    return 1
}

# wl_waybar <config> [style]: starts waybar with these files (copied into
# the session, so that the session user can read them) and waits until its
# layer surface is mapped (sway lists it as an exclusive zone, so the
# workspace's usable area shrinks). Sets WL_WAYBAR_PID.
wl_waybar() {
    command -v waybar >/dev/null || { wl_log "waybar is missing (script/packages.txt)"; return 1; }
    cp "$1" "$WL_WORK/share/waybar.json"
    if [ -n "${2:-}" ]; then cp "$2" "$WL_WORK/share/waybar.css"; else : >"$WL_WORK/share/waybar.css"; fi
    [ -n "$WL_CREATED_USER" ] && chown "$WL_UID:$WL_GID" "$WL_WORK/share/waybar.json" "$WL_WORK/share/waybar.css"
    wl_bg waybar waybar --config "$WL_WORK/share/waybar.json" --style "$WL_WORK/share/waybar.css"
    WL_WAYBAR_PID=$WL_LAST_PID
    wl_wait "waybar's bar" _wl_bar_mapped
}

# True once some layer surface reserves space: the workspace's rect is no
# longer the whole output.
_wl_bar_mapped() {
    _wl_rect=$(wl_run swaymsg -t get_workspaces -r | tr -d ' \n' | grep -o '"rect":{[^}]*}' | head -n 1)
    [ -n "$_wl_rect" ] && [ "$_wl_rect" != "\"rect\":{\"x\":0,\"y\":0,\"width\":${WL_OUTPUT_SIZE%x*},\"height\":${WL_OUTPUT_SIZE#*x}}" ]
}

# wl_screenshot <file> [geometry "X,Y WxH"]: a PNG of the output (or part).
wl_screenshot() {
    command -v grim >/dev/null || { wl_log "grim is missing (script/packages.txt)"; return 1; }
    if [ -n "${2:-}" ]; then
        wl_run grim -g "$2" - >"$1"
    else
        wl_run grim - >"$1"
    fi
}

# wl_session_stop: ends everything started here, newest first, then sway,
# removes the user and the directory. Safe to call more than once.
wl_session_stop() {
    for _wl_p in $WL_PIDS; do wl_stop_pid "$_wl_p"; done
    WL_PIDS=""
    if [ -n "$WL_CREATED_USER" ]; then
        # Anything the session user still runs (a client's own children),
        # each by its id; the user exists only for this session.
        _wl_n=0
        while _wl_left=$(ps -o pid= -u "$WL_CREATED_USER" 2>/dev/null) && [ -n "$_wl_left" ] && [ "$_wl_n" -lt 30 ]; do
            for _wl_p in $_wl_left; do kill -KILL "$_wl_p" 2>/dev/null; done
            sleep 0.1
            _wl_n=$((_wl_n + 1))
        done
        userdel "$WL_CREATED_USER" 2>/dev/null
        WL_CREATED_USER=""
    fi
    [ -n "$WL_WORK" ] && rm -rf "$WL_WORK"
    WL_WORK=""
}
