#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The game under a real window manager (openbox on a virtual display), driven as a player would:
# the main menu is dragged somewhere else, then Help, Developers and a message box open, ten
# times over; each must stand in the middle of the menu from the moment it is seen. Openbox frames
# all of these windows alike, so their frames are centred when their client areas are.
# Usage: placement_test.sh GAME
# Exits 77 (skipped) without Xvfb, openbox or xdotool.
set -euo pipefail
game=$1
for tool in Xvfb openbox xdotool; do
    command -v "$tool" >/dev/null || { echo "placement_test: $tool is missing"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A display number of its own, whatever else runs beside it.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
# The manager is up once its own (hidden) window, named after it, exists.
for _ in $(seq 600); do
    xdotool search --name '^Openbox$' >/dev/null 2>&1 && break
    sleep 0.1
done

# Nothing listens on port 9 here: the Hot Ten's download fails and its message box opens.
# The sound goes nowhere: the sound server may be recording other tests.
DRAVIK_RECORDS_URL=http://127.0.0.1:9 QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy "$game" >"$work/game.log" 2>&1 &
pids+=($!)

# Waits (a minute at most: only a fault takes that long) for a visible window of that name.
window() {
    for _ in $(seq 600); do
        local id
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
        [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.1
    done
    echo "placement_test: no window '$1'" >&2
    cat "$work/game.log" >&2
    exit 1
}
centre() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$((X + WIDTH / 2)),$((Y + HEIGHT / 2))"
}
gone() {
    for _ in $(seq 600); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    echo "placement_test: '$1' did not close" >&2
    exit 1
}
# Drags the menu with Alt held, as openbox lets any window be moved, and waits till it rests
# somewhere else.
drag() {
    local X Y WIDTH HEIGHT SCREEN WINDOW start
    start=$(centre "$menu")
    for _ in $(seq 20); do
        eval "$(xdotool getwindowgeometry --shell "$menu")"
        xdotool mousemove $((X + 300)) $((Y + 30)) sleep 0.1 keydown alt sleep 0.1 mousedown 1 \
            sleep 0.1 mousemove_relative -- $(($1 / 2)) $(($2 / 2)) sleep 0.1 \
            mousemove_relative -- $(($1 - $1 / 2)) $(($2 - $2 / 2)) sleep 0.1 mouseup 1 keyup alt
        local before="" now
        for _ in $(seq 50); do
            now=$(centre "$menu")
            [ "$now" = "$before" ] && break
            before=$now
            sleep 0.5
        done
        [ "$now" != "$start" ] && return
    done
    echo "placement_test: the menu could not be moved" >&2
    exit 1
}
failures=0
expect_centred() {
    local name=$1 id=$2 at
    at=$(centre "$id")
    if [ "$at" != "$menu_at" ]; then
        echo "round $round: $name centred at $at, the menu at $menu_at"
        failures=$((failures + 1))
    fi
}

menu=$(window '^Dravik$')
# Five moves that come back to the start, keeping the windows on the screen.
moves=("-200 -150" "360 100" "-100 190" "220 -210" "-280 70")
for round in $(seq 10); do
    drag ${moves[(round - 1) % 5]}
    menu_at=$(centre "$menu")
    # The buttons of the menu's bottom row, by their middles.
    xdotool mousemove --window "$menu" 208 448 click 1
    expect_centred Help "$(window '^Допомога$')"
    xdotool key alt+F4
    gone '^Допомога$'
    xdotool mousemove --window "$menu" 344 448 click 1
    expect_centred Developers "$(window '^Розробники$')"
    xdotool key alt+F4
    gone '^Розробники$'
    xdotool mousemove --window "$menu" 480 448 click 1
    box=$(window '^Увага!$')
    expect_centred "the message box" "$box"
    xdotool key --window "$box" Return
    gone '^Увага!$'
done
echo "placement_test: $failures of 30 windows off the menu's middle"
[ "$failures" -eq 0 ]
