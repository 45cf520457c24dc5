// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace dravik {

// The folder whose gamedata folder holds the music and sounds: the program's own folder when
// gamedata lies beside the program (a build tree), else the installed data folder, given relative
// to the program's folder (the program in PREFIX/games, the data in PREFIX/share/games/dravik).
std::string GameDataFolder(const std::string& programFolder, const std::string& installedData);

}  // namespace dravik
