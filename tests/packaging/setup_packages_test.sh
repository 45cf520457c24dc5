#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# script/setup asks apt only for packages that dpkg does not report installed, takes the test
# packages only with --tests, and runs no apt command (and no sudo) when nothing is missing.
# apt-get, dpkg-query, sudo, id and cmake are fakes on PATH that log their calls.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
export FAKE_LOG=$work/calls FAKE_STATUS=$work/status FAKE_UID=0
export DRAVIK_BUILD_DIR=$work/build PATH=$work/bin:$PATH

cat >"$work/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
# Prints "name status" for the packages named in $FAKE_STATUS, complains about the others.
status=0
for name in "$@"; do
    case $name in -*) continue ;; esac
    if line=$(grep "^$name " "$FAKE_STATUS"); then
        echo "$line"
    else
        echo "dpkg-query: no packages found matching $name" >&2
        status=1
    fi
done
exit $status
FAKE
cat >"$work/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
args=()
for arg in "$@"; do
    case $arg in -o | -y | --no-install-recommends | DPkg::*) ;; *) args+=("$arg") ;; esac
done
echo "apt-get ${args[*]}" >>"$FAKE_LOG"
FAKE
cat >"$work/bin/sudo" <<'FAKE'
#!/usr/bin/env bash
echo "sudo" >>"$FAKE_LOG"
exec "$@"
FAKE
cat >"$work/bin/id" <<'FAKE'
#!/usr/bin/env bash
echo "$FAKE_UID"
FAKE
printf '#!/bin/sh\n' >"$work/bin/cmake"
chmod +x "$work/bin"/*

failures=0
# CASE: uid | packages not installed (with their status) | setup option | expected calls
run_case() {
    local uid=$1 absent=$2 option=$3 expected=$4 name
    sed -e 's/#.*//' -e 's/[[:space:]]//g' "$source_dir/script/packages.txt" \
        "$source_dir/script/test-packages.txt" | grep -v '^$' | sed 's/$/ ii/' >"$FAKE_STATUS"
    for name in $absent; do  # name=STATUS, or a bare name dpkg has never seen
        sed -i "/^${name%%=*} /d" "$FAKE_STATUS"
        [[ $name == *=* ]] && echo "${name%%=*} ${name#*=}" >>"$FAKE_STATUS"
    done
    : >"$FAKE_LOG"
    FAKE_UID=$uid "$source_dir/script/setup" $option >/dev/null
    local calls
    calls=$(paste -sd '|' "$FAKE_LOG")
    if [ "$calls" != "$expected" ]; then
        echo "FAIL: uid $uid, absent '$absent', setup $option: calls '$calls', expected '$expected'"
        failures=$((failures + 1))
    fi
}

install="apt-get update|apt-get install"
run_case 0 "" "" ""
run_case 0 "" --tests ""
run_case 1000 "" --tests ""
run_case 0 "cmake" "" "$install cmake"
run_case 0 "lintian xvfb" "" ""
run_case 0 "cmake lintian" "" "$install cmake"
run_case 0 "cmake lintian" --tests "$install cmake lintian"
run_case 1000 "libpq-dev" "" "sudo|apt-get update|sudo|apt-get install libpq-dev"
# removed with its settings kept, half-installed: missing; held: installed
run_case 0 "nginx=rc postgresql=iH cmake=hi" --tests "$install nginx postgresql"

[ "$failures" -eq 0 ] || exit 1
echo "setup packages: ok"
