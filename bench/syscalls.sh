#!/bin/bash
# System calls a word for a window-8 dump through the tool against the paced
# sim, counted by strace -c (the tool and its library; not the sim), at
# 921600 direct and behind a 16 ms latency timer.
#   bench/syscalls.sh [BUILD_DIR] [BYTES]
set -euo pipefail
build=${1:-build/native}
bytes=${2:-65536}
command -v strace >/dev/null || { echo "syscalls.sh: needs strace" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

calls() { # baud latency-ms(0: none)
    local flags=(--baud "$1")
    [ "$2" != 0 ] && flags+=(--latency-ms "$2")
    coproc SIM { exec "$build/uartmem-sim" "${flags[@]}"; }
    local port
    read -r port <&"${SIM[0]}"
    strace -f -c -o "$work/count" "$build/uartmem" -q -p "$port" -b "$1" -w 8 \
        dump 0 "$bytes" "$work/out.bin" >/dev/null
    kill "$SIM_PID"
    wait "$SIM_PID" 2>/dev/null || true
    awk '$NF == "total" { print ($(NF-2) ~ /^[0-9]+$/ && $(NF-1) ~ /^[0-9]+$/) ? $(NF-2) : $(NF-1) }' \
        "$work/count"
}

words=$((bytes / 4))
echo "system calls a word, window-8 dump of $bytes bytes through the tool (strace -c)"
for row in "921600 0 direct" "921600 16 behind 16 ms"; do
    set -- $row
    total=$(calls "$1" "$2")
    printf '%-24s %8d calls %6.2f a word\n' "$1 ${*:3}" "$total" "$(echo "$total / $words" | bc -l)"
done
