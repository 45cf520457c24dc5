// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/audio_output.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "sound/audio_track.h"
#include "sound/music_stream.h"
#include "sound/pulse_stream.h"
#include "sound/sdl_library.h"

namespace dravik {

namespace {

constexpr int kChannels = kMixChannels;
constexpr const char* kLatencyVariable = "PULSE_LATENCY_MSEC";
// The driver name the output gives its own Pulse stream among SDL's.
constexpr const char* kPulseDriver = "dravik-pulse";

// Read by the PulseAudio client library (also PipeWire's) when a stream opens, which is how a
// stream asks for its depth; a value the user set is kept for both devices.
bool userChoseLatency() {
    static const bool chosen = std::getenv(kLatencyVariable) != nullptr;
    return chosen;
}

// A user who names SDL's driver gets SDL's devices.
bool userChoseSdlDriver() {
    static const bool chosen = std::getenv("SDL_AUDIODRIVER") != nullptr;
    return chosen;
}

// Opens the default device of the current driver with the mix's format; SDL converts when the
// device wants another. Returns SDL's device id, 0 on failure.
SDL_AudioDeviceID openDevice(const SdlLibrary& sdl, SDL_AudioCallback callback, void* userdata,
                             int latencyMs) {
    if (!userChoseLatency()) {
        // The variable exists since Acquire(): overwriting it only swaps a pointer in the
        // environment, which other threads may read meanwhile.
        setenv(kLatencyVariable, std::to_string(latencyMs).c_str(), 1);
    }
    SDL_AudioSpec wanted{};
    wanted.freq = AudioOutput::kSampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kChannels;
    wanted.samples = AudioOutput::kFramesPerMix;
    wanted.callback = callback;
    wanted.userdata = userdata;
    return sdl.OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
}

}  // namespace

std::shared_ptr<AudioOutput> AudioOutput::Acquire(Opening opening) {
    static std::mutex guard;
    static std::weak_ptr<AudioOutput> shared;
    const std::lock_guard lock(guard);
    auto output = shared.lock();
    if (!output) {
        // Made to exist here, on the caller's thread before the output's thread exists; the
        // output's thread only changes its value.
        if (!userChoseLatency()) {
            setenv(kLatencyVariable, std::to_string(kMusicLatencyMs).c_str(), 1);
        }
        output.reset(new AudioOutput());
        shared = output;
    }
    if (opening == Opening::Now) {
        output->Start();
    }
    return output;
}

AudioOutput::AudioOutput() : thread_([this] { run(); }) {}

AudioOutput::~AudioOutput() {
    {
        const std::lock_guard lock(guard_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void AudioOutput::Start() {
    {
        const std::lock_guard lock(guard_);
        started_ = true;
    }
    changed_.notify_all();
}

void AudioOutput::post(std::function<void()> job) {
    {
        const std::lock_guard lock(guard_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

void AudioOutput::wait() {
    Start();
    std::unique_lock lock(guard_);
    changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void AudioOutput::run() {
    std::unique_lock lock(guard_);
    changed_.wait(lock, [this] { return started_ || stopping_; });
    // An output ended before it started never opens the devices; its jobs find them closed.
    if (started_) {
        lock.unlock();
        openDevices();
        lock.lock();
    }
    nextCheck_ = std::chrono::steady_clock::now() + kDeviceCheckPeriod;
    busy_ = false;
    changed_.notify_all();
    for (;;) {
        // Ahead of the mix while a track plays; otherwise only the devices need a look.
        const auto wakeAt =
            tracks_.empty()
                ? nextCheck_
                : std::min(nextCheck_, std::chrono::steady_clock::now() + kDecodePeriod);
        const bool woken =
            changed_.wait_until(lock, wakeAt, [this] { return stopping_ || !jobs_.empty(); });
        if (woken && jobs_.empty()) {
            break;
        }
        std::function<void()> job;
        if (woken) {
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        busy_ = true;
        lock.unlock();
        if (job) {
            job();
            job = nullptr;
        }
        decode();
        if (std::chrono::steady_clock::now() >= nextCheck_) {
            keepDevicesAlive();
            nextCheck_ = std::chrono::steady_clock::now() + kDeviceCheckPeriod;
        }
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
    lock.unlock();
    fadeOutAll();
    closeDevices();
    effectPlaying_ = false;
    tracks_.clear();
    effectHeld_ = nullptr;
    fadingEffectHeld_ = nullptr;
    // Sound is all the program asks of SDL; this also frees the hints and what SDL keeps for
    // this thread (the last error of a file the effects could not read), also when only the
    // Pulse stream played and SDL served the files alone.
    if (const SdlLibrary* sdl = sdl_ ? sdl_ : SdlLibrary::Get()) {
        sdl->Quit();
    }
}

bool AudioOutput::openPulse() {
    if (!pulse_) {
        pulse_ = std::make_unique<PulseStream>();
        ducked_ = std::make_unique<DuckedMix>();
        unheard_.reset(new std::int16_t[static_cast<std::size_t>(kUnheardFrames) * kChannels]);
    }
    // A new stream counts its frames from 0: nothing placed before applies.
    ducked_->clear();
    musicSilentSince_ = 0;
    effectPlaying_ = false;
    effectHeld_ = nullptr;
    fadingEffectHeld_ = nullptr;
    if (!userChoseLatency()) {
        // The stream sets its own buffer, which the client library would replace by any latency
        // given here; it ignores 0.
        setenv(kLatencyVariable, "0", 1);
    }
    // No mix runs now. The stream asks for its first frames as soon as it is ready, and what it
    // is asked for is heard: music held for a lost server goes on, from the end of what that
    // server never played, at the gain it had there. A track paused meanwhile resumes where the
    // mix left it.
    const MusicMix before = music_;
    if (music_.paused) {
        unheardFrames_ = 0;
    } else if (unheardFrames_ > 0) {
        music_.gain = gainAfterUnheard_;
    }
    music_.held = false;
    if (!pulse_->open("Dravik", kSampleRate, kMusicLatencyMs, &AudioOutput::pulseSource, this)) {
        music_ = before;
        return false;
    }
    return true;
}

bool AudioOutput::onPulse() const {
    return pulse_ && pulse_->isOpen();
}

void AudioOutput::openDevices(const std::string& driver) {
    bool tryAudible = true;
    if (driver == kPulseDriver || (driver.empty() && !userChoseSdlDriver())) {
        if (openPulse()) {
            audible_ = true;
            audibleDriver_ = kPulseDriver;
            open_ = true;
            return;
        }
        tryAudible = driver.empty();
    }
    sdl_ = SdlLibrary::Get();
    if (!sdl_) {
        return;
    }
    // The game ends through its own shutdown; SDL must not take over SIGINT and SIGTERM.
    sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl_->SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Dravik");
    const auto openBoth = [this] {
        if (sdl_->InitSubSystem(SDL_INIT_AUDIO) != 0) {
            return false;
        }
        musicDevice_.id = openDevice(*sdl_, &AudioOutput::musicCallback, this, kMusicLatencyMs);
        // The silent driver has one device: the effects are mixed into the music's there.
        sharedMix_ = sdl_->GetCurrentAudioDriver() &&
                     std::string_view(sdl_->GetCurrentAudioDriver()) == "dummy";
        if (!sharedMix_) {
            effectDevice_.id =
                openDevice(*sdl_, &AudioOutput::effectCallback, this, kEffectLatencyMs);
        }
        if (musicDevice_.id != 0 && (sharedMix_ || effectDevice_.id != 0)) {
            return true;
        }
        closeDevices();
        sdl_->QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    };
    if (tryAudible && !driver.empty()) {
        sdl_->SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
    }
    audible_ = tryAudible && openBoth();
    if (tryAudible && !driver.empty()) {
        sdl_->ResetHint(SDL_HINT_AUDIODRIVER);
    }
    if (audible_) {
        audibleDriver_ = sdl_->GetCurrentAudioDriver();
    } else {
        sdl_->SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        const bool silent = openBoth();
        sdl_->ResetHint(SDL_HINT_AUDIODRIVER);
        if (!silent) {
            return;
        }
    }
    open_ = true;
    sdl_->PauseAudioDevice(musicDevice_.id, 0);
    if (effectDevice_.id != 0) {
        sdl_->PauseAudioDevice(effectDevice_.id, 0);
    }
}

void AudioOutput::closeDevices() {
    if (onPulse()) {
        pulse_->close();
        open_ = false;
    }
    if (!sdl_) {
        return;
    }
    for (Device* device : {&musicDevice_, &effectDevice_}) {
        if (device->id != 0) {
            sdl_->CloseAudioDevice(device->id);
            device->id = 0;
        }
    }
    open_ = false;
}

void AudioOutput::keepDevicesAlive() {
    if (!sdl_ && !onPulse()) {
        return;
    }
    // A device whose server went away stays "stopped"; SDL keeps calling the mix in real time
    // meanwhile, but nothing is heard until the device is opened anew.
    const auto gone = [this](const Device& device) {
        return device.id != 0 && sdl_->GetAudioDeviceStatus(device.id) == SDL_AUDIO_STOPPED;
    };
    bool lost = gone(musicDevice_) || gone(effectDevice_);
    if (onPulse()) {
        pulse_->lock();
        lost = !pulse_->alive();
        if (lost) {
            keepUnheardMusic();
        }
        pulse_->unlock();
    }
    const auto now = std::chrono::steady_clock::now();
    if (audible_ && !lost) {
        retryWait_ = kFirstRetry;
        return;
    }
    if (audible_) {
        // What plays from now on is not heard: the music waits, to go on from here once the
        // server is back.
        holdMusic(true);
    }
    if (!lost && now < nextRetry_) {
        return;
    }
    // The driver is started afresh: one that lost its server does not find it again. What the
    // mixes play is kept, so the track goes on from where it was. After a loss, only the lost
    // device's driver is tried: it is the one whose server comes back, and the others' probing
    // (ALSA's above all) is what makes an attempt dear.
    if (open_) {
        const bool sdlOpen = !onPulse();
        closeDevices();
        if (sdlOpen) {
            sdl_->QuitSubSystem(SDL_INIT_AUDIO);
        }
    }
    openDevices(audibleDriver_);
    if (audible_) {
        holdMusic(false);
        retryWait_ = kFirstRetry;
    } else if (!audibleDriver_.empty()) {
        nextRetry_ = now + kLostDeviceRetry;
    } else {
        nextRetry_ = now + retryWait_;
        retryWait_ = std::min(retryWait_ * 2, kLongestRetry);
    }
}

void AudioOutput::holdMusic(bool held) {
    if (musicDevice_.id == 0 && !onPulse()) {
        return;
    }
    lockMix(musicDevice_.id);
    music_.held = held;
    unlockMix(musicDevice_.id);
}

void AudioOutput::keepUnheardMusic() {
    // The mixes have not run since the stream was lost: the music's gain is the one after its
    // last queued frame.
    const std::int64_t end = pulse_->written();
    const std::int64_t from = std::max(pulse_->lastHeard(), end - kUnheardFrames);
    unheardFrames_ = end - from;
    ducked_->copyMusic(from, unheard_.get(), static_cast<int>(unheardFrames_));
    gainAfterUnheard_ = music_.gain;
}

void AudioOutput::lockMix(std::uint32_t device) {
    if (onPulse()) {
        pulse_->lock();
    } else {
        sdl_->LockAudioDevice(device);
    }
}

void AudioOutput::unlockMix(std::uint32_t device) {
    if (onPulse()) {
        pulse_->unlock();
    } else {
        sdl_->UnlockAudioDevice(device);
    }
}

std::chrono::milliseconds AudioOutput::heardAfter() const {
    return onPulse() ? kPulseHeardAfter : kHeardAfter;
}

void AudioOutput::decode() {
    if (tracks_.empty()) {
        return;
    }
    // Room made before the lock: under it the mix waits, so only pointers move there.
    std::vector<std::shared_ptr<Track>> unused;
    unused.reserve(tracks_.size());
    const bool mixing = musicDevice_.id != 0 || onPulse();
    if (mixing) {
        lockMix(musicDevice_.id);
    }
    for (auto& track : tracks_) {
        if (track.get() != music_.track && track.get() != music_.fading) {
            unused.push_back(std::move(track));
        }
    }
    if (mixing) {
        unlockMix(musicDevice_.id);
    }
    std::erase(tracks_, nullptr);
    for (const auto& track : tracks_) {
        track->fill();
    }
}

void AudioOutput::fadeOutAll() {
    if (!open_) {
        return;
    }
    stopMusic();
    if (effectPlaying_) {
        heardUntil_ = std::chrono::steady_clock::now() + heardAfter();
    }
    stopEffect();
    if (!audible_ || std::chrono::steady_clock::now() >= heardUntil_) {
        return;
    }
    // What the server holds of the music is heard before the fade; closing sooner would cut it
    // off in the middle of a wave.
    if (onPulse()) {
        waitUntilFadesPlayed();
    } else {
        std::this_thread::sleep_until(heardUntil_);
    }
}

void AudioOutput::waitUntilFadesPlayed() {
    // The fades are mixed next, after all that is queued. The server's pace is watched rather
    // than assumed: a stream that has just started may be held back for a while.
    pulse_->lock();
    const std::int64_t faded = pulse_->written() + kFadeFrames + kSampleRate / 100;
    pulse_->unlock();
    const auto giveUp = std::chrono::steady_clock::now() + kLongestFadeWait;
    for (;;) {
        pulse_->lock();
        const bool alive = pulse_->alive();
        const std::int64_t playing = alive ? pulse_->playing() : -1;
        pulse_->unlock();
        if (!alive || playing >= faded || std::chrono::steady_clock::now() >= giveUp) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::shared_ptr<const MusicProgress> AudioOutput::playMusic(std::shared_ptr<MusicStream> music) {
    if (!open_ || !music) {
        return nullptr;
    }
    // Decoded ahead before the mix sees it, so the track starts whole.
    auto track = std::make_shared<Track>(std::move(music));
    track->fill();
    lockMix(musicDevice_.id);
    // Found before the mix sees the track: finding it may let the stream's thread run.
    const std::int64_t changeable = onPulse() ? pulse_->firstChangeable(kEffectMarginFrames) : 0;
    if (music_.track && music_.gain > 0) {
        music_.fading = music_.track;
        music_.fadingGain = music_.gain;
    }
    music_.track = track.get();
    music_.paused = false;
    music_.gain = 1.0f;
    if (onPulse() && musicSilentSince_ != kNever) {
        // Since the music before ended, its mix gave the stream only silence, which the server
        // asks for in large pieces: the track takes its place wherever it is not yet heard.
        musicRemixFrom_ = std::max(musicSilentSince_, changeable);
        pulse_->rewrite(musicRemixFrom_);
        musicRemixFrom_ = kNever;
    }
    unlockMix(musicDevice_.id);
    tracks_.push_back(track);
    return track->progress;
}

void AudioOutput::pauseMusic(bool paused) {
    if (!open_) {
        return;
    }
    const auto heardAt = std::chrono::steady_clock::now() + heardAfter();
    lockMix(musicDevice_.id);
    if (paused && music_.track && music_.gain > 0) {
        heardUntil_ = heardAt;
    }
    music_.paused = paused;
    unlockMix(musicDevice_.id);
}

void AudioOutput::stopMusic() {
    if (!open_) {
        return;
    }
    // The track is freed by decode(), once the mix has faded it out.
    const auto heardAt = std::chrono::steady_clock::now() + heardAfter();
    lockMix(musicDevice_.id);
    if (music_.track && music_.gain > 0) {
        music_.fading = music_.track;
        music_.fadingGain = music_.gain;
        heardUntil_ = heardAt;
    }
    music_.track = nullptr;
    unlockMix(musicDevice_.id);
}

void AudioOutput::playEffect(std::shared_ptr<const EffectSamples> samples) {
    if (!open_) {
        return;
    }
    if (onPulse()) {
        placeEffect(std::move(samples));
        return;
    }
    float peak = 1.0f;
    if (samples) {
        for (const std::int16_t sample : *samples) {
            peak = std::max(peak, std::abs(static_cast<float>(sample)));
        }
    }
    // Freed at the end, outside the lock: the mix must not wait for it.
    const auto releasedFading = std::move(fadingEffectHeld_);
    std::shared_ptr<const EffectSamples> releasedEffect;
    const std::uint32_t effectMixer = sharedMix_ ? musicDevice_.id : effectDevice_.id;
    sdl_->LockAudioDevice(effectMixer);
    if (effect_.effect && effect_.played < effect_.effect->size()) {
        effect_.fading = effect_.effect;
        effect_.fadingPlayed = effect_.played;
        effect_.fadingGain = std::max(effect_.gain, 0.0f);
        fadingEffectHeld_ = std::move(effectHeld_);
    } else {
        effect_.fading = nullptr;
        releasedEffect = std::move(effectHeld_);
    }
    effectHeld_ = std::move(samples);
    effect_.effect = effectHeld_ && !effectHeld_->empty() ? effectHeld_.get() : nullptr;
    effect_.played = 0;
    effect_.peak = peak;
    effect_.gain = -1.0f;  // set by the first mix, from the music then playing
    effectPlaying_ = effect_.effect != nullptr;
    sdl_->UnlockAudioDevice(effectMixer);
}

void AudioOutput::stopEffect() {
    playEffect(nullptr);
}

void AudioOutput::placeEffect(std::shared_ptr<const EffectSamples> samples) {
    // Freed at the end, outside the lock: the stream's thread must not wait for it.
    const auto releasedFading = std::move(fadingEffectHeld_);
    std::shared_ptr<const EffectSamples> releasedEffect;
    pulse_->lock();
    const std::int64_t from = pulse_->firstChangeable(kEffectMarginFrames);
    const bool empty = !samples || samples->empty();
    const bool cut = ducked_->place(empty ? nullptr : samples->data(), empty ? 0 : samples->size(),
                                    from + DuckedMix::kDipInFrames, from, musicPeakAhead());
    (cut ? fadingEffectHeld_ : releasedEffect) = std::move(effectHeld_);
    effectHeld_ = std::move(samples);
    effectPlaying_ = !empty;
    pulse_->rewrite(from);
    pulse_->unlock();
}

}  // namespace dravik
