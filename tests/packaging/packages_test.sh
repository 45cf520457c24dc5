#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Follows the README's installing steps on a fresh clone of the sources (with their uncommitted
# changes): builds, installs under /usr/local into a staging folder, and builds the Debian source
# package and its binary packages once. Then checks them as Debian's tools and the desktops
# would: lintian on the source and binary packages (no error, no warning, no hardening or
# stripping remark), the files each package must hold, dravik-data for all architectures, the
# icons, the desktop entry and AppStream metainfo validators, systemd's own checks of the service
# unit, the service's command as packaged (proofs required), and that an install elsewhere
# starts the program of its own prefix.
# Usage: packages_test.sh SOURCE_DIR WON_GAME_PROOF
set -euo pipefail
source_dir=$(realpath "$1")
won_game_proof=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in git dpkg-buildpackage dh dpkg-deb lintian appstreamcli desktop-file-validate \
    systemd-analyze file groff; do
    command -v "$tool" >/dev/null || fail "$tool is missing: install script/test-packages.txt"
done

clone=$work/clone
git clone -q "$source_dir" "$clone"
git -C "$source_dir" diff HEAD --binary | git -C "$clone" apply --allow-empty

# The commands of the README's first "Installing" block, run as they stand; the install goes to
# a staging folder through DESTDIR.
steps=$(sed -n '/^## Installing/,/^## /p' "$source_dir/README.md" |
    awk '/^```sh/ && !done { inside = 1; next } /^```/ && inside { inside = 0; done = 1 } inside' |
    sed -e 's/[[:space:]]*#.*//')
grep -q '^script/setup' <<<"$steps" && grep -qx 'script/package' <<<"$steps" &&
    grep -q 'cmake --install build --prefix /usr/local$' <<<"$steps" ||
    fail "the README's installing steps are not build, install under /usr/local, package"
staged=$work/staged
while read -r step; do
    (cd "$clone" && unset DRAVIK_BUILD_DIR && DESTDIR=$staged bash -euc "$step" </dev/null) \
        >>"$work/steps.log" 2>&1 || { tail -n 30 "$work/steps.log" >&2; fail "README step: $step"; }
done <<<"$steps"
out=$clone/build/packages
version=$(dpkg-parsechangelog -l "$clone/debian/changelog" -S Version)
for file in dravik_$version.dsc dravik_$version.tar.xz dravik-data_${version}_all.deb; do
    [ -f "$out/$file" ] || fail "no $file among: $(ls "$out")"
done
for package in dravik dravik-records dravik-dbgsym dravik-records-dbgsym; do
    ls "$out/${package}_${version}"_*.deb >/dev/null 2>&1 || fail "no $package package"
done
grep -q "^project(dravik VERSION $version " "$clone/CMakeLists.txt" ||
    fail "debian/changelog's version $version is not the program's"

# Exit status 1 means lintian found errors, which are counted below; 2 that it could not check.
status=0
lintian --display-info --tag-display-limit 0 "$out"/dravik_"$version"_*.changes \
    >"$work/lintian" 2>&1 || status=$?
if [ "$status" -gt 1 ]; then
    cat "$work/lintian" >&2
    fail "lintian could not check the packages"
fi
if grep -E '^[EW]:|^I: .* (hardening-[a-z-]*|binary-has-unneeded-section)' "$work/lintian"; then
    fail "lintian reports errors, warnings or missing hardening"
fi

for package in dravik dravik-data dravik-records; do
    deb=$(ls "$out/${package}_${version}"_*.deb)
    dpkg-deb -x "$deb" "$work/$package"
    dpkg-deb -e "$deb" "$work/$package/DEBIAN"
done
[ "$(sed -n 's/^Architecture: //p' "$work/dravik-data/DEBIAN/control")" = all ] ||
    fail "dravik-data is not for all architectures"

# Every build dependency is installed by script/setup, so that its one command can build.
sed -n '/^Build-Depends:/,/^[A-Z]/p' "$clone/debian/control" | sed -e 's/^Build-Depends://' \
    -e 's/([^)]*)//g' -e 's/|.*//' -e '/^[A-Z]/d' | tr ',' '\n' | tr -d ' ' | grep -v '^$' |
    grep -v '^debhelper-compat$' >"$work/build-depends"
sed -e 's/#.*//' -e 's/[[:space:]]//g' "$clone/script/packages.txt" | grep -v '^$' >"$work/setup"
missing=$(grep -vxF -f "$work/setup" "$work/build-depends" || true)
[ -z "$missing" ] || fail "Build-Depends that script/packages.txt lacks: $missing"
grep -qx debhelper "$work/setup" || fail "script/packages.txt lacks debhelper"

