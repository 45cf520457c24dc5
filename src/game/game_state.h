#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace dravik {

// Side of the cell grid: the largest field (30 x 60) plus a margin ring, with room to spare so that
// both subscripts run 0..101.
inline constexpr int kGridSize = 102;

using CellCode = std::int16_t;
using Grid = std::array<std::array<CellCode, kGridSize>, kGridSize>;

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
};

}  // namespace dravik
