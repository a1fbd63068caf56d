# Sourced by the Wayland benchmarks: a headless sway with waybar's tray
# (tests/e2e/wayland_session.sh; a throwaway user when run as root), the given
# programs copied where that user may run them, and a day of agent records in
# its home so that the engine has real work at each refresh.
#
#   . bench/wayland_desktop.sh; wayland_desktop <program>...
#
# Leaves $bin (the copies' folder) and the session's WL_* variables set.
WL_BUS_TEMPLATE="$(cd "$(dirname "$0")" && pwd)/../tests/support/private-session-bus.conf.in"
. "$(cd "$(dirname "$0")" && pwd)/../tests/e2e/wayland_session.sh"

wayland_desktop() {
    wl_session_start || return 1
    bin=$WL_WORK/share/bin
    mkdir -p "$bin"
    cp "$@" "$bin/"
    chmod -R a+rX "$bin"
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
    wl_waybar "$WL_WORK/bar.json"
}
