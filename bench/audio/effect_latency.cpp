// SPDX-License-Identifier: GPL-3.0-or-later
// Times sound effects from the call that plays them to their first sample heard in the sound
// server's monitor, as the game plays one on a click. Prints one line per effect and a summary.
// Usage: effect_latency WAV_FILE [COUNT] [RECORDER_LATENCY_MS]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "monitor_recorder.h"
#include "sound/sdl_wav_player.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
constexpr int kHeard = 1000;  // far above a null sink's silence, far below the effects

std::atomic<bool> armed{false};
std::atomic<Clock::rep> heardAt{0};

// Reads the monitor. Samples come in pieces, each some time after the sink took it; the piece
// that came soonest after its samples sets the recording's clock (the sink's own, a sample a
// tick), and a sample is timed by its place in the recording. So a recorder asking for a long
// latency, which leaves the server's period as the game's stream sets it, times the samples as
// well as one asking for 2 ms.
void listen(FILE* monitor) {
    std::int16_t samples[128];
    std::int64_t total = 0;
    bool started = false;
    Clock::time_point origin;
    for (;;) {
        const std::size_t count = std::fread(samples, sizeof samples[0], 128, monitor);
        const auto now = Clock::now();
        if (count == 0) {
            return;
        }
        total += static_cast<std::int64_t>(count);
        const auto firstSample =
            now - std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(static_cast<double>(total) / kRate));
        if (!started || firstSample < origin) {
            origin = firstSample;
            started = true;
        }
        if (!armed) {
            continue;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (std::abs(static_cast<int>(samples[i])) > kHeard) {
                const auto index = total - static_cast<std::int64_t>(count - i);
                heardAt = (origin +
                           std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(index) / kRate)))
                              .time_since_epoch()
                              .count();
                armed = false;
                break;
            }
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: effect_latency WAV_FILE [COUNT] [RECORDER_LATENCY_MS]\n");
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : 15;
    MonitorRecorder recorder(1, argc > 3 ? std::atoi(argv[3]) : 2);
    if (!recorder.samples()) {
        std::perror("parec");
        return 1;
    }
    FILE* monitor = recorder.samples();
    std::thread listener(listen, monitor);
    dravik::SdlWavPlayer player;
    player.output().wait();
    // A new stream on a null sink is not played for up to 2 s after it opens (a bare SDL program
    // shows the same): effects played then measure that start, not a click during play.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
        heardAt = 0;
        armed = true;
        const auto start = Clock::now();
        player.playAsync(argv[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        if (heardAt != 0) {
            const Clock::time_point heard{Clock::duration(heardAt.load())};
            latencies.push_back(std::chrono::duration<double, std::milli>(heard - start).count());
        }
        armed = false;
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("effect_latency_ms=");
    for (std::size_t i = 0; i < latencies.size(); ++i) {
        std::printf("%s%.0f", i ? "," : "", latencies[i]);
    }
    if (!latencies.empty()) {
        std::printf(" min=%.0f median=%.0f max=%.0f heard=%zu/%d\n", latencies.front(),
                    latencies[latencies.size() / 2], latencies.back(), latencies.size(), count);
    } else {
        std::printf(" heard=0/%d\n", count);
    }
    std::fflush(stdout);
    recorder.stop();
    listener.join();
    return 0;
}
