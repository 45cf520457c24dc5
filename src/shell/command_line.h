// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace dravik {

// What the command line asks for, decided before any window system is touched.
struct CommandLine {
    bool run = false;  // start the game; otherwise exit with exitCode at once
    int exitCode = 0;
    std::string out;  // for stdout
    std::string err;  // for stderr
};

// The game takes no arguments apart from --help and --version.
CommandLine ReadCommandLine(const std::vector<std::string>& args, const std::string& version);

// Whether the window system Qt will pick from the environment has a display to connect to.
// Platforms that need no display server (offscreen, eglfs, ...) always have one.
bool HasDisplay(const std::function<std::string(const char*)>& env);

// The one line told when there is no display.
inline constexpr char kNoDisplay[] =
    "dravik: no display could be opened; the game needs a desktop (DISPLAY or WAYLAND_DISPLAY)\n";

}  // namespace dravik
