// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "game/play_judge.h"
#include "records/hot_ten_table.h"

namespace dravik::server {

// The replay of a verified entry as the web page plays it, in JSON: the level, name, time and
// field size, then each move with its tenth and the cells it changed as [index, tile] pairs
// (index row by row from 1, tile as the game's tile set numbers it). The moves are replayed by the
// game's own rules on the field dealt from the proof's seed, so the page needs no rules of its
// own. With them come the figures of how the game was played (FiguresJson). Empty when the entry
// has no proof that decodes.
std::string RenderReplayJson(int level, const HotTenRow& row);

// {"moves", "openings", "flags", "blind" (guesses), "luck" (their chance), "peak" and "sustained"
// (moves a second), "effort"}.
std::string FiguresJson(const PlayFigures& figures);

// Text made safe inside a JSON string that is itself safe inside HTML.
std::string EscapeJson(std::string_view text);

}  // namespace dravik::server
