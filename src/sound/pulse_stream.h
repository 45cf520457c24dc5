// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace dravik {

struct PulseLibrary;

// One playback stream to the Pulse server (PulseAudio, or PipeWire's Pulse layer), queued deep
// enough to survive a busy machine, whose queued audio can still be written again until the
// server reads it, a few tens of milliseconds before it is heard. So a sound that must be heard
// at once (an effect) goes into the same deep stream as the music.
//
// The stream asks its source for new frames on a thread of its own. Frames are counted from the
// stream's start; every frame given once can be asked for again by rewrite().
class PulseStream {
  public:
    static constexpr int kChannels = 2;
    // Fills `frames` interleaved 16-bit stereo frames at `out`, the stream's frames from `first`
    // on. Called with the stream locked, on the stream's thread or in rewrite().
    using Source = void (*)(void* userdata, std::int64_t first, std::int16_t* out, int frames);

    PulseStream() = default;
    ~PulseStream() { close(); }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // Connects to the Pulse server as `name` and starts playing what `source` gives, at
    // `sampleRate`, about `depthMs` ahead of the speaker. False, and nothing open, when the
    // client library or the server is missing.
    bool open(const char* name, int sampleRate, int depthMs, Source source, void* userdata);
    void close();
    bool isOpen() const { return stream_ != nullptr; }

    // While the stream is locked its thread waits: what the source reads may change. The calls
    // below are made with the stream locked.
    void lock();
    void unlock();

    // False once the server went away or dropped the stream. While it is alive, notes the frame
    // being heard.
    bool alive();
    // The frame being heard when the stream was last seen alive, or when its server went away:
    // what was queued after it was never heard. 0 before the stream plays.
    std::int64_t lastHeard() const { return lastHeard_; }
    // Frames given to the server so far.
    std::int64_t written() const { return written_; }
    // The first frame that can still be written again, `marginFrames` after the last one the
    // server has read: a frame written earlier than this may be played as it was. written()
    // while the stream starts.
    std::int64_t firstChangeable(int marginFrames);
    // Asks the source again for the frames from `first` on, up to written(), and replaces them in
    // the server's queue.
    void rewrite(std::int64_t first);
    // The frame being heard, from timing asked of the server now; -1 when it cannot tell.
    std::int64_t playing();

  private:
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void onStateChange(void* self);
    static void onContextStateChange(void* self);
    static void onStreamStateChange(void* self);
    // Notes the frame being heard, while the stream plays or at the moment it is lost.
    void noteHeard();
    void noteLoss();
    // The frame being heard, from the server's last timing; -1 when it cannot tell.
    std::int64_t heardByNow() const;
    // Gives the server `frames` frames from `first` on; a write starting before written() first
    // moves the server's write position back.
    void write(std::int64_t first, std::int64_t frames);
    bool waitUntilReady();

    const PulseLibrary* pulse_ = nullptr;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    Source source_ = nullptr;
    void* userdata_ = nullptr;
    int sampleRate_ = 0;
    std::int64_t depthFrames_ = 0;
    std::int64_t written_ = 0;
    std::int64_t lastHeard_ = 0;
    std::chrono::steady_clock::time_point lastHeardAt_;
    bool lossNoted_ = false;
};

}  // namespace dravik
