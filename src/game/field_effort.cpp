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
    // Each mine's showings, found once: `first` indexes its run in `cells`.
    struct Mine {
        int First;
        int Showings;
    };
    std::vector<Mine> mines;
    std::vector<Cell> cells;
    mines.reserve(static_cast<std::size_t>(std::max<int>(dealt.MineCount, 0)));
    cells.reserve(mines.capacity() * 12);
    std::array<Cell, 24> showings{};
    for (int r = 1; r <= dealt.Rows; ++r) {
        for (int c = 1; c <= dealt.Cols; ++c) {
            if (dealt.FieldCopy[r][c] == code::kMine) {
                const int count = ShowingsOf(dealt, r, c, showings);
                mines.push_back({static_cast<int>(cells.size()), count});
                cells.insert(cells.end(), showings.begin(), showings.begin() + count);
            }
        }
    }
    std::stable_sort(mines.begin(), mines.end(),
                     [](const Mine& a, const Mine& b) { return a.Showings < b.Showings; });

    // Cells that already show a mine of the set: a mine that one of them shows too is left out.
    std::array<std::array<bool, kGridSize>, kGridSize> taken{};
    int openings = 0;
    for (const Mine& mine : mines) {
        const auto begin = cells.begin() + mine.First;
        const auto end = begin + mine.Showings;
        if (mine.Showings == 0 ||
            std::any_of(begin, end, [&](const Cell& s) { return taken[s.Row][s.Col]; })) {
            continue;
        }
        for (auto cell = begin; cell != end; ++cell) {
            taken[cell->Row][cell->Col] = true;
        }
        ++openings;
    }
    return static_cast<int>(mines.size()) + std::max(openings, 1);
}

}  // namespace dravik
