// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/data_folder.h"

#include <filesystem>
#include <system_error>

namespace dravik {

std::string GameDataFolder(const std::string& programFolder, const std::string& installedData) {
    namespace fs = std::filesystem;
    std::error_code error;  // an unreadable folder counts as absent
    if (fs::is_directory(fs::path(programFolder) / "gamedata", error)) {
        return programFolder;
    }
    return (fs::path(programFolder) / installedData).lexically_normal().string();
}

}  // namespace dravik
