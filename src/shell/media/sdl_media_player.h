// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>

#include "shell/media/media_player.h"
#include "sound/audio_output.h"

namespace dravik {

// MediaPlayer on the shared audio output. Every command returns at once: the file is opened on
// the output's thread and decoded by the mixer while it plays. The stream keeps running between
// tracks, so the next track starts in the mix right after the last one ended.
//
// What it reports, so that "position equals length" means "the track is over" and nothing else:
//  - closed: position 0, length 0 (no progress notifications are sent while closed);
//  - a file that is missing or cannot be decoded: position 0, length 0, so it counts as over;
//  - while the length is not known (also while the file is still being opened): length -1;
//  - at the end of the track: the same number for both.
// The end is read from the mix's count of the track's frames. Besides the periodic
// notification, one is sent within a few milliseconds of the track's last sample going into the
// stream, so that the next track follows without a pause: near the end the player looks for it
// more often. A file that cannot be decoded is over from the start and is reported by the
// periodic notification.
class SdlMediaPlayer : public QObject, public MediaPlayer {
    Q_OBJECT
  public:
    explicit SdlMediaPlayer(
        std::chrono::milliseconds progressPeriod = std::chrono::milliseconds(250),
        std::shared_ptr<AudioOutput> output = AudioOutput::Acquire(), QObject* parent = nullptr);
    ~SdlMediaPlayer() override;

    void setFileName(const std::string& path) override;
    void command(std::string_view text) override;
    std::int64_t position() const override;
    std::int64_t length() const override;
    void setProgressHandler(std::function<void()> handler) override;

    bool isOpen() const { return open_; }
    // Sounding: open, playable, started and not paused or finished.
    bool isPlaying() const { return open_ && !missing_ && started_ && !paused_ && !ended_; }
    // The file opened last while open, empty when closed.
    QString openFileName() const { return open_ ? openFile_ : QString(); }
    AudioOutput& output() const { return *output_; }

  private:
    struct Slot;

    void open();
    void play();
    void pause();
    void close();
    void tick();
    void notifyProgress();
    // True when the mix has played the open track to its end (or, with `orFailed`, when it could
    // not be played at all).
    bool trackOver(bool orFailed) const;
    void finished();

    std::shared_ptr<AudioOutput> output_;
    std::shared_ptr<Slot> slot_;
    QTimer progressTimer_;
    QTimer endWatch_;
    std::function<void()> progressHandler_;
    QString fileName_;
    QString openFile_;
    bool open_ = false;
    bool missing_ = false;
    bool started_ = false;
    bool paused_ = false;
    bool ended_ = false;
    std::int64_t endMs_ = 0;
    // Counts the tracks opened, so that news about a track already closed is ignored.
    std::uint64_t track_ = 0;
};

}  // namespace dravik
