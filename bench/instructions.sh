#!/bin/bash
# Instruction counts of quillet's forms on a file of 1,000,000 entries, from
# callgrind: a measure of the work done that does not move with the machine's
# load, for comparing two builds of the same source (a restructuring should
# leave these within 1%).
#
#   bench/instructions.sh path/to/quillet [path/to/other/quillet]
#
# Each form runs once on a fresh copy of the same file (a comment line every
# 1,000 entries): the update of the entry in the middle in place (the same
# length), the same update by rename (to md5), --delete, --lock, --verify,
# --list, --check, and a batch of 10,000 des users into the file. With a
# second program, both are counted and the last column is the second's count
# over the first's. Needs valgrind. The scratch directory under $TMPDIR
# (default /tmp) is removed at the end.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 path/to/quillet [path/to/other/quillet]" >&2
    exit 2
fi
programs=()
for p in "$@"; do
    if [[ ! -x $p ]]; then
        echo "$0: $p is not an executable" >&2
        exit 2
    fi
    programs+=("$(realpath -- "$p")")
done
if ! command -v valgrind >/dev/null; then
    echo "$0: valgrind is missing (Debian package valgrind)" >&2
    exit 2
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillet-instructions.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
export QUILLET_STATE_DIR=$scratch/state
mkdir -m 0700 "$QUILLET_STATE_DIR"

source "$(dirname -- "$0")/paired.sh"
make_file "$scratch/master" 1000000
awk 'BEGIN { for (i = 0; i < 10000; i++) printf "new%05d:pw%d\n", i, i }' >"$scratch/list"
printf 'secret\nsecret\n' >"$scratch/answers"
: >"$scratch/none"
user=user0500000

# count PROGRAM INPUT ARGS...: the instructions the run of PROGRAM ARGS took
# (threads included), on a fresh copy of the master named work.
count() {
    local program=$1 input=$2
    shift 2
    cp "$scratch/master" "$scratch/work"
    local status=0
    (cd "$scratch" && valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        "$program" "$@" <"$input" >/dev/null 2>"$scratch/err") || status=$?
    # --check ends with status 2 when it reports findings, as it does here.
    if ((status == 1 || status > 2)) || ! grep -q 'Collected : ' "$scratch/err"; then
        echo "$0: $program $* failed: $(tail -c 300 "$scratch/err")" >&2
        exit 1
    fi
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$scratch/err" | tail -n 1
}

# The verify form needs a known password: the entry gets "secret" first.
(cd "$scratch" && "${programs[0]}" master "$user" <answers >/dev/null 2>&1)

forms=(
    "update in place|answers|work $user"
    "update by rename (md5)|answers|--method=md5 work $user"
    "--delete|none|--delete work $user"
    "--lock|none|--lock work $user"
    "--verify|answers|--verify --stdin work $user"
    "--list|none|--list=work"
    "--check|none|--check=work"
    "--batch of 10,000 des|none|--batch work list"
)
if ((${#programs[@]} == 2)); then
    echo "| form (1,000,000 entries) | first | second | second/first |"
    echo "| --- | ---: | ---: | ---: |"
else
    echo "| form (1,000,000 entries) | instructions |"
    echo "| --- | ---: |"
fi
for form in "${forms[@]}"; do
    IFS='|' read -r label input args <<<"$form"
    read -r -a words <<<"$args"
    a=$(count "${programs[0]}" "$scratch/$input" "${words[@]}")
    if ((${#programs[@]} == 2)); then
        b=$(count "${programs[1]}" "$scratch/$input" "${words[@]}")
        awk -v l="$label" -v a="$a" -v b="$b" 'BEGIN { printf "| %s | %d | %d | %.4f |\n", l, a, b, b / a }'
    else
        echo "| $label | $a |"
    fi
done
