#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# dravik-records follows the usual command-line conventions: help and version on stdout with
# exit status 0; a mistake gives one line on stderr and exit status 2.
set -euo pipefail
binary=$1
work=$(mktemp -d)
cd "$work"
trap 'rm -rf "$work"' EXIT
failures=0

# expected status | stdout pattern (grep -E, empty: nothing) | stderr lines | arguments
check() {
    local status=$1 out=$2 err_lines=$3 actual=0
    shift 3
    "$binary" "$@" >"$work/out" 2>"$work/err" || actual=$?
    if [ "$actual" -ne "$status" ] ||
        { [ -n "$out" ] && ! grep -qE "$out" "$work/out"; } ||
        { [ -z "$out" ] && [ -s "$work/out" ]; } ||
        [ "$(wc -l <"$work/err")" -ne "$err_lines" ]; then
        echo "FAIL: dravik-records $*: status $actual, stdout '$(head -c 200 "$work/out")'," \
            "stderr '$(cat "$work/err")'"
        failures=$((failures + 1))
    fi
}

check 0 '^dravik-records [0-9]+\.[0-9]+\.[0-9]+$' 0 --version
check 0 '^usage:' 0 --help
check 0 '^usage:' 0 -h
check 0 '^usage:' 0 serve --help
check 2 '' 1
check 2 '' 1 --bogus
check 2 '' 1 serve --bogus
check 2 '' 1 serve --listen
check 2 '' 1 list --level 7 --store sqlite:unused.db

# Ports out of range are refused with the reason, not taken modulo 65536.
for listen in 127.0.0.1:80000 127.0.0.1:65536 127.0.0.1:-1 127.0.0.1: 127.0.0.1:8o '[::1]:99999'; do
    check 2 '' 1 serve --listen "$listen" --store sqlite:unused.db
    grep -q "port must be a number from 0 to 65535" "$work/err" ||
        { echo "FAIL: --listen $listen: $(cat "$work/err")"; failures=$((failures + 1)); }
done
[ ! -e unused.db ] || { echo "FAIL: a refused command created a store"; failures=$((failures + 1)); }

# A port in use is named, also by a server whose loops share their port: no second process
# joins it.
"$binary" serve --listen 127.0.0.1:0 --store sqlite:first.db --threads 2 2>"$work/first" &
first=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/first")
    [ -n "$port" ] && break
    sleep 0.05
done
check 1 '' 1 serve --listen "127.0.0.1:$port" --store sqlite:second.db --threads 2
grep -q "cannot listen on 127.0.0.1:$port: Address already in use" "$work/err" ||
    { echo "FAIL: second server on port $port: $(cat "$work/err")"; failures=$((failures + 1)); }
kill -TERM "$first"
wait "$first" || { echo "FAIL: the first server did not stop cleanly"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || exit 1
echo "command line: ok"
