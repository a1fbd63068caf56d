#!/bin/sh
# Peak resident memory and wall time of the commands that read the whole
# history, `meterlark --history --days 366 --format json` and
# `meterlark --entries`, on print_memory.sh's generated homes (2,000 and
# 100,000 message files, 1 GB of logs; --quick: 10,000 files and 100 MB),
# measured by it: the kernel's high-water mark of each fresh process, the
# highest of 3 runs, and the best time.
#
#   bench/history_memory.sh <build folder> [--quick] [--baseline BINARY] [--homes DIR]
#
# Both commands read the records one at a time; the target is the same as
# --print's: at most 64 MB at the peak on every home.
set -eu
build=${1:?usage: bench/history_memory.sh <build folder> [--quick] [--baseline BINARY] [--homes DIR]}
shift
here=$(dirname "$0")
# The homes are generated once for both commands.
homes="" pass=""
while [ $# -gt 0 ]; do
    case $1 in
    --homes) homes=${2:?--homes needs a folder}; shift ;;
    --baseline) pass="$pass --baseline ${2:?--baseline needs a program}"; shift ;;
    *) pass="$pass $1" ;;
    esac
    shift
done
if [ -z "$homes" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/meterlark-historymem.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    trap 'exit 1' INT TERM HUP
    homes="$work"
fi
for command in "--history --days 366 --format json" "--entries"; do
    printf '\nmeterlark %s\n\n' "$command"
    # shellcheck disable=SC2086 # the options handed on, split at blanks
    "$here/print_memory.sh" "$build" --homes "$homes" --command "$command" $pass
done
