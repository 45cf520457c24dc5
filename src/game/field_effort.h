// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "game/game_state.h"

namespace dravik {

// The field's effort: how few moves a person could win a freshly dealt field in, when every mine
// must be seen before it is flagged, that is, when one of its neighbours must be open first.
// Every mine takes a flag; on top of that come the openings that show all mines.
//
// The fewest openings is a set-cover problem, so the figure is a lower bound that is cheap to
// compute and never above the truth. An opening shows a mine when it opens one of the mine's
// neighbours: a numbered neighbour opens alone; an empty cell two steps away opens its ring,
// which touches the mine. Mines no single opening can show together need an opening each, so the
// size of any such set of mines bounds the openings from below. The set is grown greedily, the
// mines with the fewest possible showings first. A mine walled in by mines, which nothing shows,
// can only be flagged blind and adds its flag alone. A won game opens at least one cell.
//
// `dealt` is a state just after the deal (FieldCopy and the level's size are read).
int FieldEffort(const GameState& dealt);

}  // namespace dravik
