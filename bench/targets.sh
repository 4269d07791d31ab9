#!/bin/bash
# Every speed and memory target's row from one run, for one build:
#
#   bench/targets.sh path/to/build [rounds]
#
# runs, one after another, with the programs of that build directory (its
# quillet, and bench/file_floor, crypt_floor, spawn_time, start_floor):
#   - compare.sh: the update in place and its floors at 10,000 to 10,000,000
#     entries, the forms that go by rename, --verify, and the peak memory of
#     the single-user forms;
#   - report_compare.sh: --list and --check against awk at 1,000,000
#     entries, and --check's memory at 10,000,000;
#   - batch_compare.sh: 100,000 des and md5 users and 10,000 sha512 users
#     against the crypt floor (chpasswd only with $BENCH_CHPASSWD_ROUNDS set,
#     as it takes minutes a round);
#   - startup.sh: --version against true and the start-up floor.
# `rounds` (default: each script's own) is handed to each. The scripts'
# headers tell what each row measures and its target.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 path/to/build [rounds]" >&2
    exit 2
fi
build=$(realpath -- "$1")
rounds=("${@:2}")
here=$(dirname -- "$0")
for program in quillet bench/file_floor bench/crypt_floor bench/spawn_time bench/start_floor; do
    if [[ ! -x $build/$program ]]; then
        echo "$0: $build/$program is missing (build the tests' build, with its bench/)" >&2
        exit 2
    fi
done
export BENCH_CHPASSWD_ROUNDS=${BENCH_CHPASSWD_ROUNDS:-0}

echo "## Single-user forms"
"$here/compare.sh" "$build/quillet" "${rounds[@]}"
echo
echo "## Reports"
"$here/report_compare.sh" "$build/quillet" "${rounds[@]}"
echo
echo "## Batches"
"$here/batch_compare.sh" "$build/quillet" "$build/bench/crypt_floor" "${rounds[@]}"
echo
echo "## Start-up"
"$here/startup.sh" "$build/quillet" "$build/bench/spawn_time" "${rounds[@]}"
