#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Follows the README's installing steps on a fresh clone of the sources (with their uncommitted
# changes): builds, installs under /usr/local into a staging folder, and makes the Debian
# packages. Then checks them as Debian's tools and the desktops would: lintian (no error, no
# warning, no hardening or stripping remark), the files each package must hold, the icons, the
# desktop entry and AppStream metainfo validators, systemd's own checks of the service unit, and
# that the service starts the program of its own prefix.
# Usage: packages_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in git cpack dpkg-deb lintian appstreamcli desktop-file-validate systemd-analyze file; do
    command -v "$tool" >/dev/null || fail "$tool is missing: install script/test-packages.txt"
done

clone=$work/clone
git clone -q "$source_dir" "$clone"
git -C "$source_dir" diff HEAD --binary | git -C "$clone" apply --allow-empty

# The commands of the README's "Installing" block, run as they stand; the install goes to a
# staging folder through DESTDIR, which cpack sets for itself.
steps=$(sed -n '/^## Installing/,/^## /p' "$source_dir/README.md" | sed -n '/^```sh/,/^```/p' |
    sed -e '/^```/d' -e 's/[[:space:]]*#.*//')
grep -q '^script/setup' <<<"$steps" && grep -q 'cpack' <<<"$steps" &&
    grep -q 'cmake --install build --prefix /usr/local$' <<<"$steps" ||
    fail "the README's installing steps are not build, install under /usr/local, package"
staged=$work/staged
while read -r step; do
    (cd "$clone" && unset DRAVIK_BUILD_DIR && DESTDIR=$staged bash -euc "$step" </dev/null) \
        >>"$work/steps.log" 2>&1 || { tail -n 30 "$work/steps.log" >&2; fail "README step: $step"; }
