#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The game's sound on the sound server at hand (PulseAudio, or PipeWire through its PulseAudio
# layer), for each game build given, one after the other in each case so that load from
# elsewhere hits them alike:
#   - a minute of the game's music, quiet and with both cores kept busy, aligned frame by frame
#     with its tracks decoded through the game's chain: holes (silence inside the music) a minute,
#     the longest, frames skipped. Beside it, in the same minute, a plain client asking 250 ms
#     plays a tone into a null sink of its own, measured the same way;
#   - the silence at each change of track (ten 1.5 s tones beside a copy of the game);
#   - the time from playing an effect to its first sample heard;
#   - exit time after a click on "Вийти";
#   - the sound server stopped while the music plays and started again: from its return, when a
#     recorder and a short click start at once, to the music heard again, and where in the track
#     it came back.
# Needs Xvfb's DISPLAY (run.sh starts it), parec, pacat and sox.
# Usage: bench/audio/sound.sh ROUNDS BUILD_DIR...
# DRAVIK_BENCH_MUSIC_SECONDS: music recorded each time (60); DRAVIK_BENCH_OUTAGE_SECONDS: how
# long the server stays away (10); DRAVIK_BENCH_PARTS: what is measured, of
# "music changes effects exit return" (all).
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=$1
shift
builds=()
for build in "$@"; do builds+=("$(realpath "$build")"); done
music_seconds=${DRAVIK_BENCH_MUSIC_SECONDS:-60}
outage_seconds=${DRAVIK_BENCH_OUTAGE_SECONDS:-10}
parts=" ${DRAVIK_BENCH_PARTS:-music changes effects exit return} "
fixtures=$PWD/tests/media/fixtures
# The analysis tools of the first build serve them all; each build plays its own effects.
tools=${builds[0]}/bench/audio
here=$PWD/bench/audio
record=(parec --raw --format=s16le --rate=44100 --channels=2)

if pactl info | grep -q '^Server Name: .*PipeWire'; then
    server=pipewire
    server_name="PipeWire $(pactl info | sed -n 's/^Server Name: .*PipeWire \(.*\))$/\1/p')"
else
    server=pulseaudio
    server_name="PulseAudio $(pactl info | sed -n 's/^Server Version: //p')"
fi

