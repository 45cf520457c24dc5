// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/pulse_stream.h"

#include <sys/time.h>

#include <algorithm>

#include "sound/pulse_library.h"

namespace dravik {

namespace {

constexpr std::size_t kFrameBytes = PulseStream::kChannels * sizeof(std::int16_t);
// How far ahead of the speaker the sink is asked to read: just over 2,048 frames, which PipeWire
// takes as its graph's period (at 44.1 and 48 kHz). A shorter period wakes the graph more often,
// and on a busy machine some of those wakes come too late.
constexpr int kSinkReadAheadMs = 48;
// How much of what a lost server seemed to play last is played again on the next stream.
constexpr int kLossMarginMs = 50;

}  // namespace

bool PulseStream::open(const char* name, int sampleRate, int depthMs, Source source,
                       void* userdata) {
    close();
    pulse_ = PulseLibrary::Get();
    if (!pulse_) {
        return false;
    }
    source_ = source;
    userdata_ = userdata;
    sampleRate_ = sampleRate;
    depthFrames_ = static_cast<std::int64_t>(sampleRate) * depthMs / 1000;
    written_ = 0;
    lastHeard_ = 0;
    lastHeardAt_ = std::chrono::steady_clock::now();
    lossNoted_ = false;
    loop_ = pulse_->threaded_mainloop_new();
    if (!loop_) {
        return false;
    }
    context_ = pulse_->context_new(pulse_->threaded_mainloop_get_api(loop_), name);
    if (!context_) {
        close();
        return false;
    }
    pulse_->context_set_state_callback(
        context_, [](pa_context*, void* self) { onContextStateChange(self); }, this);
    // A missing server is not started for the game: it plays silently instead.
    if (pulse_->context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pulse_->threaded_mainloop_start(loop_) < 0) {
        close();
        return false;
    }
    lock();
    const auto contextState = [this] { return pulse_->context_get_state(context_); };
    while (contextState() != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(contextState())) {
        pulse_->threaded_mainloop_wait(loop_);
    }
    bool ready = contextState() == PA_CONTEXT_READY;
    if (ready) {
        const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(sampleRate),
                                  kChannels};
        stream_ = pulse_->stream_new(context_, name, &spec, nullptr);
        ready = stream_ != nullptr;
    }
    if (ready) {
        pulse_->stream_set_state_callback(
            stream_, [](pa_stream*, void* self) { onStreamStateChange(self); }, this);
        pulse_->stream_set_write_callback(stream_, &PulseStream::onWrite, this);
        const auto bytesOf = [sampleRate](int ms) {
            return static_cast<std::uint32_t>(static_cast<std::int64_t>(sampleRate) * ms / 1000 *
                                              static_cast<std::int64_t>(kFrameBytes));
        };
        // The server keeps two parts: a queue it reads from, which the stream tops up and may
        // write again, and what its sink has read ahead of the speaker, which is final unless the
        // sink takes it back, and some sinks take back little. So the sink is asked to read only
        // a short way ahead, one period of PipeWire's graph (below), and the depth is
        // queued before it: an effect placed after what was read is then heard within that time
        // on any sink, while the queue still rides out a busy machine.
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = bytesOf(2 * depthMs);
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        // Without latency adjustment the server asks its sink for tlength - 2 * minreq.
        attributes.minreq = bytesOf(depthMs - kSinkReadAheadMs / 2);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_AUTO_TIMING_UPDATE);
        ready = pulse_->stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr,
                                                nullptr) == 0 &&
                waitUntilReady();
    }
    unlock();
    if (!ready) {
        close();
    }
    return ready;
}

bool PulseStream::waitUntilReady() {
    const auto state = [this] { return pulse_->stream_get_state(stream_); };
    while (state() != PA_STREAM_READY && PA_STREAM_IS_GOOD(state())) {
        pulse_->threaded_mainloop_wait(loop_);
    }
    return state() == PA_STREAM_READY;
}

