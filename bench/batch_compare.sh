#!/bin/bash
# Whole-program benchmark of batch runs against their floor and chpasswd.
#
#   bench/batch_compare.sh path/to/quillet path/to/crypt_floor [rounds] [case...]
#
# A case is METHOD:COST:USERS (COST 0: the default); the default cases are
# sha512:5000:10000 md5:0:100000 des:0:100000. For each case it makes a
# "user:password" list of USERS users and a password file that holds them,
# then runs `rounds` rounds (default 5), each timing once, in this order:
# quillet --batch on a fresh copy of the password file; crypt_floor (beside
# this script: as many threads as quillet uses calling crypt_r on the same
# passwords with settings of the same method and cost, nothing else); and,
# when run as root, in the first $BENCH_CHPASSWD_ROUNDS rounds (default 1),
# chpasswd -R on a scratch root whose etc/passwd, etc/shadow and etc/group
# hold the same users (not for bcrypt, which chpasswd lacks). chpasswd runs in a mount namespace of its own in which
# the machine's /etc is bound read-only over itself, so that nothing can
# reach the real /etc/shadow, whose checksum is compared afterwards as well.
# It prints the median, least and largest paired ratio of each case (the
# times of one round over each other) and the number of distinct salts each
# program wrote, and checks that three of quillet's entries verify.
#
# The whole run ends after $BENCH_LIMIT seconds (default 1800). All files go
# into a scratch directory under $TMPDIR (default /tmp), removed at the end.
set -euo pipefail

