#!/bin/bash
# Whole-program benchmark of the single-user forms against their floors.
#
#   bench/compare.sh path/to/quillet [rounds]
#
# For files of 10,000, 100,000, 1,000,000 and 10,000,000 entries (a comment
# line every 1,000; $BENCH_SIZES overrides the list) it runs `rounds` rounds
# (default 5), each timing once, in this order and each on a fresh copy that
# is on disk before the clock starts: quillet changing the entry in the
# middle, `sed -i` making the same change, `cp` of the file, and the read
# floor `cat file >/dev/null`; at 1,000,000 entries also `grep -c` of the
# entry, quillet --verify of it and quillet --delete of it. The update keeps
# the entry's length and goes in place; each round also times its floor,
# `file_floor in-place` (beside this script in the build: it locks, reads the
# file once with a checksum, writes the journal and the 13 bytes with the same
# syncs). At 1,000,000 and 10,000,000 entries the forms that go by rename (an
# update to md5, --delete, --lock) are timed against `file_floor rename`
# (locks, reads, copies with copy_file_range, syncs, links, renames, syncs the
# directory). It prints, per size, the median, least and largest of the
# paired ratios (quillet's time in a round over the other's time in the same
# round), and quillet's peak resident memory at the smallest and the largest
# size. Targets: the update in place at most 1.25 times its floor, and at
# 10,000,000 entries at most 2.5 times the read floor; each rename form at
# most 1.1 times its floor. `grep -c` stops at the first match (its output
# is counted, not read): it is "read to the entry", not a whole read.
#
# The floor program is $FILE_FLOOR, else bench/file_floor beside the quillet
# given (the build directory's layout).
#
# quillet syncs its journal, the password file and their directory; sed and
# cp sync nothing. The whole run ends after $BENCH_LIMIT seconds (default
# 1800). All files go into a scratch directory under $TMPDIR (default /tmp),
# which should be on disk, not a tmpfs; it is removed at the end.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 path/to/quillet [rounds]" >&2
    exit 2
fi
quillet=$(realpath -- "$1")
floor=${FILE_FLOOR:-$(dirname -- "$quillet")/bench/file_floor}
rounds=${2:-5}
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
if [[ ! -x $floor ]]; then
    echo "$0: $floor is missing (build the target file_floor, or set FILE_FLOOR)" >&2
    exit 2
fi
floor=$(realpath -- "$floor")
source "$(dirname -- "$0")/paired.sh"
read -r -a sizes <<<"${BENCH_SIZES:-10000 100000 1000000 10000000}"

start_bench quillet-compare "${BENCH_LIMIT:-1800}"
export TMPDIR=$scratch
printf 'secret\nsecret\n' >"$scratch/answers"
printf 'secret\n' >"$scratch/answer"
master=$scratch/master
work=$scratch/work
copy=$scratch/copy

# fresh: a new copy of the master to work on, on disk, nothing else left.
fresh() {
    rm -f -- "$work" "$copy"
    cp "$master" "$work"
    sync -- "$work"
}

check_changed() {
    if [[ $(grep -c "^$user:" "$work") != 1 || $(wc -l <"$work") != "$lines" ]] ||
        grep -q "^$user:aBcDeFgHiJkLm$" "$work"; then
        echo "$0: $1 did not change the one entry of $user" >&2
        exit 1
    fi
}

check_deleted() {
    if grep -q "^$user:" "$work" || [[ $(wc -l <"$work") != $((lines - 1)) ]]; then
        echo "$0: quillet --delete did not remove the entry of $user" >&2
        exit 1
    fi
}

run_update() { "$quillet" "$work" "$user" <"$scratch/answers"; }

