#pragma once

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

#include "shell/media/media_player.h"

namespace dravik {

// MediaPlayer on QMediaPlayer with its own audio output.
//
// What it reports, so that "position equals length" means "the track is over" and nothing else:
//  - closed: position 0, length 0 (no progress notifications are sent while closed);
//  - a file that is missing or cannot be played: position 0, length 0, so it counts as over;
//  - while the length is not known yet: length -1;
//  - at the end of the track: the same number for both.
class QtMediaPlayer : public QObject, public MediaPlayer {
    Q_OBJECT
  public:
    explicit QtMediaPlayer(
        std::chrono::milliseconds progressPeriod = std::chrono::milliseconds(250),
        QObject* parent = nullptr);
    ~QtMediaPlayer() override;

    void setFileName(const std::string& path) override;
    void command(std::string_view text) override;
    std::int64_t position() const override;
    std::int64_t length() const override;
    void setProgressHandler(std::function<void()> handler) override;

    bool isOpen() const { return open_; }
    // Sounding: open, playable and not paused or finished.
    bool isPlaying() const {
        return open_ && !unplayable() && player_.playbackState() == QMediaPlayer::PlayingState;
    }
    // The file opened last while open, empty when closed.
    QString openFileName() const { return open_ ? openFile_ : QString(); }

  private:
    void open();
    void play();
    void pause();
    void close();
    bool unplayable() const;
    bool atEnd() const;
    std::int64_t endValue() const;

    QAudioOutput output_;
    QMediaPlayer player_;  // after output_: destroyed first, while its output still exists
    QTimer progressTimer_;
    std::function<void()> progressHandler_;
    QString fileName_;
    QString openFile_;
    bool open_ = false;
    bool missing_ = false;
    // Fixed at the first look at a finished track so that both numbers stay equal.
    mutable std::optional<std::int64_t> end_;
};

}  // namespace dravik
