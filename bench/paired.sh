# Sourced by the benchmark scripts: timing and the paired ratios of an
# interleaved run (A B A B ...: each round times every command once).

# wall FILE INPUT COMMAND...: runs COMMAND with standard input from INPUT and
# its output to /dev/null, and appends its wall time in seconds to FILE.
# Exits the script when it fails.
wall() {
    local file=$1 input=$2
    shift 2
    local start=$EPOCHREALTIME
    "$@" <"$input" >/dev/null 2>"$file.err" &
    child=$!
    if ! wait "$child"; then
        echo "$0: $* failed: $(head -c 300 "$file.err")" >&2
        exit 1
    fi
    local end=$EPOCHREALTIME
    child=
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >>"$file"
}

# ratios A B: the median, least and largest of A[i] / B[i] over the rounds i
# (the lines of files A and B), as "median min max".
ratios() {
    paste "$1" "$2" | awk '$2 > 0 { print $1 / $2 }' | sort -g | awk '{ v[NR] = $1 }
        END { if (NR == 0) { print "n/a n/a n/a"; exit }
              m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%.3g %.3g %.3g\n", m, v[1], v[NR] }'
}

# median A: the median of the lines of A.
median() {
    sort -g "$1" | awk '{ v[NR] = $1 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%.6f\n", m }'
}

# ratio_row LABEL A B: a table row "| LABEL | median | min | max |".
ratio_row() {
    local r
    read -r -a r <<<"$(ratios "$2" "$3")"
    printf '| %s | %s | %s | %s |\n' "$1" "${r[0]}" "${r[1]}" "${r[2]}"
}

# load: the load average over the last minute, and the number of processors.
load() {
    printf 'load %s on %s processors' "$(cut -d' ' -f1 /proc/loadavg)" "$(nproc)"
}

# start_bench NAME SECONDS: a new directory under $TMPDIR (default /tmp), its
# path in $scratch, and a time limit: after SECONDS the script is ended. At
# the end the command running then is killed and the directory removed.
start_bench() {
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    child=
    (
        trap 'kill "$nap" 2>/dev/null; exit 0' TERM
        sleep "$2" &
        nap=$!
        wait "$nap" && kill -TERM $$
    ) </dev/null >/dev/null 2>&1 &
    watchdog=$!
    trap 'echo "$0: ended after the time limit of '"$2"' s" >&2; exit 1' TERM
    trap 'exit 1' INT
    trap 'set +e; [[ -z $child ]] || kill "$child" 2>/dev/null; kill "$watchdog" 2>/dev/null
          wait; rm -rf -- "$scratch"' EXIT
}

# make_file FILE ENTRIES: a password file of ENTRIES entry lines
# "userNNNNNNN:aBcDeFgHiJkLm" (a des-shaped hash), a comment line before every
# thousandth one.
make_file() {
    awk -v n="$2" 'BEGIN {
        for (i = 0; i < n; i++) {
            if (i % 1000 == 0) printf "# block %d\n", i / 1000
            printf "user%07d:aBcDeFgHiJkLm\n", i
        }
    }' >"$1"
}
