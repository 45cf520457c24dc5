// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "game/game_rules.h"
#include "game/game_state.h"

namespace dravik::testing {

// How a test player wins.
enum class WinBy {
    kOpeningEverySafeCell,  // a patient player: every covered safe cell, row by row, then the flags
    kOpeningBesideEachMine,  // a quick player: one covered neighbour of each unseen mine, then its
                             // flag; a mine walled in by mines is flagged blind at the end
    kFlagsOnly,              // a program that knows the seed: every mine flagged, nothing opened
};

// Plays the field dealt in `state` to a win through the rules, one click every `step` tenths of
// the game clock. Returns the clock's tenths at the win.
inline int PlayToWin(GameState& state, int step = 1,
                     WinBy strategy = WinBy::kOpeningEverySafeCell) {
    auto click = [&](int row, int col, int mouseButton) {
        for (int tick = 0; tick < step; ++tick) {
            AdvanceClock(state);
        }
        HandleCellClick(state, true, CellIndex(row, col, state.Cols), mouseButton, 150, 150);
    };
    auto isCoveredSafe = [&](int row, int col) {
        return row >= 1 && row <= state.Rows && col >= 1 && col <= state.Cols &&
               state.Field[row][col] >= 0 && state.Field[row][col] <= 8;
    };
    auto isOpen = [&](int row, int col) {
        return row >= 1 && row <= state.Rows && col >= 1 && col <= state.Cols &&
               state.Field[row][col] >= code::kOpenOffset &&
               state.Field[row][col] <= code::kOpenOffset + 8;
    };
    if (strategy == WinBy::kOpeningEverySafeCell) {
        for (int r = 1; r <= state.Rows; ++r) {
            for (int c = 1; c <= state.Cols; ++c) {
                if (isCoveredSafe(r, c)) {
                    click(r, c, button::kLeft);
                }
            }
        }
    }
    bool walledIn = false;
    for (int r = 1; r <= state.Rows; ++r) {
        for (int c = 1; c <= state.Cols; ++c) {
            if (state.Field[r][c] != code::kMine) {
                continue;
            }
            bool seen = strategy == WinBy::kFlagsOnly;
            for (int dr = -1; dr <= 1 && !seen; ++dr) {
                for (int dc = -1; dc <= 1 && !seen; ++dc) {
                    seen = isOpen(r + dr, c + dc);
                }
            }
            for (int dr = -1; dr <= 1 && !seen; ++dr) {
                for (int dc = -1; dc <= 1 && !seen; ++dc) {
                    if (isCoveredSafe(r + dr, c + dc)) {
                        click(r + dr, c + dc, button::kLeft);
                        seen = true;
                    }
                }
            }
            if (seen) {
                click(r, c, button::kRight);
            } else {
                walledIn = true;
            }
        }
    }
    for (int r = 1; r <= state.Rows && walledIn; ++r) {
        for (int c = 1; c <= state.Cols; ++c) {
            if (state.Field[r][c] == code::kMine) {
                click(r, c, button::kRight);
            }
        }
    }
    return ClockTenths(state.GameTime);
}

}  // namespace dravik::testing
