// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/media/media_player.h"

namespace dravik {

// A media player for tests: logs every operation, keeps the open/playing/paused state and lets
// the test move the position and raise the progress notification by hand.
class FakeMediaPlayer : public MediaPlayer {
  public:
    void setFileName(const std::string& path) override {
        fileName = path;
        log.push_back("file " + path);
    }

    void command(std::string_view text) override {
        log.emplace_back(text);
        switch (ParseMediaCommand(text)) {
            case MediaCommand::Open:
                openFile = fileName;
                position_ = 0;
                playing = false;
                break;
            case MediaCommand::Play:
                playing = !openFile.empty();
                break;
            case MediaCommand::Stop:
                playing = false;
                break;
            case MediaCommand::Close:
                openFile.clear();
                position_ = 0;
                playing = false;
                break;
            case MediaCommand::Unknown:
                break;
        }
    }

    std::int64_t position() const override { return position_; }
    std::int64_t length() const override { return openFile.empty() ? 0 : trackLength; }
    void setProgressHandler(std::function<void()> handler) override {
        handler_ = std::move(handler);
    }

    // Test controls.
    void setPosition(std::int64_t value) { position_ = value; }
    void playToEnd() { position_ = length(); }
    void notifyProgress() {
        if (handler_) {
            handler_();
        }
    }

    std::string fileName;  // set by setFileName
    std::string openFile;  // empty while closed
    bool playing = false;  // playing, as opposed to paused or closed
    std::int64_t trackLength = 90'000;
    std::vector<std::string> log;  // "file PATH" and the command texts, in order

  private:
    std::int64_t position_ = 0;
    std::function<void()> handler_;
};

}  // namespace dravik
