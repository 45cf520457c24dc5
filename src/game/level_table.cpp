// SPDX-License-Identifier: GPL-3.0-or-later
#include "game/level_table.h"

#include <array>

namespace dravik {

namespace {
// Each entry is Level, Rows, Cols, MineCount; level 1 is 10 rows by 20 columns with 25 mines.
constexpr std::array<LevelInfo, 3> kLevels{{
    {1, 10, 20, 25},
    {2, 20, 40, 100},
    {3, 30, 60, 250},
}};
}  // namespace

std::optional<LevelInfo> FindLevel(int level) {
    for (const LevelInfo& info : kLevels) {
        if (info.Level == level) {
            return info;
        }
    }
    return std::nullopt;
}

// For 20 columns of 300 twips the width is 6000 + 300 = 6300 twips.
int OuterWindowWidthTwips(int cols, int cellSize) {
    return cols * cellSize + 300;
}

int OuterWindowHeightTwips(int rows, int cellSize) {
    return rows * cellSize + 940;
}

}  // namespace dravik
