// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "game/game_state.h"

namespace dravik {

// Cell codes held in GameState::Field.
namespace code {
inline constexpr CellCode kMine = 9;           // covered mine; 0..8 are covered safe cells
inline constexpr CellCode kOpenOffset = 10;    // opening adds this: 10..18 open safe cells
inline constexpr CellCode kRevealedMine = 19;  // a mine uncovered at a loss
inline constexpr CellCode kExplodedMine = 20;  // the mine whose opening lost the game
inline constexpr CellCode kFlag = 21;          // covered cell with a flag
inline constexpr CellCode kWrongFlag = 22;     // a flag on a safe cell, shown at a loss
}  // namespace code

// Tile pictures, in the order of the tile set.
namespace tile {
inline constexpr int kClosed = 0;  // 1..8 are the open cells with that digit
inline constexpr int kOpenEmpty = 9;
inline constexpr int kExplosion = 10;
inline constexpr int kMine = 11;
inline constexpr int kFlag = 12;
inline constexpr int kCrossedFlag = 13;
inline constexpr int kCount = 14;
}  // namespace tile

// Mouse buttons as the click handler numbers them.
namespace button {
inline constexpr int kLeft = 1;
inline constexpr int kRight = 2;
inline constexpr int kMiddle = 4;
}  // namespace button

// Sound file names below the application folder.
inline constexpr std::string_view kOpenSoundFile = "/gamedata/sound/Click_L.wav";
inline constexpr std::string_view kFlagSoundFile = "/gamedata/sound/Click_R.wav";
inline constexpr std::string_view kLossSoundFile = "/gamedata/sound/boom.wav";
inline constexpr std::string_view kWinSoundFile = "/gamedata/sound/win.wav";

struct CellPosition {
    int Row;
    int Col;
};

// Cell pictures are numbered row by row from 1.
int CellIndex(int row, int col, int cols);
CellPosition CellOfIndex(int index, int cols);

// Whether a pointer position relative to a cell's top-left lies on the cell, edges included.
bool IsInsideCell(float x, float y, float width, float height);

// The tile picture for a cell code: the one place where codes turn into pictures. Codes outside
// 0..22 never occur; they get the closed tile.
int TileForCode(CellCode cellCode);

// Deals a field for state.Level: applies the level table (Rows, Cols, MineCount, FlagsLeft),
// empties the move log, clears the largest field, places the mines with `uniform` (row drawn before
// column), counts neighbours and copies the field into FieldCopy. An unknown level keeps the
// previous dimensions. GameTime and the clock are the window's business.
void DealField(GameState& state, const std::function<double()>& uniform);

enum class ClickSound { None, Open, Flag };

// What the window has to do after a cell click, in this order: play the sound, redraw, show the
// flag-limit warning, then run the win test or end the game as lost.
struct ClickOutcome {
    ClickSound Sound = ClickSound::None;
    bool Redraw = false;
    bool ShowFlagLimit = false;
    bool Check = false;
    bool Lost = false;

    bool operator==(const ClickOutcome&) const = default;
};

// The release of mouse button `mouseButton` over cell picture `index`, with the pointer at (x, y)
// twips from the top-left of the cell where the button was pressed. Changes Field, FlagsLeft,
// ClickRow and ClickCol; a click that changes the field (an opening, a mine, a flag set or taken
// off) is added to the move log with the clock's tenth. `gameRunning` is whether the clock runs;
// clicks after the end of a game do nothing. An index outside the field is ignored.
ClickOutcome HandleCellClick(GameState& state, bool gameRunning, int index, int mouseButton,
                             float x, float y);

// Opens every covered cell after a mine went off: safe cells show their numbers, mines become 19,
// and flags on safe cells become 22. The mine that went off is marked by the caller.
void RevealForLoss(GameState& state);

// Won when every mine carries a flag.
bool IsWon(const GameState& state);

// The clock's GameTime as a whole number of tenths.
std::int32_t ClockTenths(float gameTime);

// One tick of the game clock: a tenth of a second more, kept on whole tenths.
void AdvanceClock(GameState& state);

// The "0.0" time pattern: at least one digit before the separator, one after, rounded to the
// nearest tenth (halves away from zero).
std::string FormatTenths(double seconds, std::string_view decimalSeparator);

// "Dravik (<name>, <flags left> mine(s), <time> second(s))".
std::string GameCaption(const GameState& state, std::string_view decimalSeparator);

}  // namespace dravik
