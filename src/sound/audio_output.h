// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sound/ducked_mix.h"

namespace dravik {

class MusicStream;
class PulseStream;
struct SdlLibrary;

// Samples of a sound effect, already in the output's format (interleaved 16-bit stereo).
using EffectSamples = std::vector<std::int16_t>;

// How far a track has been played, written by the mix and read from any thread.
struct MusicProgress {
    std::atomic<std::int64_t> frames{0};  // frames of the track handed to the sound system
    std::atomic<bool> ended{false};       // set with the track's last frame
};

// The program's sound, opened when the first holder acquires the output and closed when the
// last one lets go, so the music runs without a break from one track to the next.
//
// A sound server on a busy desktop needs a quarter of a second of music queued to never run
// dry, but an effect queued behind that much would be heard late after its click. Where a Pulse
// server (PulseAudio, or PipeWire's Pulse layer) plays, one deep stream carries both: when an
// effect starts, what is queued and not yet read by the server is written again from a few
// milliseconds on, the music dipped under the effect (see DuckedMix), so the effect is heard
// within the sink's short read-ahead and at its own level. Elsewhere (another SDL driver, or an
// SDL_AUDIODRIVER the user chose) two SDL audio devices play, a deep one for the music and a short
// one for the effects, summed by the sound system: there an effect is turned down to what the music
// leaves below the ceiling.
//
// Everything that may take a while (opening the devices, reading and decoding files, closing)
// runs on the output's own thread, in the order posted, so the interface thread never waits for
// the sound system. That thread also decodes the music ahead into a ring the music's mix reads.
// The mixes, on the stream's or SDL's audio threads, only copy, fade and add: no file read, no
// allocation, no lock another thread holds for longer than a pointer swap or, on the Pulse
// stream, than writing its queue again.
//
// Without any usable device the output runs on SDL's silent "dummy" driver, which keeps real
// time: tracks still advance and end, so the music logic works the same with or without sound.
// The output watches its devices: when the sound server goes away (a restart, a crash) they move
// to the silent driver at once and the music holds where it was, since nobody hears it; the
// server's driver is tried again every few tenths of a second, so the music is heard again,
// from where it was, within a second of the server's return, however long it was away.
class AudioOutput {
  public:
    static constexpr int kSampleRate = 44100;
    // Sample frames per mix on both devices (23 ms).
    static constexpr int kFramesPerMix = 1024;
    // What the sound server holds ahead of the speaker for each device. The music's survives a
    // busy machine; the effects' keeps a click's sound close to the click.
    static constexpr int kMusicLatencyMs = 250;
    static constexpr int kEffectLatencyMs = 50;
    // The music decoded ahead of the mix, and how often the output's thread tops it up. A new
    // track replaces the silence queued on the Pulse stream (up to twice the music's latency) at
    // once, from the ring alone.
    static constexpr int kRingFrames = kSampleRate * 6 / 10;
    static_assert(kRingFrames > kSampleRate * 2 * kMusicLatencyMs / 1000);
    static constexpr std::chrono::milliseconds kDecodePeriod{20};
    // Fades at pause, resume, stop, a cut effect and a ring run dry: long enough not to click,
    // short enough to count as at once.
    static constexpr int kFadeFrames = kSampleRate * 5 / 1000;
    // The highest level an effect over the music may reach.
    static constexpr int kMixCeiling = DuckedMix::kCeiling;
    // How soon after its play call an effect may start on the Pulse stream: the time to write
    // the queue again, with room to spare.
    static constexpr int kEffectMarginFrames = kSampleRate * 15 / 1000;
    // How often the output looks at its devices, and how often it tries the driver of a lost
    // device again. An attempt that finds no server takes about 0.45 ms of processor time
    // (reopening the silent driver included): 0.09 % of a core at this pace.
    static constexpr std::chrono::milliseconds kDeviceCheckPeriod{250};
    static constexpr std::chrono::milliseconds kLostDeviceRetry{500};
    // A program that never had sound tries every driver, which costs more (a few milliseconds
    // each): doubling waits from the first to the longest, so that a machine without sound
    // costs next to nothing.
    static constexpr std::chrono::seconds kFirstRetry{2};
    static constexpr std::chrono::seconds kLongestRetry{60};

    // When the devices open: at once, or on Start(), so that a program can show its first
    // window before the sound system takes its share of the start.
    enum class Opening { Now, OnStart };

    // The shared output. The first call creates it; with Opening::Now it (or an output still
    // waiting for Start()) begins opening the devices.
    static std::shared_ptr<AudioOutput> Acquire(Opening opening = Opening::Now);

    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Begins opening the devices; does nothing when it has begun already.
    void Start();

    // Runs `job` on the output's thread once the devices are open (or failed to open) and every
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
    // and do nothing while the output is not open.
    //
    // Plays `music` from where it stands, replacing any music before it; the returned progress
    // tells how far the mix has played it (nullptr when not open).
    std::shared_ptr<const MusicProgress> playMusic(std::shared_ptr<MusicStream> music);
    void pauseMusic(bool paused);
    void stopMusic();
    // One effect at a time: a new one cuts the one playing.
    void playEffect(std::shared_ptr<const EffectSamples> samples);
    void stopEffect();
    bool isEffectPlaying() const { return effectPlaying_; }

  private:
    struct Track;
    struct Device {
        std::uint32_t id = 0;
    };

