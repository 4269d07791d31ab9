#!/bin/bash
# nginx's auth_basic against nginx's auth_request to quilletd, measured with
# wrk on 127.0.0.1: files of 1k, 100k and 1M users of des, sha512 (5000
# rounds) and yescrypt (default cost), the last user of the file asking,
# 4 connections, one nginx worker. For each file, interleaved: auth_basic,
# quilletd with its cache, quilletd with --no-cache; and once, the same
# location without auth. Prints requests a second and p50/p99 latency, then
# quilletd's memory at 1M users (VmRSS with the file, less with one entry).
#
#   bench/quilletd.sh BUILD_DIR [SECONDS]      (default 3 s a run)
#   USERS="1000" METHODS="yescrypt" bench/quilletd.sh BUILD_DIR   (some only)
#
# Needs wrk, nginx (nginx-light) and python3. Every file, log and socket is
# in a scratch directory, removed at the end; nginx and quilletd are stopped.
# All but the last user of a file share one hash (the hash of the others is
# never computed; only their number and length matter).
set -euo pipefail
build="$(cd "${1:?usage: bench/quilletd.sh BUILD_DIR [SECONDS]}" && pwd)"
seconds="${2:-3}"
quillet="$build/quillet"
quilletd="$build/quilletd"
for tool in wrk /usr/sbin/nginx python3 "$quillet" "$quilletd"; do
    command -v "$tool" >/dev/null || { echo "bench/quilletd.sh: $tool not found" >&2; exit 1; }
done
work="$(mktemp -d /tmp/quilletd-bench.XXXXXX)"
chmod 0755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
auth="Authorization: Basic $(printf 'last:right' | base64)"

# make_file METHOD USERS: $work/METHOD-USERS, the last user "last" with password "right".
make_file() {
    local method=$1 users=$2 file="$work/$1-$2"
    printf 'right\n' | "$quillet" -c --stdin --quiet "--method=$method" "$file.last" last >/dev/null
    local other
    other="$(cut -d: -f2 "$file.last")"
    awk -v n="$((users - 1))" -v h="$other" 'BEGIN { for (i = 0; i < n; i++) printf "user%d:%s\n", i, h }' >"$file"
    cat "$file.last" >>"$file"
    chmod 0644 "$file"
}

# nginx_conf FILE: one worker; /basic with auth_basic, /request with
# auth_request to quilletd, /open without auth.
start_nginx() {
    local file=$1 dir="$work/nginx"
    mkdir -p "$dir/www/basic" "$dir/www/request" "$dir/www/open" "$dir/temp"
    for d in basic request open; do echo in >"$dir/www/$d/index.html"; done
    cat >"$dir/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
$( [ "$(id -u)" = 0 ] && echo "user root root;" )
pid $dir/nginx.pid; error_log $dir/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $dir/temp/b; proxy_temp_path $dir/temp/p; fastcgi_temp_path $dir/temp/f;
  uwsgi_temp_path $dir/temp/u; scgi_temp_path $dir/temp/s;
  upstream quilletd { server unix:$work/quilletd.sock; keepalive 16; }
  server {
    listen 127.0.0.1:$port;
    root $dir/www;
    location /basic/ { auth_basic "bench"; auth_basic_user_file $file; }
    location /request/ { auth_request /auth; }
    location /open/ { }
    location = /auth {
      internal;
      proxy_pass http://quilletd/auth;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_pass_request_body off;
      proxy_set_header Content-Length "";
    }
  }
}
CONF
    /usr/sbin/nginx -p "$dir/" -c "$dir/nginx.conf" -e "$dir/error.log" &
    nginx_pid=$!
    pids+=("$nginx_pid")
    for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/open/" && return; sleep 0.05; done
}
stop() { kill "$1"; wait "$1" 2>/dev/null || true; }

start_quilletd() {
    rm -f "$work/quilletd.sock"
    "$quilletd" "--listen=$work/quilletd.sock" "$@" >/dev/null 2>"$work/quilletd.log" &
    quilletd_pid=$!
    pids+=("$quilletd_pid")
    for _ in $(seq 600); do
        curl -s -o /dev/null --unix-socket "$work/quilletd.sock" http://x/metrics && return
        sleep 0.05
    done
    echo "quilletd did not start: $(cat "$work/quilletd.log")" >&2
    exit 1
}

# measure PATH: "requests/s p50 p99" of wrk on PATH with the credentials.
measure() {
    wrk -t 2 -c 4 -d "${seconds}s" --latency -H "$auth" "http://127.0.0.1:$port$1" |
        awk '/Requests\/sec/ { r = $2 } /^ +50%/ { p50 = $2 } /^ +99%/ { p99 = $2 }
             /Non-2xx/ { bad = $NF } END { printf "%10.1f %9s %9s%s\n", r, p50, p99, bad ? "  NON-2xx " bad : "" }'
}

# hash_alone FILE: the time of one hash of the last user's password by
# libcrypt (python3's crypt), 4 processes at once for 1 s, as the floor of
# an uncached check.
hash_alone() {
    python3 -W ignore - "$(cut -d: -f2 "$1.last")" <<'PY'
import crypt, multiprocessing, sys, time
def run(h):
    start, n = time.perf_counter(), 0
    while time.perf_counter() - start < 1:
        crypt.crypt("right", h)
        n += 1
    return (time.perf_counter() - start) / n
with multiprocessing.Pool(4) as p:
    t = p.map(run, [sys.argv[1]] * 4)
print("%.2fms" % (sum(t) / len(t) * 1000))
PY
}

printf '%-9s %8s %-22s %10s %9s %9s\n' method users setup "requests/s" p50 p99
for users in ${USERS:-1000 100000 1000000}; do
    for method in ${METHODS:-des sha512 yescrypt}; do
        make_file "$method" "$users"
        file="$work/$method-$users"
        start_nginx "$file"
        for setup in auth_basic "quilletd cached" "quilletd uncached"; do
            case $setup in
            auth_basic) path=/basic/ ;;
            "quilletd cached")
                start_quilletd "/auth=$file"
                path=/request/
                curl -s -o /dev/null -H "$auth" "http://127.0.0.1:$port$path"  # now cached
                ;;
            *) start_quilletd --no-cache "/auth=$file"; path=/request/ ;;
            esac
            line="$(measure "$path")"
            if [ "$setup" = "quilletd uncached" ]; then
                line="$line  (one hash alone: $(hash_alone "$file"))"
            fi
            printf '%-9s %8s %-22s %s\n' "$method" "$users" "$setup" "$line"
            [ "$setup" = auth_basic ] || stop "$quilletd_pid"
        done
        if [ "$users" = 1000 ] && [ "$method" = des ]; then
            printf '%-9s %8s %-22s %s\n' - - "no auth" "$(measure /open/)"
        fi
        stop "$nginx_pid"
        [ "$users" = 1000000 ] && [ "$method" = yescrypt ] || rm -f "$file"
    done
done

# Memory at 1M yescrypt users: quilletd's VmRSS with the file and with its last line only.
[ -f "$work/yescrypt-1000000" ] || exit 0
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$quilletd_pid/status"; }
start_quilletd "/auth=$work/yescrypt-1000000.last"
small=$(rss); stop "$quilletd_pid"
start_quilletd "/auth=$work/yescrypt-1000000"
large=$(rss); stop "$quilletd_pid"
echo "quilletd at 1M yescrypt users: $large KiB ($small KiB with one entry):" \
    "$(( (large - small) * 1024 / 1000000 )) bytes an entry (the file: $(( $(stat -c %s "$work/yescrypt-1000000") / 1000000 )) bytes a line)"
