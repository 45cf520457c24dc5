// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

#include "sound/wav_player.h"

namespace dravik {

// Full path of a sound effect shipped with the game: appFolder + "/gamedata/sound/" + fileName.
// The effects are "Click_L.wav" (a cell opened), "Click_R.wav" (a flag set or taken away),
// "boom.wav" (a lost game) and "win.wav" (a won game).
std::string SoundEffectPath(const std::string& appFolder, const std::string& fileName);

// True when `path` names an existing regular file (symbolic links followed) whose name does not
// start with a dot. Directories, missing files, hidden files and unreadable paths give false.
bool IsPlayableSoundFile(const std::string& path);

// The game's sound effects: a WAV file plays only while sounds are switched on and the file is
// there. Both are looked at on every call so that a ticked box or a file put back takes effect at
// once.
class SoundEffects {
  public:
    // `soundsOn` reports the current state of the main menu's sounds check box.
    SoundEffects(WavPlayer& player, std::function<bool()> soundsOn);

    // Starts `path` playing and returns at once; does nothing when sounds are off or the file
    // is not playable.
    void PlaySoundEffect(const std::string& path);

  private:
    WavPlayer& player_;
    std::function<bool()> soundsOn_;
};

}  // namespace dravik