work=$(mktemp -d)
plain_sink=""
cleanup() {
    jobs -p | xargs -r kill 2>/dev/null || true
    wait 2>/dev/null || true
    if [ -n "$plain_sink" ]; then pactl unload-module "$plain_sink" >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

load() { cut -d' ' -f1 /proc/loadavg; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }
# The build's commit; git is asked not to mind a tree of another user's.
name() { git -c safe.directory='*' -C "$1" describe --always --dirty 2>/dev/null || basename "$1"; }
stop() {
    kill "$@" 2>/dev/null || true
    wait "$@" 2>/dev/null || true
}
visible() { xdotool search --sync --onlyvisible --name '^Dravik$' | head -1; }
part() { [[ $parts == *" $1 "* ]]; }

# The plain client's sink, and its tone: 440 Hz with a little noise, so that every frame has one
# place in it.
plain_sink=$(pactl load-module module-null-sink sink_name=plain rate=44100 format=s16le channels=2)
sox -n -r 44100 -c 2 -b 16 "$work/sine.wav" synth $((music_seconds + 30)) sine 440 vol 0.3
sox -n -r 44100 -c 2 -b 16 "$work/noise.wav" synth $((music_seconds + 30)) whitenoise vol 0.02
sox -m -v 1 "$work/sine.wav" -v 1 "$work/noise.wav" -t raw -e signed-integer -b 16 "$work/tone.raw"
# The return's reference: 6 s of clicks, 10 ms of noise every 100 ms, each one different, so
# that whatever click a recorder hears first tells the time since the first was played; quiet,
# so that the music and the clicks never clip and the clicks can be taken out of the recording.
for _ in $(seq 60); do
    head -c $((441 * 4)) /dev/urandom
    head -c $((3969 * 4)) /dev/zero
done >"$work/loud-clicks.raw"
sox -t raw -r 44100 -e signed-integer -b 16 -c 2 "$work/loud-clicks.raw" \
    -t raw -e signed-integer -b 16 "$work/clicks.raw" vol 0.05

echo "== $server_name"

# The game's music for music_seconds with HOGS processes each keeping a core busy, the plain
# client beside it.
music_minute() {
    local build=$1 label=$2 count=$3 hogs=() others=() game
    for _ in $(seq "$count"); do
        sh -c 'while :; do :; done' &
        hogs+=($!)
    done
    "${record[@]}" -d null.monitor >"$work/game.raw" &
    others+=($!)
    "${record[@]}" -d plain.monitor >"$work/plain.raw" &
    others+=($!)
    pacat -d plain --latency-msec=250 --raw --format=s16le --rate=44100 --channels=2 \
        <"$work/tone.raw" &
    others+=($!)
    "$build/dravik" &
    game=$!
    visible >/dev/null
    sleep "$music_seconds"
    local at_load sink_latency
    at_load=$(load)
    # A null sink's monitor hears a frame when the sink reads it; a sound card plays it up to the
    # sink's latency later. (The effects' recorder below asks for less, which the sink obeys.)
    sink_latency=$(pactl list sinks | awk '/^\tName: null$/ { on = 1 } on && /^\tLatency:/ { sub(/^\t*/, ""); print; exit }')
    stop "$game" "${others[@]}" "${hogs[@]}"
    echo "music, $label, $(name "$build") (load $at_load), the null sink's $sink_latency:"
    echo "  game:                $("$tools/align_report" "$work/game.raw" "$build"/gamedata/music/*.mp3 || true)"
    echo "  plain client 250 ms: $("$tools/align_report" "$work/plain.raw" "$work/tone.raw" || true)"
}
if part music; then
    for build in "${builds[@]}"; do music_minute "$build" quiet 0; done
    for build in "${builds[@]}"; do music_minute "$build" "two CPU hogs" 2; done
fi

# Track changes: a copy of the game beside ten 1.5 s tones (odd tracks low, even ones high).
if part changes; then
    for build in "${builds[@]}"; do
        rm -rf "$work/game"
        mkdir -p "$work/game"
        cp "$build/dravik" "$work/game/"
        cp -r "$build/gamedata" "$work/game/"
        for n in 01 03 05 07 09; do cp "$fixtures/tone_low.mp3" "$work/game/gamedata/music/$n.mp3"; done
        for n in 02 04 06 08 10; do cp "$fixtures/tone_high.mp3" "$work/game/gamedata/music/$n.mp3"; done
        parec -d null.monitor --raw --format=s16le --rate=44100 --channels=1 >"$work/changes.raw" &
        recorder=$!
        "$work/game/dravik" &
        game=$!
        visible >/dev/null
        sleep 20
        stop "$game" "$recorder"
        echo "track changes, 20 s, $(name "$build") (load $(load)): $("$tools/gap_report" "$work/changes.raw" | tail -1)"
    done
fi

if part effects; then
    for build in "${builds[@]}"; do
        if [ -x "$build/bench/audio/effect_latency" ]; then
            echo "effect from play to first sample heard, $(name "$build") (load $(load)): $("$build/bench/audio/effect_latency" "$build/gamedata/sound/Click_L.wav" 21)"
            # The recorder asks 2 ms, and PipeWire's graph then runs at that pace; one asking
            # 100 ms leaves the pace to the game. (PulseAudio's null sink hands its monitor what
            # it reads ahead at once, so there only a short recorder times what is read.)
            if [ "$server" = pipewire ]; then
                echo "  with the recorder at 100 ms (load $(load)): $("$build/bench/audio/effect_latency" "$build/gamedata/sound/Click_L.wav" 21 100)"
            fi
        fi
    done
fi

if part exit; then
    for build in "${builds[@]}"; do
        exit_times=()
        for _ in $(seq "$rounds"); do
            "$build/dravik" &
            game=$!
            window=$(visible)
            sleep 2
            # "Вийти" is the first button of the bottom row.
            xdotool mousemove --window "$window" 72 448
            start=$(date +%s.%N)
            xdotool click 1
            while kill -0 "$game" 2>/dev/null && ! ps -o stat= -p "$game" | grep -q Z; do sleep 0.002; done
            end=$(date +%s.%N)
            wait "$game" || true
            exit_times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')")
        done
        echo "exit after the click on Вийти, $(name "$build") (load $(load)), s: ${exit_times[*]} (median $(printf '%s\n' "${exit_times[@]}" | median))"
    done
fi

# The server's return. A recorder and a client playing clicks start as soon as the server
# accepts clients; the first click heard tells how long after the first click played the
# recording began, whatever time each new stream takes to start, and the music's first sample is
# timed against the first click.
server_return() {
    local build=$1 game recorder click up connected=-
    "$build/dravik" &
    game=$!
    visible >/dev/null
    # Both recorders take the monitor's samples as they come: a server that goes away takes
    # what it still holds for a recorder with it.
    "${record[@]}" -d null.monitor --latency-msec=10 >"$work/before.raw" 2>/dev/null &
    recorder=$!
    sleep 4
    "$here/sound-server" "$server" stop
    wait "$recorder" 2>/dev/null || true
    sleep "$outage_seconds"
    # The recorder and the clicks are there before the game can be back (on PulseAudio; on
    # PipeWire as soon as the server is).
    "$here/sound-server" "$server" start-closed
    local control=()
    [ "$server" = pulseaudio ] && control=(-s "unix:$XDG_RUNTIME_DIR/bench-control")
    "${record[@]}" "${control[@]}" -d null.monitor --latency-msec=10 >"$work/after.raw" 2>/dev/null &
    recorder=$!
    pacat "${control[@]}" -d null --latency-msec=10 --raw --format=s16le --rate=44100 --channels=2 <"$work/clicks.raw" &
    click=$!
    for _ in $(seq 200); do [ -s "$work/after.raw" ] && break; sleep 0.01; done
    "$here/sound-server" "$server" open
    up=$(date +%s%N)
    # When the game's streams are back on the server.
    for _ in $(seq 300); do
        if pactl list sink-inputs 2>/dev/null | grep -q 'application.name = "Dravik"'; then
            connected=$((($(date +%s%N) - up) / 1000000))
            break
        fi
        sleep 0.02
    done
    sleep 5
    stop "$game" "$recorder" "$click"
    local tracks=("$build"/gamedata/music/*.mp3)
    local last first clicked
    last=$("$tools/align_report" --segments "$work/before.raw" "${tracks[@]}" | grep '^heard_ms' | tail -1 || true)
    "$tools/align_report" --segments --under "$work/clicks.raw" "$work/after.raw" "${tracks[@]}" \
        >"$work/after.txt" || true
    first=$(grep '^heard_ms' "$work/after.txt" | head -1 || true)
    clicked=$(sed -n 's/^under: \(heard_ms=.*\)/\1/p' "$work/after.txt")
    if [ -z "$first" ] || [ -z "$clicked" ]; then
        echo "    round: music heard again: ${first:-no}; clicks heard: ${clicked:-no}; game's streams back after ${connected} ms"
        return
    fi
    awk -v last="$last" -v first="$first" -v clicked="$clicked" -v connected="$connected" 'BEGIN {
        split(last, l, /[ =]/); split(first, f, /[ =]/); split(clicked, c, /[ =]/)
        stopped = l[8] + l[4] - l[2]   # the track where the music was last heard
        printf "    round: music heard %.0f ms after the first click; back at %.3f s of the track, stopped at %.3f s (%+.0f ms); game streams on the server after %s ms\n",
            f[2] - c[2] + c[8], f[8] / 1000, stopped / 1000, f[8] - stopped, connected
    }'
}
if part return; then
    for build in "${builds[@]}"; do
        echo "sound server away ${outage_seconds} s and back, $(name "$build") (load $(load)):"
        for _ in $(seq "$rounds"); do server_return "$build"; done
    done
fi
