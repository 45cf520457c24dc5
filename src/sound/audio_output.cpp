#include "sound/audio_output.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdlib>
#include <utility>

namespace dravik {

namespace {

bool startMixer() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return false;
    }
    if (Mix_OpenAudio(AudioOutput::kSampleRate, MIX_DEFAULT_FORMAT, 2,
                      AudioOutput::kFramesPerMix) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    Mix_Init(MIX_INIT_MP3);
    Mix_AllocateChannels(1);
    return true;
}

}  // namespace

std::shared_ptr<AudioOutput> AudioOutput::Acquire() {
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

void AudioOutput::post(std::function<void()> job) {
    {
        const std::lock_guard lock(guard_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

void AudioOutput::wait() {
    std::unique_lock lock(guard_);
    changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void AudioOutput::run() {
    openMixer();
    std::unique_lock lock(guard_);
    busy_ = false;
    changed_.notify_all();
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            break;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        job();
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
    lock.unlock();
    closeMixer();
}

void AudioOutput::openMixer() {
    // The game ends through its own shutdown; SDL must not take over SIGINT and SIGTERM.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Dravik");
    if (startMixer()) {
        audible_ = true;
        open_ = true;
        return;
    }
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    open_ = startMixer();
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
}

void AudioOutput::closeMixer() {
    if (open_) {
        Mix_HaltChannel(-1);
        Mix_HaltMusic();
        Mix_CloseAudio();
        Mix_Quit();
        open_ = false;
    }
    // Sound is all the program asks of SDL; this also frees the hints.
    SDL_Quit();
}

}  // namespace dravik
