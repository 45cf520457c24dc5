// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace dravik {

// The background music's shared state: the track opened last and the one drawn to follow it
// (equal whenever no change of track is under way). Tracks are numbered 1 to 10.
struct MusicState {
    std::int16_t CurrentTrack = 0;
    std::int16_t NextTrack = 0;
};

}  // namespace dravik
