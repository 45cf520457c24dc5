// SPDX-License-Identifier: GPL-3.0-or-later
#include "game/field_effort.h"

#include <algorithm>
#include <array>
#include <vector>

#include "game/game_rules.h"

namespace dravik {

namespace {

struct Cell {
    int Row;
    int Col;
};

// The cells whose opening shows the mine at (row, col): covered safe neighbours, and empty cells
// two steps away, whose ring reaches the mine.
int ShowingsOf(const GameState& dealt, int row, int col, std::array<Cell, 24>& out) {
    int count = 0;
    for (int r = std::max(1, row - 2); r <= std::min<int>(dealt.Rows, row + 2); ++r) {
        for (int c = std::max(1, col - 2); c <= std::min<int>(dealt.Cols, col + 2); ++c) {
            const CellCode cellCode = dealt.FieldCopy[r][c];
            if (cellCode == code::kMine) {
                continue;
            }
            const bool neighbour = std::abs(r - row) <= 1 && std::abs(c - col) <= 1;
            if (neighbour || cellCode == 0) {
                out[count++] = {r, c};
            }
        }
    }
    return count;
}

}  // namespace

int FieldEffort(const GameState& dealt) {
    struct Mine {
        Cell At;
        int Showings;
    };
    std::vector<Mine> mines;
    mines.reserve(static_cast<std::size_t>(std::max<int>(dealt.MineCount, 0)));
    std::array<Cell, 24> showings{};
    for (int r = 1; r <= dealt.Rows; ++r) {
        for (int c = 1; c <= dealt.Cols; ++c) {
            if (dealt.FieldCopy[r][c] == code::kMine) {
                mines.push_back({{r, c}, ShowingsOf(dealt, r, c, showings)});
            }
        }
    }
    std::stable_sort(mines.begin(), mines.end(),
                     [](const Mine& a, const Mine& b) { return a.Showings < b.Showings; });

    // Cells that already show a mine of the set: a mine that one of them shows too is left out.
    std::array<std::array<bool, kGridSize>, kGridSize> taken{};
    int openings = 0;
    for (const Mine& mine : mines) {
        const int count = ShowingsOf(dealt, mine.At.Row, mine.At.Col, showings);
        if (count == 0) {
            continue;
        }
        const bool shared = std::any_of(showings.begin(), showings.begin() + count,
                                        [&](const Cell& s) { return taken[s.Row][s.Col]; });
        if (shared) {
            continue;
        }
        for (int i = 0; i < count; ++i) {
            taken[showings[i].Row][showings[i].Col] = true;
        }
        ++openings;
    }
    return static_cast<int>(mines.size()) + std::max(openings, 1);
}

}  // namespace dravik
