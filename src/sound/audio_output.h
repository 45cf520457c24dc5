// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dravik {

class MusicStream;
struct SdlLibrary;

// Samples of a sound effect, already in the output's format (interleaved 16-bit stereo).
using EffectSamples = std::vector<std::int16_t>;

// The program's one sound stream: an SDL audio device on the default output, through which the
// music and the sound effects are mixed. The stream opens when the first holder acquires it and
// closes when the last one lets go, so it runs without a break from one track to the next.
//
// Everything that may take a while (opening the device, reading files, closing) runs on the
// output's own thread, in the order posted, so the interface thread never waits for the sound
// system. The mix itself (decoding the music a mix at a time, adding the effect) runs on SDL's
// audio thread.
//
// Without any usable device the stream runs on SDL's silent "dummy" driver, which keeps real time:
// tracks still advance and end, so the music logic works the same with or without sound. The
// output watches its device: when the sound server goes away (a restart, a crash) the stream moves
// to the silent driver at once, and while it is silent the real device is tried again now and
// then, so the sound comes back once there is a server, the mix going on where it was.
class AudioOutput {
  public:
    // Sample frames per mix: 1024 at 44.1 kHz is 23 ms, so a track that ends part-way through
    // a mix leaves at most that much silence before the next one.
    static constexpr int kFramesPerMix = 1024;
    // What the sound server holds ahead of the speaker. SDL asks for one mix only, which let the
    // stream run dry on a busy machine; a pause still takes effect within this time.
    static constexpr const char* kServerLatencyMs = "100";
    static constexpr int kSampleRate = 44100;
    // How often the output looks at its device, and how long it waits between attempts to reach
    // a real one while silent: doubling from the first to the longest wait, so that a machine
    // without sound costs next to nothing.
    static constexpr std::chrono::seconds kDeviceCheckPeriod{1};
    static constexpr std::chrono::seconds kFirstRetry{2};
    static constexpr std::chrono::seconds kLongestRetry{60};

    // When the device opens: at once, or on Start(), so that a program can show its first
    // window before the sound system takes its share of the start.
    enum class Opening { Now, OnStart };

    // The shared output. The first call creates it; with Opening::Now it (or an output still
    // waiting for Start()) begins opening the device.
    static std::shared_ptr<AudioOutput> Acquire(Opening opening = Opening::Now);

    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Begins opening the device; does nothing when it has begun already.
    void Start();

    // Runs `job` on the output's thread once the device is open (or failed to open) and every
    // job posted before has run.
    void post(std::function<void()> job);
    // Returns once every job posted so far has run; starts the output if it waits for Start().
    void wait();

    // True once the mixer is open (on a real device or the silent one); false before and when
    // even the silent driver failed.
    bool isOpen() const { return open_; }
    // True when the sound goes to a real device rather than the silent driver.
    bool isAudible() const { return audible_; }

    // The mix. These are called in jobs on the output's thread, take effect from the next mix on
    // and do nothing while the stream is not open.
    //
    // Plays `music` from where it stands, replacing any music before it. `finished` is called on
    // the audio thread right after the track's last sample went into the mix, unless the music
    // was stopped or replaced first.
    void playMusic(std::shared_ptr<MusicStream> music, std::function<void()> finished);
    void pauseMusic(bool paused);
    void stopMusic();
    // One effect at a time: a new one cuts the one playing.
    void playEffect(std::shared_ptr<const EffectSamples> samples);
    void stopEffect();
    bool isEffectPlaying() const { return effectPlaying_; }

  private:
    AudioOutput();
    void run();
    void openDevice();
    void closeDevice();
    // Moves to the silent driver when the device is gone, and back to a real one when it can.
    void keepDeviceAlive();
    static void mixCallback(void* self, unsigned char* stream, int bytes);
    void mix(std::int16_t* out, int frames);

    // What the mix reads; changed only under SDL's lock of the device.
    struct Mix {
        std::shared_ptr<MusicStream> music;
        std::function<void()> musicFinished;
        bool musicPaused = false;
        std::shared_ptr<const EffectSamples> effect;
        std::size_t effectPlayed = 0;  // samples of `effect` already mixed
    };
    Mix mix_;
    const SdlLibrary* sdl_ = nullptr;  // set on the output's thread before it opens a device
    std::uint32_t device_ = 0;
    std::chrono::steady_clock::time_point nextRetry_;
    std::chrono::seconds retryWait_ = kFirstRetry;
    std::atomic<bool> effectPlaying_{false};

    std::mutex guard_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool started_ = false;
    bool stopping_ = false;
    bool busy_ = true;  // opening the device, then running a job
    std::atomic<bool> open_{false};
    std::atomic<bool> audible_{false};
    std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace dravik
