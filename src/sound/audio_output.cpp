// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/audio_output.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "sound/music_stream.h"
#include "sound/pulse_stream.h"
#include "sound/sdl_library.h"

namespace dravik {

namespace {

constexpr int kChannels = 2;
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

std::int16_t clampSample(float value) {
    return static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f));
}

}  // namespace

// A track and the ring it is decoded into ahead of the mix. The output's thread alone writes the
// ring, the music's mix alone reads it; each side publishes its count of frames.
struct AudioOutput::Track {
    explicit Track(std::shared_ptr<MusicStream> music)
        : stream(std::move(music)),
          ring(new std::int16_t[static_cast<std::size_t>(kRingFrames) * kChannels]),
          progress(std::make_shared<MusicProgress>()) {}

    // Decodes into the ring as far as there is room; on the output's thread.
    void fill() {
        while (!decoded.load(std::memory_order_relaxed)) {
            const std::uint64_t w = written.load(std::memory_order_relaxed);
            const std::uint64_t room = kRingFrames - (w - read.load(std::memory_order_acquire));
            if (room == 0) {
                return;
            }
            const std::uint64_t at = w % kRingFrames;
            const int wanted = static_cast<int>(std::min<std::uint64_t>(room, kRingFrames - at));
            const int got = stream->read(ring.get() + at * kChannels, wanted);
            written.store(w + static_cast<std::uint64_t>(got), std::memory_order_release);
            if (got < wanted || stream->atEnd()) {
                decoded.store(true, std::memory_order_release);
            }
        }
    }

    // Frames from the ring starting `offset` frames after the read position, `gain` moving by
    // `step` a frame, added into `out`; returns the gain reached.
    float add(std::uint64_t from, int frames, float gain, float step, float* out) const {
        for (int i = 0; i < frames; ++i) {
            const std::int16_t* frame = ring.get() + ((from + i) % kRingFrames) * kChannels;
            gain = std::clamp(gain + step, 0.0f, 1.0f);
            out[2 * i] += frame[0] * gain;
            out[2 * i + 1] += frame[1] * gain;
        }
        return gain;
    }

