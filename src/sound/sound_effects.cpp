// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/sound_effects.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace dravik {

std::string SoundEffectPath(const std::string& appFolder, const std::string& fileName) {
    // Plain concatenation: a trailing separator on appFolder is kept, giving a doubled slash,
    // which POSIX path lookup accepts.
    return appFolder + "/gamedata/sound/" + fileName;
}

bool IsPlayableSoundFile(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    // A trailing separator leaves no file name: such a path cannot name a file.
    if (name.empty() || name.front() == '.') {
        return false;
    }
    std::error_code error;
    // The error_code overload does not throw. A path that cannot be examined, such as one under an
    // unreadable directory, sets the error and gives false.
    return std::filesystem::is_regular_file(file, error) && !error;
}

SoundEffects::SoundEffects(WavPlayer& player, std::function<bool()> soundsOn)
    : player_(player), soundsOn_(std::move(soundsOn)) {}

void SoundEffects::PlaySoundEffect(const std::string& path) {
    // An empty std::function counts as sounds off instead of throwing when called.
    if (!soundsOn_ || !soundsOn_()) {
        return;
    }
    if (!IsPlayableSoundFile(path)) {
        return;
    }
    player_.playAsync(path);
}

}  // namespace dravik
