// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "sound/wav_player.h"

namespace dravik {

// Records the effects asked for instead of playing them; for tests of windows and game logic.
class FakeWavPlayer : public WavPlayer {
  public:
    void playAsync(const std::string& path) override {
        played.push_back(path);
        playing_ = path;
    }

    // The effect sounding now: a new one replaces the one before. Empty before the first.
    const std::string& nowPlaying() const { return playing_; }

    std::vector<std::string> played;  // every effect started, in order

  private:
    std::string playing_;
};

}  // namespace dravik
