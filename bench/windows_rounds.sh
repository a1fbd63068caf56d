# Sourced by windows_memory.sh and windows_memory_wayland.sh: the two rounds
# of openings and their verdicts, the same on every desktop. The caller
# defines round (opens and closes the popover, Settings and History once and
# prints the highest "private VmRSS" seen while one was open) and both
# (prints "private VmRSS" now, in kB), and sets $idle.
#
#   windows_rounds <where, for the heading>
windows_rounds() {
    sleep 20   # start-up work (first refresh, first tick) passes first
    set -- "$1" $(both); where=$1 before=$2 before_rss=$3
    set -- $(round) || return 1; peak1=$1 peak1_rss=$2
    sleep "$idle"
    set -- $(both); after1=$1 after1_rss=$2
    set -- $(round) || return 1; peak2=$1 peak2_rss=$2
    sleep "$idle"
    set -- $(both); after2=$1 after2_rss=$2

    verdict() { [ "$1" -le "$2" ] && echo met || echo MISSED; }
    echo "$where, ${idle} s idle after each round (kB as /proc counts them):"
    printf '%-46s %8s %8s\n' "" private VmRSS
    printf '%-46s %8d %8d\n' "idle, no window opened yet" "$before" "$before_rss"
    printf '%-46s %8d %8d\n' "first round, highest while a window was open" "$peak1" "$peak1_rss"
    printf '%-46s %8d %8d   %+d kB private (VmRSS %+d kB): <= before + 5 MB %s\n' "idle after the first round" "$after1" \
        "$after1_rss" $((after1 - before)) $((after1_rss - before_rss)) "$(verdict "$after1" $((before + 5120)))"
    printf '%-46s %8d %8d   <= first round %s\n' "second round, highest while a window was open" "$peak2" "$peak2_rss" \
        "$(verdict "$peak2" $((peak1 + 512)))"
    printf '%-46s %8d %8d   %+d kB private (VmRSS %+d kB): <= before + 5 MB %s\n' "idle after the second round" "$after2" \
        "$after2_rss" $((after2 - before)) $((after2_rss - before_rss)) "$(verdict "$after2" $((before + 5120)))"
}
