// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace dravik {

// The command words a media player takes; letter case is ignored ("Play" and "play" are one).
enum class MediaCommand { Open, Play, Stop, Close, Unknown };

MediaCommand ParseMediaCommand(std::string_view text);

// A player for music files driven by command words. No operation reports an error: a file that
// cannot be opened simply does not play, and commands to a closed player do nothing.
//
//  - setFileName(path): the file the next "Open" opens.
//  - command("Open"): opens that file (closing any open one); "Play": plays from the current
//    position (the start after "Open"); "stop": pauses and keeps the position; "close": closes
//    the open file.
//  - position(), length(): milliseconds; equal once the open track has played to its end.
//  - the progress handler is called periodically on the thread that owns the player while a file
//    is open.
class MediaPlayer {
  public:
    virtual ~MediaPlayer() = default;

    virtual void setFileName(const std::string& path) = 0;
    virtual void command(std::string_view text) = 0;
    virtual std::int64_t position() const = 0;
    virtual std::int64_t length() const = 0;
    virtual void setProgressHandler(std::function<void()> handler) = 0;
};

}  // namespace dravik
