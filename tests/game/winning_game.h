// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "game/game_rules.h"
#include "game/game_state.h"

namespace dravik::testing {

// Plays the field dealt in `state` to a win through the rules, as a patient player would: every
// covered safe cell is opened row by row (unless `openSafeCells` is false), then every mine
// flagged, one click every `step` tenths of the game clock. Returns the clock's tenths at the win.
inline int PlayToWin(GameState& state, int step = 1, bool openSafeCells = true) {
    auto click = [&](int row, int col, int mouseButton) {
        for (int tick = 0; tick < step; ++tick) {
            AdvanceClock(state);
        }
        HandleCellClick(state, true, CellIndex(row, col, state.Cols), mouseButton, 150, 150);
    };
    for (int r = 1; r <= state.Rows && openSafeCells; ++r) {
        for (int c = 1; c <= state.Cols; ++c) {
            if (state.Field[r][c] >= 0 && state.Field[r][c] <= 8) {
                click(r, c, button::kLeft);
            }
        }
    }
    for (int r = 1; r <= state.Rows; ++r) {
        for (int c = 1; c <= state.Cols; ++c) {
            if (state.Field[r][c] == code::kMine) {
                click(r, c, button::kRight);
            }
        }
    }
    return ClockTenths(state.GameTime);
}

}  // namespace dravik::testing
