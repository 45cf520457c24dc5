// SPDX-License-Identifier: GPL-3.0-or-later
#include "game/game_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "game/level_table.h"

namespace dravik {

namespace {

struct Offset {
    int Row;
    int Col;
};

// Counting order of the neighbours; the count does not depend on it.
constexpr std::array<Offset, 8> kCountOrder{
    {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {1, 1}, {1, -1}, {-1, 1}}};

// Opening order of the ring around an empty cell.
constexpr std::array<Offset, 8> kOpenOrder{
    {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}}};

bool IsCoveredSafe(CellCode cellCode) {
    return cellCode >= 0 && cellCode <= 8;
}

void LogMove(GameState& state, MoveKind kind, int row, int col) {
    state.Moves.push_back({kind, static_cast<std::int16_t>(row), static_cast<std::int16_t>(col),
                           ClockTenths(state.GameTime)});
}

}  // namespace

// Inverse of CellOfIndex: with 20 columns, row 2 column 3 is index (2 - 1) * 20 + 3 = 23.
int CellIndex(int row, int col, int cols) {
    return (row - 1) * cols + col;
}

// Index 23 with 20 columns gives row 22 / 20 + 1 = 2 and column 23 - 20 = 3. Index 20 gives 19 /
// 20 + 1 = 1, so it stays on row 1 as column 20; that is why the index is lowered by one before
// dividing.
CellPosition CellOfIndex(int index, int cols) {
    const int row = (index - 1) / cols + 1;
    return {row, index - (row - 1) * cols};
}

bool IsInsideCell(float x, float y, float width, float height) {
    return x >= 0 && x <= width && y >= 0 && y <= height;
}

int TileForCode(CellCode cellCode) {
    if (cellCode >= 0 && cellCode <= code::kMine) {
        return tile::kClosed;
    }
    // Open safe cells are 10..18: 10 takes the open-empty tile, and 11..18 map straight onto the
    // digit tiles 1..8.
    if (cellCode == code::kOpenOffset) {
        return tile::kOpenEmpty;
    }
    if (cellCode > code::kOpenOffset && cellCode <= code::kOpenOffset + 8) {
        return cellCode - code::kOpenOffset;
    }
    switch (cellCode) {
        case code::kRevealedMine:
            return tile::kMine;
        case code::kExplodedMine:
            return tile::kExplosion;
        case code::kFlag:
            return tile::kFlag;
        case code::kWrongFlag:
            return tile::kCrossedFlag;
        default:
            return tile::kClosed;
    }
}

void DealField(GameState& state, const std::function<double()>& uniform) {
    if (const auto level = FindLevel(state.Level)) {
        state.Rows = static_cast<std::int16_t>(level->Rows);
        state.Cols = static_cast<std::int16_t>(level->Cols);
        state.MineCount = static_cast<std::int16_t>(level->MineCount);
        state.FlagsLeft = static_cast<std::int16_t>(level->MineCount);
    }
    const int rows = state.Rows;
    const int cols = state.Cols;
    Grid& field = state.Field;
    state.Moves.clear();

    // The whole largest field, so that no mine of an earlier, bigger game survives.
    for (int r = 1; r <= kMaxRows; ++r) {
        for (int c = 1; c <= kMaxCols; ++c) {
            field[r][c] = 0;
        }
    }

    // A field always has more cells than mines, so free cells are always found.
    if (state.MineCount < rows * cols) {
        int placed = 0;
        while (placed < state.MineCount) {
            // A source that strays outside [0, 1) still keeps every mine on the field.
            const int r = std::clamp(static_cast<int>(uniform() * rows) + 1, 1, rows);
            const int c = std::clamp(static_cast<int>(uniform() * cols) + 1, 1, cols);
            if (field[r][c] == 0) {
                field[r][c] = code::kMine;
                ++placed;
            }
        }
    }

    // Counting reads the margin ring at row 0, row rows + 1, column 0 and column cols + 1. Mines
    // are placed only inside the field, so margin cells never add to a count.
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= cols; ++c) {
            if (field[r][c] == code::kMine) {
                continue;
            }
            CellCode mines = 0;
            for (const Offset& n : kCountOrder) {
                if (field[r + n.Row][c + n.Col] == code::kMine) {
                    ++mines;
                }
            }
            field[r][c] = mines;
        }
    }

    // FieldCopy keeps the dealt codes. Taking a flag off restores from it, and the loss reveal and
    // the win test read it to know where the mines are.
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= cols; ++c) {
            state.FieldCopy[r][c] = field[r][c];
        }
    }
}