# rename_forms: one round of the forms that go by rename and their floors,
# each on a fresh copy: an update to md5 (the entry grows by 21 bytes),
# --delete, --lock.
rename_forms() {
    fresh
    wall "$scratch/t.rename-update" "$scratch/answer" "$quillet" --stdin --method=md5 "$work" "$user"
    fresh
    wall "$scratch/t.floor-update" /dev/null env -C "$scratch" "$floor" rename work "$at" 13 \
        '$1$saltsalt$0123456789abcdefghijkl'
    fresh
    wall "$scratch/t.delete-rename" /dev/null "$quillet" --delete "$work" "$user"
    check_deleted
    fresh
    wall "$scratch/t.floor-delete" /dev/null env -C "$scratch" "$floor" rename work \
        $((at - ${#user} - 1)) $((${#entry} + 1)) ''
    check_deleted
    fresh
    wall "$scratch/t.lock" /dev/null "$quillet" --lock "$work" "$user"
    fresh
    wall "$scratch/t.floor-lock" /dev/null env -C "$scratch" "$floor" rename work "$at" 0 '!'
}
# peak_rss NAME INPUT COMMAND...: COMMAND's peak resident memory in KiB, with
# standard input from INPUT, into $scratch/rss.NAME.
peak_rss() {
    local name=$1 input=$2
    shift 2
    /usr/bin/time -f %M -o "$scratch/rss.$name" "$@" >/dev/null 2>&1 <"$input" ||
        { echo "$0: $* failed" >&2; exit 1; }
}

echo "quillet: $quillet; scratch on $(stat -f -c %T "$scratch") under ${scratch%/*};"
echo "$rounds rounds per size; at the start: $(load)."
for entries in "${sizes[@]}"; do
    user=$(printf 'user%07d' $((entries / 2)))
    make_file "$master" "$entries"
    # The entry in the middle gets a known password, for --verify.
    cp "$master" "$work"
    run_update >/dev/null 2>&1
    mv "$work" "$master"
    lines=$(wc -l <"$master")
    # Where the entry's hash starts, and the entry's line length.
    at=$(($(grep -b -m1 "^$user:" "$master" | cut -d: -f1) + ${#user} + 1))
    entry=$(grep -m1 "^$user:" "$master")
    rm -f -- "$scratch"/t.*
    for ((i = 0; i < rounds; i++)); do
        fresh
        wall "$scratch/t.update" "$scratch/answers" "$quillet" "$work" "$user"
        check_changed quillet
        fresh
        wall "$scratch/t.in-place-floor" /dev/null env -C "$scratch" "$floor" in-place work "$at" \
            zYxWvUtSrQpOn
        check_changed file_floor
        fresh
        wall "$scratch/t.sed" /dev/null sed -i "s/^$user:.*/$user:zYxWvUtSrQpOn/" "$work"
        check_changed sed
        fresh
        wall "$scratch/t.cp" /dev/null cp "$master" "$copy"
        wall "$scratch/t.read" /dev/null cat "$master"
        if ((entries == 1000000)); then
            wall "$scratch/t.grep" /dev/null grep -c "^$user:" "$master"
            wall "$scratch/t.verify" "$scratch/answers" "$quillet" --verify --stdin "$master" "$user"
            fresh
            wall "$scratch/t.delete" /dev/null "$quillet" --delete "$work" "$user"
            check_deleted
        fi
        if ((entries >= 1000000)); then
            rename_forms
        fi
    done
    if [[ $entries == "${sizes[0]}" || $entries == "${sizes[-1]}" ]]; then
        fresh
        peak_rss "update.$entries" "$scratch/answers" "$quillet" "$work" "$user"
        peak_rss "verify.$entries" "$scratch/answers" "$quillet" --verify --stdin "$master" "$user"
        peak_rss "delete.$entries" /dev/null "$quillet" --delete "$work" "$user"
    fi
    echo
    printf 'Update of one entry in the middle of %d entries (%d bytes), at the end %s:\n' \
        "$entries" "$(stat -c %s "$master")" "$(load)"
    echo
    echo "| quillet over | median | min | max |"
    echo "| --- | ---: | ---: | ---: |"
    ratio_row 'sed -i' "$scratch/t.update" "$scratch/t.sed"
    ratio_row cp "$scratch/t.update" "$scratch/t.cp"
    ratio_row 'read floor (cat >/dev/null)' "$scratch/t.update" "$scratch/t.read"
    ratio_row 'in-place floor (file_floor in-place; target 1.25)' "$scratch/t.update" \
        "$scratch/t.in-place-floor"
    if ((entries == 1000000)); then
        ratio_row '--verify over grep -c' "$scratch/t.verify" "$scratch/t.grep"
        ratio_row '--delete over grep -c' "$scratch/t.delete" "$scratch/t.grep"
    fi
    if ((entries >= 1000000)); then
        ratio_row 'update by rename (md5) over file_floor rename (target 1.1)' \
            "$scratch/t.rename-update" "$scratch/t.floor-update"
        ratio_row '--delete over file_floor rename (target 1.1)' "$scratch/t.delete-rename" \
            "$scratch/t.floor-delete"
        ratio_row '--lock over file_floor rename (target 1.1)' "$scratch/t.lock" \
            "$scratch/t.floor-lock"
    fi
    printf '(medians: quillet %s s, sed -i %s s, cp %s s, read %s s, in-place floor %s s)\n' \
        "$(median "$scratch/t.update")" "$(median "$scratch/t.sed")" "$(median "$scratch/t.cp")" \
        "$(median "$scratch/t.read")" "$(median "$scratch/t.in-place-floor")"
done

echo
echo "| quillet peak resident memory (KiB) | update | --verify | --delete |"
echo "| --- | ---: | ---: | ---: |"
for entries in "${sizes[0]}" "${sizes[-1]}"; do
    printf '| %d entries | %s | %s | %s |\n' "$entries" "$(cat "$scratch/rss.update.$entries")" \
        "$(cat "$scratch/rss.verify.$entries")" "$(cat "$scratch/rss.delete.$entries")"
done
