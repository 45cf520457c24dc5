// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/media/media_player.h"

#include <algorithm>
#include <cctype>

namespace dravik {

namespace {

// Both ranges are compared in full, so a length difference fails: "play" does not match
// "playback".
bool equalsIgnoringCase(std::string_view text, std::string_view word) {
    return std::equal(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace

// Any letter case matches, so "CLOSE" gives Close; every other word, the empty one included, gives
// Unknown.
MediaCommand ParseMediaCommand(std::string_view text) {
    if (equalsIgnoringCase(text, "open")) {
        return MediaCommand::Open;
    }
    if (equalsIgnoringCase(text, "play")) {
        return MediaCommand::Play;
    }
    if (equalsIgnoringCase(text, "stop")) {
        return MediaCommand::Stop;
    }
    if (equalsIgnoringCase(text, "close")) {
        return MediaCommand::Close;
    }
    return MediaCommand::Unknown;
}

}  // namespace dravik
