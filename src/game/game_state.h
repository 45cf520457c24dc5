// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dravik {

// Side of the cell grid: the largest field (30 x 60) plus a margin ring, with room to spare so that
// both subscripts run 0..101.
inline constexpr int kGridSize = 102;

using CellCode = std::int16_t;
using Grid = std::array<std::array<CellCode, kGridSize>, kGridSize>;

// A click that changed the game, as the move log keeps it.
enum class MoveKind : std::uint8_t { kOpen = 0, kFlag = 1, kUnflag = 2 };

struct Move {
    MoveKind Kind = MoveKind::kOpen;
    std::int16_t Row = 0;
    std::int16_t Col = 0;
    std::int32_t Tenth = 0;  // the game clock when the click came, in tenths of a second

    bool operator==(const Move&) const = default;
};

// The game's shared state. Names follow the game's own vocabulary so that every window reads the
// same fields; everything starts at zero or empty.
struct GameState {
    Grid Field{};
    Grid FieldCopy{};
    std::int16_t Level = 0;
    std::int16_t Rows = 0;
    std::int16_t Cols = 0;
    std::int16_t MineCount = 0;
    std::int16_t FlagsLeft = 0;
    std::int16_t CellSize = 0;
    float GameTime = 0.0f;
    std::string PlayerName;  // UTF-8
    std::int16_t ClickRow = 0;
    std::int16_t ClickCol = 0;
    // Every click that changed the game since the deal, in order: what a proof of a win replays.
    std::vector<Move> Moves;
};

}  // namespace dravik
