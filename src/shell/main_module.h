// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "game/game_state.h"
#include "shell/media/music_state.h"

namespace dravik {

// All state that several windows share, owned by the application and handed to each window.
// Each area keeps its own part; this object joins them so that a window reaches every field by
// its usual name (state.Level, state.CurrentTrack, ...).
struct MainModule : GameState, MusicState {};

}  // namespace dravik
