// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include "game/play_judge.h"
#include "records/hot_ten_table.h"

namespace dravik::server {

// How a verified entry's game was played, replayed from its stored proof by the game's rules;
// nothing for an entry without a proof of that level that replays to a win.
std::optional<PlayFigures> EntryFigures(int level, const HotTenRow& row);

}  // namespace dravik::server