done <<<"$steps"
mkdir "$work/out"
mv "$clone/build"/*.deb "$work/out/"

for package in dravik dravik-records; do
    deb=$(ls "$work/out/${package}"_*.deb 2>/dev/null) || fail "no $package package"
    # Exit status 1 means it found errors, which are counted below; 2 that it could not check.
    status=0
    lintian --display-info --tag-display-limit 0 "$deb" >"$work/$package.lintian" 2>&1 ||
        status=$?
    if [ "$status" -gt 1 ]; then
        cat "$work/$package.lintian" >&2
        fail "lintian could not check $package"
    fi
    if grep -E '^[EW]:|^I: .* (hardening-[a-z-]*|binary-has-unneeded-section)' \
        "$work/$package.lintian"; then
        fail "lintian reports errors, warnings or missing hardening in $package"
    fi
    dpkg-deb -x "$deb" "$work/$package"
    dpkg-deb -e "$deb" "$work/$package/DEBIAN"
done

game=$work/dravik
records=$work/dravik-records
app_id=example.dravik.Dravik
for file in usr/games/dravik usr/share/games/dravik/gamedata/music/01.mp3 \
    usr/share/games/dravik/gamedata/sound/boom.wav usr/share/applications/$app_id.desktop \
    usr/share/metainfo/$app_id.metainfo.xml usr/share/icons/hicolor/scalable/apps/dravik.svg \
    usr/share/man/man6/dravik.6.gz usr/share/doc/dravik/copyright \
    usr/share/doc/dravik/changelog.gz; do
    [ -e "$game/$file" ] || fail "dravik lacks /$file"
done
for file in usr/bin/dravik-records lib/systemd/system/dravik-records.service \
    etc/default/dravik-records usr/share/man/man1/dravik-records.1.gz \
    usr/share/doc/dravik-records/copyright usr/share/doc/dravik-records/changelog.gz \
    DEBIAN/postinst DEBIAN/conffiles; do
    [ -e "$records/$file" ] || fail "dravik-records lacks /$file"
done
# The program itself is in /usr/games, its data in /usr/share/games, nothing in /usr/lib; the
# server is not in the game.
[ -f "$game/usr/games/dravik" ] && [ ! -L "$game/usr/games/dravik" ] ||
    fail "/usr/games/dravik is not the program"
[ ! -e "$game/usr/lib" ] || fail "the game's package has files in /usr/lib"
[ ! -e "$game/usr/bin/dravik-records" ] || fail "the game's package holds the server"
grep -qx /etc/default/dravik-records "$records/DEBIAN/conffiles" || fail "settings not a conffile"
grep -qx 'Suggests: dravik-records' "$game/DEBIAN/control" || fail "the game does not suggest the server"
for package in "$game/usr/share/doc/dravik" "$records/usr/share/doc/dravik-records"; do
    [ "$(sed -n '/^Files: \*$/,/^$/s/^License: //p' "$package/copyright")" = GPL-3+ ] ||
        fail "$package/copyright does not put the work under GPL-3+"
done

# A PNG icon at each hicolor size, drawn at that size.
for size in 16 22 24 32 48 64 128 256; do
    icon=$game/usr/share/icons/hicolor/${size}x${size}/apps/dravik.png
    [ -f "$icon" ] || fail "dravik lacks the ${size} px icon"
    file -b "$icon" | grep -q "^PNG image data, $size x $size," ||
        fail "the ${size} px icon is $(file -b "$icon")"
done

# The manual pages as man reads them: a page with more than ASCII names its encoding in its
# first line, as man and preconv expect, and groff does not warn.
for page in "$game/usr/share/man/man6/dravik.6.gz" "$records/usr/share/man/man1/dravik-records.1.gz"; do
    if zcat "$page" | LC_ALL=C grep -q '[^[:print:][:space:]]'; then
        [ "$(zcat "$page" | head -n 1)" = '.\" -*- coding: UTF-8 -*-' ] ||
            fail "$(basename "$page") is not ASCII and names no encoding"
    fi
    warnings=$(zcat "$page" | groff -k -Tutf8 -ww -z -man 2>&1)
    [ -z "$warnings" ] || fail "groff warns about $(basename "$page"): $warnings"
done

desktop-file-validate "$game/usr/share/applications/$app_id.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$game/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "appstreamcli validate"

# The unit is judged inside the unpacked package, where its ExecStart program exists; systemd's
# complaints about it (an unknown or misspelt setting) go to stderr.
systemd-analyze security --offline=true --root="$records" --threshold=25 \
    dravik-records.service >"$work/security" 2>"$work/security.stderr" ||
    { cat "$work/security" >&2; fail "the service's exposure is above 2.5"; }
if [ -s "$work/security.stderr" ]; then
    cat "$work/security.stderr" >&2
    fail "systemd-analyze complains about the unit"
fi
tail -n 1 "$work/security"

# The service starts the program of its own prefix and reads the settings of that prefix: /usr
# and /etc in the package, /usr/local alone in the install under /usr/local.
exec_start() { sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$1"; }
unit=$records/lib/systemd/system/dravik-records.service
[ "$(exec_start "$unit")" = /usr/bin/dravik-records ] || fail "the package's unit: $(exec_start "$unit")"
grep -qx 'EnvironmentFile=-/etc/default/dravik-records' "$unit" || fail "the package's unit settings"
unit=$staged/usr/local/lib/systemd/system/dravik-records.service
[ -f "$unit" ] || fail "the /usr/local install has no service unit"
[ "$(exec_start "$unit")" = /usr/local/bin/dravik-records ] ||
    fail "the /usr/local unit starts $(exec_start "$unit")"
[ -x "$staged/usr/local/bin/dravik-records" ] || fail "the /usr/local install has no server"
grep -qx 'EnvironmentFile=-/usr/local/etc/default/dravik-records' "$unit" ||
    fail "the /usr/local unit does not read /usr/local/etc/default/dravik-records"
[ -f "$staged/usr/local/etc/default/dravik-records" ] || fail "the /usr/local install lacks its settings"
[ -f "$staged/usr/local/games/dravik" ] &&
    [ -f "$staged/usr/local/share/games/dravik/gamedata/sound/win.wav" ] ||
    fail "the /usr/local install lacks the game or its data"
outside=$(cd "$staged" && find . -mindepth 1 -not -path ./usr -not -path './usr/local*')
[ -z "$outside" ] || fail "the /usr/local install wrote outside /usr/local: $outside"

grep -hv 'root privileges' "$work/dravik.lintian" "$work/dravik-records.lintian" || true
echo "packages: ok"
