// SPDX-License-Identifier: GPL-3.0-or-later
#include "game/proof.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "game/game_rules.h"
#include "game/level_table.h"
#include "game/uniform_random.h"
#include "winning_game.h"

namespace dravik {
namespace {

using namespace std::string_literals;

// Fixed issue time in milliseconds that every token here carries; the replay tests measure their
// "now" values from it, so expiry and future checks land exactly where each case puts them.
constexpr std::int64_t kIssued = 1'700'000'000'000;

DealToken MakeToken(int level, std::uint8_t seedByte = 7) {
    DealToken token;
    token.Level = level;
    for (std::size_t i = 0; i < token.Seed.size(); ++i) {
        // Spreads one byte across the whole seed, 13 apart per byte, so two calls with the same
        // seedByte deal the same field and different seedBytes deal different ones.
        token.Seed[i] = static_cast<std::uint8_t>(seedByte + i * 13);
    }
    token.IssuedMs = kIssued;
    // A constant Mac keeps tokens from equal arguments equal, which the codec round trip relies on
    // when it compares whole proofs.
    token.Mac.fill(0xAB);
    return token;
}

// A game dealt from `token` and won through the rules, as its proof.
Proof WonProof(int level, int step = 1) {
    GameState state;
    state.CellSize = kCellSizeTwips;
    const DealToken token = MakeToken(level);
    DealFromToken(state, token);
    // Each click waits `step` tenths, so the returned clock reading is the claimed time that
    // replay checks against the last move.
    const int tenths = testing::PlayToWin(state, step);
    EXPECT_TRUE(IsWon(state));
    return Proof{level, tenths, "Гравець", token, state.Moves};
}

// ---- the move log ----

TEST(MoveLog, KeepsEveryClickThatChangesTheGameWithItsTenth) {
    GameState state;
    state.CellSize = kCellSizeTwips;
    // A fresh deal starts with an empty move log, so only the clicks below can fill it.
    DealFromToken(state, MakeToken(1));
    // A covered safe cell with a number, and a mine.
    int safeRow = 0, safeCol = 0, mineRow = 0, mineCol = 0;
    for (int r = 1; r <= state.Rows; ++r) {
        for (int c = 1; c <= state.Cols; ++c) {
            if (state.Field[r][c] >= 1 && state.Field[r][c] <= 8 && safeRow == 0) {
                safeRow = r, safeCol = c;
            }
            if (state.Field[r][c] == code::kMine && mineRow == 0) {
                mineRow = r, mineCol = c;
            }
        }
    }
    auto click = [&](int r, int c, int mouseButton) {
        HandleCellClick(state, true, CellIndex(r, c, state.Cols), mouseButton, 150, 150);
    };
    // Twelve ticks before the first click put it at tenth 12, one tenth per AdvanceClock call, as
    // the expected log shows.
    for (int tick = 0; tick < 12; ++tick) {
        AdvanceClock(state);
    }
    click(safeRow, safeCol, button::kLeft);
    // Only clicks that change the field are logged, so repeating or right-clicking an open cell
    // adds nothing.
    click(safeRow, safeCol, button::kLeft);   // already open: no move
    click(safeRow, safeCol, button::kRight);  // open cell: no move
    AdvanceClock(state);
    click(mineRow, mineCol, button::kRight);
    click(mineRow, mineCol, button::kMiddle);  // no move
    AdvanceClock(state);
    click(mineRow, mineCol, button::kRight);
    // The false argument is the stopped clock from the comment, so this right-click on a safe cell
    // adds nothing.
    HandleCellClick(state, false, CellIndex(safeRow, safeCol, state.Cols), button::kRight, 150,
                    150);  // the clock is stopped: no move

    const std::vector<Move> expected{
        {MoveKind::kOpen, static_cast<std::int16_t>(safeRow), static_cast<std::int16_t>(safeCol),
         12},
        {MoveKind::kFlag, static_cast<std::int16_t>(mineRow), static_cast<std::int16_t>(mineCol),
         13},
        {MoveKind::kUnflag, static_cast<std::int16_t>(mineRow), static_cast<std::int16_t>(mineCol),
         14},
    };
    EXPECT_EQ(state.Moves, expected);

    // Opening a mine is a move too; the next deal starts a new log.
    click(mineRow, mineCol, button::kLeft);
    // Three logged moves plus the mine opening make four.
    EXPECT_EQ(state.Moves.size(), 4u);
    DealFromToken(state, MakeToken(1));
    EXPECT_TRUE(state.Moves.empty());
}

TEST(DealSeed, SameSeedSameFieldOnEveryDeal) {
    GameState first;
    GameState second;
    DealFromToken(first, MakeToken(3, 1));
    DealFromToken(second, MakeToken(3, 1));
    EXPECT_EQ(first.Field, second.Field);
    // A seed differing in its last byte alone deals another field.
    DealToken other = MakeToken(3, 1);
    // Flips the lowest bit of byte 15, so the seed must hold at least 16 bytes.
    other.Seed[15] ^= 1;
    DealFromToken(second, other);
    EXPECT_NE(first.Field, second.Field);
    // The numbers do not depend on the machine: the engine and the seed sequence are fixed by
    // the language. Pinned, so that a change of the generator cannot slip by.
    UniformRandom random =
        UniformRandom::FromDealSeed({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    EXPECT_EQ(random.Next(), 0x1.7975c364f7c3ep-1);
}

// ---- the wire forms ----

TEST(ProofCodec, RoundTripsAndTokenText) {
    for (int level = 1; level <= 3; ++level) {
        const Proof proof = WonProof(level);
        const std::string bytes = proof.Encode();
        const std::optional<Proof> decoded = DecodeProof(bytes);
        ASSERT_TRUE(decoded) << level;
        EXPECT_EQ(*decoded, proof);
        // Compact: a few bytes a move.
        EXPECT_LT(bytes.size(), 100 + 4 * proof.Moves.size());
    }
    const DealToken token = MakeToken(2);
    // The token's text form has a fixed length, and parsing it gives back the same token.
    EXPECT_EQ(token.Text().size(), 78u);
    EXPECT_EQ(DealToken::FromText(token.Text()), token);
}

TEST(Base64Url, StrictDecoding) {
    for (const std::string_view bytes : {"", "f", "fo", "foo", "foob", "\xff\xfe\x00"}) {
        EXPECT_EQ(DecodeBase64Url(EncodeBase64Url(bytes)), std::string(bytes));
    }
    // Two bytes give three characters with no padding, and the alphabet uses '-' and '_'.
    EXPECT_EQ(EncodeBase64Url("\xfb\xff"), "-_8");
    for (const std::string_view bad : {"Zm9v=", "Zm9+", "Z", "Zh", "Zm8 ", "Zm9vY"}) {
        EXPECT_FALSE(DecodeBase64Url(bad)) << bad;  // padding, '+', stray bits, odd length
    }
}

TEST(ProofCodec, RefusesHostileForms) {
    const Proof proof = WonProof(1);
    // Every hostile form below is measured against this encoding, which must itself decode.
    const std::string good = proof.Encode();
    ASSERT_TRUE(DecodeProof(good));

    // Every truncation, and one byte too many.
    for (std::size_t size = 0; size < good.size(); ++size) {
        // No proper prefix of a valid proof may decode, so the decoder must need every field down
        // to the last move.
        ASSERT_FALSE(DecodeProof(good.substr(0, size))) << size;
    }
    EXPECT_FALSE(DecodeProof(good + '\0'));

    // The header up to the move count, for forms built by hand.
    std::string header;
    // Version 1, then level 1; the next byte is the claimed tenths as a varint, 10.
    header += '\x01';
    header += '\x01';
    header += "\x0A";  // 1.0 s
    // Name length 1, then the one-letter name, then the token's raw bytes; the move count and
    // moves follow.
    header += '\x01';
    header += 'A';
    header += proof.Token.Raw();
    auto withMoves = [&](std::string count, std::string moves) { return header + count + moves; };
    // A move is a tenth varint, then a varint holding cell << 2 with the kind in the low bits:
    // "\x04" is cell 1 with kind 0, an opening.
    ASSERT_TRUE(DecodeProof(withMoves("\x01", std::string("\x0A") + "\x04")));  // cell 1, open

    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case differs from a valid form in one field, so a rejection can only come from that
    // field.
    const std::vector<Case> cases{
        {"empty", ""},
        {"version 2", "\x02" + good.substr(1)},
        {"level 4", good.substr(0, 1) + "\x04" + good.substr(2)},
        {"cell 0", withMoves("\x01", std::string("\x0A") + '\x00')},
        {"cell 201 on Novice", withMoves("\x01", "\x0A\xA4\x06")},  // 201 << 2 = 804
        {"kind 3", withMoves("\x01", "\x0A\x07")},
        {"overlong varint", withMoves("\x01", "\x8A\x00\x04"s)},
        {"varint beyond 32 bits", withMoves("\x01", "\xFF\xFF\xFF\xFF\x7F\x04")},
        {"10^6 moves announced", withMoves("\xC0\x84\x3D", std::string(64, '\x04'))},
        {"more moves than bytes", withMoves("\x10", "\x0A\x04")},
        {"name too long",
         "\x01\x01\x0A\xC9\x01" + std::string(201, 'A') + proof.Token.Raw() + '\0'},
        {"huge", good + std::string(Proof::kMaxBytes, '\x04')},
        {"token of level 9", header.substr(0, 5) + "\x01\x09" + header.substr(7) + '\0'},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(DecodeProof(c.bytes)) << c.what;
    }
    // The largest count allowed, each move as short as it gets, still decodes within bounds.
    std::string many;
    for (std::size_t i = 0; i < Proof::kMaxMoves; ++i) {
        many += std::string("\x00\x04", 2);
    }
    // Varint A0 9C 01 is 0x20 + 0x1C·128 + 1·16384 = 20000; the moves all open cell 1, since
    // decoding checks bounds, not play.
    EXPECT_TRUE(DecodeProof(withMoves("\xA0\x9C\x01", many)));  // 20000
    // One count and one move over the limit must be refused even though the bytes match the count.
    EXPECT_FALSE(DecodeProof(withMoves("\xA1\x9C\x01", many + std::string("\x00\x04", 2))));
}

// ---- the replay ----

TEST(ProofReplay, EachRuleRefusesItsFault) {
    // One click every 3 tenths puts move n at tenth 3(n+1), which leaves room to squeeze or swap
    // moves below.
    const Proof valid = WonProof(1, 3);
    // Ten minutes after issue, well inside the token's life and longer than the game.
    const std::int64_t now = kIssued + 10 * 60 * 1000;
    ASSERT_EQ(ReplayProof(valid, now), ProofFault::kNone);

    struct Case {
        const char* what;
        std::function<void(Proof&)> spoil;
        ProofFault fault;
        // Cases that leave the time alone are checked at the same ten-minute mark as the valid
        // proof.
        std::int64_t at = kIssued + 10 * 60 * 1000;
    };
    const std::vector<Case> cases{
        {"a day old", [](Proof&) {}, ProofFault::kTokenExpired, kIssued + kDealLifetimeMs},
        {"issued later", [](Proof&) {}, ProofFault::kTokenFromFuture, kIssued - 1},
        {"wrong level", [](Proof& p) { p.Level = 2; }, ProofFault::kWrongLevel},
        {"longer than the deal existed", [](Proof&) {}, ProofFault::kFasterThanDeal,
         kIssued + valid.Tenths * 100 - 1},
        {"clock backwards", [](Proof& p) { std::swap(p.Moves[3].Tenth, p.Moves[4].Tenth); },
         ProofFault::kClockBackwards},
        {"three moves in a tenth",
         [](Proof& p) { p.Moves[5].Tenth = p.Moves[6].Tenth = p.Moves[4].Tenth; },
         ProofFault::kTooFast},
        {"opening an open cell",
         [](Proof& p) {
             // Repeats the first opening on its own cell; bumping its tenth from 3 to 4 keeps the
             // clock order, so only the illegal move can fail.
             p.Moves[1] = p.Moves[0];
             p.Moves[1].Tenth++;
         },
         ProofFault::kIllegalMove},
        {"taking off a flag never set", [](Proof& p) { p.Moves.back().Kind = MoveKind::kUnflag; },
         ProofFault::kIllegalMove},
        {"last flag missing", [](Proof& p) { p.Moves.pop_back(); }, ProofFault::kNotWon},
        {"no moves", [](Proof& p) { p.Moves.clear(); }, ProofFault::kNotWon},
        {"opening a mine",
         [](Proof& p) {
             Move& last = p.Moves.back();
             // Opening the last mine instead of flagging it loses the game, so replay ends unwon
             // rather than illegal.
             last.Kind = MoveKind::kOpen;
         },
         ProofFault::kNotWon},
        {"a move after the win",
         [](Proof& p) {
             // Copies the first move, an opening of a cell by then open, one tenth after the win.
             Move extra = p.Moves.front();
             extra.Tenth = p.Moves.back().Tenth + 1;
             p.Moves.push_back(extra);
         },
         ProofFault::kMovesAfterWin},
        {"claimed faster than played", [](Proof& p) { p.Tenths -= 1; }, ProofFault::kTimeMismatch},
        {"claimed slower than played", [](Proof& p) { p.Tenths += 1; }, ProofFault::kTimeMismatch},
    };
    for (const Case& c : cases) {
        // Each case spoils its own copy so faults cannot add up across cases.
        Proof spoiled = valid;
        c.spoil(spoiled);
        EXPECT_EQ(ReplayProof(spoiled, c.at), c.fault) << c.what;
    }
    // Two moves in one tenth are a human's pace.
    Proof quick = valid;
    // Moves 0 and 1 share tenth 3; two in a tenth pass, while three failed above.
    quick.Moves[1].Tenth = quick.Moves[0].Tenth;
    EXPECT_EQ(ReplayProof(quick, now), ProofFault::kNone);
}

TEST(ProofReplay, FlagMovedOffASafeCellStillWins) {
    // Wrong flag first, taken off, then the right one: the win comes at the very last flag.
    GameState state;
    state.CellSize = kCellSizeTwips;
    const DealToken token = MakeToken(1, 42);
    DealFromToken(state, token);
    auto click = [&](int r, int c, int mouseButton) {
        // Every click advances the clock one tenth first, so no two moves share a tenth.
        AdvanceClock(state);
        HandleCellClick(state, true, CellIndex(r, c, state.Cols), mouseButton, 150, 150);
    };
    int safeRow = 0, safeCol = 0;
    // The first covered cell that is not a mine, found in row order.
    for (int r = 1; r <= state.Rows && safeRow == 0; ++r) {
        for (int c = 1; c <= state.Cols && safeRow == 0; ++c) {
            if (state.Field[r][c] != code::kMine) {
                safeRow = r, safeCol = c;
            }
        }
    }
    // Flag then unflag the same safe cell, so the log holds a wrong flag taken back before any
    // mine is flagged.
    click(safeRow, safeCol, button::kRight);
    click(safeRow, safeCol, button::kRight);
    for (int r = 1; r <= state.Rows; ++r) {
        for (int c = 1; c <= state.Cols; ++c) {
            if (state.Field[r][c] == code::kMine) {
                click(r, c, button::kRight);
            }
        }
    }
    ASSERT_TRUE(IsWon(state));
    // The claimed time is read from the game clock, so it matches the last move's tenth.
    const Proof proof{1, ClockTenths(state.GameTime), "A", token, state.Moves};
    // An hour after issue is longer than this game, which ran one tenth per click.
    EXPECT_EQ(ReplayProof(proof, kIssued + 3600 * 1000), ProofFault::kNone);
}

}  // namespace
}  // namespace dravik
