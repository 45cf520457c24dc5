#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures dravik-records with wrk, side by side with nginx serving the same table bytes as a
# static file (open_file_cache, sendfile, no access log, 2 workers) on another loopback port:
#   - table GETs on kept-alive connections, and with a new connection per request
#   - answered submissions per second with 50 connections (each one a new entry, durable before
#     the answer) on SQLite and, when a PostgreSQL server is at hand, on PostgreSQL
#   - table GET latency while those submissions run at full speed
# Each comparison alternates the two servers for several rounds and reports the medians, so
# that load from elsewhere on the machine hits both alike.
# PostgreSQL: a new database on the server that DRAVIK_TEST_POSTGRES_URI names (run the script
# under script/with-services to get a throw-away one); skipped without it.
# Usage: bench/server/run.sh [SECONDS per run, default 5] [ROUNDS, default 3]   (after script/setup)
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-5}
rounds=${2:-3}
binary=${DRAVIK_BUILD_DIR:-build}/dravik-records
connections=${BENCH_CONNECTIONS:-50}
for tool in wrk nginx; do
    command -v "$tool" >/dev/null || { echo "$tool missing: install script/packages.txt" >&2; exit 1; }
done
[ -x "$binary" ] || { echo "$binary missing: run script/setup" >&2; exit 1; }

work=$(mktemp -d)
server_pid=""
bench_db=""
stop_server() {
    [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
    server_pid=""
}
cleanup() {
    stop_server
    [ -f "$work/nginx.pid" ] && kill -QUIT "$(cat "$work/nginx.pid")" 2>/dev/null || true
    [ -n "$bench_db" ] && psql -q "$DRAVIK_TEST_POSTGRES_URI" -c "DROP DATABASE IF EXISTS $bench_db WITH (FORCE)" >/dev/null 2>&1 || true
    sleep 0.2
    rm -rf "$work"
}
trap cleanup EXIT
# nginx started as root serves through unprivileged workers: they must be able to read the files.
chmod 755 "$work"

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

start_server() {  # STORE; sets port and base
    : >"$work/server.log"
    "$binary" serve --listen 127.0.0.1:0 --store "$1" --rate-limit 0 \
        --max-connections-per-address 1000 2>"$work/server.log" &
    server_pid=$!
    port=""
    for _ in $(seq 100); do
        port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/server.log")
        [ -n "$port" ] && break
        sleep 0.05
    done
    [ -n "$port" ] || { cat "$work/server.log" >&2; exit 1; }
    base=http://127.0.0.1:$port
}

# --- dravik-records over a filled SQLite store
start_server "sqlite:$work/records.db"
table_path=/games/vbgames/dravik/internet/one/records_1.dat

fetch() {  # PORT PATH -> body on stdout
    exec 3<>"/dev/tcp/127.0.0.1/$1"
    printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$2" >&3
    sed '1,/^\r$/d' <&3
    exec 3>&- 3<&-
}
for i in $(seq 10); do
    name="Player$i"
    line="%201$(printf '%%20%.0s' $(seq $((50 - ${#name}))))$name%20%20%20%20%20%20$((20 + i)).$i"
    fetch "$port" "/games/vbgames/dravik/game_save.php?Code=$line" >/dev/null
done

# --- nginx with the same bytes
mkdir -p "$work/www$(dirname "$table_path")" "$work/nginx"
fetch "$port" "$table_path" >"$work/www$table_path"
chmod -R a+rX "$work/www"
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    open_file_cache max=100 inactive=60s;
    open_file_cache_valid 60s;
    keepalive_requests 100000000;
    keepalive_timeout 60s;
    default_type text/plain;
    etag on;
    client_body_temp_path $work/nginx;
    proxy_temp_path $work/nginx;
    fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx;
    scgi_temp_path $work/nginx;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
    }
}
CONF
nginx -e "$work/nginx/error.log" -c "$work/nginx.conf" -p "$work"
for _ in $(seq 100); do [ -s "$work/nginx.pid" ] && break; sleep 0.05; done

cmp -s <(fetch "$nginx_port" "$table_path") <(fetch "$port" "$table_path") ||
    { echo "nginx and dravik-records serve different bytes" >&2; exit 1; }