    AudioOutput();
    void run();
    // Opens the devices on `driver` (kPulseDriver: the Pulse stream), or on the first that
    // works when it is empty: the Pulse stream, then SDL's drivers.
    void openDevices(const std::string& driver = {});
    bool openPulse();
    bool onPulse() const;
    void closeDevices();
    // Moves to the silent driver when a device is gone, and back to a real one when it can.
    void keepDevicesAlive();
    // Holds the music where it is, or lets it go on.
    void holdMusic(bool held);
    // Keeps what the lost Pulse stream had queued of the music and nobody heard; with the
    // stream locked.
    void keepUnheardMusic();
    // Tops up the playing track's ring and frees the tracks the mix has let go.
    void decode();
    // Fades out whatever sounds and waits until the fade has been heard.
    void fadeOutAll();
    void waitUntilFadesPlayed();

    // What stands between a fade and its being heard.
    std::chrono::milliseconds heardAfter() const;
    // The lock that stops a mix: the Pulse stream's, or SDL's of `device`.
    void lockMix(std::uint32_t device);
    void unlockMix(std::uint32_t device);
    // The Pulse stream's effects: placed on the queued music, which is written again.
    void placeEffect(std::shared_ptr<const EffectSamples> samples);
    // The loudest sample of the music decoded but not yet mixed.
    int musicPeakAhead() const;

    static void pulseSource(void* self, std::int64_t first, std::int16_t* out, int frames);
    static void musicCallback(void* self, unsigned char* stream, int bytes);
    static void effectCallback(void* self, unsigned char* stream, int bytes);
    void mixMusic(std::int16_t* out, int frames);
    void mixEffect(std::int16_t* out, int frames);

    // What the music's mix reads; the pointers change only under SDL's lock of its device.
    struct MusicMix {
        Track* track = nullptr;
        bool paused = false;
        bool held = false;        // the sound server is gone: the track waits for it, as paused
        float gain = 1.0f;        // of `track`, moved by the fades
        Track* fading = nullptr;  // a track stopped while sounding, faded out next mix
        float fadingGain = 0.0f;
    };
    // What the effects' mix reads; changed only under SDL's lock of its device.
    struct EffectMix {
        const EffectSamples* effect = nullptr;
        std::size_t played = 0;                 // samples of `effect` already mixed
        float peak = 1.0f;                      // the effect's largest sample
        float gain = 1.0f;                      // kept below what the music leaves of the ceiling
        const EffectSamples* fading = nullptr;  // a cut effect, faded out next mix
        std::size_t fadingPlayed = 0;
        float fadingGain = 1.0f;
    };

    MusicMix music_;
    EffectMix effect_;
    // The tracks the music's mix may still use; owned here, freed on the output's thread.
    std::vector<std::shared_ptr<Track>> tracks_;
    std::shared_ptr<const EffectSamples> effectHeld_;
    std::shared_ptr<const EffectSamples> fadingEffectHeld_;
    // The largest music sample of each of the last mixes: an effect heard now sounds over music
    // mixed up to a quarter of a second ago.
    std::array<std::atomic<int>, 32> musicPeaks_{};
    std::atomic<unsigned> musicMixes_{0};

    const SdlLibrary* sdl_ = nullptr;  // set on the output's thread before it opens a device
    // The one stream on a Pulse server and what it plays, made with the first; while open, the
    // SDL devices are not.
    std::unique_ptr<PulseStream> pulse_;
    std::unique_ptr<DuckedMix> ducked_;
    // Frames of that stream, changed with it locked: where the music's mix began to give only
    // silence, and where a new track is mixed again from while the queue is written again.
    static constexpr std::int64_t kNever = INT64_MAX;
    std::int64_t musicSilentSince_ = 0;
    std::int64_t musicRemixFrom_ = kNever;
    // The music a lost stream had queued but nobody heard, and the music's gain after it: the
    // next stream plays it first, so that the music goes on from where it was heard.
    static constexpr int kUnheardFrames = kSampleRate;
    std::unique_ptr<std::int16_t[]> unheard_;
    std::int64_t unheardFrames_ = 0;
    float gainAfterUnheard_ = 1.0f;
    Device musicDevice_;
    Device effectDevice_;
    // Both mixes on the music's device; set only while no device is open.
    bool sharedMix_ = false;
    // A fade is heard once the server has played what it held before it: on SDL's devices
    // their latency, on the Pulse stream up to its whole queue. A stream held back by its
    // server is not waited for longer than kLongestFadeWait.
    static constexpr std::chrono::milliseconds kHeardAfter{kMusicLatencyMs + 50};
    static constexpr std::chrono::milliseconds kPulseHeardAfter{2 * kMusicLatencyMs + 100};
    static constexpr std::chrono::seconds kLongestFadeWait{3};
    std::chrono::steady_clock::time_point heardUntil_;
    std::chrono::steady_clock::time_point nextRetry_;
    std::chrono::steady_clock::time_point nextCheck_;
    std::chrono::seconds retryWait_ = kFirstRetry;
    // The driver of the last device that was heard; empty until one was.
    std::string audibleDriver_;
    std::atomic<bool> effectPlaying_{false};

    std::mutex guard_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool started_ = false;
    bool stopping_ = false;
    bool busy_ = true;  // opening the devices, then running a job
    std::atomic<bool> open_{false};
    std::atomic<bool> audible_{false};
    std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace dravik
