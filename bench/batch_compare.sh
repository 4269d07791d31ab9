#!/bin/bash
# Whole-program benchmark of batch runs.
#
#   bench/batch_compare.sh path/to/quillet [users] [runs]
#
# Sets the passwords of `users` users (default 10,000) with sha512 at 5,000
# rounds in one run: quillet --batch on a password file that holds those users,
# against chpasswd -R <scratch root> -c SHA512 -s 5000 on a scratch root whose
# etc/passwd, etc/shadow and etc/group hold the same users. Both read the same
# "user:password" list. `runs` times (default 3) in turn, each on fresh
# copies; prints the median wall time of each, how many times faster quillet
# is, the target (0.6 times the number of processors) and the number of
# distinct salts each wrote. Checks that three of quillet's entries verify.
#
# chpasswd -R needs root (it changes its root directory); without root only
# quillet is measured. The scratch directory is made under $BENCH_TMP
# (default /var/tmp).
set -euo pipefail

if [[ $# -lt 1 || $# -gt 3 ]]; then
    echo "usage: $0 path/to/quillet [users] [runs]" >&2
    exit 2
fi
quillet=$(realpath -- "$1")
users=${2:-10000}
runs=${3:-3}
if [[ ! -x $quillet ]]; then
    echo "$0: $1 is not an executable" >&2
    exit 2
fi
if [[ ! $users =~ ^[1-9][0-9]*$ || ! $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "$0: users and runs must be positive numbers" >&2
    exit 2
fi
chpasswd=$(command -v chpasswd || true)
if [[ -z $chpasswd ]]; then
    echo "$0: chpasswd is missing (Debian package passwd)" >&2
    exit 2
fi
with_chpasswd=1
if [[ $(id -u) != 0 ]]; then
    echo "$0: not root, so chpasswd -R cannot run; measuring quillet alone" >&2
    with_chpasswd=0
fi

scratch=$(mktemp -d "${BENCH_TMP:-/var/tmp}/quillet-batch.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
export TMPDIR=$scratch

# The list, the password file and the scratch root's files for `users` users.
awk -v n="$users" -v seed="$RANDOM" 'BEGIN {
    srand(seed)
    for (i = 0; i < n; i++) {
        name = sprintf("user%05d", i)
        printf "%s:pw-%d-%06d\n", name, i, int(rand() * 1000000) > "'"$scratch"'/list"
        printf "%s:*\n", name > "'"$scratch"'/passwords"
        printf "%s:x:%d:100::/home/%s:/bin/sh\n", name, 10000 + i, name > "'"$scratch"'/passwd"
        printf "%s:!:19000:0:99999:7:::\n", name > "'"$scratch"'/shadow"
    }
    print "users:x:100:" > "'"$scratch"'/group"
}'

now() { date +%s.%N; }

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# distinct_salts FILE: the number of different settings ($id$[rounds=N$]salt)
# in the second field of FILE.
distinct_salts() {
    cut -d: -f2 "$1" | sed 's/\$[^$]*$//' | sort -u | wc -l
}

: >"$scratch/quillet.times"
: >"$scratch/chpasswd.times"
for ((run = 1; run <= runs; run++)); do
    cp "$scratch/passwords" "$scratch/pw"
    start=$(now)
    "$quillet" --batch --quiet --method=sha512 --cost=5000 "$scratch/pw" "$scratch/list"
    end=$(now)
    echo "$end - $start" | bc >>"$scratch/quillet.times"

    if ((with_chpasswd)); then
        rm -rf "$scratch/root"
        mkdir -p "$scratch/root/etc"
        cp "$scratch/passwd" "$scratch/shadow" "$scratch/group" "$scratch/root/etc/"
        start=$(now)
        "$chpasswd" -R "$scratch/root" -c SHA512 -s 5000 <"$scratch/list"
        end=$(now)
        echo "$end - $start" | bc >>"$scratch/chpasswd.times"
    fi
done

# Three entries must verify with their passwords from the list.
for i in 0 $((users / 2)) $((users - 1)); do
    line=$(sed -n "$((i + 1))p" "$scratch/list")
    printf '%s\n' "${line#*:}" |
        "$quillet" --verify --stdin --quiet "$scratch/pw" "${line%%:*}" ||
        { echo "$0: the entry of ${line%%:*} does not verify" >&2; exit 1; }
done

cores=$(nproc)
q=$(median <"$scratch/quillet.times")
printf 'users: %d, sha512 at 5000 rounds, %d processors, median of %d runs\n' "$users" "$cores" "$runs"
printf '%-10s %12s %16s\n' "" "wall (s)" "distinct salts"
printf '%-10s %12.3f %16d\n' quillet "$q" "$(distinct_salts "$scratch/pw")"
if ((with_chpasswd)); then
    c=$(median <"$scratch/chpasswd.times")
    printf '%-10s %12.3f %16d\n' chpasswd "$c" "$(distinct_salts "$scratch/root/etc/shadow")"
    printf 'quillet is %.1f times faster (target: at least %.1f, 0.6 x %d processors)\n' \
        "$(echo "$c / $q" | bc -l)" "$(echo "0.6 * $cores" | bc -l)" "$cores"
fi
