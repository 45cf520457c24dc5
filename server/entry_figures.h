// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include "game/play_judge.h"
#include "game/proof.h"
#include "records/hot_ten_table.h"

namespace dravik::server {

// A verified entry's stored proof, decoded; nothing for an entry without a readable proof of
// that level.
std::optional<Proof> EntryProof(int level, const HotTenRow& row);

// How a proven game was played, replayed by the game's rules; nothing unless it replays to a win.
std::optional<PlayFigures> ProofFigures(const Proof& proof);

// Both of the above for one entry.
std::optional<PlayFigures> EntryFigures(int level, const HotTenRow& row);

}  // namespace dravik::server
