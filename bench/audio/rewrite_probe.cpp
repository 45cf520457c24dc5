// SPDX-License-Identifier: GPL-3.0-or-later
// Can one deep stream carry an effect that is heard soon after it is played? A loud tone (the
// "music", 440 Hz near full scale) streams 250 ms deep into the Pulse server; at each trigger the
// audio queued but not yet played is written again from a little after the playing position:
// the music dipped (short fades) and a 3 kHz effect added at its own level. What the server
// plays is read from its monitor as it comes, so each effect is timed from the trigger to its
// first block heard, and the recording is checked afterwards: the effect's level, the music's
// level outside the effects and under them, the largest sample, and any step in the music where
// a rewrite joins what was queued before.
// The rewrite starts MARGIN_MS after the playing position the client library estimates
// ("adjust": the server sizes its own buffer from the depth asked; "fixed": it does not), or
// after the server's read index where that is later ("read": a server that cannot take back what
// it has read, as PipeWire's Pulse layer). Differences from what was meant show as runs listed
// by where they begin; a server's own holes show there too.
// Usage: rewrite_probe [TRIGGERS] [MARGIN_MS] [adjust|fixed|read] [RECORDING.raw] [DEPTH_MS]
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "monitor_recorder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kPi = 3.14159265358979323846;
constexpr double kMusicLevel = 31000;
constexpr double kMusicHz = 440;
constexpr double kEffectLevel = 20000;
constexpr double kEffectHz = 3000;
constexpr std::int64_t kEffectFrames = kRate / 5;
constexpr std::int64_t kEffectEdge = kRate * 2 / 1000;  // the effect's own fade in and out
constexpr double kCeiling = 31000;
constexpr std::int64_t kDipIn = kRate * 5 / 1000;
constexpr std::int64_t kDipOut = kRate / 10;
int kDepthMs = 250;

// The music: known at every frame, as the output's history of what it wrote.
double musicAt(std::int64_t frame) {
    return kMusicLevel * std::sin(2 * kPi * kMusicHz * static_cast<double>(frame) / kRate);
}

double effectAt(std::int64_t offset) {
    if (offset < 0 || offset >= kEffectFrames) {
        return 0;
    }
    const double edge = std::min({1.0, static_cast<double>(offset) / kEffectEdge,
                                  static_cast<double>(kEffectFrames - 1 - offset) / kEffectEdge});
    return edge * kEffectLevel *
           std::sin(2 * kPi * kEffectHz * static_cast<double>(offset) / kRate);
}

// The music's gain around an effect starting at `start`: down to what leaves the effect room
// below the ceiling, in kDipIn before it, back over kDipOut after it.
constexpr double kDip = (kCeiling - kEffectLevel) / kMusicLevel;
double dipAt(std::int64_t frame, std::int64_t start) {
    const std::int64_t end = start + kEffectFrames;
    if (frame < start - kDipIn || frame >= end + kDipOut) {
        return 1;
    }
    if (frame < start) {
        return 1 - (1 - kDip) * static_cast<double>(frame - (start - kDipIn)) / kDipIn;
    }
    if (frame < end) {
        return kDip;
    }
    return kDip + (1 - kDip) * static_cast<double>(frame - end) / kDipOut;
}

struct Probe {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::int64_t written = 0;                // frames since the start
    std::vector<std::int64_t> effectStarts;  // frames at which effects start
    std::vector<std::int16_t> scratch;

    std::int16_t sampleAt(std::int64_t frame) const {
        double music = musicAt(frame);
        double effect = 0;
        for (const std::int64_t start : effectStarts) {
            music *= dipAt(frame, start);
            effect += effectAt(frame - start);
        }
        return static_cast<std::int16_t>(
            std::lround(std::clamp(music + effect, -32768.0, 32767.0)));
    }

    void render(std::int64_t from, std::int64_t frames) {
        scratch.resize(static_cast<std::size_t>(frames) * kChannels);
        for (std::int64_t i = 0; i < frames; ++i) {
            const std::int16_t sample = sampleAt(from + i);
            scratch[2 * i] = sample;
            scratch[2 * i + 1] = sample;
        }
    }
};

