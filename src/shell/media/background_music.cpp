// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/media/background_music.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace dravik {

namespace {

// Index 0..9 holds tracks 1..10.
constexpr std::array<const char*, 10> kTrackFiles = {
    "/gamedata/music/01.mp3", "/gamedata/music/02.mp3", "/gamedata/music/03.mp3",
    "/gamedata/music/04.mp3", "/gamedata/music/05.mp3", "/gamedata/music/06.mp3",
    "/gamedata/music/07.mp3", "/gamedata/music/08.mp3", "/gamedata/music/09.mp3",
    "/gamedata/music/10.mp3",
};

}  // namespace

std::string MusicTrackPath(const std::string& appFolder, int track) {
    // Out-of-range tracks are clamped: 0 gives 01.mp3 and 12 gives 10.mp3. The file names start
    // with "/", so appFolder is joined to them directly.
    const int index = std::clamp(track, 1, static_cast<int>(kTrackFiles.size())) - 1;
    return appFolder + kTrackFiles[static_cast<std::size_t>(index)];
}

BackgroundMusic::BackgroundMusic(MusicState& state, MediaPlayer& player, std::string appFolder,
                                 std::function<bool()> musicOn, std::function<double()> random)
    : state_(state),
      player_(player),
      appFolder_(std::move(appFolder)),
      musicOn_(std::move(musicOn)),
      random_(std::move(random)) {}

void BackgroundMusic::Start() {
    state_.CurrentTrack = 1;
    state_.NextTrack = 1;
    player_.setFileName(MusicTrackPath(appFolder_, 1));
    player_.command("Open");
    player_.command("Play");
}

std::int16_t BackgroundMusic::drawTrack() {
    const double r = random_ ? random_() : 0.0;
    // A number outside [0, 1) from the generator must not pick a track that does not exist.
    if (!(r >= 0.0)) {
        return 1;
    }
    // r in [0, 1) gives floor(r*10 + 1), which is 1..10; for example, 0.37 gives 4.7 and so track
    // 4. An r of 1 or more is capped at 10. A negative or NaN r fails the check above, and no
    // generator means r is 0 and the track is 1.
    return static_cast<std::int16_t>(std::min(10.0, std::floor(r * 10.0 + 1.0)));
}

void BackgroundMusic::MusicChange() {
    if (!musicOn()) {
        return;
    }
    // A new track is drawn until it differs from the one just played.
    while (state_.NextTrack == state_.CurrentTrack) {
        state_.NextTrack = drawTrack();
    }
    player_.setFileName(MusicTrackPath(appFolder_, state_.NextTrack));
    state_.CurrentTrack = state_.NextTrack;
    player_.command("Open");
    player_.command("Play");
}

void BackgroundMusic::MMMusic_Progress() {
    if (!musicOn()) {
        return;
    }
    // A track is replaced only when the position has reached the length, that is, when it has
    // finished.
    if (player_.position() != player_.length()) {
        return;
    }
    player_.command("stop");
    player_.command("close");
    MusicChange();
}

void BackgroundMusic::Check2_Click() {
    // musicOn reflects the music checkbox, so the player follows its new state.
    player_.command(musicOn() ? "play" : "stop");
}

void BackgroundMusic::Close() {
    player_.command("close");
}

}  // namespace dravik
