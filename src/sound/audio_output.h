#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace dravik {

// The program's one sound stream: SDL_mixer on the default output device, shared by the music
// and the sound effects. The stream opens when the first holder acquires it and closes when the
// last one lets go, so it runs without a break from one track to the next.
//
// Everything that may take a while (opening the device, reading files, closing) runs on the
// output's own thread, in the order posted, so the interface thread never waits for the sound
// system. The mixer decodes and mixes on SDL's audio thread.
//
// Without any usable device the mixer runs on SDL's silent "dummy" driver, which keeps real time:
// tracks still advance and end, so the music logic works the same with or without sound.
class AudioOutput {
  public:
    // Sample frames per mix: 1024 at 44.1 kHz is 23 ms, so a track that ends part-way through
    // a mix leaves at most that much silence before the next one.
    static constexpr int kFramesPerMix = 1024;
    // What the sound server holds ahead of the speaker. SDL asks for one mix only, which let the
    // stream run dry on a busy machine; a pause still takes effect within this time.
    static constexpr const char* kServerLatencyMs = "100";
    static constexpr int kSampleRate = 44100;
    // The mixer channel the effects play on; one channel, so a new effect cuts the one before.
    static constexpr int kEffectChannel = 0;

    // The shared output; the first call starts opening it.
    static std::shared_ptr<AudioOutput> Acquire();

    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Runs `job` on the output's thread once the device is open (or failed to open) and every
    // job posted before has run.
    void post(std::function<void()> job);
    // Returns once every job posted so far has run.
    void wait();

    // True once the mixer is open (on a real device or the silent one); false before and when
    // even the silent driver failed.
    bool isOpen() const { return open_; }
    // True when the sound goes to a real device rather than the silent driver.
    bool isAudible() const { return audible_; }

  private:
    AudioOutput();
    void run();
    void openMixer();
    void closeMixer();

    std::mutex guard_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool busy_ = true;  // opening the device, then running a job
    std::atomic<bool> open_{false};
    std::atomic<bool> audible_{false};
    std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace dravik
