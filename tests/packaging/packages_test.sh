#!/usr/bin/env bash
# Builds the Debian packages from a finished build and checks them as Debian's tools and the
# desktops would: lintian (no errors), the files each package must hold, the desktop entry and
# AppStream metainfo validators, and systemd's own checks of the service unit.
# Usage: packages_test.sh BUILD_DIR CPACK
set -euo pipefail
build_dir=$(realpath "$1")
cpack=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in "$cpack" dpkg-deb lintian appstreamcli desktop-file-validate systemd-analyze; do
    command -v "$tool" >/dev/null || fail "$tool is missing: install script/test-packages.txt"
done

(cd "$build_dir" && "$cpack" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }

for package in dravik dravik-records; do
    deb=$(ls "$work/out/${package}"_*.deb 2>/dev/null) || fail "no $package package"
    # Exit status 1 means it found errors, which are counted below; 2 that it could not check.
    status=0
    lintian --tag-display-limit 0 "$deb" >"$work/$package.lintian" 2>&1 || status=$?
    if [ "$status" -gt 1 ]; then
        cat "$work/$package.lintian" >&2
        fail "lintian could not check $package"
    fi
    if grep '^E:' "$work/$package.lintian"; then
        fail "lintian reports errors in $package"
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

# A PNG icon at each hicolor size, drawn at that size.
for size in 16 22 24 32 48 64 128 256; do
    icon=$game/usr/share/icons/hicolor/${size}x${size}/apps/dravik.png
    [ -f "$icon" ] || fail "dravik lacks the ${size} px icon"
    file -b "$icon" | grep -q "^PNG image data, $size x $size," ||
        fail "the ${size} px icon is $(file -b "$icon")"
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

grep -hv 'root privileges' "$work/dravik.lintian" "$work/dravik-records.lintian" || true
echo "packages: ok"