void onWrite(pa_stream* stream, std::size_t bytes, void* data) {
    auto& probe = *static_cast<Probe*>(data);
    const auto frames = static_cast<std::int64_t>(bytes / (kChannels * 2));
    probe.render(probe.written, frames);
    pa_stream_write(stream, probe.scratch.data(), static_cast<std::size_t>(frames) * kChannels * 2,
                    nullptr, 0, PA_SEEK_RELATIVE);
    probe.written += frames;
}

void onState(pa_context*, void* data) {
    pa_threaded_mainloop_signal(static_cast<Probe*>(data)->loop, 0);
}
void onStreamState(pa_stream*, void* data) {
    pa_threaded_mainloop_signal(static_cast<Probe*>(data)->loop, 0);
}

// The monitor, read in small pieces: when the effect's tone is first heard after a trigger.
std::atomic<Clock::rep> armedAt{0};
std::atomic<Clock::rep> heardAt{0};
std::vector<std::int16_t> recording;
std::atomic<bool> listening{true};

void listen(FILE* monitor) {
    constexpr int kBlock = 64;
    std::int16_t frames[kBlock * kChannels];
    std::int16_t samples[kBlock];
    const double w = 2 * kPi * kEffectHz / kRate;
    // Both channels recorded, the left one kept: a server's mix down to one channel may add them.
    while (std::fread(frames, sizeof frames[0], kBlock * kChannels, monitor) ==
           kBlock * kChannels) {
        const auto now = Clock::now();
        for (int i = 0; i < kBlock; ++i) {
            samples[i] = frames[kChannels * i];
        }
        recording.insert(recording.end(), samples, samples + kBlock);
        if (armedAt == 0 || heardAt != 0) {
            continue;
        }
        double re = 0, im = 0;
        for (int i = 0; i < kBlock; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * kPi * i / (kBlock - 1));
            re += samples[i] * hann * std::cos(w * i);
            im += samples[i] * hann * std::sin(w * i);
        }
        // The window's sum is kBlock / 2; a tone of amplitude a gives about a * kBlock / 4.
        const double level = 4 * std::hypot(re, im) / kBlock;
        if (level > kEffectLevel / 4) {
            heardAt = (now - std::chrono::microseconds(kBlock * 1000000 / kRate))
                          .time_since_epoch()
                          .count();
        }
    }
}

double toneLevel(const std::int16_t* samples, std::size_t count, double hz) {
    const double w = 2 * kPi * hz / kRate;
    double re = 0, im = 0;
    for (std::size_t i = 0; i < count; ++i) {
        re += samples[i] * std::cos(w * static_cast<double>(i));
        im += samples[i] * std::sin(w * static_cast<double>(i));
    }
    return 2 * std::hypot(re, im) / static_cast<double>(count);
}

double decibels(double level, double reference) {
    return 20 * std::log10(level / reference);
}

}  // namespace