if [[ $# -lt 2 ]]; then
    echo "usage: $0 path/to/quillet path/to/crypt_floor [rounds] [method:cost:users...]" >&2
    exit 2
fi
quillet=$(realpath -- "$1")
floor=$(realpath -- "$2")
rounds=${3:-5}
shift $(($# < 3 ? $# : 3))
cases=("$@")
if ((${#cases[@]} == 0)); then
    cases=(sha512:5000:10000 md5:0:100000 des:0:100000)
fi
for program in "$quillet" "$floor"; do
    if [[ ! -x $program ]]; then
        echo "$0: $program is not an executable" >&2
        exit 2
    fi
done
if [[ ! $rounds =~ ^[1-9][0-9]*$ ]]; then
    echo "$0: rounds must be a positive number" >&2
    exit 2
fi
source "$(dirname -- "$0")/paired.sh"

chpasswd=$(command -v chpasswd || true)
why_no_chpasswd=
if [[ -z $chpasswd ]]; then
    why_no_chpasswd="chpasswd is missing (Debian package passwd)"
elif [[ $(id -u) != 0 ]]; then
    why_no_chpasswd="not root: chpasswd -R and the mount namespace need root"
elif ! unshare --mount --propagation private -- true 2>/dev/null; then
    why_no_chpasswd="no mount namespace can be made here"
fi
chpasswd_rounds=${BENCH_CHPASSWD_ROUNDS:-1}

start_bench quillet-batch "${BENCH_LIMIT:-1800}"
export TMPDIR=$scratch
shadow_sum=$(sha256sum /etc/shadow 2>/dev/null || true)

# make_users USERS MAX: the list (passwords of at most MAX bytes), the
# password file and the scratch root's files for USERS users.
make_users() {
    awk -v n="$1" -v max="$2" -v seed="$RANDOM" -v d="$scratch" 'BEGIN {
        srand(seed)
        for (i = 0; i < n; i++) {
            name = sprintf("user%06d", i)
            printf "%s:%s\n", name, substr(sprintf("p%d-%06d", i, int(rand() * 1000000)), 1, max) > d "/list"
            printf "%s:*\n", name > d "/passwords"
            printf "%s:x:%d:100::/home/%s:/bin/sh\n", name, 10000 + i, name > d "/passwd"
            printf "%s:!:19000:0:99999:7:::\n", name > d "/shadow"
        }
        print "users:x:100:" > d "/group"
    }'
}

# distinct_salts FILE: the number of different settings in the second field
# of FILE: des its first 2 characters, bcrypt "$2b$NN$" and 22 characters,
# the others all but the part after the last "$".
distinct_salts() {
    cut -d: -f2 "$1" | awk '{
        if ($0 ~ /^\$2[aby]\$/) print substr($0, 1, 29)
        else if ($0 ~ /^\$/) { sub(/\$[^$]*$/, ""); print }
        else print substr($0, 1, 2)
    }' | sort -u | wc -l
}

# run_chpasswd FILE METHOD COST: one timed chpasswd run into the scratch root.
run_chpasswd() {
    rm -rf -- "$scratch/root"
    mkdir -p "$scratch/root/etc"
    cp "$scratch/passwd" "$scratch/shadow" "$scratch/group" "$scratch/root/etc/"
    local options=(-c "${2^^}")
    if [[ $3 != 0 ]]; then
        options+=(-s "$3")
    fi
    wall "$1" "$scratch/list" unshare --mount --propagation private -- \
        sh -c 'mount --bind -o ro /etc /etc && exec "$@"' sh \
        "$chpasswd" -R "$scratch/root" "${options[@]}"
    if [[ $(sha256sum /etc/shadow 2>/dev/null || true) != "$shadow_sum" ]]; then
        echo "$0: /etc/shadow changed during the run" >&2
        exit 1
    fi
}

threads=$(nproc)
echo "quillet: $quillet; $rounds rounds per case; at the start: $(load)."
if [[ -n $why_no_chpasswd ]]; then
    echo "chpasswd left out: $why_no_chpasswd."
fi
for c in "${cases[@]}"; do
    IFS=: read -r method cost users <<<"$c"
    case $method in
        des) prefix='' max=8 ;;
        md5) prefix='$1$' max=255 ;;
        sha256) prefix='$5$' max=255 ;;
        sha512) prefix='$6$' max=255 ;;
        bcrypt) prefix='$2b$' max=72 ;;
        yescrypt) prefix='$y$' max=255 ;;
        *)
            echo "$0: unknown method in case $c" >&2
            exit 2
            ;;
    esac
    options=(--batch --quiet "--method=$method")
    if [[ $cost != 0 ]]; then
        options+=("--cost=$cost")
    fi
    make_users "$users" "$max"
    rm -f -- "$scratch"/t.*
    for ((i = 0; i < rounds; i++)); do
        cp "$scratch/passwords" "$scratch/pw"
        wall "$scratch/t.quillet" /dev/null "$quillet" "${options[@]}" "$scratch/pw" "$scratch/list"
        wall "$scratch/t.floor" /dev/null "$floor" "$prefix" "$cost" "$threads" "$scratch/list"
        # This chpasswd has no bcrypt.
        if [[ -z $why_no_chpasswd && $method != bcrypt ]] && ((i < chpasswd_rounds)); then
            run_chpasswd "$scratch/t.chpasswd" "$method" "$cost"
            head -n "$(wc -l <"$scratch/t.chpasswd")" "$scratch/t.quillet" >"$scratch/t.paired"
        fi
    done
    # Three entries must verify with their passwords from the list.
    for i in 0 $((users / 2)) $((users - 1)); do
        line=$(sed -n "$((i + 1))p" "$scratch/list")
        printf '%s\n' "${line#*:}" |
            "$quillet" --verify --stdin --quiet "$scratch/pw" "${line%%:*}" ||
            { echo "$0: the entry of ${line%%:*} does not verify" >&2; exit 1; }
    done
    echo
    printf '%d users, %s at cost %s, %d threads, at the end %s:\n' "$users" "$method" "$cost" \
        "$threads" "$(load)"
    echo
    echo "| quillet over | median | min | max |"
    echo "| --- | ---: | ---: | ---: |"
    ratio_row "floor (crypt_floor)" "$scratch/t.quillet" "$scratch/t.floor"
    if [[ -f $scratch/t.chpasswd ]]; then
        ratio_row "chpasswd -R" "$scratch/t.paired" "$scratch/t.chpasswd"
    fi
    printf '(medians: quillet %s s, floor %s s' "$(median "$scratch/t.quillet")" \
        "$(median "$scratch/t.floor")"
    if [[ -f $scratch/t.chpasswd ]]; then
        printf ', chpasswd %s s' "$(median "$scratch/t.chpasswd")"
    fi
    printf ')\ndistinct salts: quillet %d of %d' "$(distinct_salts "$scratch/pw")" "$users"
    if [[ -f $scratch/t.chpasswd ]]; then
        printf ', chpasswd %d' "$(distinct_salts "$scratch/root/etc/shadow")"
    fi
    echo
done