game=$work/dravik
data=$work/dravik-data
records=$work/dravik-records
app_id=example.dravik.Dravik
for file in usr/games/dravik usr/share/applications/$app_id.desktop \
    usr/share/metainfo/$app_id.metainfo.xml usr/share/icons/hicolor/scalable/apps/dravik.svg \
    usr/share/man/man6/dravik.6.gz usr/share/doc/dravik/copyright \
    usr/share/doc/dravik/changelog.gz; do
    [ -e "$game/$file" ] || fail "dravik lacks /$file"
done
for file in usr/share/games/dravik/gamedata/music/01.mp3 \
    usr/share/games/dravik/gamedata/sound/boom.wav usr/share/doc/dravik-data/copyright; do
    [ -e "$data/$file" ] || fail "dravik-data lacks /$file"
done
unit=$(find "$records" -path '*/systemd/system/dravik-records.service')
for file in usr/bin/dravik-records etc/default/dravik-records \
    usr/share/man/man1/dravik-records.1.gz usr/share/doc/dravik-records/copyright \
    usr/share/doc/dravik-records/changelog.gz DEBIAN/postinst DEBIAN/conffiles; do
    [ -e "$records/$file" ] || fail "dravik-records lacks /$file"
done
[ -n "$unit" ] || fail "dravik-records lacks its service unit"
# The program itself is in /usr/games, its data in /usr/share/games, nothing in /usr/lib; the
# server is not in the game; the data is nowhere else.
[ -f "$game/usr/games/dravik" ] && [ ! -L "$game/usr/games/dravik" ] ||
    fail "/usr/games/dravik is not the program"
[ ! -e "$game/usr/lib" ] || fail "the game's package has files in /usr/lib"
[ ! -e "$game/usr/bin/dravik-records" ] || fail "the game's package holds the server"
[ ! -e "$game/usr/share/games" ] || fail "the game's package holds the game's data"
grep -qx /etc/default/dravik-records "$records/DEBIAN/conffiles" || fail "settings not a conffile"
[ "$(stat -c %a "$records/etc/default/dravik-records")" = 600 ] || fail "settings readable by all"
grep -q 'deb-systemd-helper enable.*dravik-records.service' "$records/DEBIAN/postinst" ||
    fail "the service is not enabled on installation"
grep -qx 'Suggests: dravik-records' "$game/DEBIAN/control" || fail "the game does not suggest the server"
grep -q "^Depends: dravik-data (= $version)" "$game/DEBIAN/control" ||
    fail "the game does not depend on its data of the same version"
for package in "$game/usr/share/doc/dravik" "$records/usr/share/doc/dravik-records"; do
    [ "$(sed -n '/^Files: \*$/,/^$/s/^License: //p' "$package/copyright")" = GPL-3+ ] ||
        fail "$package/copyright does not put the work under GPL-3+"
    [ "$(sed -n '/^Files: .*metainfo/,/^$/s/^License: //p' "$package/copyright")" = CC0-1.0 ] ||
        fail "$package/copyright does not put the metainfo under CC0-1.0"
done
# The project's page, the same in the package and in the metainfo.
homepage=$(sed -n 's/^Homepage: //p' "$game/DEBIAN/control")
[ -n "$homepage" ] || fail "the game has no Homepage"
grep -qF "<url type=\"homepage\">$homepage</url>" "$game/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "the metainfo's homepage is not $homepage"

# A PNG icon at each hicolor size, drawn at that size.
for size in 16 22 24 32 48 64 128 256; do
    icon=$game/usr/share/icons/hicolor/${size}x${size}/apps/dravik.png
    [ -f "$icon" ] || fail "dravik lacks the ${size} px icon"
    file -b "$icon" | grep -q "^PNG image data, $size x $size," ||
        fail "the ${size} px icon is $(file -b "$icon")"
done

# The manual pages as groff reads them, on its default device and on a terminal's: no warning.
for page in "$game/usr/share/man/man6/dravik.6.gz" "$records/usr/share/man/man1/dravik-records.1.gz"; do
    for device in ps utf8; do
        warnings=$(zcat "$page" | groff -T"$device" -ww -z -man 2>&1)
        [ -z "$warnings" ] || fail "groff -T$device warns about $(basename "$page"): $warnings"
    done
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
[ "$(exec_start "$unit")" = /usr/bin/dravik-records ] || fail "the package's unit: $(exec_start "$unit")"
grep -qx 'EnvironmentFile=-/etc/default/dravik-records' "$unit" || fail "the package's unit settings"
"$(dirname "$0")/service_default_test.sh" "$won_game_proof" --root "$records"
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

cat "$work/lintian"
echo "packages: ok"