int main(int argc, char* argv[]) {
    const int triggers = argc > 1 ? std::atoi(argv[1]) : 10;
    const int marginMs = argc > 2 ? std::atoi(argv[2]) : 20;
    const bool adjust = argc > 3 ? std::string(argv[3]) != "fixed" : true;
    const bool fromReadIndex = argc > 3 && std::string(argv[3]) == "read";
    const char* save = argc > 4 && *argv[4] ? argv[4] : nullptr;
    kDepthMs = argc > 5 ? std::atoi(argv[5]) : kDepthMs;

    MonitorRecorder recorder(2, 2);
    if (!recorder.samples()) {
        std::perror("parec");
        return 1;
    }
    FILE* monitor = recorder.samples();
    std::thread listener(listen, monitor);

    Probe probe;
    probe.loop = pa_threaded_mainloop_new();
    probe.context = pa_context_new(pa_threaded_mainloop_get_api(probe.loop), "rewrite_probe");
    pa_context_set_state_callback(probe.context, onState, &probe);
    pa_threaded_mainloop_lock(probe.loop);
    pa_threaded_mainloop_start(probe.loop);
    pa_context_connect(probe.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (pa_context_get_state(probe.context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(probe.context))) {
            std::fprintf(stderr, "no Pulse server\n");
            return 1;
        }
        pa_threaded_mainloop_wait(probe.loop);
    }
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, kChannels};
    probe.stream = pa_stream_new(probe.context, "music", &spec, nullptr);
    pa_stream_set_state_callback(probe.stream, onStreamState, &probe);
    pa_stream_set_write_callback(probe.stream, onWrite, &probe);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kDepthMs * 1000, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(10 * 1000, &spec));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                       (adjust ? PA_STREAM_ADJUST_LATENCY : 0));
    pa_stream_connect_playback(probe.stream, nullptr, &attr, flags, nullptr, nullptr);
    while (pa_stream_get_state(probe.stream) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(probe.stream))) {
            std::fprintf(stderr, "stream failed\n");
            return 1;
        }
        pa_threaded_mainloop_wait(probe.loop);
    }
    const pa_buffer_attr* got = pa_stream_get_buffer_attr(probe.stream);
    std::printf("tlength=%.1f ms minreq=%.1f ms prebuf=%.1f ms\n",
                pa_bytes_to_usec(got->tlength, &spec) / 1000.0,
                pa_bytes_to_usec(got->minreq, &spec) / 1000.0,
                pa_bytes_to_usec(got->prebuf, &spec) / 1000.0);
    pa_threaded_mainloop_unlock(probe.loop);
    std::this_thread::sleep_for(std::chrono::seconds(3));

    std::vector<double> latencies;
    std::vector<std::int64_t> starts;
    for (int t = 0; t < triggers; ++t) {
        heardAt = 0;
        const auto trigger = Clock::now();
        armedAt = trigger.time_since_epoch().count();
        pa_threaded_mainloop_lock(probe.loop);
        pa_usec_t played = 0;
        pa_usec_t latency = 0;
        int negative = 0;
        // A fresh look at the server's read index: what it has taken from the stream so far.
        pa_operation* update = pa_stream_update_timing_info(
            probe.stream,
            [](pa_stream*, int, void* loop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
            },
            probe.loop);
        while (update && pa_operation_get_state(update) == PA_OPERATION_RUNNING) {
            pa_threaded_mainloop_wait(probe.loop);
        }
        if (update) {
            pa_operation_unref(update);
        }
        const pa_timing_info* timing = pa_stream_get_timing_info(probe.stream);
        const std::int64_t taken = timing->read_index / (kChannels * 2);
        pa_stream_get_time(probe.stream, &played);
        pa_stream_get_latency(probe.stream, &latency, &negative);
        const std::int64_t playing = static_cast<std::int64_t>(played) * kRate / 1000000;
        const std::int64_t start =
            (fromReadIndex ? std::max(playing, taken) : playing) + marginMs * kRate / 1000 + kDipIn;
        std::printf("read index %+.1f ms from the playing estimate\n",
                    (taken - playing) * 1000.0 / kRate);
        const std::int64_t from = start - kDipIn;
        probe.effectStarts.push_back(start);
        starts.push_back(start);
        if (from < probe.written) {
            probe.render(from, probe.written - from);
            pa_stream_write(probe.stream, probe.scratch.data(), probe.scratch.size() * 2, nullptr,
                            -(probe.written - from) * kChannels * 2, PA_SEEK_RELATIVE);
        }
        const double queuedMs = (probe.written - playing) * 1000.0 / kRate;
        pa_threaded_mainloop_unlock(probe.loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (heardAt != 0) {
            const Clock::time_point heard{Clock::duration(heardAt.load())};
            latencies.push_back(std::chrono::duration<double, std::milli>(heard - trigger).count());
            std::printf("trigger %d: queued %.0f ms (latency %.0f ms), heard after %.0f ms\n", t,
                        queuedMs, latency / 1000.0, latencies.back());
        } else {
            std::printf("trigger %d: queued %.0f ms, not heard\n", t, queuedMs);
        }
        armedAt = 0;
    }
    pa_threaded_mainloop_lock(probe.loop);
    pa_stream_disconnect(probe.stream);
    pa_threaded_mainloop_unlock(probe.loop);
    recorder.stop();
    listener.join();
    pa_threaded_mainloop_stop(probe.loop);

    // The recording: effects found by their tone, levels measured in its steady part.
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        std::printf("latency ms: min=%.0f median=%.0f max=%.0f heard=%zu/%d\n", latencies.front(),
                    latencies[latencies.size() / 2], latencies.back(), latencies.size(), triggers);
    }
    const std::size_t n = recording.size();
    int peak = 0;
    for (const std::int16_t s : recording) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    // Effect onsets in the recording: 3 kHz above a quarter of its level in a 64-sample block.
    std::vector<std::size_t> onsets;
    for (std::size_t at = 0; at + 64 <= n; at += 64) {
        if (toneLevel(&recording[at], 64, kEffectHz) > kEffectLevel / 2 &&
            (onsets.empty() || at > onsets.back() + kEffectFrames + kDipOut)) {
            onsets.push_back(at);
        }
    }
    double worstEffect = 0, worstMusicOutside = 0;
    const std::size_t window = kRate / 20;  // 50 ms: whole periods of both tones
    for (const std::size_t at : onsets) {
        const std::size_t mid = at + kEffectFrames / 4;
        if (mid + window > n) {
            continue;
        }
        const double effect = decibels(toneLevel(&recording[mid], window, kEffectHz), kEffectLevel);
        const double under = toneLevel(&recording[mid], window, kMusicHz);
        std::printf("effect at %.3f s: %+.2f dB of its file, music under it %.0f (%+.1f dB)\n",
                    static_cast<double>(at) / kRate, effect, under, decibels(under, kMusicLevel));
        worstEffect = std::max(worstEffect, std::abs(effect));
        // Outside: 100 ms before the effect's dip.
        const std::size_t before = at > kRate / 5 ? at - kRate / 5 : 0;
        const double outside =
            decibels(toneLevel(&recording[before], window, kMusicHz), kMusicLevel);
        worstMusicOutside = std::max(worstMusicOutside, std::abs(outside));
    }
    // The recording against what the probe meant to be heard, frame by frame from the stream's
    // first sample: a rewrite that joined late or was ignored shows as a difference.
    std::size_t first = 0;
    while (first < n && recording[first] == 0) {
        ++first;
    }
    // The recorder may have joined after the stream's start: the frame its first sample was.
    std::int64_t offset = 0;
    for (std::int64_t candidate = 0; candidate < 5 * kRate; ++candidate) {
        bool same = true;
        for (std::size_t i = first; same && i < std::min(n, first + 64); ++i) {
            same = std::abs(recording[i] -
                            probe.sampleAt(candidate + static_cast<std::int64_t>(i - first))) <= 2;
        }
        if (same) {
            offset = candidate;
            break;
        }
    }
    std::size_t differing = 0;
    double largestStep = 0;
    for (std::size_t i = first; i < n; ++i) {
        const double difference =
            std::abs(recording[i] - probe.sampleAt(static_cast<std::int64_t>(i - first) + offset));
        if (difference > 2) {
            {
                // Where each run of differences begins, the first ten.
                static std::size_t last = 0, runs = 0;
                if (i != last + 1 && runs++ < 10) {
                    std::int64_t frame = static_cast<std::int64_t>(i - first) + offset;
                    std::int64_t nearest = 0;
                    for (const std::int64_t start : probe.effectStarts) {
                        if (std::abs(frame - start) < std::abs(frame - nearest))
                            nearest = start;
                    }
                    std::printf("difference from frame %lld (%+.1f ms from an effect's start)\n",
                                static_cast<long long>(frame), (frame - nearest) * 1000.0 / kRate);
                }
                last = i;
            }
            ++differing;
            largestStep = std::max(largestStep, difference);
        }
    }
    const std::size_t steps = differing;
    std::printf(
        "recorded %.1f s, %zu effects found, worst effect level %.2f dB off, worst music "
        "outside %.2f dB off, peak %d, samples off what was meant %zu (largest %.0f)\n",
        static_cast<double>(n) / kRate, onsets.size(), worstEffect, worstMusicOutside, peak, steps,
        largestStep);
    if (save) {
        FILE* file = std::fopen(save, "wb");
        std::fwrite(recording.data(), 2, n, file);
        std::fclose(file);
    }
    return 0;
}
