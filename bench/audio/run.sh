#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The game's start-up, memory and idle CPU with music, each beside the floor of any Qt program
# here (empty_window, one empty 690x481 window) and a window with one text button; dropouts and
# the gap at each track change in a minute of music, quiet, with both cores kept busy and with a
# build beside that; the time from playing an effect to its first sample heard; exit time.
# Needs a sound server (run it through script/with-services), Xvfb, xdotool and parec.
# Usage: script/with-services bench/audio/run.sh [BUILD_DIR] [ROUNDS]
# DRAVIK_BENCH_MUSIC_SECONDS sets how long the music is recorded each time (60).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
rounds=${2:-5}
music_seconds=${DRAVIK_BENCH_MUSIC_SECONDS:-60}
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

# Track changes: a copy of the game beside ten 1.5 s tones (odd tracks low, even ones high),
# recorded from the sound server's monitor.
mkdir -p "$work/game"
cp "$build/dravik" "$work/game/"
cp -r "$build/gamedata" "$work/game/"
for n in 01 03 05 07 09; do cp "$fixtures/tone_low.mp3" "$work/game/gamedata/music/$n.mp3"; done
for n in 02 04 06 08 10; do cp "$fixtures/tone_high.mp3" "$work/game/gamedata/music/$n.mp3"; done

# A build of the game beside the music, as a developer's machine has: a fresh build folder,
# compiled for as long as the music plays (in its own process group, stopped as a whole).
build_beside() {
    setsid sh -c 'cmake -S "$1" -B "$2" -G Ninja -DDRAVIK_TESTS=OFF -DDRAVIK_BENCH=OFF >/dev/null &&
        exec cmake --build "$2" >/dev/null 2>&1' sh "$PWD" "$work/beside" &
    builder=$!
}

# Music for music_seconds, LABEL, with HOGS processes each keeping a core busy and, with a third
# argument "build", a build beside them.
music_minute() {
    local label=$1 count=$2 hogs=() game recorder builder=""
    for _ in $(seq "$count"); do
        sh -c 'while :; do :; done' &
        hogs+=($!)
    done
    if [ "${3:-}" = build ]; then
        build_beside
    fi
    parec -d @DEFAULT_MONITOR@ --raw --format=s16le --rate=44100 --channels=1 >"$work/music.raw" &
    recorder=$!
    "$work/game/dravik" &
    game=$!
    xdotool search --sync --onlyvisible --name '^Dravik$' >/dev/null
    sleep "$music_seconds"
    echo "music $music_seconds s, $label (load $(cut -d' ' -f1 /proc/loadavg)): $("$tools/gap_report" "$work/music.raw" | tail -1)"
    kill "$game" "$recorder" "${hogs[@]}" 2>/dev/null || true
    if [ -n "$builder" ]; then
        kill -- -"$builder" 2>/dev/null || true
    fi
    wait "$game" "$recorder" "${hogs[@]}" $builder 2>/dev/null || true
}
music_minute quiet 0
music_minute "two CPU hogs" 2
music_minute "two CPU hogs and a build" 2 build

echo "effect from play to first sample heard: $("$tools/effect_latency" "$build/gamedata/sound/Click_L.wav" 21)"

exit_times=()
for round in $(seq "$rounds"); do
    seconds=2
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
done
echo "exit after the click on Вийти, s: ${exit_times[*]} (median $(printf '%s\n' "${exit_times[@]}" | median))"
