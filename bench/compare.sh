#!/bin/bash
# Whole-program benchmark of update mode.
#
#   bench/compare.sh path/to/quillet [runs]
#
# Makes a password file of 1,000,000 entries (a comment line every 1,000) in
# a scratch directory on disk, then, `runs` times (default 7) in turn and each
# on a fresh copy: quillet changing the entry in the middle of the file,
# `sed -i` making the same change to that line, `cp` of the file, and `cat`
# of it into a new file (reading it once and writing it once through the
# process, which is the least that quillet's temporary file costs). Prints
# the median CPU (user + system) and wall time of each, the ratios of quillet
# to the others, and quillet's peak resident memory for files of 100,000
# and 10,000,000 entries. quillet syncs its journal, the password file and
# their directory (the temporary file is written but not synced); sed and cp
# sync nothing.
#
# The scratch directory is made under $BENCH_TMP (default /var/tmp), which
# must not be a tmpfs; quillet's temporary file goes there too.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 path/to/quillet [runs]" >&2
    exit 2
fi
quillet=$(realpath -- "$1")
runs=${2:-7}
if [[ ! -x $quillet ]]; then
    echo "$0: $1 is not an executable" >&2
    exit 2
fi
if [[ ! $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "$0: runs must be a positive number" >&2
    exit 2
fi
if [[ ! -x /usr/bin/time ]]; then
    echo "$0: /usr/bin/time is missing (Debian package time)" >&2
    exit 2
fi

base=${BENCH_TMP:-/var/tmp}
if [[ $(stat -f -c %T "$base") == tmpfs ]]; then
    echo "$0: $base is a tmpfs; set BENCH_TMP to a directory on disk" >&2
    exit 2
fi
scratch=$(mktemp -d "$base/quillet-bench.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
export TMPDIR=$scratch

# make_file FILE ENTRIES: entry lines "userNNNNNNN:hash", a comment line
# before every thousandth one.
make_file() {
    awk -v n="$2" 'BEGIN {
        for (i = 0; i < n; i++) {
            if (i % 1000 == 0) printf "# block %d\n", i / 1000
            printf "user%07d:aBcDeFgHiJkLm\n", i
        }
    }' >"$1"
}

entries=1000000
user=$(printf 'user%07d' $((entries / 2)))
master=$scratch/master
work=$scratch/work
make_file "$master" "$entries"
lines=$(wc -l <"$master")

# measure NAME COMMAND...: runs COMMAND once and appends "cpu wall" in
# seconds to $scratch/NAME. CPU time is that of the command's processes.
measure() {
    local name=$1
    shift
    local start end t
    start=$EPOCHREALTIME
    t=$(
        "$@" >/dev/null 2>&1 </dev/null || exit 1
        times
    ) || {
        echo "$0: $name failed" >&2
        exit 1
    }
    end=$EPOCHREALTIME
    # The second line of `times` is the children's "user sys", as XmY.YYYs.
    awk -v w="$start $end" 'NR == 2 {
        split($1, u, "m"); split($2, s, "m")
        split(w, t, " ")
        printf "%.6f %.6f\n", u[1] * 60 + u[2] + s[1] * 60 + s[2], t[2] - t[1]
    }' <<<"$t" >>"$scratch/$name"
}

run_quillet() { printf 'secret\nsecret\n' | "$quillet" "$work" "$user"; }
run_sed() { sed -i "s/^$user:.*/$user:zYxWvUtSrQpOn/" "$work"; }
run_cp() { cp "$master" "$scratch/copy"; }
run_cat() { cat "$work" >"$scratch/copy"; }

# fresh: a new copy of the file to work on, on disk before the clock starts.
fresh() {
    rm -f -- "$work" "$scratch/copy"
    cp "$master" "$work"
    sync
}

check_changed() {
    local got
    got=$(grep -c "^$user:" "$work")
    if [[ $got != 1 || $(wc -l <"$work") != "$lines" ]] || grep -q "^$user:aBcDeFgHiJkLm$" "$work"; then
        echo "$0: $1 did not change the one entry of $user" >&2
        exit 1
    fi
}

for ((i = 0; i < runs; i++)); do
    fresh
    measure quillet run_quillet
    check_changed quillet
    fresh
    measure sed run_sed
    check_changed sed
    fresh
    measure cp run_cp
    fresh
    measure cat run_cat
done

# median NAME FIELD: the median of column FIELD (1 cpu, 2 wall) of NAME.
median() {
    sort -g -k"$2","$2" "$scratch/$1" | awk -v f="$2" '{ v[NR] = $f }
        END { if (NR % 2) m = v[(NR + 1) / 2]; else m = (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%.4f\n", m }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f\n", a / b; else print "n/a" }'; }

declare -A cpu wall
for name in quillet sed cp cat; do
    cpu[$name]=$(median "$name" 1)
    wall[$name]=$(median "$name" 2)
done

# peak_rss ENTRIES: quillet's maximum resident set size in KiB.
peak_rss() {
    make_file "$work" "$1"
    printf 'secret\nsecret\n' | /usr/bin/time -f %M -o "$scratch/rss" \
        "$quillet" "$work" "$(printf 'user%07d' $(($1 / 2)))" >/dev/null 2>&1
    cat "$scratch/rss"
    rm -f -- "$work"
}
rss_small=$(peak_rss 100000)
rss_large=$(peak_rss 10000000)

size=$(stat -c %s "$master")
echo "Update of one entry in the middle of a file of $entries entries ($size bytes),"
echo "median of $runs runs; scratch on $(stat -f -c %T "$base") under $base."
echo
echo "| | CPU (user+sys) | wall |"
echo "| --- | ---: | ---: |"
for name in quillet sed cp cat; do
    case $name in
        quillet) label='quillet (with fsync)' ;;
        sed) label='sed -i' ;;
        cp) label='cp' ;;
        cat) label='cat >copy' ;;
    esac
    printf '| %s | %.3f s | %.3f s |\n' "$label" "${cpu[$name]}" "${wall[$name]}"
done
printf '| quillet / sed -i | %s | %s |\n' "$(ratio "${cpu[quillet]}" "${cpu[sed]}")" \
    "$(ratio "${wall[quillet]}" "${wall[sed]}")"
printf '| quillet / cp | %s | %s |\n' "$(ratio "${cpu[quillet]}" "${cpu[cp]}")" \
    "$(ratio "${wall[quillet]}" "${wall[cp]}")"
printf '| quillet / cat >copy | %s | %s |\n' "$(ratio "${cpu[quillet]}" "${cpu[cat]}")" \
    "$(ratio "${wall[quillet]}" "${wall[cat]}")"
echo
echo "| quillet peak resident memory | KiB |"
echo "| --- | ---: |"
echo "| 100,000 entries | $rss_small |"
echo "| 10,000,000 entries | $rss_large |"
echo "| difference | $((rss_large - rss_small)) |"
