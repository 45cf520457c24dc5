// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/audio_output.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "sound/music_stream.h"
#include "sound/sdl_library.h"

namespace dravik {

namespace {

constexpr int kChannels = 2;

// Opens the default device of the current driver with the mix's format; SDL converts when the
// device wants another. Returns SDL's device id, 0 on failure.
SDL_AudioDeviceID openDefaultDevice(const SdlLibrary& sdl, SDL_AudioCallback callback,
                                    void* userdata) {
    if (sdl.InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return 0;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = AudioOutput::kSampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kChannels;
    wanted.samples = AudioOutput::kFramesPerMix;
    wanted.callback = callback;
    wanted.userdata = userdata;
    const SDL_AudioDeviceID device = sdl.OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        sdl.QuitSubSystem(SDL_INIT_AUDIO);
    }
    return device;
}

}  // namespace

std::shared_ptr<AudioOutput> AudioOutput::Acquire(Opening opening) {
    static std::mutex guard;
    static std::weak_ptr<AudioOutput> shared;
    const std::lock_guard lock(guard);
    auto output = shared.lock();
    if (!output) {
        // Read by the PulseAudio client library (also PipeWire's) when the stream opens; set
        // here, on the caller's thread, before the output's thread exists. A value the user set
        // is kept.
        setenv("PULSE_LATENCY_MSEC", kServerLatencyMs, 0);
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
    // An output ended before it started never opens the device; its jobs find it closed.
    if (started_) {
        lock.unlock();
        openDevice();
        lock.lock();
    }
    busy_ = false;
    changed_.notify_all();
    for (;;) {
        const bool woken = changed_.wait_for(lock, kDeviceCheckPeriod,
                                             [this] { return stopping_ || !jobs_.empty(); });
        if (woken && jobs_.empty()) {
            break;
        }
        std::function<void()> job = [this] { keepDeviceAlive(); };
        if (woken) {
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        busy_ = true;
        lock.unlock();
        job();
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
    lock.unlock();
    closeDevice();
}

void AudioOutput::openDevice() {
    sdl_ = SdlLibrary::Get();
    if (!sdl_) {
        return;
    }
    // The game ends through its own shutdown; SDL must not take over SIGINT and SIGTERM.
    sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl_->SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Dravik");
    device_ = openDefaultDevice(*sdl_, &AudioOutput::mixCallback, this);
    audible_ = device_ != 0;
    if (device_ == 0) {
        sdl_->SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        device_ = openDefaultDevice(*sdl_, &AudioOutput::mixCallback, this);
        sdl_->ResetHint(SDL_HINT_AUDIODRIVER);
    }
    if (device_ != 0) {
        open_ = true;
        sdl_->PauseAudioDevice(device_, 0);
    }
}

void AudioOutput::keepDeviceAlive() {
    if (!sdl_) {
        return;
    }
    // A device whose server went away stays "stopped"; SDL keeps calling the mix in real time
    // meanwhile, but nothing is heard until the device is opened anew.
    const bool lost = device_ != 0 && sdl_->GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
    const auto now = std::chrono::steady_clock::now();
    if (audible_ && !lost) {
        retryWait_ = kFirstRetry;
        return;
    }
    if (!lost && now < nextRetry_) {
        return;
    }
    // The driver is started afresh: one that lost its server does not find it again. What the
    // mix plays is kept, so the track goes on from where it was.
    if (device_ != 0) {
        sdl_->CloseAudioDevice(device_);
        device_ = 0;
        sdl_->QuitSubSystem(SDL_INIT_AUDIO);
    }
    open_ = false;
    openDevice();
    if (audible_) {
        retryWait_ = kFirstRetry;
    } else {
        nextRetry_ = now + retryWait_;
        retryWait_ = std::min(retryWait_ * 2, kLongestRetry);
    }
}

void AudioOutput::closeDevice() {
    if (device_ != 0) {
        sdl_->CloseAudioDevice(device_);
        device_ = 0;
        open_ = false;
    }
    mix_ = Mix{};
    effectPlaying_ = false;
    // Sound is all the program asks of SDL; this also frees the hints.
    if (sdl_) {
        sdl_->Quit();
    }
}

void AudioOutput::playMusic(std::shared_ptr<MusicStream> music, std::function<void()> finished) {
    if (!open_) {
        return;
    }
    sdl_->LockAudioDevice(device_);
    mix_.music = std::move(music);
    mix_.musicFinished = std::move(finished);
    mix_.musicPaused = false;
    sdl_->UnlockAudioDevice(device_);
}

void AudioOutput::pauseMusic(bool paused) {
    if (!open_) {
        return;
    }
    sdl_->LockAudioDevice(device_);
    mix_.musicPaused = paused;
    sdl_->UnlockAudioDevice(device_);
}

void AudioOutput::stopMusic() {
    if (!open_) {
        return;
    }
    // The track is freed outside the lock: the mix must not wait for it.
    sdl_->LockAudioDevice(device_);
    const auto music = std::exchange(mix_.music, nullptr);
    const auto finished = std::exchange(mix_.musicFinished, nullptr);
    sdl_->UnlockAudioDevice(device_);
}

void AudioOutput::playEffect(std::shared_ptr<const EffectSamples> samples) {
    if (!open_) {
        return;
    }
    sdl_->LockAudioDevice(device_);
    mix_.effect = std::move(samples);
    mix_.effectPlayed = 0;
    effectPlaying_ = mix_.effect && !mix_.effect->empty();
    sdl_->UnlockAudioDevice(device_);
}

void AudioOutput::stopEffect() {
    playEffect(nullptr);
}

void AudioOutput::mixCallback(void* self, unsigned char* stream, int bytes) {
    const int frames = bytes / (kChannels * static_cast<int>(sizeof(std::int16_t)));
    static_cast<AudioOutput*>(self)->mix(reinterpret_cast<std::int16_t*>(stream), frames);
}

void AudioOutput::mix(std::int16_t* out, int frames) {
    const std::size_t samples = static_cast<std::size_t>(frames) * kChannels;
    std::fill(out, out + samples, std::int16_t{0});
    if (mix_.music && !mix_.musicPaused) {
        // Straight into the mix: what the track does not fill stays silent.
        mix_.music->read(out, frames);
        if (mix_.music->atEnd()) {
            // Told once, with the track's last sample in this mix; the track is freed by its
            // owner, never on this thread.
            auto finished = std::move(mix_.musicFinished);
            mix_.musicFinished = nullptr;
            if (finished) {
                finished();
            }
        }
    }
    if (mix_.effect) {
        const EffectSamples& effect = *mix_.effect;
        const std::size_t count = std::min(samples, effect.size() - mix_.effectPlayed);
        for (std::size_t i = 0; i < count; ++i) {
            const int sum = out[i] + effect[mix_.effectPlayed + i];
            out[i] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
        }
        mix_.effectPlayed += count;
        if (mix_.effectPlayed >= effect.size()) {
            // The samples stay referenced until the next effect or stop, off this thread.
            effectPlaying_ = false;
        }
    }
}

}  // namespace dravik
