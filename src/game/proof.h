// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/game_state.h"
#include "game/play_judge.h"

namespace dravik {

// A deal handed out by the records server: the level, the seed the field is dealt from, when it
// was issued and the server's signature over all of that. The game reads it to deal; only the
// server can check the signature.
//
// Wire form: base64url without padding of 58 bytes:
//   [0] version (1)  [1] level  [2..17] seed  [18..25] issue time, ms since 1970, big-endian
//   [26..57] HMAC-SHA-256 over bytes 0..25
struct DealToken {
    static constexpr std::uint8_t kVersion = 1;
    static constexpr std::size_t kSignedBytes = 26;
    static constexpr std::size_t kRawBytes = 58;

    int Level = 0;
    std::array<std::uint8_t, 16> Seed{};
    std::int64_t IssuedMs = 0;
    std::array<std::uint8_t, 32> Mac{};

    // The bytes the signature covers.
    std::string SignedBytes() const;
    // All 58 bytes.
    std::string Raw() const;
    std::string Text() const;

    // Nothing unless `raw` is exactly 58 bytes of version 1 with a level 1..3.
    static std::optional<DealToken> FromRaw(std::string_view raw);
    static std::optional<DealToken> FromText(std::string_view text);

    bool operator==(const DealToken&) const = default;
};

// base64url without padding; decoding refuses any other character, padding or stray bits.
std::string EncodeBase64Url(std::string_view bytes);
std::optional<std::string> DecodeBase64Url(std::string_view text);

// The proof of a won game: who, which deal, the claimed time and every move.
//
// Wire form (the body of the proof request), all numbers unsigned LEB128 varints:
//   [0] version (1), [1] level, tenths, name length, name bytes (UTF-8), the 58 token bytes,
//   move count, then per move: tenths since the previous move (the first: since the deal),
//   and (cell index << 2 | kind), the cell index counted row by row from 1.
// Nothing may follow the last move.
struct Proof {
    static constexpr std::uint8_t kVersion = 1;
    // Bounds that a decoder checks before it allocates: a real game stays far below them (a
    // Professional field is won in at most 1,800 openings and flags; even a hesitant player
    // setting and taking flags rarely makes a few thousand moves).
    static constexpr std::size_t kMaxBytes = 128 * 1024;
    static constexpr std::size_t kMaxMoves = 20000;
    static constexpr std::size_t kMaxNameBytes = 200;

    int Level = 0;
    std::int32_t Tenths = 0;
    std::string NameUtf8;
    DealToken Token;
    std::vector<Move> Moves;

    std::string Encode() const;

    bool operator==(const Proof&) const = default;
};

// Why a proof was refused; kNone when it holds.
enum class ProofFault {
    kNone,
    kMalformed,        // not a proof of the wire form, or beyond its bounds
    kBadSignature,     // the token was not signed by this server's secret
    kTokenExpired,     // issued a day or more ago
    kTokenFromFuture,  // issued after now: a clock gone wrong, or a forged time
    kTokenUsed,        // a proof for this deal has been taken already
    kWrongLevel,       // the proof names another level than its deal
    kBadName,          // the name does not make a result line the server would take
    kClockBackwards,   // a move's tenth lies before the one before it
    kTooFast,          // more moves within one tenth than a hand can make
    kIllegalMove,      // a move the field did not allow at that point
    kNotWon,           // the moves do not win the game
    kMovesAfterWin,    // moves follow the one that won
    kTimeMismatch,     // the last move's tenth is not the claimed time
    kFasterThanDeal,   // the claimed time is longer than the time since the deal was issued
};

std::string_view DescribeProofFault(ProofFault fault);

// A strict decoder: bounded by Proof::kMaxBytes and kMaxMoves before any allocation, it refuses
// truncation, overlong varints, trailing bytes, unknown kinds and cells outside the level's field.
// Level 1..3 is checked; whether the token matches is the replay's business.
std::optional<Proof> DecodeProof(std::string_view bytes);

// The human floor: at most this many moves may share one tenth of the clock. The clock counts in
// tenths, so moves 50 ms apart fit two to a tenth; a third within the same tenth would be closer.
inline constexpr int kMostMovesPerTenth = 2;
// A deal is good for this long after its issue.
inline constexpr std::int64_t kDealLifetimeMs = 24LL * 60 * 60 * 1000;

// What a replay found: whether the game holds by the rules (Fault) and, for one that does, whether
// a person could have played it (Doubt) and the figures that tell.
struct ReplayVerdict {
    ProofFault Fault = ProofFault::kNone;
    PlayDoubt Doubt = PlayDoubt::kNone;
    PlayFigures Figures;  // of a won game only

    bool Plausible() const { return Fault == ProofFault::kNone && Doubt == PlayDoubt::kNone; }
};

// Replays a decoded proof on the field dealt from its token's seed, with the same rules as the
// game, and checks everything but the signature and whether the token was used: the token's age
// (at `nowMs`, ms since 1970), the level, the order and floor pace of the moves, each move's
// legality, the win exactly at the last move and the claimed time. A game that holds is then
// judged as human play (see play_judge.h).
ReplayVerdict JudgeProof(const Proof& proof, std::int64_t nowMs);

// The game alone, whatever the deal's age: the moves, their legality and the win, and how the game
// was played. For showing a stored proof.
ReplayVerdict ReplayGame(const Proof& proof);

// The rules alone: JudgeProof's Fault.
ProofFault ReplayProof(const Proof& proof, std::int64_t nowMs);

// Deals the field of a token's level from its seed, as the game does for a game dealt from it.
void DealFromToken(GameState& state, const DealToken& token);

}  // namespace dravik
