#!/usr/bin/env bash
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

[ "$failures" -eq 0 ] || exit 1
echo "command line: ok"
