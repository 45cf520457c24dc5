#include "shell/media/sdl_media_player.h"

#include <QFileInfo>

#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace dravik {

// The open track's decoder, shared with the jobs on the output's thread, which alone open and
// free it. The interface thread reads the numbers under the lock.
struct SdlMediaPlayer::Slot {
    std::mutex guard;
    Mix_Music* music = nullptr;
    std::uint64_t track = 0;  // the open that `music` and the numbers belong to
    bool failed = false;      // that file could not be decoded
    std::int64_t lengthMs = -1;
};

namespace {

// The mixer plays one music at a time and reports its end through one global hook, so the
// player and track that started the music are kept here. The mixer calls the hook with its own
// lock held; nothing calls the mixer while holding this one.
std::mutex finishGuard;
SdlMediaPlayer* finishOwner = nullptr;
std::uint64_t finishTrack = 0;

}  // namespace

SdlMediaPlayer::SdlMediaPlayer(std::chrono::milliseconds progressPeriod,
                               std::shared_ptr<AudioOutput> output, QObject* parent)
    : QObject(parent), output_(std::move(output)), slot_(std::make_shared<Slot>()) {
    progressTimer_.setInterval(progressPeriod);
    connect(&progressTimer_, &QTimer::timeout, this, &SdlMediaPlayer::notifyProgress);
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
            Mix_Music* music = output->isOpen() ? Mix_LoadMUS(path.constData()) : nullptr;
            const double seconds = music ? Mix_MusicDuration(music) : -1.0;
            const std::lock_guard lock(slot->guard);
            slot->music = music;
            slot->track = track;
            slot->failed = music == nullptr;
            slot->lengthMs = seconds > 0 ? std::llround(seconds * 1000.0) : -1;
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
        output_->post([slot = slot_, track = track_] {
            if (slot->track == track) {
                Mix_ResumeMusic();
            }
        });
        return;
    }
    started_ = true;
    output_->post([this, slot = slot_, track = track_] {
        if (slot->track != track) {
            return;
        }
        {
            const std::lock_guard lock(finishGuard);
            finishOwner = this;
            finishTrack = track;
        }
        Mix_HookMusicFinished(&SdlMediaPlayer::musicFinished);
        // A pause of an earlier track must not hold this one.
        Mix_ResumeMusic();
        // A file the decoder gives up on at once has played to its end.
        if (!slot->music || Mix_PlayMusic(slot->music, 0) != 0) {
            reportEnd();
        }
    });
}

void SdlMediaPlayer::pause() {
    if (!isPlaying()) {
        return;
    }
    paused_ = true;
    output_->post([slot = slot_, track = track_] {
        if (slot->track == track) {
            Mix_PauseMusic();
        }
    });
}

void SdlMediaPlayer::close() {
    if (!open_) {
        return;
    }
    progressTimer_.stop();
    output_->post([this, slot = slot_] {
        {
            const std::lock_guard lock(finishGuard);
            if (finishOwner == this) {
                finishOwner = nullptr;
            }
        }
        // Without the hook, halting a track that still plays is not taken for its end.
        Mix_HookMusicFinished(nullptr);
        Mix_HaltMusic();
        const std::lock_guard lock(slot->guard);
        if (slot->music) {
            Mix_FreeMusic(slot->music);
        }
        slot->music = nullptr;
        slot->track = 0;
        slot->failed = false;
        slot->lengthMs = -1;
    });
    open_ = false;
    missing_ = false;
    started_ = false;
    paused_ = false;
    ended_ = false;
    endMs_ = 0;
    openFile_.clear();
}

void SdlMediaPlayer::musicFinished() {
    reportEnd();
}

void SdlMediaPlayer::reportEnd() {
    const std::lock_guard lock(finishGuard);
    SdlMediaPlayer* owner = finishOwner;
    if (!owner) {
        return;
    }
    finishOwner = nullptr;
    const std::uint64_t track = finishTrack;
    QMetaObject::invokeMethod(
        owner, [owner, track] { owner->finished(track); }, Qt::QueuedConnection);
}

void SdlMediaPlayer::finished(std::uint64_t track) {
    if (!open_ || track != track_ || ended_) {
        return;
    }
    const std::int64_t length = this->length();
    endMs_ = length > 0 ? length : std::max<std::int64_t>(0, position());
    ended_ = true;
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
    const double seconds = Mix_GetMusicPosition(slot_->music);
    std::int64_t ms = seconds > 0 ? std::llround(seconds * 1000.0) : 0;
    // Only the end itself makes both numbers equal.
    if (slot_->lengthMs > 0) {
        ms = std::min(ms, slot_->lengthMs - 1);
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
    return slot_->failed ? 0 : slot_->lengthMs;
}

void SdlMediaPlayer::setProgressHandler(std::function<void()> handler) {
    progressHandler_ = std::move(handler);
}

}  // namespace dravik
