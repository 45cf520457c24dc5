// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/command_line.h"

#include <sstream>

namespace dravik {

namespace {

constexpr char kHelp[] =
    "usage: dravik [--help | --version]\n"
    "Minesweeper with an online Hot Ten. Everything is chosen on the main menu; nothing is\n"
    "kept between runs.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "DRAVIK_RECORDS_URL, when set, is the base URL of the records server.\n";

}  // namespace

// Only the first argument decides the outcome, and run is set only when there are no arguments at
// all, so every other path leaves run false and main prints out and err and then exits with
// exitCode.
CommandLine ReadCommandLine(const std::vector<std::string>& args, const std::string& version) {
    CommandLine line;
    if (args.empty()) {
        line.run = true;
        return line;
    }
    const std::string& first = args.front();
    if (first == "--help" || first == "-h") {
        line.out = kHelp;
    } else if (first == "--version") {
        line.out = "dravik " + version + "\n";
    } else {
        // One line, as command-line tools do; the full usage is one --help away.
        const char* what = first.starts_with('-') ? "unknown option" : "unexpected argument";
        // The error names the argument as given: "-x" gives "unknown option: -x" and "foo" gives
        // "unexpected argument: foo". Both exit with code 2 and print nothing to stdout.
        line.err = "dravik: " + std::string(what) + ": " + first + " (see dravik --help)\n";
        line.exitCode = 2;
        return line;
    }
    // Extra arguments after a valid --help or --version discard its output. For example,
    // "--version foo" prints only the error, which names --version and not foo, and exits with
    // code 2.
    if (args.size() > 1) {
        line.out.clear();
        line.err = "dravik: " + first + " takes no further arguments (see dravik --help)\n";
        line.exitCode = 2;
    }
    return line;
}

// env maps a variable name to its value, empty when unset. Without QT_QPA_PLATFORM, either DISPLAY
// or WAYLAND_DISPLAY alone is enough.
bool HasDisplay(const std::function<std::string(const char*)>& env) {
    const bool x11 = !env("DISPLAY").empty();
    const bool wayland = !env("WAYLAND_DISPLAY").empty();
    const std::string platforms = env("QT_QPA_PLATFORM");
    if (platforms.empty()) {
        return x11 || wayland;
    }
    // A list of platforms separated by ";" is tried in order; each may carry ":options".
    std::istringstream list(platforms);
    std::string entry;
    while (std::getline(list, entry, ';')) {
        // The options after ":" are cut off. For "wayland-egl:foo;xcb", "wayland-egl" is checked
        // against WAYLAND_DISPLAY first and then "xcb" against DISPLAY. Empty entries, as in ";;",
        // are skipped.
        const std::string name = entry.substr(0, entry.find(':'));
        if (name == "xcb") {
            if (x11) {
                return true;
            }
        } else if (name.starts_with("wayland")) {
            if (wayland) {
                return true;
            }
        } else if (!name.empty()) {
            return true;
        }
    }
    // Reached when every entry was xcb or wayland without its display variable, or the list held
    // only empty entries.
    return false;
}

}  // namespace dravik
