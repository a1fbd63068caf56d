#!/bin/sh
# Peak resident memory (the kernel's high-water mark, from /usr/bin/time) and
# wall time of `meterlark --print` (or of the command --command gives, its
# output thrown away), a fresh process each run, on generated
# homes: a small one (2,000 message files), 100,000 message files and 1 GB of
# logs, records spread over the last year (--quick: 10,000 files and 100 MB).
# Each case runs 3 times; the peak is the highest, the time the best.
# With --baseline, an earlier build of meterlark runs on the same homes,
# alternating with this one, so that the two times are comparable.
#
#   bench/print_memory.sh <build folder> [--quick] [--baseline BINARY] [--homes DIR]
#                         [--command "ARGUMENTS"]
#
# --homes keeps the generated homes in DIR (made once, reused next time).
# Target: at most 64 MB at the peak on every home; the time no worse than
# the baseline's.
set -eu
build=${1:?usage: bench/print_memory.sh <build folder> [--quick] [--baseline BINARY] [--homes DIR]}
shift
quick=0 baseline="" homes="" command="--print"
while [ $# -gt 0 ]; do
    case $1 in
    --quick) quick=1 ;;
    --baseline) baseline=${2:?--baseline needs a program}; shift ;;
    --homes) homes=${2:?--homes needs a folder}; shift ;;
    --command) command=${2:?--command needs the arguments}; shift ;;
    *) echo "print_memory.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
meterlark="$build/src/app/meterlark"
make_home="$build/bench/bench_make_home"
for p in "$meterlark" "$make_home" /usr/bin/time ${baseline:+"$baseline"}; do
    [ -x "$p" ] || { echo "print_memory.sh: $p not found (build bench_make_home and meterlark)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/meterlark-printmem.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
[ -n "$homes" ] || homes="$work/homes"
mkdir -p "$homes"

if [ $quick = 1 ]; then files=10000 bytes=100000000; else files=100000 bytes=1000000000; fi
# home <name> <kind> <count>: generated once per folder.
home() {
    if [ ! -e "$homes/$1/.done" ]; then
        rm -rf "${homes:?}/$1"
        "$make_home" "$homes/$1" "$2" "$3"
        touch "$homes/$1/.done"
    fi
}

# measure <program> <home>: prints "peak_kB seconds" of one run.
measure() {
    # shellcheck disable=SC2086 # the command's arguments, split at blanks
    HOME="$2" XDG_CONFIG_HOME="$2/.config" XDG_DATA_HOME="$2/.local/share" \
        /usr/bin/time -f '%M %e' -o "$work/time" "$1" $command >/dev/null 2>"$work/err" ||
        { echo "print_memory.sh: $1 $command failed:" >&2; cat "$work/err" >&2; exit 1; }
    tail -n 1 "$work/time"
}

printf '| case | peak | time | baseline peak | baseline time |\n|---|---|---|---|---|\n'
for c in "small:messages:2000" "messages:messages:$files" "logs:logs:$bytes"; do
    name=${c%%:*} rest=${c#*:}
    home "$name" "${rest%%:*}" "${rest#*:}"
    peak=0 best="" bpeak=0 bbest=""
    for _ in 1 2 3; do
        set -- $(measure "$meterlark" "$homes/$name")
        [ "$1" -gt "$peak" ] && peak=$1
        best=$(echo "${best:-$2} $2" | awk '{ print ($2 < $1) ? $2 : $1 }')
        if [ -n "$baseline" ]; then
            set -- $(measure "$baseline" "$homes/$name")
            [ "$1" -gt "$bpeak" ] && bpeak=$1
            bbest=$(echo "${bbest:-$2} $2" | awk '{ print ($2 < $1) ? $2 : $1 }')
        fi
    done
    grouped() { echo "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }
    case $name in
    small) label="2,000 message files" ;;
    messages) label="$(grouped $files) message files" ;;
    logs) label="$(grouped $((bytes / 1000000))) MB of logs" ;;
    esac
    mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }
    if [ -n "$baseline" ]; then
        printf '| %s | %s | %s s | %s | %s s |\n' "$label" "$(mb $peak)" "$best" "$(mb $bpeak)" "$bbest"
    else
        printf '| %s | %s | %s s | | |\n' "$label" "$(mb $peak)" "$best"
    fi
done
