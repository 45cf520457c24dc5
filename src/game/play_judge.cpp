// SPDX-License-Identifier: GPL-3.0-or-later
#include "game/play_judge.h"

#include <algorithm>
#include <cmath>

#include "game/field_effort.h"
#include "game/game_rules.h"

namespace dravik {

namespace {

bool IsCovered(CellCode cellCode) {
    return cellCode >= 0 && cellCode <= code::kMine;
}

bool IsOpenSafe(CellCode cellCode) {
    return cellCode >= code::kOpenOffset && cellCode <= code::kOpenOffset + 8;
}

// Whether a cell of the field has an open neighbour on it. Margin cells may be opened unseen by an
// empty cell at the edge: they are not looked at.
bool HasOpenNeighbour(const GameState& state, int row, int col) {
    // The bounds are clamped to 1..Rows and 1..Cols, so cells of the margin ring are never tested.
    for (int r = std::max(1, row - 1); r <= std::min<int>(state.Rows, row + 1); ++r) {
        for (int c = std::max(1, col - 1); c <= std::min<int>(state.Cols, col + 1); ++c) {
            if ((r != row || c != col) && IsOpenSafe(state.Field[r][c])) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Values outside the enumerators fall through the switch to "unknown doubt".
std::string_view DescribePlayDoubt(PlayDoubt doubt) {
    switch (doubt) {
        case PlayDoubt::kNone:
            return "plausible";
        case PlayDoubt::kFirstMoveNotOpening:
            return "the first move does not open a cell";
        case PlayDoubt::kTooLucky:
            return "blind guesses beyond a chance of one in a million";
        case PlayDoubt::kBurstTooFast:
            return "more moves in one second than a person makes";
        case PlayDoubt::kFasterThanEffort:
            return "less time than the field's effort takes a person";
        case PlayDoubt::kSustainedTooFast:
            return "more moves a second over the game than a person sustains";
    }
    return "unknown doubt";
}

// Tests run in the enum's order and the first one broken is returned, so a game with both a flag
// first and too much luck reports only the flag.
PlayDoubt JudgePlay(const PlayFigures& figures, bool firstMoveOpens) {
    if (!firstMoveOpens) {
        return PlayDoubt::kFirstMoveNotOpening;
    }
    if (figures.Luck < kLeastLuck) {
        return PlayDoubt::kTooLucky;
    }
    if (figures.PeakMovesPerSecond > kMostMovesInOneSecond) {
        return PlayDoubt::kBurstTooFast;
    }
    // In tenths: n moves at the sustained pace take n * 10 / pace tenths.
    const std::int64_t tenths = figures.Tenths;
    // Blind guesses are taken off the effort and the result is floored at 0. With Effort 120, 2
    // guesses and 100 tenths: 118 * 10 = 1180 > 100 * 10 = 1000, so the result is
    // kFasterThanEffort.
    const std::int64_t seenEffort = std::max(figures.Effort - figures.BlindGuesses, 0);
    if (seenEffort * 10 > tenths * kMostMovesPerSecondSustained) {
        return PlayDoubt::kFasterThanEffort;
    }
    // The comparison stays in 64-bit integers, so it needs no division and does not overflow.
    if (static_cast<std::int64_t>(figures.Moves) * 10 > tenths * kMostMovesPerSecondSustained) {
        return PlayDoubt::kSustainedTooFast;
    }
    return PlayDoubt::kNone;
}

double Strain(const PlayFigures& figures) {
    // At least one tenth, so a zero time divides by 0.1 s and not by zero.
    const double seconds = std::max(figures.Tenths, 1) / 10.0;
    const double seenEffort = std::max(figures.Effort - figures.BlindGuesses, 0);
    double strain = static_cast<double>(figures.PeakMovesPerSecond) / kMostMovesInOneSecond;
    strain = std::max(strain, figures.Moves / seconds / kMostMovesPerSecondSustained);
    strain = std::max(strain, seenEffort / seconds / kMostMovesPerSecondSustained);
    if (figures.Luck < 1.0) {
        // Luck is floored at 1e-300 so log never sees 0. The ratio is 1 at kLeastLuck; a luck of
        // 1e-3 gives log(1e-3) / log(1e-6) = 0.5.
        strain = std::max(strain, std::log(std::max(figures.Luck, 1e-300)) / std::log(kLeastLuck));
    }
    return strain;
}

// A sliding window: first moves up while the window spans ten tenths or more. Tenths 0, 5, 9, 10
// give a peak of 3, since 10 - 0 drops the first move. An empty span gives 0.
int PeakMovesInOneSecond(std::span<const Move> moves) {
    int peak = 0;
    std::size_t first = 0;
    for (std::size_t last = 0; last < moves.size(); ++last) {
        while (moves[last].Tenth - moves[first].Tenth >= 10) {
            ++first;
        }
        peak = std::max(peak, static_cast<int>(last - first + 1));
    }
    return peak;
}

// At the deal every cell of the field holds 0..9, so covered_ starts at Rows * Cols.
PlayWatch::PlayWatch(const GameState& dealt) : effort_(FieldEffort(dealt)) {
    for (int r = 1; r <= dealt.Rows; ++r) {
        for (int c = 1; c <= dealt.Cols; ++c) {
            covered_ += IsCovered(dealt.Field[r][c]) ? 1 : 0;
        }
    }
}

// The 3 x 3 block around the move, the cell itself included, clamped to the field. IsCovered
// excludes flags (21), matching covered_.
int PlayWatch::CoveredAround(const GameState& state, const Move& move) const {
    int count = 0;
    for (int r = std::max(1, move.Row - 1); r <= std::min<int>(state.Rows, move.Row + 1); ++r) {
        for (int c = std::max(1, move.Col - 1); c <= std::min<int>(state.Cols, move.Col + 1); ++c) {
            count += IsCovered(state.Field[r][c]) ? 1 : 0;
        }
    }
    return count;
}

// The cell must still hold its code from before the move, since an empty one (0) is told apart
// from a numbered one here.
void PlayWatch::Before(const GameState& state, const Move& move) {
    double& chance = blindChance_[move.Row][move.Col];
    switch (move.Kind) {
        case MoveKind::kOpen:
            ++openings_;
            // An empty cell opens with its ring, which holds no mine; a numbered one alone.
            covered_ -= state.Field[move.Row][move.Col] == 0 ? CoveredAround(state, move) : 1;
            break;
        case MoveKind::kFlag:
            ++flags_;
            if (!HasOpenNeighbour(state, move.Row, move.Col)) {
                // The chance is the flags left over the covered cells without a flag: 25 over 200
                // gives 0.125. It is capped at 1, so a guess on the last cells adds log 1 = 0.
                chance =
                    std::min(1.0, static_cast<double>(state.FlagsLeft) / std::max(covered_, 1));
                ++blindGuesses_;
                logLuck_ += std::log(chance);
            }
            --covered_;
            break;
        case MoveKind::kUnflag:
            // Only a flag set blind has a chance above 0. Taking it off withdraws its guess and
            // its logarithm, so only guesses still standing count.
            if (chance > 0) {
                --blindGuesses_;
                logLuck_ -= std::log(chance);
                chance = 0;
            }
            ++covered_;
            break;
    }
}

PlayFigures PlayWatch::Finish(std::span<const Move> moves, std::int32_t tenths) const {
    PlayFigures figures;
    figures.Moves = static_cast<int>(moves.size());
    figures.Openings = openings_;
    figures.Flags = flags_;
    figures.BlindGuesses = blindGuesses_;
    // The summed logarithms give back the product of the chances. With no guesses standing, luck
    // is exactly 1, whatever rounding left in logLuck_.
    figures.Luck = blindGuesses_ == 0 ? 1.0 : std::min(1.0, std::exp(logLuck_));
    figures.PeakMovesPerSecond = PeakMovesInOneSecond(moves);
    figures.SustainedMovesPerSecond =
        tenths > 0 ? static_cast<double>(figures.Moves) * 10.0 / tenths : figures.Moves;
    figures.Effort = effort_;
    figures.Tenths = tenths;
    return figures;
}

}  // namespace dravik
