// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

#include "shell/media/media_player.h"
#include "shell/media/music_state.h"

namespace dravik {

// Full path of music track 1..10: appFolder + "/gamedata/music/NN.mp3". Numbers outside 1..10
// are taken as the nearest track.
std::string MusicTrackPath(const std::string& appFolder, int track);

// Background music: track 01 first, then tracks drawn at random, never the same one twice in a
// row, while the music check box is ticked. Unticking pauses the track; ticking resumes it.
//
// The owner forwards the player's progress notification to MMMusic_Progress:
//     player.setProgressHandler([&music] { music.MMMusic_Progress(); });
class BackgroundMusic {
  public:
    // `musicOn` reports whether the music check box is ticked; `random` gives uniform numbers in
    // [0, 1) (the game's shared generator).
    BackgroundMusic(MusicState& state, MediaPlayer& player, std::string appFolder,
                    std::function<bool()> musicOn, std::function<double()> random);

    // Start-up: opens and plays track 01 whatever the check box says.
    void Start();
    // Draws a track other than the current one, opens and plays it. Nothing while music is off.
    void MusicChange();
    // Progress notification: at the end of the track, closes it and moves on to the next one.
    void MMMusic_Progress();
    // After the check box changed: unticked pauses, ticked resumes the same track.
    void Check2_Click();
    // Shutdown: closes the player whatever its state.
    void Close();

  private:
    bool musicOn() const { return musicOn_ && musicOn_(); }
    std::int16_t drawTrack();

    MusicState& state_;
    MediaPlayer& player_;
    std::string appFolder_;
    std::function<bool()> musicOn_;
    std::function<double()> random_;
};

}  // namespace dravik
