// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "game/game_state.h"

namespace dravik::testing {

// A field drawn as text, one string per row: '*' is a mine, anything else a safe cell. The
// neighbour counts are worked out here, independently of the dealing code.
inline GameState MakeField(std::initializer_list<std::string> picture) {
    GameState state;
    const std::vector<std::string> rows(picture);
    state.Rows = static_cast<std::int16_t>(rows.size());
    state.Cols = static_cast<std::int16_t>(rows.front().size());
    state.CellSize = 300;
    auto isMine = [&](int r, int c) {
        return r >= 1 && r <= state.Rows && c >= 1 && c <= state.Cols && rows[r - 1][c - 1] == '*';
    };
    for (int r = 1; r <= state.Rows; ++r) {
        for (int c = 1; c <= state.Cols; ++c) {
            CellCode cellCode = 0;
            if (isMine(r, c)) {
                cellCode = 9;
                ++state.MineCount;
            } else {
                for (int dr = -1; dr <= 1; ++dr) {
                    for (int dc = -1; dc <= 1; ++dc) {
                        cellCode += isMine(r + dr, c + dc) ? 1 : 0;
                    }
                }
            }
            state.Field[r][c] = state.FieldCopy[r][c] = cellCode;
        }
    }
    state.FlagsLeft = state.MineCount;
    return state;
}

// A uniform source that puts the mines on the given cells, in order, for a field of rows x cols
// (each draw aims at the middle of its row or column band). Counts its draws; the script starts
// over once used up, so that every deal gives the same field.
class ScriptedCells {
  public:
    ScriptedCells(int rows, int cols, std::vector<std::pair<int, int>> cells)
        : rows_(rows), cols_(cols), cells_(std::move(cells)) {}

    std::function<double()> Source() {
        return [this] {
            const auto& cell = cells_[(draws_ / 2) % cells_.size()];
            const double value =
                draws_ % 2 == 0 ? (cell.first - 0.5) / rows_ : (cell.second - 0.5) / cols_;
            ++draws_;
            return value;
        };
    }
    std::size_t Draws() const { return draws_; }

  private:
    int rows_;
    int cols_;
    std::vector<std::pair<int, int>> cells_;
    std::size_t draws_ = 0;
};

// 25 mines for a Novice field: all of row 10 and columns 1..5 of row 9, so rows 1..7 are empty.
inline std::vector<std::pair<int, int>> NoviceBottomMines() {
    std::vector<std::pair<int, int>> cells;
    for (int c = 1; c <= 20; ++c) {
        cells.emplace_back(10, c);
    }
    for (int c = 1; c <= 5; ++c) {
        cells.emplace_back(9, c);
    }
    return cells;
}

}  // namespace dravik::testing