    std::shared_ptr<MusicStream> stream;
    std::unique_ptr<std::int16_t[]> ring;
    std::shared_ptr<MusicProgress> progress;
    std::atomic<std::uint64_t> written{0};  // frames put into the ring since the start
    std::atomic<std::uint64_t> read{0};     // frames taken from it
    std::atomic<bool> decoded{false};       // the track's last frame is in the ring
};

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
    }
    // A new stream counts its frames from 0: nothing placed before applies.
    ducked_->clear();
    musicSilentSince_ = 0;
    effectPlaying_ = false;
    effectHeld_ = nullptr;
    fadingEffectHeld_ = nullptr;
    if (!userChoseLatency()) {
        setenv(kLatencyVariable, std::to_string(2 * kMusicLatencyMs).c_str(), 1);
    }
    return pulse_->open("Dravik", kSampleRate, kMusicLatencyMs, &AudioOutput::pulseSource, this);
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
    if (!onPulse()) {
        return kHeardAfter;
    }
    pulse_->lock();
    const auto queued = pulse_->queued();
    pulse_->unlock();
    return queued + std::chrono::milliseconds(50);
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
    if (audible_) {
        // What the server holds of the music is heard before the fade; closing sooner would
        // cut it off in the middle of a wave.
        std::this_thread::sleep_until(heardUntil_);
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

int AudioOutput::musicPeakAhead() const {
    // The ring is written on this thread and only read by the mix, which the lock stops.
    const Track* track = music_.track;
    if (!track) {
        return 0;
    }
    int peak = 0;
    const std::uint64_t end = track->written.load(std::memory_order_relaxed);
    for (std::uint64_t frame = track->read.load(std::memory_order_relaxed); frame < end; ++frame) {
        const std::int16_t* samples = track->ring.get() + (frame % kRingFrames) * kChannels;
        peak = std::max(
            {peak, std::abs(static_cast<int>(samples[0])), std::abs(static_cast<int>(samples[1]))});
    }
    return peak;
}

void AudioOutput::pulseSource(void* self, std::int64_t first, std::int16_t* out, int frames) {
    auto& output = *static_cast<AudioOutput*>(self);
    DuckedMix& ducked = *output.ducked_;
    if (first >= std::min(output.pulse_->written(), output.musicRemixFrom_)) {
        // New frames, or silence a new track replaces: the music's mix goes on, in mixes of the
        // size it works in.
        for (int done = 0; done < frames;) {
            const int now = std::min(frames - done, kFramesPerMix);
            output.mixMusic(out + done * kChannels, now);
            done += now;
            if (output.music_.track || output.music_.fading) {
                output.musicSilentSince_ = kNever;
            } else if (output.musicSilentSince_ == kNever) {
                output.musicSilentSince_ = first + done;
            }
        }
        ducked.keepMusic(first, out, frames);
        if (!ducked.sounding(first + frames)) {
            output.effectPlaying_ = false;
        }
    }
    ducked.render(first, out, frames);
}

void AudioOutput::musicCallback(void* self, unsigned char* stream, int bytes) {
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    // In mixes of the size asked for, which the music mixes on the stack.
    for (int frames = bytes / (kChannels * static_cast<int>(sizeof(std::int16_t))); frames > 0;) {
        const int now = std::min(frames, kFramesPerMix);
        auto* output = static_cast<AudioOutput*>(self);
        output->mixMusic(out, now);
        if (output->sharedMix_) {
            std::int16_t effect[kFramesPerMix * kChannels];
            output->mixEffect(effect, now);
            for (int i = 0; i < now * kChannels; ++i) {
                out[i] = clampSample(static_cast<float>(out[i]) + effect[i]);
            }
        }
        out += now * kChannels;
        frames -= now;
    }
}

void AudioOutput::effectCallback(void* self, unsigned char* stream, int bytes) {
    const int frames = bytes / (kChannels * static_cast<int>(sizeof(std::int16_t)));
    static_cast<AudioOutput*>(self)->mixEffect(reinterpret_cast<std::int16_t*>(stream), frames);
}

void AudioOutput::mixMusic(std::int16_t* out, int frames) {
    float mix[kFramesPerMix * kChannels] = {};
    constexpr float kStep = 1.0f / kFadeFrames;
    MusicMix& m = music_;
    if (m.fading) {
        // A stopped track fades from where the mix left it; its frames are not counted as played.
        const Track& fading = *m.fading;
        const std::uint64_t from = fading.read.load(std::memory_order_relaxed);
        const std::uint64_t ready = fading.written.load(std::memory_order_acquire) - from;
        const int count = static_cast<int>(std::min<std::uint64_t>(
            {ready, static_cast<std::uint64_t>(frames), static_cast<std::uint64_t>(kFadeFrames)}));
        fading.add(from, count, m.fadingGain, -kStep, mix);
        m.fading = nullptr;
    }
    if (Track* track = m.track) {
        const bool decoded = track->decoded.load(std::memory_order_acquire);
        const std::uint64_t from = track->read.load(std::memory_order_relaxed);
        const std::uint64_t ready = track->written.load(std::memory_order_acquire) - from;
        if (m.paused || m.held) {
            // Faded out over frames that stay unplayed, so the track resumes where it stopped.
            if (m.gain > 0) {
                const int count = static_cast<int>(
                    std::min<std::uint64_t>({ready, static_cast<std::uint64_t>(frames),
                                             static_cast<std::uint64_t>(kFadeFrames)}));
                track->add(from, count, m.gain, -kStep, mix);
                m.gain = 0;
            }
        } else {
            const int count = static_cast<int>(
                std::min<std::uint64_t>(ready, static_cast<std::uint64_t>(frames)));
            const bool dry = count < frames && !decoded;
            // Ran dry: the frames there are fade out rather than stop mid-wave, and the music
            // fades in again once the ring has caught up.
            const int fadeFrom = dry ? std::max(0, count - kFadeFrames) : count;
            m.gain = track->add(from, fadeFrom, m.gain, kStep, mix);
            if (dry) {
                const float step = -m.gain / std::max(1, count - fadeFrom);
                track->add(from + fadeFrom, count - fadeFrom, m.gain, step, mix + 2 * fadeFrom);
                m.gain = 0;
            }
            track->read.store(from + static_cast<std::uint64_t>(count), std::memory_order_release);
            track->progress->frames.fetch_add(count, std::memory_order_relaxed);
            if (decoded && static_cast<std::uint64_t>(count) == ready && count < frames) {
                track->progress->ended.store(true, std::memory_order_release);
                m.track = nullptr;
            }
        }
    }
    int peak = 0;
    for (int i = 0; i < frames * kChannels; ++i) {
        out[i] = clampSample(mix[i]);
        peak = std::max(peak, std::abs(static_cast<int>(out[i])));
    }
    const unsigned at = musicMixes_.load(std::memory_order_relaxed);
    musicPeaks_[at % musicPeaks_.size()].store(peak, std::memory_order_relaxed);
    musicMixes_.store(at + 1, std::memory_order_relaxed);
}

void AudioOutput::mixEffect(std::int16_t* out, int frames) {
    const std::size_t samples = static_cast<std::size_t>(frames) * kChannels;
    std::fill(out, out + samples, std::int16_t{0});
    EffectMix& e = effect_;
    constexpr float kStep = 1.0f / (kFadeFrames * kChannels);
    if (e.fading) {
        const EffectSamples& fading = *e.fading;
        const std::size_t count = std::min(
            {samples, fading.size() - e.fadingPlayed, static_cast<std::size_t>(kFadeFrames) * 2});
        float gain = e.fadingGain;
        for (std::size_t i = 0; i < count; ++i) {
            gain = std::max(0.0f, gain - kStep);
            out[i] = clampSample(fading[e.fadingPlayed + i] * gain);
        }
        e.fading = nullptr;
    }
    if (!e.effect || e.played >= e.effect->size()) {
        return;
    }
    // The effect sounds over music mixed up to a quarter of a second before it: it is kept
    // within what the loudest of that music leaves below the ceiling.
    int musicPeak = 0;
    for (const auto& peak : musicPeaks_) {
        musicPeak = std::max(musicPeak, peak.load(std::memory_order_relaxed));
    }
    const float target =
        std::clamp(static_cast<float>(kMixCeiling - musicPeak) / e.peak, 0.0f, 1.0f);
    if (e.gain < 0) {
        e.gain = target;
    }
    const EffectSamples& effect = *e.effect;
    const std::size_t count = std::min(samples, effect.size() - e.played);
    const float step = (target - e.gain) / static_cast<float>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float gain = e.gain + step * static_cast<float>(i);
        out[i] = clampSample(out[i] + effect[e.played + i] * gain);
    }
    e.gain = target;
    e.played += count;
    if (e.played >= effect.size()) {
        // The samples stay referenced until the next effect or stop, off this thread.
        effectPlaying_ = false;
    }
}

}  // namespace dravik
