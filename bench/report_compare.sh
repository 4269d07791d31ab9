#!/bin/bash
# Whole-program benchmark of the reports, --list and --check, against a
# line scan, and of --check's memory.
#
#   bench/report_compare.sh path/to/quillet [rounds]
#
# At 1,000,000 entries (a comment line every 1,000, each entry a des hash,
# so that --check writes one finding per entry: "legacy method des") it runs
# `rounds` rounds (default 9), each timing once, in this order: quillet
# --list, awk -F: '{print $1}' (the floor: a read of every line that prints
# every name), quillet --check. All output goes to /dev/null. It prints the
# median, least and largest paired ratio of each report over awk in the same
# round, then --check's peak resident memory at 10,000,000 entries and per
# entry ($BENCH_SIZES overrides the two sizes: "TIMED MEMORY").
#
# The whole run ends after $BENCH_LIMIT seconds (default 600). All files go
# into a scratch directory under $TMPDIR (default /tmp), removed at the end.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 path/to/quillet [rounds]" >&2
    exit 2
fi
quillet=$(realpath -- "$1")
rounds=${2:-9}
if [[ ! -x $quillet ]]; then
    echo "$0: $1 is not an executable" >&2
    exit 2
fi
if [[ ! $rounds =~ ^[1-9][0-9]*$ ]]; then
    echo "$0: rounds must be a positive number" >&2
    exit 2
fi
if [[ ! -x /usr/bin/time ]]; then
    echo "$0: /usr/bin/time is missing (Debian package time)" >&2
    exit 2
fi
source "$(dirname -- "$0")/paired.sh"
read -r timed large <<<"${BENCH_SIZES:-1000000 10000000}"

start_bench quillet-reports "${BENCH_LIMIT:-600}"
pw=$scratch/passwd

# --check's status is 2 when it has findings, as it has here.
check() {
    "$quillet" --check="$pw" && return 0
    (($? == 2))
}

make_file "$pw" "$timed"
if [[ $(check | tail -n 1) != "$timed of $timed entries need attention." ]]; then
    echo "$0: quillet --check did not report every entry" >&2
    exit 1
fi
for ((round = 0; round < rounds; round++)); do
    wall "$scratch/list" /dev/null "$quillet" --list="$pw"
    wall "$scratch/awk" /dev/null awk -F: '{print $1}' "$pw"
    wall "$scratch/check" /dev/null check
done

make_file "$pw" "$large"
rss=$(/usr/bin/time -f %M bash -c '"$0" --check="$1" >/dev/null; (($? == 2))' "$quillet" "$pw" 2>&1 |
    tail -n 1)

echo "## reports at $timed entries, $rounds rounds, $(load)"
echo "| row | median | min | max |"
echo "| --- | --- | --- | --- |"
ratio_row "--list / awk -F: '{print \$1}'" "$scratch/list" "$scratch/awk"
ratio_row "--check / awk -F: '{print \$1}'" "$scratch/check" "$scratch/awk"
echo "| --check peak resident memory at $large entries | $rss KiB | $(awk -v k="$rss" -v n="$large" 'BEGIN { printf "%.1f", k * 1024 / n }') bytes per entry | |"
