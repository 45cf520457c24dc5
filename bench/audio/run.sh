#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The game's start-up, memory, idle CPU with music, gap at a track change and exit time, each
# beside the floor of any Qt program here: empty_window, one empty 690x481 window.
# Needs a sound server (run it through script/with-services), Xvfb, xdotool and parec.
# Usage: script/with-services bench/audio/run.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
rounds=${2:-5}
tools=$build/bench/audio
fixtures=$PWD/tests/media/fixtures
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
: >"$work/game.txt"
for _ in $(seq "$rounds"); do
    "$tools/launch_probe" 10 "$tools/empty_window" >>"$work/empty.txt"
    "$tools/launch_probe" 10 "$build/dravik" >>"$work/game.txt"
done
printf '%-28s %12s %12s %8s\n' "median of $rounds" empty_window dravik ratio
for key in visible_s rss_mib cpu_pct objects; do
    e=$(field $key <"$work/empty.txt" | median)
    g=$(field $key <"$work/game.txt" | median)
    printf '%-28s %12s %12s %8s\n' "$key" "$e" "$g" "$(awk -v e="$e" -v g="$g" 'BEGIN { if (e > 0) printf "%.2f", g / e; else print "-" }')"
done
echo "dravik maps GStreamer: $(field gst <"$work/game.txt" | sort -u | tr '\n' ' ')"

# Track changes: a copy of the game beside ten 1.5 s tones (odd tracks low, even ones high),
# recorded from the sound server's monitor.
mkdir -p "$work/game"
cp "$build/dravik" "$work/game/"
cp -r "$build/gamedata" "$work/game/"
for n in 01 03 05 07 09; do cp "$fixtures/tone_low.mp3" "$work/game/gamedata/music/$n.mp3"; done
for n in 02 04 06 08 10; do cp "$fixtures/tone_high.mp3" "$work/game/gamedata/music/$n.mp3"; done

exit_times=()
for round in $(seq "$rounds"); do
    seconds=2
    [ "$round" -eq 1 ] && seconds=11
    parec -d @DEFAULT_MONITOR@ --raw --format=s16le --rate=44100 --channels=1 >"$work/monitor.raw" &
    recorder=$!
    "$work/game/dravik" &
    game=$!
    window=$(xdotool search --sync --onlyvisible --name '^Dravik$' | head -1)
    sleep "$seconds"
    # "Вийти" is the first button of the bottom row.
    xdotool mousemove --window "$window" 72 448
    start=$(date +%s.%N)
    xdotool click 1
    while kill -0 "$game" 2>/dev/null && [ -z "$(ps -o stat= -p "$game" | grep Z)" ]; do sleep 0.002; done
    end=$(date +%s.%N)
    wait "$game" || true
    kill "$recorder"
    wait "$recorder" 2>/dev/null || true
    exit_times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')")
    if [ "$round" -eq 1 ]; then
        "$tools/gap_report" "$work/monitor.raw"
    fi
done
echo "exit after the click on Вийти, s: ${exit_times[*]} (median $(printf '%s\n' "${exit_times[@]}" | median))"
