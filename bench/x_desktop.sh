# Shared by bench/idle.sh and bench/idle_homes.sh (sourced, not run): a
# private X server with a real tray, and the small home both measure.
# The caller sets $work (a scratch folder) and $pids (what its exit trap kills).

# write_day_log <file>: a day of agent records (200, dated today), so that
# the engine has real work at each refresh.
write_day_log() {
    i=0; day=$(date -u +%Y-%m-%d)
    while [ $i -lt 200 ]; do
        printf '{"provider":"anthropic","model":"claude-sonnet-4","timestamp":"%sT00:%02d:%02dZ","input_tokens":%d,"output_tokens":%d}\n' \
            "$day" $((i / 60)) $((i % 60)) $((1000 + i)) $((200 + i))
        i=$((i + 1))
    done > "$1"
}

# start_x_desktop: Xvfb and trayer, exporting DISPLAY once the tray's panel
# is on the screen (waits up to 10 s for each).
start_x_desktop() {
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    pids="$! $pids"
    n=0; while [ ! -s "$work/display" ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
    export DISPLAY=":$(cat "$work/display")"
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true >/dev/null 2>&1 &
    pids="$! $pids"
    n=0; while ! xdotool search --onlyvisible --name '^panel$' >/dev/null 2>&1 && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
}