# wrk's summary -> "requests/s p99-ms non-2xx"
measure() {  # wrk arguments...
    local out
    out=$(wrk --latency "$@")
    local rps p99 bad
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; printf "%.3f", v}' <<<"$out")
    bad=$(awk '/Non-2xx/ {print $5}' <<<"$out")
    local errors
    errors=$(awk '/Socket errors/ {print $0}' <<<"$out")
    echo "${rps:-0} ${p99:-?} ${bad:-0} ${errors:+[$errors]}"
}

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# Alternates the two servers ROUNDS times; prints "rps p99 non-2xx" medians for each.
compare() {  # LABEL WRK-ARGS... (the URL path is appended per server)
    local label=$1
    shift
    local ours=() theirs=() round
    for round in $(seq "$rounds"); do
        ours+=("$(measure "$@" "$base$table_path")")
        theirs+=("$(measure "$@" "http://127.0.0.1:$nginx_port$table_path")")
    done
    local ours_rps ours_p99 theirs_rps theirs_p99 ours_bad theirs_bad
    ours_rps=$(printf '%s\n' "${ours[@]}" | awk '{print $1}' | median)
    ours_p99=$(printf '%s\n' "${ours[@]}" | awk '{print $2}' | median)
    ours_bad=$(printf '%s\n' "${ours[@]}" | awk '{s+=$3} END {print s}')
    theirs_rps=$(printf '%s\n' "${theirs[@]}" | awk '{print $1}' | median)
    theirs_p99=$(printf '%s\n' "${theirs[@]}" | awk '{print $2}' | median)
    theirs_bad=$(printf '%s\n' "${theirs[@]}" | awk '{s+=$3} END {print s}')
    printf '%-40s %12.0f %10s %8s\n' "$label: dravik-records" "$ours_rps" "$ours_p99" "$ours_bad"
    printf '%-40s %12.0f %10s %8s\n' "$label: nginx" "$theirs_rps" "$theirs_p99" "$theirs_bad"
    echo "  requests/s ratio: $(ratio "$ours_rps" "$theirs_rps")  (rounds: $(printf '%s ' "${ours[@]%% *}")vs $(printf '%s ' "${theirs[@]%% *}"))"
}

ratio() { python3 -c "import sys; print(f'{float(sys.argv[1])/float(sys.argv[2]):.2f}x')" "$1" "$2"; }

echo "wrk: 1 thread, $connections connections, ${seconds}s per run, median of $rounds alternating rounds;"
echo "nginx: 2 workers; machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-40s %12s %10s %8s\n' "run" "requests/s" "p99 ms" "non-2xx"

wrk -t1 -c"$connections" -d2s "$base$table_path" >/dev/null
wrk -t1 -c"$connections" -d2s "http://127.0.0.1:$nginx_port$table_path" >/dev/null

compare "table, keep-alive" -t1 -c"$connections" -d"${seconds}s"
compare "table, new connection" -t1 -c"$connections" -d"${seconds}s" -H "Connection: close"

# Submissions alone, then table GETs (10 kept-alive connections) while they run at full speed.
submissions() {  # STORE-LABEL
    local rps p99 bad
    read -r rps p99 bad _ <<<"$(measure -t1 -c"$connections" -d"$((seconds * 2))s" \
        -s bench/server/submit.lua "$base")"
    printf '%-40s %12.0f %10s %8s\n' "submissions ($1, durable), $connections conns" "$rps" "$p99" "$bad"
    wrk -t1 -c"$connections" -d"$((seconds + 2))s" -s bench/server/submit.lua "$base" \
        >"$work/submit-behind.txt" &
    local writer=$!
    sleep 1
    read -r rps p99 bad _ <<<"$(measure -t1 -c10 -d"${seconds}s" "$base$table_path")"
    wait "$writer"
    printf '%-40s %12.0f %10s %8s\n' "  table GETs meanwhile, 10 conns" "$rps" "$p99" "$bad"
    printf '%-40s %12.0f\n' "  submissions meanwhile" \
        "$(awk '/^Requests\/sec:/ {print $2}' "$work/submit-behind.txt")"
}
submissions SQLite

if [ -n "${DRAVIK_TEST_POSTGRES_URI:-}" ] && command -v psql >/dev/null; then
    stop_server
    bench_db=dravik_bench_$$
    psql -q "$DRAVIK_TEST_POSTGRES_URI" -c "CREATE DATABASE $bench_db" >/dev/null
    # postgresql://user@host/DBNAME?params: the same server, the new database.
    pg_uri=$(sed -E "s|^([a-z]+://[^/]*/)[^?]*|\1$bench_db|" <<<"$DRAVIK_TEST_POSTGRES_URI")
    start_server "$pg_uri"
    submissions PostgreSQL
else
    echo "submissions (PostgreSQL): skipped, DRAVIK_TEST_POSTGRES_URI not set (use script/with-services)"
fi
