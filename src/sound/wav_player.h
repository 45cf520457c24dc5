// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace dravik {

// Plays WAV files in the background. One effect sounds at a time: starting a new one ends the one
// still playing. Failures to play are silent; callers never wait for the sound.
class WavPlayer {
  public:
    virtual ~WavPlayer() = default;
    virtual void playAsync(const std::string& path) = 0;
};

}  // namespace dravik
