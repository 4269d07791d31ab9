#!/bin/bash
# Entries per second of the LDIF export and import.
#
#   bench/ldif.sh path/to/quillet [users] [rounds]
#
# Makes a password file of `users` (default 1000000) des entries (read as
# given: no hashing is timed) and times, `rounds` times (default 3), each in
# turn: the export (--ldif=FILE --base=DN to a file), the import into a new
# file (--batch --ldif --quiet -c), and the import over the file that holds
# them all (--batch --ldif --quiet: every entry replaced by the same). Prints
# each run's seconds and entries per second, the median of each, and checks
# that the new file is the old one byte for byte. All files go into a scratch
# directory under $TMPDIR (default /tmp), removed at the end.
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: $0 path/to/quillet [users] [rounds]" >&2
    exit 2
fi
quillet=$(realpath -- "$1")
users=${2:-1000000}
rounds=${3:-3}
dir=$(mktemp -d "${TMPDIR:-/tmp}/quillet-ldif-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT

# A des hash per user, of one of 64 salts (des hashes are not timed here).
awk -v n="$users" 'BEGIN {
    a = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    for (i = 0; i < n; i++) printf "user%07d:%s%sabcdefghijk\n", i, substr(a, i % 64 + 1, 1), substr(a, int(i / 64) % 64 + 1, 1)
}' >"$dir/pw"

seconds() { # runs "$@", prints the seconds it took
    local start end
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

declare -A times
for ((r = 1; r <= rounds; r++)); do
    e=$(seconds sh -c "'$quillet' --ldif='$dir/pw' --base=ou=people,dc=example,dc=org -- >'$dir/users.ldif'")
    times[export]+="$e "
    rm -f "$dir/new"
    n=$(seconds "$quillet" --batch --ldif --quiet -c "$dir/new" "$dir/users.ldif")
    times[import_new]+="$n "
    cmp -s "$dir/new" "$dir/pw" || { echo "$0: the import differs from the file" >&2; exit 1; }
    o=$(seconds "$quillet" --batch --ldif --quiet "$dir/new" "$dir/users.ldif")
    times[import_over]+="$o "
    printf 'round %d: export %.2f s, import %.2f s, import over the file %.2f s\n' "$r" "$e" "$n" "$o"
done
echo "$users entries, LDIF $(stat -c %s "$dir/users.ldif") bytes"
for k in export import_new import_over; do
    median=$(printf '%s\n' ${times[$k]} | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    printf '%-12s median %.2f s, %.0f entries/s\n' "$k" "$median" "$(echo "$users / $median" | bc -l)"
done
