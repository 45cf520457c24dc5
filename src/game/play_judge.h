// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "game/game_state.h"

namespace dravik {

// What a person at the board can do. A script that knows the seed can play any legal game; these
// limits keep a proven time to what a person could have played.
//
// Pace. The best players of comparable games sustain about 8 to 10 clicks a second over a whole
// game, as their competitive communities report it. Only clicks that change the field are moves
// here (a click on an open cell is not one), so a whole game may average at most 10 moves a
// second. A short burst runs faster than a sustained pace: any one second of the clock may hold
// half as many again, 15 moves. Two moves within one tenth (50 ms apart) stay the floor between
// single clicks.
inline constexpr int kMostMovesPerSecondSustained = 10;
inline constexpr int kMostMovesInOneSecond = 15;

// Blind guesses. A flag set on a cell with no open neighbour is a guess: the player could not
// have seen the mine. A few are honest play: a mine walled in by other mines, the last covered
// cells when the flags left tell where the mines are, a lucky stab. A guess is right with the
// chance that a covered cell holds a mine as the player sees the board (flags left over covered
// cells without a flag), and the guesses standing at the win may together have had a chance of
// no less than one in a million. At the levels' density of mines (one cell in eight, 0.14 on
// Професіонал) that is six guesses made early in a game; a guess on the last covered cells,
// where every one holds a mine, is sure and costs nothing.
inline constexpr double kLeastLuck = 1e-6;

// Why a legal game is not one a person could have played; kNone when it is.
enum class PlayDoubt {
    kNone,
    kFirstMoveNotOpening,  // the game began with a flag: nothing was there to see
    kTooLucky,             // blind guesses that luck could hardly make right
    kBurstTooFast,         // more moves in one second than a hand can make
    kFasterThanEffort,     // less time than the field's effort takes at the sustained pace
    kSustainedTooFast,     // more moves over the game than the sustained pace allows
};

std::string_view DescribePlayDoubt(PlayDoubt doubt);

// What a won game shows of how it was played.
struct PlayFigures {
    int Moves = 0;
    int Openings = 0;
    int Flags = 0;                       // flags set, those taken off again included
    int BlindGuesses = 0;                // flags standing at the win that were set blind
    double Luck = 1.0;                   // the chance that all of those guesses were right
    int PeakMovesPerSecond = 0;          // most moves in any one second of the clock
    double SustainedMovesPerSecond = 0;  // moves over the whole time
    int Effort = 0;                      // the field's effort (see FieldEffort)
    std::int32_t Tenths = 0;

    bool operator==(const PlayFigures&) const = default;
};

// The first limit the figures break, in the order of PlayDoubt.
PlayDoubt JudgePlay(const PlayFigures& figures, bool firstMoveOpens);

// How close the figures come to the limits: the largest of the pace, effort and luck ratios,
// 1 at a limit and above it beyond. Puts the least plausible entries first in a review.
double Strain(const PlayFigures& figures);

// Most moves in any ten consecutive tenths of the clock; the tenths must not decrease.
int PeakMovesInOneSecond(std::span<const Move> moves);

// Follows a replay move by move and gathers the figures: call Before with the state just before
// each legal move is applied.
class PlayWatch {
  public:
    // `dealt` is the state just after the deal.
    explicit PlayWatch(const GameState& dealt);

    void Before(const GameState& state, const Move& move);

    // The figures of a game won at `tenths` with these moves.
    PlayFigures Finish(std::span<const Move> moves, std::int32_t tenths) const;

  private:
    int CoveredAround(const GameState& state, const Move& move) const;

    int effort_ = 0;
    int covered_ = 0;  // covered cells without a flag
    int openings_ = 0;
    int flags_ = 0;
    int blindGuesses_ = 0;  // standing flags set blind
    double logLuck_ = 0;    // the natural logarithm of their chances, summed
    // The chance of each cell's standing flag when it was set blind; 0 for a flag set in sight.
    std::array<std::array<double, kGridSize>, kGridSize> blindChance_{};
};

}  // namespace dravik