ClickOutcome HandleCellClick(GameState& state, bool gameRunning, int index, int mouseButton,
                             float x, float y) {
    ClickOutcome outcome;
    if (!gameRunning) {
        return outcome;
    }
    if (!IsInsideCell(x, y, state.CellSize, state.CellSize)) {
        return outcome;
    }
    // Cols > 0 keeps CellOfIndex from dividing by zero before any deal has set the dimensions.
    if (state.Cols <= 0 || index < 1 || index > state.Rows * state.Cols) {
        return outcome;
    }
    const CellPosition cell = CellOfIndex(index, state.Cols);
    state.ClickRow = static_cast<std::int16_t>(cell.Row);
    state.ClickCol = static_cast<std::int16_t>(cell.Col);
    const int r = cell.Row;
    const int c = cell.Col;
    CellCode& f = state.Field[r][c];

    // The sound and the log entry are decided from the code before the click changes it. A left
    // click on a flag or on an open cell changes nothing.
    if (mouseButton == button::kLeft) {
        if (IsCoveredSafe(f)) {
            outcome.Sound = ClickSound::Open;
        }
        // A covered mine (9) is logged as an opening too, so the log ends with the losing click.
        if (f >= 0 && f <= code::kMine) {
            LogMove(state, MoveKind::kOpen, r, c);
        }
        if (f >= 1 && f <= 8) {
            f += code::kOpenOffset;
            outcome.Redraw = outcome.Check = true;
        } else if (f == 0) {
            f = code::kOpenOffset;
            // One ring only: empty neighbours open but do not spread further. Margin cells take
            // part unseen, which is harmless as they are never drawn or counted.
            for (const Offset& n : kOpenOrder) {
                CellCode& neighbour = state.Field[r + n.Row][c + n.Col];
                // Only covered codes 0..8 open. Cells already open, flagged (21) or mined (9) keep
                // their code.
                if (neighbour <= 8) {
                    neighbour += code::kOpenOffset;
                }
            }
            outcome.Redraw = outcome.Check = true;
        } else if (f == code::kMine) {
            // The reveal turns every covered mine, the clicked one included, into 19, so it must
            // run before this cell is marked as the exploded mine (20).
            RevealForLoss(state);
            f = code::kExplodedMine;
            outcome.Redraw = outcome.Lost = true;
        }
        return outcome;
    }

    if (mouseButton == button::kRight) {
        // With no flags left, only a click on a flag, which takes it off, gets past this test.
        if (f != code::kFlag && state.FlagsLeft <= 0) {
            outcome.ShowFlagLimit = true;
            return outcome;
        }
        if (f == code::kFlag || (f >= 0 && f <= code::kMine)) {
            outcome.Sound = ClickSound::Flag;
        }
        // Any covered code 0..9 takes a flag, so FlagsLeft counts down to the limit tested above.
        if (f <= code::kMine) {
            LogMove(state, MoveKind::kFlag, r, c);
            f = code::kFlag;
            --state.FlagsLeft;
            outcome.Redraw = outcome.Check = true;
        } else if (f == code::kFlag) {
            LogMove(state, MoveKind::kUnflag, r, c);
            // The dealt code 0..9 comes back from FieldCopy, so a flagged mine becomes a covered
            // mine again.
            f = state.FieldCopy[r][c];
            ++state.FlagsLeft;
            // No win test: taking a flag off cannot complete a win.
            outcome.Redraw = true;
        }
    }
    return outcome;
}

// The same offset turns covered safe cells 0..8 into 10..18 and covered mines 9 into 19
// (kRevealedMine).
void RevealForLoss(GameState& state) {
    for (int r = 1; r <= state.Rows; ++r) {
        for (int c = 1; c <= state.Cols; ++c) {
            CellCode& cell = state.Field[r][c];
            if (cell <= code::kMine) {
                cell += code::kOpenOffset;
            }
            // FieldCopy tells whether the flagged cell held a mine; flags on mines stay as flags.
            if (state.FieldCopy[r][c] != code::kMine && cell == code::kFlag) {
                cell = code::kWrongFlag;
            }
        }
    }
}

// Flags on safe cells are not counted. For a known level FlagsLeft starts at MineCount and blocks
// new flags at zero, so a full count leaves no flag on a safe cell.
bool IsWon(const GameState& state) {
    int flaggedMines = 0;
    for (int r = 1; r <= state.Rows; ++r) {
        for (int c = 1; c <= state.Cols; ++c) {
            if (state.FieldCopy[r][c] == code::kMine && state.Field[r][c] == code::kFlag) {
                ++flaggedMines;
            }
        }
    }
    return flaggedMines == state.MineCount;
}

std::int32_t ClockTenths(float gameTime) {
    // lround takes halves away from zero: 0.25 s becomes 2.5 and then 3 tenths.
    return static_cast<std::int32_t>(std::lround(static_cast<double>(gameTime) * 10.0));
}

void AdvanceClock(GameState& state) {
    const double sum = static_cast<double>(state.GameTime) + 0.1;
    // Rounding again on each tick keeps float error from piling up: 0.3f + 0.1 is 0.40000000596 in
    // double, and it is stored as 0.4f.
    state.GameTime = static_cast<float>(std::round(sum * 10.0) / 10.0);
}

std::string FormatTenths(double seconds, std::string_view decimalSeparator) {
    // Non-finite values and magnitudes from 1e15 up are printed by snprintf with "%.1f", whatever
    // separator was asked for.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 1e15) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
        return buffer;
    }
    // -1.25 gives llround(-12.5) = -13, printed as "-1", the separator, then "3". -0.04 rounds to
    // 0 tenths and prints with no minus sign.
    const long long tenths = std::llround(seconds * 10.0);
    // Taking the magnitude in unsigned arithmetic avoids negating a signed value.
    const unsigned long long magnitude = tenths < 0 ? 0ULL - static_cast<unsigned long long>(tenths)
                                                    : static_cast<unsigned long long>(tenths);
    std::string text = tenths < 0 ? "-" : "";
    text += std::to_string(magnitude / 10);
    text += decimalSeparator;
    text += static_cast<char>('0' + magnitude % 10);
    return text;
}

std::string GameCaption(const GameState& state, std::string_view decimalSeparator) {
    std::string caption = "Dravik (";
    caption += state.PlayerName;
    caption += ", ";
    // The count of flags left is what the caption calls mines.
    caption += std::to_string(state.FlagsLeft);
    caption += " mine(s), ";
    caption += FormatTenths(state.GameTime, decimalSeparator);
    caption += " second(s))";
    return caption;
}

}  // namespace dravik
