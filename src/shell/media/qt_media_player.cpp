/*
 * Implements MediaPlayer on QMediaPlayer: command() parses the word and calls open, play, pause or
 * close. open() closes any open file, keeps the name, keeps a missing file away from the framework
 * and starts the progress timer. close() stops that timer. position() and length() check
 * unplayable() and atEnd(), and endValue() fixes one end number in end_ until close() resets it.
 */
#include "shell/media/qt_media_player.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace dravik {

QtMediaPlayer::QtMediaPlayer(std::chrono::milliseconds progressPeriod, QObject* parent)
    : QObject(parent) {
    player_.setAudioOutput(&output_);
    progressTimer_.setInterval(progressPeriod);
    connect(&progressTimer_, &QTimer::timeout, this, [this] {
        // A copy: the handler may replace itself or close the player.
        if (auto handler = progressHandler_) {
            handler();
        }
    });
}

QtMediaPlayer::~QtMediaPlayer() {
    progressTimer_.stop();
    player_.stop();
}

void QtMediaPlayer::setFileName(const std::string& path) {
    fileName_ = QString::fromStdString(path);
}

void QtMediaPlayer::command(std::string_view text) {
    switch (ParseMediaCommand(text)) {
        case MediaCommand::Open:
            open();
            break;
        case MediaCommand::Play:
            play();
            break;
        case MediaCommand::Stop:
            pause();
            break;
        case MediaCommand::Close:
            close();
            break;
        case MediaCommand::Unknown:
            break;
    }
}

void QtMediaPlayer::open() {
    // Closing first clears end_, missing_ and the source, so nothing of the previous track carries
    // over.
    close();
    open_ = true;
    openFile_ = fileName_;
    // A missing file never reaches the media framework: nothing to decode, and the track
    // counts as over at once.
    const QFileInfo file(fileName_);
    // An empty name also counts as missing, so both numbers read 0 and the track is over at once.
    missing_ = fileName_.isEmpty() || !file.isFile();
    if (!missing_) {
        player_.setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
    }
    progressTimer_.start();
}

void QtMediaPlayer::play() {
    // At the end the track stays finished: playing it again would hide its end.
    if (!open_ || unplayable() || atEnd()) {
        return;
    }
    player_.play();
}

void QtMediaPlayer::pause() {
    if (!open_ || unplayable() || atEnd()) {
        return;
    }
    player_.pause();
}

void QtMediaPlayer::close() {
    if (!open_) {
        return;
    }
    progressTimer_.stop();
    player_.stop();
    player_.setSource(QUrl());
    open_ = false;
    missing_ = false;
    openFile_.clear();
    end_.reset();
}

bool QtMediaPlayer::unplayable() const {
    return missing_ || player_.mediaStatus() == QMediaPlayer::InvalidMedia ||
           player_.error() != QMediaPlayer::NoError;
}

bool QtMediaPlayer::atEnd() const {
    return end_.has_value() || player_.mediaStatus() == QMediaPlayer::EndOfMedia;
}

std::int64_t QtMediaPlayer::endValue() const {
    if (!end_) {
        // The larger of the two becomes the single end number: position 182000 and duration 181990
        // give 182000 for both position() and length().
        end_ = std::max<std::int64_t>(player_.position(), player_.duration());
    }
    return *end_;
}

std::int64_t QtMediaPlayer::position() const {
    if (!open_ || unplayable()) {
        return 0;
    }
    if (atEnd()) {
        return endValue();
    }
    return player_.position();
}

std::int64_t QtMediaPlayer::length() const {
    if (!open_ || unplayable()) {
        return 0;
    }
    if (atEnd()) {
        return endValue();
    }
    const std::int64_t duration = player_.duration();
    // A duration of 0 or less means it is not known yet; -1 keeps it from equalling position 0.
    return duration > 0 ? duration : -1;
}

void QtMediaPlayer::setProgressHandler(std::function<void()> handler) {
    progressHandler_ = std::move(handler);
}

}  // namespace dravik
