#!/bin/bash
# Start-up cost: `quillet --version` against `true`.
#
#   bench/startup.sh path/to/quillet path/to/spawn_time [rounds] [runs]
#
# Each of `rounds` rounds (default 11) times `runs` runs (default 300) of
# `quillet --version`, then as many of the dynamically linked `true`
# (/bin/true) and of the floor start_floor (beside spawn_time: a program that
# does nothing, linked as quillet is) with spawn_time (beside this script);
# prints the median, least and largest ratio of quillet to each within a
# round, and of the floor to `true`, and the medians (target: at most 1.2
# times `true`). Where strace is installed, it also counts the
# system calls of `quillet --version` and of an update up to its first read
# of the password (the start-up a user waits through before the prompt).
# Writes nothing but into a scratch directory under $TMPDIR; ends after
# $BENCH_LIMIT seconds (default 300).
set -euo pipefail

if [[ $# -lt 2 || $# -gt 4 ]]; then
    echo "usage: $0 path/to/quillet path/to/spawn_time [rounds] [runs]" >&2
    exit 2
fi
quillet=$(realpath -- "$1")
spawn=$(realpath -- "$2")
rounds=${3:-11}
runs=${4:-300}
floor=$(dirname -- "$spawn")/start_floor
if [[ ! -x $floor ]]; then
    echo "$0: no $floor beside spawn_time (build the target start_floor)" >&2
    exit 2
fi
source "$(dirname -- "$0")/paired.sh"
start_bench quillet-startup "${BENCH_LIMIT:-300}"

for ((i = 0; i < rounds; i++)); do
    "$spawn" "$runs" "$quillet" --version >>"$scratch/t.quillet"
    "$spawn" "$runs" /bin/true >>"$scratch/t.true"
    "$spawn" "$runs" "$floor" >>"$scratch/t.floor"
done
echo "Start-up, $rounds rounds of $runs runs each, at the end $(load):"
echo
echo "| ratio | median | min | max |"
echo "| --- | ---: | ---: | ---: |"
ratio_row "quillet --version over true" "$scratch/t.quillet" "$scratch/t.true"
ratio_row "quillet --version over start_floor" "$scratch/t.quillet" "$scratch/t.floor"
ratio_row "start_floor over true" "$scratch/t.floor" "$scratch/t.true"
awk -v q="$(median "$scratch/t.quillet")" -v t="$(median "$scratch/t.true")" \
    -v f="$(median "$scratch/t.floor")" 'BEGIN {
        printf "(medians: quillet --version %.3f ms, true %.3f ms, start_floor %.3f ms)\n",
            q * 1000, t * 1000, f * 1000 }'
if command -v strace >/dev/null; then
    printf 'bob:abcdefghijklm\n' >"$scratch/pw"
    strace -o "$scratch/version.trace" "$quillet" --version >/dev/null
    printf 'secret\n' | strace -o "$scratch/update.trace" "$quillet" --stdin "$scratch/pw" bob \
        >/dev/null 2>&1 || true
    before=$(grep -n '^read(0,' "$scratch/update.trace" | head -n 1 | cut -d: -f1)
    echo "(system calls: quillet --version $(($(wc -l <"$scratch/version.trace") - 1)), an update" \
        "before its first read of the password $((before - 1)), of which" \
        "$(head -n "$before" "$scratch/update.trace" | grep -c '^rt_sigaction') rt_sigaction)"
fi
