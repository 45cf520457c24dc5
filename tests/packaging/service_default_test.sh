#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The records service as installed takes proven results only: its unit's command, with the
# unit's defaults and the installed settings file read as systemd reads them, refuses a bare
# result line with 403 and stores a won game's proof marked verified. The settings file's own
# switch, set empty, takes bare lines again.
# Usage: service_default_test.sh WON_GAME_PROOF --build BUILD_DIR   stages `cmake --install`
#                                                                    of the server (prefix /usr)
#        service_default_test.sh WON_GAME_PROOF --root ROOT         an unpacked package
set -euo pipefail
won_game_proof=$1
work=$(mktemp -d)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null && wait "$server_pid" || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

case "${2:-}" in
    --build)
        root=$work/staged
        DESTDIR=$root cmake --install "$3" --component records --prefix /usr >"$work/install.log" ||
            { cat "$work/install.log" >&2; fail "cmake --install"; }
        ;;
    --root) root=${3%/} ;;
    *) fail "usage: service_default_test.sh WON_GAME_PROOF --build BUILD_DIR | --root ROOT" ;;
esac
unit=""
for folder in usr/lib/systemd/system lib/systemd/system; do
    [ -f "$root/$folder/dravik-records.service" ] && unit=$root/$folder/dravik-records.service
done
[ -n "$unit" ] || fail "no dravik-records.service under $root"

# The unit's [Service] lines, continuations joined.
sed -e :a -e '/\\$/N; s/\\\n[[:space:]]*/ /; ta' "$unit" >"$work/unit"

declare -A env
assign() {  # NAME=VALUE, quotes around the value taken off as systemd does
    local name=${1%%=*} value=${1#*=}
    value=${value#\"} && value=${value%\"}
    env[$name]=$value
}
# SETTINGS-FILE: every NAME=VALUE line of the unit's EnvironmentFile= after its Environment=.
run_service() {
    env=()
    local line word name
    while IFS= read -r line; do assign "$line"; done < <(sed -n 's/^Environment=//p' "$work/unit")
    while IFS= read -r line; do
        [[ $line =~ ^[A-Z_]+= ]] && assign "$line"
    done <"$1"
    local command=()
    read -r -a words < <(sed -n 's/^ExecStart=//p' "$work/unit")
    for word in "${words[@]}"; do
        if [[ $word =~ ^\$\{([A-Z_]+)\}$ ]]; then
            command+=("${env[${BASH_REMATCH[1]}]-}")
        elif [[ $word =~ ^\$([A-Z_]+)$ ]]; then
            read -r -a split <<<"${env[${BASH_REMATCH[1]}]-}"
            command+=(${split[@]+"${split[@]}"})
        else
            command+=("$word")
        fi
    done
    [ "${command[0]}" = /usr/bin/dravik-records ] || fail "the unit starts ${command[0]}"
    command[0]=$root/usr/bin/dravik-records
    echo "${command[*]}" >"$work/command"
    : >"$work/server.log"
    local environment=()
    for name in "${!env[@]}"; do environment+=("$name=${env[$name]}"); done
    # The service's environment is the unit's, as systemd gives it, and nothing of the caller's.
    env -i "${environment[@]}" "${command[@]}" 2>"$work/server.log" &
    server_pid=$!
    port=""
    for _ in $(seq 100); do
        port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/server.log")
        [ -n "$port" ] && return 0
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$work/command" "$work/server.log" >&2
    fail "the service's command did not start"
}
stop_service() {
    kill "$server_pid" && wait "$server_pid" || true
    server_pid=""
}

# METHOD TARGET [BODY-FILE]: prints the status code, the body goes to $work/body.
http() {
    local length=0
    [ -z "${3:-}" ] || length=$(stat -c %s "$3")
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    {
        printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n' "$1" "$2"
        printf 'Content-Type: application/octet-stream\r\nContent-Length: %s\r\n\r\n' "$length"
        [ -z "${3:-}" ] || cat "$3"
    } >&3
    cat <&3 >"$work/response"
    exec 3>&- 3<&-
    sed '1,/^\r$/d' "$work/response" >"$work/body"
    sed -n '1s/^HTTP\/1\.1 \([0-9]*\).*/\1/p' "$work/response"
}

bare_line='/games/vbgames/dravik/game_save.php?Code=%201'$(printf '%%20%.0s' $(seq 44))'Tester%20%20%20%20%20%20%200.1'
store=$work/records.db
# What an operator writes in the settings: where to listen and keep the tables.
cp "$root/etc/default/dravik-records" "$work/settings"
cat >>"$work/settings" <<SETTINGS
DRAVIK_RECORDS_LISTEN=127.0.0.1:0
DRAVIK_RECORDS_STORE=sqlite:$store
DRAVIK_RECORDS_SECRET_FILE=$work/secret
SETTINGS

run_service "$work/settings"
[ "$(http GET "$bare_line")" = 403 ] || fail "a bare line was not refused: $(cat "$work/response")"
[ "$(http GET '/games/vbgames/dravik/deal.php?level=1')" = 200 ] || fail "no deal"
tenths=$("$won_game_proof" "$(cat "$work/body")" "Чесний" "$work/proof")
# A real game's clock cannot run ahead of the time since its deal.
sleep "$((tenths / 10 + 1)).$((tenths % 10))"
status=$(http POST /games/vbgames/dravik/proof.php "$work/proof")
[ "$status" = 200 ] || fail "the proof got $status: $(cat "$work/body"); log: $(cat "$work/server.log")"
stop_service
cp "$work/command" "$work/command.default"
listing=$("$root/usr/bin/dravik-records" list --store "sqlite:$store" --level 1)
grep -q 'verified  Чесний$' <<<"$listing" || fail "the proof is not stored verified: $listing"
grep -q Tester <<<"$listing" && fail "the bare line was stored: $listing"

echo 'DRAVIK_RECORDS_PROOF=' >>"$work/settings"
run_service "$work/settings"
[ "$(http GET "$bare_line")" = 200 ] || fail "with proofs off a bare line got $(cat "$work/response")"
stop_service
echo "service default: proofs required ($(cat "$work/command.default"))"
