// SPDX-License-Identifier: GPL-3.0-or-later
// The replay of a proof on its deal: whether the game holds by the rules, and how it was played.
#include "game/game_rules.h"
#include "game/level_table.h"
#include "game/play_judge.h"
#include "game/proof.h"
#include "game/uniform_random.h"

namespace dravik {

// The field depends only on the level and the 16 seed bytes, so the server and the game deal the
// same cells from one token; the level is set on state first so the field is dealt for the token's
// level.
void DealFromToken(GameState& state, const DealToken& token) {
    state.Level = static_cast<std::int16_t>(token.Level);
    UniformRandom random = UniformRandom::FromDealSeed(token.Seed);
    DealField(state, [&random] { return random.Next(); });
}

// Cheap token checks come before the replay. Elapsed time is nowMs minus IssuedMs: issued at
// 1,000,000 and judged at 1,060,000 gives 60,000 ms, so a claim of 601 tenths (60,100 ms) fails
// and 600 passes.
ReplayVerdict JudgeProof(const Proof& proof, std::int64_t nowMs) {
    ReplayVerdict verdict;
    ProofFault& fault = verdict.Fault;
    const DealToken& token = proof.Token;
    if (token.IssuedMs > nowMs) {
        fault = ProofFault::kTokenFromFuture;
        return verdict;
    }
    // Exactly kDealLifetimeMs after issue already counts as expired.
    if (nowMs - token.IssuedMs >= kDealLifetimeMs) {
        fault = ProofFault::kTokenExpired;
        return verdict;
    }
    if (proof.Level != token.Level) {
        fault = ProofFault::kWrongLevel;
        return verdict;
    }
    // Widened to 64 bits before the multiply, so a large claimed Tenths cannot overflow 32 bits.
    if (static_cast<std::int64_t>(proof.Tenths) * 100 > nowMs - token.IssuedMs) {
        fault = ProofFault::kFasterThanDeal;
        return verdict;
    }
    return ReplayGame(proof);
}

ReplayVerdict ReplayGame(const Proof& proof) {
    ReplayVerdict verdict;
    ProofFault& fault = verdict.Fault;
    // The pace first: it needs no field, and a flood of moves is refused before any replay.
    std::int32_t previous = 0;
    // Counts the moves in the current tenth; it starts at 0, so a first move at tenth 0 counts as
    // 1. Moves at tenths 5, 5, 5 count 1, 2, 3, and the third fails.
    int sameTenth = 0;
    for (const Move& move : proof.Moves) {
        if (move.Tenth < previous) {
            fault = ProofFault::kClockBackwards;
            return verdict;
        }
        sameTenth = move.Tenth == previous ? sameTenth + 1 : 1;
        previous = move.Tenth;
        if (sameTenth > kMostMovesPerTenth) {
            fault = ProofFault::kTooFast;
            return verdict;
        }
    }

    GameState state;
    state.CellSize = kCellSizeTwips;
    DealFromToken(state, proof.Token);
    PlayWatch watch(state);
    // Every replayed click lands at the centre of its cell, in the twips the click handler takes.
    const float inside = static_cast<float>(state.CellSize) / 2;
    // Only a flag can win, so the correct flags are counted as they come instead of running the
    // whole-field win test after every move; the count is the win test's own.
    int flaggedMines = 0;
    for (std::size_t i = 0; i < proof.Moves.size(); ++i) {
        const Move& move = proof.Moves[i];
        // Row and column are checked before the field is indexed with them.
        if (move.Row < 1 || move.Row > state.Rows || move.Col < 1 || move.Col > state.Cols) {
            fault = ProofFault::kIllegalMove;
            return verdict;
        }
        const CellCode before = state.Field[move.Row][move.Col];
        const bool covered = before >= 0 && before <= code::kMine;
        bool legal = false;
        // Opening is a left click, flagging and unflagging a right click, as in the window.
        int mouseButton = button::kLeft;
        switch (move.Kind) {
            case MoveKind::kOpen:
                legal = covered;
                break;
            case MoveKind::kFlag:
                // A flag needs a covered cell and a flag still in hand.
                legal = covered && state.FlagsLeft > 0;
                mouseButton = button::kRight;
                break;
            case MoveKind::kUnflag:
                legal = before == code::kFlag;
                mouseButton = button::kRight;
                break;
        }
        if (!legal) {
            fault = ProofFault::kIllegalMove;
            return verdict;
        }
        // The watch sees the field before the move; the clock is set to the move's tenth so the
        // click handler reads the time the move was made, with the clock marked as running as
        // during play.
        watch.Before(state, move);
        state.GameTime = static_cast<float>(move.Tenth) / 10.0f;
        const ClickOutcome outcome = HandleCellClick(
            state, true, CellIndex(move.Row, move.Col, state.Cols), mouseButton, inside, inside);
        if (outcome.Lost) {
            fault = ProofFault::kNotWon;
            return verdict;
        }
        const bool onMine = state.FieldCopy[move.Row][move.Col] == code::kMine;
        if (move.Kind == MoveKind::kFlag && onMine) {
            ++flaggedMines;
        } else if (move.Kind == MoveKind::kUnflag && onMine) {
            --flaggedMines;
        }
        // Reaching the count ends the replay: extra moves or a last tenth other than the claim
        // refuse it, otherwise the figures are taken and judged, weighing whether the game began
        // with an open.
        if (flaggedMines == state.MineCount) {
            if (i + 1 != proof.Moves.size()) {
                fault = ProofFault::kMovesAfterWin;
            } else if (move.Tenth != proof.Tenths) {
                fault = ProofFault::kTimeMismatch;
            } else {
                verdict.Figures = watch.Finish(proof.Moves, proof.Tenths);
                verdict.Doubt =
                    JudgePlay(verdict.Figures, proof.Moves.front().Kind == MoveKind::kOpen);
            }
            return verdict;
        }
    }
    // Also reached by an empty move list.
    fault = ProofFault::kNotWon;
    return verdict;
}

ProofFault ReplayProof(const Proof& proof, std::int64_t nowMs) {
    return JudgeProof(proof, nowMs).Fault;
}

}  // namespace dravik
