// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/media/sdl_media_player.h"

#include <QFileInfo>

#include "sound/music_stream.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace dravik {

// The open track's decoder, shared with the jobs on the output's thread, which alone open and
// free it. The interface thread reads the track's numbers under the lock.
struct SdlMediaPlayer::Slot {
    std::mutex guard;
    std::shared_ptr<MusicStream> music;  // null when the file could not be decoded
    std::uint64_t track = 0;             // the open that `music` belongs to
    // How far the mix has played the track, once it plays.
    std::shared_ptr<const MusicProgress> progress;
    bool failed = false;  // the track could not be played: it is over from the start
};

namespace {

// While a track's last moments play, its end is looked for this often, so that the next track
// follows without a pause.
constexpr std::chrono::milliseconds kEndWatchPeriod{5};

}  // namespace

SdlMediaPlayer::SdlMediaPlayer(std::chrono::milliseconds progressPeriod,
                               std::shared_ptr<AudioOutput> output, QObject* parent)
    : QObject(parent), output_(std::move(output)), slot_(std::make_shared<Slot>()) {
    progressTimer_.setInterval(progressPeriod);
    connect(&progressTimer_, &QTimer::timeout, this, &SdlMediaPlayer::tick);
    endWatch_.setInterval(kEndWatchPeriod);
    connect(&endWatch_, &QTimer::timeout, this, [this] {
        if (trackOver(false)) {
            finished();
            notifyProgress();
        }
    });
}

SdlMediaPlayer::~SdlMediaPlayer() {
    close();
    // After the close job nothing on the other threads knows this player any more.
    output_->wait();
}

void SdlMediaPlayer::setFileName(const std::string& path) {
    fileName_ = QString::fromStdString(path);
}

void SdlMediaPlayer::command(std::string_view text) {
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

void SdlMediaPlayer::open() {
    close();
    open_ = true;
    openFile_ = fileName_;
    const std::uint64_t track = ++track_;
    // A missing file never reaches the decoder: nothing to play, and the track counts as over.
    const QFileInfo file(fileName_);
    missing_ = fileName_.isEmpty() || !file.isFile();
    if (!missing_) {
        output_->post([output = output_.get(), slot = slot_, track,
                       path = QFile::encodeName(file.absoluteFilePath())] {
            std::shared_ptr<MusicStream> music;
            if (output->isOpen()) {
                music = MusicStream::Open(path.toStdString());
            }
            const std::lock_guard lock(slot->guard);
            slot->music = std::move(music);
            slot->track = track;
        });
    }
    progressTimer_.start();
}

void SdlMediaPlayer::play() {
    // At the end the track stays finished: playing it again would hide its end.
    if (!open_ || missing_ || ended_ || (started_ && !paused_)) {
        return;
    }
    paused_ = false;
    if (started_) {
        output_->post([output = output_.get(), slot = slot_, track = track_] {
            if (slot->track == track) {
                output->pauseMusic(false);
            }
        });
        return;
    }
    started_ = true;
    output_->post([output = output_.get(), slot = slot_, track = track_] {
        std::shared_ptr<MusicStream> music;
        {
            const std::lock_guard lock(slot->guard);
            if (slot->track != track) {
                return;
            }
            music = slot->music;
        }
        // A file the decoder gives up on at once has played to its end. That is told at the next
        // periodic notification, as for a missing file: with nothing but broken files, the
        // music logic moves on at that pace rather than as fast as it can.
        auto progress = music ? output->playMusic(std::move(music)) : nullptr;
        const std::lock_guard lock(slot->guard);
        if (slot->track == track) {
            slot->progress = std::move(progress);
            slot->failed = !slot->progress;
        }
    });
}

void SdlMediaPlayer::pause() {
    if (!isPlaying()) {
        return;
    }
    paused_ = true;
    endWatch_.stop();
    output_->post([output = output_.get(), slot = slot_, track = track_] {
        if (slot->track == track) {
            output->pauseMusic(true);
        }
    });
}

void SdlMediaPlayer::close() {
    if (!open_) {
        return;
    }
    progressTimer_.stop();
    endWatch_.stop();
    output_->post([output = output_.get(), slot = slot_] {
        // Stopped, a track that still plays is not taken for one that ended.
        output->stopMusic();
        const std::lock_guard lock(slot->guard);
        slot->music = nullptr;
        slot->progress = nullptr;
        slot->failed = false;
        slot->track = 0;
    });
    open_ = false;
    missing_ = false;
    started_ = false;
    paused_ = false;
    ended_ = false;
    endMs_ = 0;
    openFile_.clear();
}

bool SdlMediaPlayer::trackOver(bool orFailed) const {
    if (!isPlaying()) {
        return false;
    }
    const std::lock_guard lock(slot_->guard);
    if (slot_->track != track_) {
        return false;
    }
    return (orFailed && slot_->failed) || (slot_->progress && slot_->progress->ended);
}

void SdlMediaPlayer::finished() {
    const std::int64_t length = this->length();
    endMs_ = length > 0 ? length : std::max<std::int64_t>(0, position());
    ended_ = true;
    endWatch_.stop();
}

void SdlMediaPlayer::tick() {
    if (trackOver(true)) {
        finished();
    } else if (isPlaying() && !endWatch_.isActive()) {
        // The end is near when it comes before the next tick.
        const std::int64_t length = this->length();
        if (length > 0 && length - position() <= 2 * progressTimer_.interval()) {
            endWatch_.start();
        }
    }
    notifyProgress();
}

void SdlMediaPlayer::notifyProgress() {
    // A copy: the handler may replace itself or close the player.
    if (auto handler = progressHandler_) {
        handler();
    }
}

std::int64_t SdlMediaPlayer::position() const {
    if (!open_ || missing_) {
        return 0;
    }
    if (ended_) {
        return endMs_;
    }
    const std::lock_guard lock(slot_->guard);
    if (!started_ || slot_->track != track_ || !slot_->music) {
        return 0;
    }
    if (!slot_->progress) {
        return 0;
    }
    std::int64_t ms = slot_->progress->frames * 1000 / AudioOutput::kSampleRate;
    // Only the end itself makes both numbers equal.
    if (const std::int64_t length = slot_->music->lengthMs(); length > 0) {
        ms = std::min(ms, length - 1);
    }
    return ms;
}

std::int64_t SdlMediaPlayer::length() const {
    if (!open_ || missing_) {
        return 0;
    }
    if (ended_) {
        return endMs_;
    }
    const std::lock_guard lock(slot_->guard);
    if (slot_->track != track_) {
        return -1;
    }
    return slot_->music ? slot_->music->lengthMs() : 0;
}

void SdlMediaPlayer::setProgressHandler(std::function<void()> handler) {
    progressHandler_ = std::move(handler);
}

}  // namespace dravik