void PulseStream::close() {
    if (!loop_) {
        return;
    }
    lock();
    if (stream_) {
        pulse_->stream_set_write_callback(stream_, nullptr, nullptr);
        pulse_->stream_set_state_callback(stream_, nullptr, nullptr);
        pulse_->stream_disconnect(stream_);
        pulse_->stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_) {
        pulse_->context_set_state_callback(context_, nullptr, nullptr);
        pulse_->context_disconnect(context_);
        pulse_->context_unref(context_);
        context_ = nullptr;
    }
    unlock();
    pulse_->threaded_mainloop_stop(loop_);
    pulse_->threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

void PulseStream::lock() {
    pulse_->threaded_mainloop_lock(loop_);
}

void PulseStream::unlock() {
    pulse_->threaded_mainloop_unlock(loop_);
}

bool PulseStream::alive() {
    const bool alive = stream_ && pulse_->context_get_state(context_) == PA_CONTEXT_READY &&
                       pulse_->stream_get_state(stream_) == PA_STREAM_READY;
    if (alive) {
        noteHeard();
    }
    return alive;
}

void PulseStream::noteHeard() {
    const std::int64_t heard = heardByNow();
    if (heard >= 0) {
        lastHeard_ = std::clamp(heard, lastHeard_, written_);
        lastHeardAt_ = std::chrono::steady_clock::now();
    }
}

void PulseStream::noteLoss() {
    if (lossNoted_) {
        return;
    }
    lossNoted_ = true;
    // A context is told it failed while its stream is still ready, and the server's last timing
    // then tells how far it was heard; a stream the server dropped has none left, and played on
    // from the last look until now.
    std::int64_t heard = pulse_->stream_get_state(stream_) == PA_STREAM_READY ? heardByNow() : -1;
    if (heard < 0) {
        const std::chrono::duration<double> since = std::chrono::steady_clock::now() - lastHeardAt_;
        heard = lastHeard_ + static_cast<std::int64_t>(since.count() * sampleRate_);
    }
    // The server may have stopped playing a little before it was seen to go: a little is played
    // again rather than lost.
    lastHeard_ =
        std::clamp<std::int64_t>(heard - sampleRate_ * kLossMarginMs / 1000, lastHeard_, written_);
}

std::int64_t PulseStream::playing() {
    // Fresh timing, asked for now: what the library guesses from its last look may be far off
    // while the stream starts.
    pa_operation* asked = pulse_->stream_update_timing_info(
        stream_, [](pa_stream*, int, void* self) { onStateChange(self); }, this);
    while (asked && pulse_->operation_get_state(asked) == PA_OPERATION_RUNNING) {
        pulse_->threaded_mainloop_wait(loop_);
    }
    if (asked) {
        pulse_->operation_unref(asked);
    }
    return heardByNow();
}

std::int64_t PulseStream::heardByNow() const {
    // Straight from the server's last answer, moved on by the time since while it plays: the
    // library's smoothed clock never goes back, and it runs ahead of a stream the server holds
    // back while it starts.
    const pa_timing_info* timing = pulse_->stream_get_timing_info(stream_);
    if (!timing || timing->read_index_corrupt) {
        return -1;
    }
    const std::int64_t read = timing->read_index / static_cast<std::int64_t>(kFrameBytes);
    std::int64_t heard =
        read - static_cast<std::int64_t>(timing->sink_usec) * sampleRate_ / 1000000;
    if (timing->playing) {
        timeval now{};
        gettimeofday(&now, nullptr);
        const std::int64_t since = (now.tv_sec - timing->timestamp.tv_sec) * 1000000 +
                                   (now.tv_usec - timing->timestamp.tv_usec);
        heard += std::max<std::int64_t>(0, since) * sampleRate_ / 1000000;
    }
    return std::max<std::int64_t>(0, heard);
}

std::int64_t PulseStream::firstChangeable(int marginFrames) {
    const std::int64_t heard = playing();
    const pa_timing_info* timing = pulse_->stream_get_timing_info(stream_);
    // A stream that has just started is played late, and its timing is not to be trusted
    // (PulseAudio's null sink holds a new stream back up to two seconds): until it has played
    // its depth, nothing queued is written again. (A heard frame implies timing.)
    if (heard < depthFrames_ || heard > written_ || !timing->playing) {
        return written_;
    }
    // What the server has read is final. Its sink may take part of it back, but how much is the
    // sink's affair: on PulseAudio's null sink, frames rewritten behind the read index often
    // never reached its monitor, and an effect placed there lost its start.
    const auto read = static_cast<std::int64_t>(timing->read_index / kFrameBytes);
    return std::clamp<std::int64_t>(read + marginFrames, 0, written_);
}

void PulseStream::rewrite(std::int64_t first) {
    if (stream_ && first < written_) {
        write(first, written_ - first);
    }
}

void PulseStream::onWrite(pa_stream*, std::size_t bytes, void* self) {
    auto& stream = *static_cast<PulseStream*>(self);
    stream.write(stream.written_, static_cast<std::int64_t>(bytes / kFrameBytes));
}

void PulseStream::onStateChange(void* self) {
    auto& stream = *static_cast<PulseStream*>(self);
    stream.pulse_->threaded_mainloop_signal(stream.loop_, 0);
}

void PulseStream::onContextStateChange(void* self) {
    auto& stream = *static_cast<PulseStream*>(self);
    if (stream.stream_ && !PA_CONTEXT_IS_GOOD(stream.pulse_->context_get_state(stream.context_))) {
        stream.noteLoss();
    }
    onStateChange(self);
}

void PulseStream::onStreamStateChange(void* self) {
    auto& stream = *static_cast<PulseStream*>(self);
    if (!PA_STREAM_IS_GOOD(stream.pulse_->stream_get_state(stream.stream_))) {
        stream.noteLoss();
    }
    onStateChange(self);
}

void PulseStream::write(std::int64_t first, std::int64_t frames) {
    // The server's write position moves back to `first`, then on with what is written.
    std::int64_t offset = (first - written_) * static_cast<std::int64_t>(kFrameBytes);
    while (frames > 0) {
        void* buffer = nullptr;
        std::size_t bytes = static_cast<std::size_t>(frames) * kFrameBytes;
        // The client library's own memory, shared with the server: nothing is allocated here.
        if (pulse_->stream_begin_write(stream_, &buffer, &bytes) < 0 || !buffer ||
            bytes < kFrameBytes) {
            return;
        }
        const auto count = std::min(frames, static_cast<std::int64_t>(bytes / kFrameBytes));
        source_(userdata_, first, static_cast<std::int16_t*>(buffer), static_cast<int>(count));
        pulse_->stream_write(stream_, buffer, static_cast<std::size_t>(count) * kFrameBytes,
                             nullptr, offset, PA_SEEK_RELATIVE);
        offset = 0;
        first += count;
        frames -= count;
        written_ = std::max(written_, first);
    }
}

}  // namespace dravik
