// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a legal game is one a person could have played: the first move, blind guesses, the
// pace, and the field's effort.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "game/field_effort.h"
#include "game/game_rules.h"
#include "game/level_table.h"
#include "game/play_judge.h"
#include "game/proof.h"
#include "winning_game.h"

namespace dravik {
namespace {

using testing::WinBy;

DealToken TokenOf(int level, int seed) {
    DealToken token;
    token.Level = level;
    for (std::size_t i = 0; i < token.Seed.size(); ++i) {
        token.Seed[i] = static_cast<std::uint8_t>(i < 4 ? seed >> (8 * i) : i * 7);
    }
    return token;
}

GameState Dealt(const DealToken& token) {
    GameState state;
    state.CellSize = kCellSizeTwips;
    DealFromToken(state, token);
    return state;
}

// The moves of a won game, retimed: the n-th move comes `gap(n)` tenths after the one before.
Proof Retimed(const DealToken& token, std::vector<Move> moves,
              const std::function<int(std::size_t)>& gap) {
    std::int32_t tenth = 0;
    for (std::size_t n = 0; n < moves.size(); ++n) {
        tenth += gap(n);
        moves[n].Tenth = tenth;
    }
    return Proof{token.Level, tenth, "Гравець", token, std::move(moves)};
}

std::vector<Move> WinningMoves(const DealToken& token, WinBy strategy) {
    GameState state = Dealt(token);
    testing::PlayToWin(state, 1, strategy);
    EXPECT_TRUE(IsWon(state));
    return state.Moves;
}

// One covered safe cell to open first, then `blind` mines flagged before anything near them is
// open, then the rest won by opening beside each mine.
std::vector<Move> WithBlindGuesses(const DealToken& token, int blind) {
    GameState state = Dealt(token);
    auto click = [&](int r, int c, int mouseButton) {
        HandleCellClick(state, true, CellIndex(r, c, state.Cols), mouseButton, 150, 150);
    };
    // The first opening in the top-left corner; the guesses from the far corner back.
    for (int r = 1, opened = 0; r <= state.Rows && !opened; ++r) {
        for (int c = 1; c <= state.Cols && !opened; ++c) {
            if (state.Field[r][c] >= 1 && state.Field[r][c] <= 8) {
                click(r, c, button::kLeft);
                opened = 1;
            }
        }
    }
    for (int r = state.Rows, left = blind; r >= 1 && left > 0; --r) {
        for (int c = state.Cols; c >= 1 && left > 0; --c) {
            if (state.Field[r][c] == code::kMine) {
                click(r, c, button::kRight);
                --left;
            }
        }
    }
    testing::PlayToWin(state, 1, WinBy::kOpeningBesideEachMine);
    EXPECT_TRUE(IsWon(state));
    return state.Moves;
}

ReplayVerdict Judge(const Proof& proof) {
    return ReplayGame(proof);
}

TEST(PlayJudge, ATableOfGames) {
    const DealToken novice = TokenOf(1, 7);
    const auto every = [](std::size_t) { return 3; };
    // Two moves in one tenth, then one: 15 moves in each second, 3 in every 2 tenths.
    const auto fifteenASecond = [](std::size_t n) { return n % 3 == 1 ? 0 : 1; };

    struct Case {
        const char* what;
        Proof proof;
        PlayDoubt doubt;
    };
    const std::vector<Move> patient = WinningMoves(novice, WinBy::kOpeningEverySafeCell);
    const std::vector<Move> quick = WinningMoves(novice, WinBy::kOpeningBesideEachMine);
    // A burst of `count` moves two to a tenth in a game otherwise played at 3.3 moves a second:
    // 15 of them fill one second with the move before, 16 do so alone.
    const auto burst = [](int count) {
        return [count](std::size_t n) {
            // The burst's first move after the usual gap, then two to a tenth.
            const std::size_t k = n - 20;
            return n <= 20 || k >= static_cast<std::size_t>(count) ? 3 : k % 2 == 1 ? 0 : 1;
        };
    };
    const std::vector<Case> cases{
        {"a patient game", Retimed(novice, patient, every), PlayDoubt::kNone},
        {"a quick game", Retimed(novice, quick, every), PlayDoubt::kNone},
        {"flags only", Retimed(novice, WinningMoves(novice, WinBy::kFlagsOnly), every),
         PlayDoubt::kFirstMoveNotOpening},
        {"one opening, then flags only", Retimed(novice, WithBlindGuesses(novice, 25), every),
         PlayDoubt::kTooLucky},
        {"six blind guesses early", Retimed(novice, WithBlindGuesses(novice, 6), every),
         PlayDoubt::kNone},
        {"seven blind guesses early", Retimed(novice, WithBlindGuesses(novice, 7), every),
         PlayDoubt::kTooLucky},
        {"15 moves in one second", Retimed(novice, patient, burst(15)), PlayDoubt::kNone},
        {"16 moves in one second", Retimed(novice, patient, burst(16)), PlayDoubt::kBurstTooFast},
        {"10 moves a second all game", Retimed(novice, patient, [](std::size_t) { return 1; }),
         PlayDoubt::kNone},
        {"12.5 moves a second all game",
         Retimed(novice, patient, [](std::size_t n) { return n % 5 == 4 ? 0 : 1; }),
         PlayDoubt::kSustainedTooFast},
        {"a quick game in less than its effort", Retimed(novice, quick, fifteenASecond),
         PlayDoubt::kFasterThanEffort},
    };
    for (const Case& c : cases) {
        const ReplayVerdict verdict = Judge(c.proof);
        ASSERT_EQ(verdict.Fault, ProofFault::kNone) << c.what;
        EXPECT_EQ(verdict.Doubt, c.doubt)
            << c.what << ": " << DescribePlayDoubt(verdict.Doubt) << ", peak "
            << verdict.Figures.PeakMovesPerSecond << ", luck " << verdict.Figures.Luck
            << ", effort " << verdict.Figures.Effort << ", tenths " << verdict.Figures.Tenths;
    }
    // The last case is there for the effort, not for the pace alone.
    const ReplayVerdict rushed = Judge(Retimed(novice, quick, fifteenASecond));
    EXPECT_GT(rushed.Figures.Effort, rushed.Figures.Tenths);
    EXPECT_EQ(rushed.Figures.PeakMovesPerSecond, kMostMovesInOneSecond);
}

TEST(PlayJudge, FiguresOfAPatientGame) {
    const DealToken token = TokenOf(2, 3);
    const std::vector<Move> moves = WinningMoves(token, WinBy::kOpeningEverySafeCell);
    const PlayFigures figures =
        Judge(Retimed(token, moves, [](std::size_t n) { return n % 4 == 0 ? 2 : 1; })).Figures;
    EXPECT_EQ(figures.Moves, static_cast<int>(moves.size()));
    EXPECT_EQ(figures.Flags, 100);
    EXPECT_EQ(figures.Openings, figures.Moves - 100);
    EXPECT_EQ(figures.BlindGuesses, 0);
    EXPECT_EQ(figures.Luck, 1.0);
    EXPECT_EQ(figures.PeakMovesPerSecond, 8);
    EXPECT_DOUBLE_EQ(figures.SustainedMovesPerSecond, figures.Moves * 10.0 / figures.Tenths);
    EXPECT_GT(figures.Effort, 100);
    EXPECT_LE(figures.Effort, figures.Moves);
}

TEST(PlayJudge, AMineWalledInByMinesIsWonHonestly) {
    // Look for a Novice deal with a mine that has no safe neighbour: nothing can show it, so its
    // flag is blind however well the game is played.
    for (int seed = 0; seed < 100000; ++seed) {
        const DealToken token = TokenOf(1, seed);
        const GameState state = Dealt(token);
        bool walledIn = false;
        for (int r = 1; r <= state.Rows && !walledIn; ++r) {
            for (int c = 1; c <= state.Cols && !walledIn; ++c) {
                if (state.FieldCopy[r][c] != code::kMine) {
                    continue;
                }
                bool safeNeighbour = false;
                for (int dr = -1; dr <= 1; ++dr) {
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int nr = r + dr, nc = c + dc;
                        safeNeighbour |= nr >= 1 && nr <= state.Rows && nc >= 1 &&
                                         nc <= state.Cols && state.FieldCopy[nr][nc] != code::kMine;
                    }
                }
                walledIn = !safeNeighbour;
            }
        }
        if (!walledIn) {
            continue;
        }
        for (const WinBy strategy : {WinBy::kOpeningEverySafeCell, WinBy::kOpeningBesideEachMine}) {
            const ReplayVerdict verdict =
                Judge(Retimed(token, WinningMoves(token, strategy), [](std::size_t) { return 2; }));
            ASSERT_EQ(verdict.Fault, ProofFault::kNone);
            EXPECT_EQ(verdict.Doubt, PlayDoubt::kNone) << "seed " << seed;
            EXPECT_GE(verdict.Figures.BlindGuesses, 1) << "seed " << seed;
        }
        return;
    }
    FAIL() << "no deal with a walled-in mine";
}

TEST(FieldEffort, NeverAboveAGameThatSeesEveryMine) {
    // Opening beside each unseen mine is one way to see them all, so the fewest moves cannot be
    // more; every mine takes a flag and a game opens at least one cell.
    for (int level = 1; level <= 3; ++level) {
        for (int seed = 0; seed < 60; ++seed) {
            const DealToken token = TokenOf(level, seed);
            const GameState state = Dealt(token);
            const int effort = FieldEffort(state);
            const std::vector<Move> quick = WinningMoves(token, WinBy::kOpeningBesideEachMine);
            EXPECT_GT(effort, state.MineCount) << "level " << level << " seed " << seed;
            EXPECT_LE(effort, static_cast<int>(quick.size()))
                << "level " << level << " seed " << seed;
        }
    }
}

TEST(PlayJudge, PeakCountsMovesWithinTenTenths) {
    const auto at = [](std::vector<std::int32_t> tenths) {
        std::vector<Move> moves;
        for (const std::int32_t t : tenths) {
            moves.push_back({MoveKind::kOpen, 1, 1, t});
        }
        return PeakMovesInOneSecond(moves);
    };
    EXPECT_EQ(at({}), 0);
    EXPECT_EQ(at({5}), 1);
    EXPECT_EQ(at({0, 9, 10}), 2);  // 0 and 10 are a whole second apart
    EXPECT_EQ(at({0, 0, 1, 2, 2, 3, 9, 9, 20}), 8);
}

}  // namespace
}  // namespace dravik
