#!/bin/sh
# The status bar mode's running cost on a day of agent records, next to one
# `meterlark --print` on the same home in the same run:
#   resident memory (VmRSS) after the idle period, against the peak of one
#   --print; CPU time (utime + stime from /proc/<pid>/stat) per idle minute,
#   against the CPU time of one --print; and the time from appending a record
#   to the new line on standard output, median and worst over 20 appends,
#   against the designed floor (the watcher's one-second batch plus the
#   half-second debounce).
#
#   bench/follow.sh <build folder> [idle seconds, default 60]
#
# Targets: at most 20 MB resident, at most 10 ms CPU per idle minute, a change
# shown at most 2 s after the write.
set -u
build=${1:?usage: bench/follow.sh <build folder> [idle seconds]}
idle=${2:-60}
meterlark="$build/src/app/meterlark"
for p in "$meterlark" /usr/bin/time; do
    [ -x "$p" ] || { echo "follow.sh: $p not found" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/meterlark-follow.XXXXXX")
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM
log="$XDG_DATA_HOME/vantrel/log/agent.jsonl"
mkdir -p "$(dirname "$log")"

# A day of records: one every 30 s from midnight (UTC) to now.
now=$(date -u +%s)
midnight=$((now - now % 86400))
awk -v from="$midnight" -v to="$now" 'BEGIN {
    for (t = from; t < to; t += 30)
        printf "{\"provider\":\"anthropic\",\"model\":\"claude-sonnet-4\",\"session_id\":\"s%d\",\"timestamp\":\"%s\",\"input_tokens\":%d,\"output_tokens\":%d}\n",
            int(t / 3600), strftime("%Y-%m-%dT%H:%M:%SZ", t, 1), 200 + t % 97, 50 + t % 13
}' >"$log"
records=$(wc -l <"$log")

now_ms() { date +%s%3N; }
cpu_ticks() { awk '{ s = $0; sub(/^.*\) /, "", s); split(s, f, " "); print f[12] + f[13] }' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
hz=$(getconf CLK_TCK)

# The one-shot on the same home: its peak memory and CPU time.
/usr/bin/time -f '%M %U %S' -o "$work/print.time" "$meterlark" --print >/dev/null 2>&1
read -r print_kb print_user print_sys <"$work/print.time"
print_ms=$(awk -v u="$print_user" -v s="$print_sys" 'BEGIN { printf "%d", (u + s) * 1000 }')

: >"$work/out"
"$meterlark" --follow >>"$work/out" 2>"$work/err" &
pid=$!
lines() { wc -l <"$work/out"; }
n=0; while [ "$(lines)" -lt 1 ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
[ "$(lines)" -ge 1 ] || { echo "follow.sh: no first line" >&2; cat "$work/err" >&2; exit 1; }

# Idle: a short settling pause, then the measured period.
sleep 3
ticks0=$(cpu_ticks $pid)
sleep "$idle"
ticks1=$(cpu_ticks $pid)
rss=$(rss_kb $pid)
idle_ms=$(( (ticks1 - ticks0) * 1000 / hz ))
per_minute=$(awk -v ms="$idle_ms" -v s="$idle" 'BEGIN { printf "%.1f", ms * 60 / s }')

# Latency: 20 appends, each adding a record that changes today's cost, at
# irregular moments; the time until a new line is complete in the output.
i=0
: >"$work/latency"
while [ $i -lt 20 ]; do
    before=$(lines)
    t0=$(now_ms)
    printf '{"provider":"anthropic","model":"claude-sonnet-4","session_id":"bench","timestamp":"%s","input_tokens":%d,"output_tokens":0}\n' \
        "$(date -u +%Y-%m-%dT%H:%M:%SZ)" $((100000 + i)) >>"$log"
    n=0
    while [ "$(lines)" -le "$before" ] && [ $n -lt 1000 ]; do sleep 0.005; n=$((n + 1)); done
    t1=$(now_ms)
    echo $((t1 - t0)) >>"$work/latency"
    sleep "0.$(( (i * 37) % 9 + 1 ))"
    i=$((i + 1))
done
median=$(sort -n "$work/latency" | awk '{ a[NR] = $1 } END { print (a[10] + a[11]) / 2 }')
worst=$(sort -n "$work/latency" | tail -n 1)

kill -TERM $pid
wait $pid
status=$?
pid=""

echo "records today:            $records"
awk -v r="$rss" -v p="$print_kb" \
    'BEGIN { printf "resident, idle:           %.1f MB   (one --print peak: %.1f MB; %.2fx)\n", r / 1024, p / 1024, r / p }'
echo "CPU per idle minute:      $per_minute ms   (one --print: $print_ms ms; /proc counts in $((1000 / hz)) ms steps)"
echo "change to line, median:   $median ms   (floor: 1500 ms of batching and debounce)"
echo "change to line, worst:    $worst ms"
echo "status after SIGTERM:     $status, standard error: $(wc -c <"$work/err") bytes"
