// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include "game/game_state.h"

namespace dravik {

// Edge of one cell on the minefield window, in twips.
inline constexpr int kCellSizeTwips = 300;
// Largest field of any level; dealing clears this much of the grid whatever the level.
inline constexpr int kMaxRows = 30;
inline constexpr int kMaxCols = 60;

struct LevelInfo {
    int Level;
    int Rows;
    int Cols;
    int MineCount;
};

// The three difficulty levels (their names are texts of the interface: ui::levelName); nullopt
// for any other number.
std::optional<LevelInfo> FindLevel(int level);

// Outer size of the minefield window for a field, frame, title and menu bar included, in twips.
int OuterWindowWidthTwips(int cols, int cellSize);
int OuterWindowHeightTwips(int rows, int cellSize);

}  // namespace dravik
