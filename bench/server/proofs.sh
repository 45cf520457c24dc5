#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Answered submissions with proofs per second: wrk POSTs proofs of won games (each on a deal of
# its own, so each one is checked, replayed, takes its deal and stores a new verified entry,
# durable before the answer) to dravik-records over SQLite.
# Usage: bench/server/proofs.sh [SECONDS, default 5] [PROOFS, default 150000]  (after script/setup
# --tests; CONNECTIONS sets the connections, default 50)
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-5}
count=${2:-150000}
connections=${CONNECTIONS:-50}
build=${DRAVIK_BUILD_DIR:-build}
binary=$build/dravik-records
maker=$build/bench/server/dravik-bench-proofs
command -v wrk >/dev/null || { echo "wrk missing: install script/test-packages.txt" >&2; exit 1; }
[ -x "$binary" ] && [ -x "$maker" ] || { echo "build first: script/setup --tests" >&2; exit 1; }

work=$(mktemp -d)
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$binary" serve --listen 127.0.0.1:0 --store "sqlite:$work/records.db" --rate-limit 0 \
    --max-connections-per-address 1000 --secret-file "$work/secret" 2>"$work/server.log" &
server_pid=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/server.log")
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || { cat "$work/server.log" >&2; exit 1; }

echo "making $count proofs on deals of the server..."
"$maker" "$port" "$count" "$work/proofs.bin"
out=$(PROOFS="$work/proofs.bin" wrk --latency -t1 -c"$connections" -d"${seconds}s" \
    -s bench/server/prove.lua "http://127.0.0.1:$port")
rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
requests=$(awk '/requests in/ {print $1}' <<<"$out")
bad=$(awk '/Non-2xx/ {print $5}' <<<"$out")
p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'proof submissions (SQLite, durable), %s conns: %s requests/s, p99 %s, %s requests, %s non-2xx\n' \
    "$connections" "$rps" "$p99" "$requests" "${bad:-0}"
if [ "$requests" -gt "$count" ]; then
    echo "  (more requests than proofs: raise PROOFS so that every request carries a fresh one)"
fi
"$binary" list --store "sqlite:$work/records.db" --level 1 --top 3
