#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# script/records-server starts a server that answers, reuses it when started again, takes proven
# results only, keeps the tables in the data folder across restarts, and stops it.
set -euo pipefail
source_dir=$1
build_dir=$2
won_game_proof=$3
data_home=$(mktemp -d)
trap 'DRAVIK_BUILD_DIR=$build_dir XDG_DATA_HOME=$data_home "$source_dir/script/records-server" stop; rm -rf "$data_home"' EXIT
export DRAVIK_BUILD_DIR=$build_dir XDG_DATA_HOME=$data_home
control=$source_dir/script/records-server

fail() { echo "FAIL: $*" >&2; exit 1; }

request() {  # METHOD URL-PATH [BODY-FILE] -> prints the status line and body
    local port=${url##*:} length=0
    [ -z "${3:-}" ] || length=$(stat -c %s "$3")
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    {
        printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n' "$1" "$2"
        printf 'Content-Length: %s\r\n\r\n' "$length"
        [ -z "${3:-}" ] || cat "$3"
    } >&3
    cat <&3
    exec 3>&- 3<&-
}
get() { request GET "$1"; }

url=$("$control" start)
[[ $url =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || fail "start printed '$url'"
[ "$("$control" start)" = "$url" ] || fail "a second start did not reuse the server"
[ "$("$control" url)" = "$url" ] || fail "url differs"

line='%201'$(printf '%%20%.0s' $(seq 44))'Tester%20%20%20%20%20%2042.5'
get "/games/vbgames/dravik/game_save.php?Code=$line" | grep -q '^HTTP/1.1 403' ||
    fail "a bare line was not refused"
token=$(get '/games/vbgames/dravik/deal.php?level=1' | tail -n 1)
tenths=$("$won_game_proof" "$token" Tester "$data_home/proof")
sleep "$((tenths / 10 + 1)).$((tenths % 10))"  # no game ends before its time has passed
request POST /games/vbgames/dravik/proof.php "$data_home/proof" | grep -q '^HTTP/1.1 200' ||
    fail "the proof was not taken"

"$control" stop
"$control" url && fail "url after stop"
[ -f "$data_home/dravik/records.db" ] || fail "no database in the data folder"

url=$("$control" start)
get /games/vbgames/dravik/internet/one/records_1.dat | grep -q ">\*<Tester>\*<$((tenths / 10)).$((tenths % 10))>\*<" ||
    fail "the table lost its entry across a restart"
"$control" stop
echo "records-server script: ok"
