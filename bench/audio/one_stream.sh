#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The game's sound on one Pulse stream (the default where a Pulse server plays) beside SDL's two
# devices (what SDL_AUDIODRIVER=pulseaudio gives), in one run: the time from playing an effect
# to its first sample heard, and the dropouts and track-change gaps in a stretch of music, quiet
# and with both cores kept busy. The game runs on Qt's offscreen platform beside ten 1.5 s tones.
# Needs a sound server and parec. Usage: script/with-services bench/audio/one_stream.sh
# [BUILD_DIR] [MUSIC_SECONDS] [EFFECTS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
music_seconds=${2:-60}
effects=${3:-21}
tools=$build/bench/audio
fixtures=$PWD/tests/media/fixtures
export QT_QPA_PLATFORM=offscreen

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/game"
cp "$build/dravik" "$work/game/"
cp -r "$build/gamedata" "$work/game/"
for n in 01 03 05 07 09; do cp "$fixtures/tone_low.mp3" "$work/game/gamedata/music/$n.mp3"; done
for n in 02 04 06 08 10; do cp "$fixtures/tone_high.mp3" "$work/game/gamedata/music/$n.mp3"; done

# Music for music_seconds with HOGS processes each keeping a core busy.
music() {
    local hogs=() game recorder
    for _ in $(seq "$1"); do
        sh -c 'while :; do :; done' &
        hogs+=($!)
    done
    parec -d @DEFAULT_MONITOR@ --raw --format=s16le --rate=44100 --channels=1 >"$work/music.raw" &
    recorder=$!
    DRAVIK_RECORDS_URL=http://127.0.0.1:9 "$work/game/dravik" 2>/dev/null &
    game=$!
    sleep "$music_seconds"
    echo "load $(cut -d' ' -f1 /proc/loadavg): $("$tools/gap_report" "$work/music.raw" | tail -1)"
    kill "$game" "$recorder" "${hogs[@]}" 2>/dev/null || true
    wait "$game" "$recorder" "${hogs[@]}" 2>/dev/null || true
}

for output in "two SDL devices" "one Pulse stream"; do
    if [ "$output" = "two SDL devices" ]; then export SDL_AUDIODRIVER=pulseaudio; else unset SDL_AUDIODRIVER; fi
    echo "$output, effect from play to first sample heard: $("$tools/effect_latency" "$build/gamedata/sound/Click_L.wav" "$effects")"
    echo "$output, music $music_seconds s quiet, $(music 0)"
    echo "$output, music $music_seconds s under two CPU hogs, $(music 2)"
done
