#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The game's start-up, memory and idle CPU with music, each beside the floor of any Qt program
# here (empty_window, one empty 690x481 window) and a window with one text button; then its
# sound on PulseAudio and on PipeWire (sound.sh): holes in a minute of music, quiet and with both
# cores kept busy, beside a plain client; the gap at each track change; the time from playing an
# effect to its first sample heard; exit time; the music's return after its sound server's.
# Needs a sound server (run it through script/with-services), Xvfb, xdotool, parec and PipeWire.
# Usage: script/with-services bench/audio/run.sh [BUILD_DIR] [ROUNDS]
# DRAVIK_BENCH_MUSIC_SECONDS sets how long the music is recorded each time (60);
# DRAVIK_BENCH_SERVERS the servers measured ("pulseaudio pipewire"); DRAVIK_BENCH_OTHER_BUILDS
# further build folders whose sound is measured beside this one's.
# As root, SDL and PipeWire raise their threads' priority; a desktop user's session gets less. Run
# it as an ordinary user too, e.g. runuser -u nobody -- env HOME=FOLDER script/with-services ...
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
rounds=${2:-5}
tools=$build/bench/audio
export QT_QPA_PLATFORM=xcb

work=$(mktemp -d)
display=:${DRAVIK_BENCH_DISPLAY:-57}
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 300); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
xdotool getdisplaygeometry >/dev/null 2>&1 || { cat "$work/xvfb.log" >&2; echo "run.sh: Xvfb $display did not start" >&2; exit 1; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

# Launch, memory and idle CPU: the two programs in turn, ROUNDS times each.
: >"$work/empty.txt"
: >"$work/button.txt"
: >"$work/game.txt"
for _ in $(seq "$rounds"); do
    "$tools/launch_probe" 10 "$tools/empty_window" >>"$work/empty.txt"
    "$tools/launch_probe" 10 "$tools/button_window" >>"$work/button.txt"
    "$tools/launch_probe" 10 "$build/dravik" >>"$work/game.txt"
done
ratio() { awk -v e="$1" -v g="$2" 'BEGIN { if (e > 0) printf "%.2f", g / e; else print "-" }'; }
printf '%-14s %12s %13s %8s %9s %9s\n' "median of $rounds" empty_window button_window dravik "÷empty" "÷button"
for key in visible_s rss_mib cpu_pct objects; do
    e=$(field $key <"$work/empty.txt" | median)
    b=$(field $key <"$work/button.txt" | median)
    g=$(field $key <"$work/game.txt" | median)
    printf '%-14s %12s %13s %8s %9s %9s\n' "$key" "$e" "$b" "$g" "$(ratio "$e" "$g")" "$(ratio "$b" "$g")"
done
echo "dravik maps GStreamer: $(field gst <"$work/game.txt" | sort -u | tr '\n' ' ')"

# The sound, on each server: the one at hand (PulseAudio under script/with-services), then a
# PipeWire of its own. Further builds given in DRAVIK_BENCH_OTHER_BUILDS (space-separated) are
# measured beside this one, case by case.
read -ra others <<<"${DRAVIK_BENCH_OTHER_BUILDS:-}"
builds=("$build" "${others[@]}")
for server in ${DRAVIK_BENCH_SERVERS:-pulseaudio pipewire}; do
    case $server in
    pulseaudio) bench/audio/sound.sh "$rounds" "${builds[@]}" ;;
    pipewire) bench/audio/with-pipewire bench/audio/sound.sh "$rounds" "${builds[@]}" ;;
    esac
done
