// SPDX-License-Identifier: GPL-3.0-or-later
#include "tone_runs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace dravik {

namespace {

constexpr double kStepMs = 5.0;
// A tone at half of full scale has an RMS level near 11600; the threshold is far below that and
// far above the noise floor of a null sink (0).
constexpr double kSilenceRms = 1000.0;

Tone classify(const std::int16_t* samples, int count, int sampleRate) {
    double sum = 0;
    int crossings = 0;
    for (int i = 0; i < count; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
        if (i > 0 && (samples[i - 1] < 0) != (samples[i] < 0)) {
            ++crossings;
        }
    }
    if (std::sqrt(sum / count) < kSilenceRms) {
        return Tone::Silence;
    }
    // Two crossings per period: 440 Hz and 880 Hz give 4.4 and 8.8 in 5 ms.
    const double hertz = crossings / 2.0 / (static_cast<double>(count) / sampleRate);
    return hertz < 660 ? Tone::Low : Tone::High;
}

}  // namespace

std::vector<ToneRun> FindToneRuns(const std::vector<std::int16_t>& samples, int sampleRate) {
    const int step = static_cast<int>(sampleRate * kStepMs / 1000.0);
    std::vector<ToneRun> runs;
    for (std::size_t at = 0; at + step <= samples.size(); at += step) {
        const Tone tone = classify(samples.data() + at, step, sampleRate);
        const double startMs = 1000.0 * static_cast<double>(at) / sampleRate;
        if (!runs.empty() && runs.back().tone == tone) {
            runs.back().endMs = startMs + kStepMs;
        } else {
            runs.push_back({tone, startMs, startMs + kStepMs});
        }
    }
    return runs;
}

std::vector<ToneRun> SoundingRuns(const std::vector<ToneRun>& runs) {
    std::vector<ToneRun> sounding;
    for (const ToneRun& run : runs) {
        // A step or two is the seam where one sound meets another, not a sound of its own.
        if (run.tone == Tone::Silence || run.lengthMs() <= 2 * kStepMs) {
            continue;
        }
        if (!sounding.empty() && sounding.back().tone == run.tone &&
            run.startMs - sounding.back().endMs <= 2 * kStepMs) {
            sounding.back().endMs = run.endMs;
        } else {
            sounding.push_back(run);
        }
    }
    return sounding;
}

std::vector<HeardTrack> HeardTracks(const std::vector<ToneRun>& sounding) {
    std::vector<HeardTrack> tracks;
    for (const ToneRun& run : sounding) {
        if (!tracks.empty() && tracks.back().tone == run.tone) {
            HeardTrack& track = tracks.back();
            const double dropoutMs = run.startMs - track.endMs;
            ++track.dropouts;
            track.longestDropoutMs = std::max(track.longestDropoutMs, dropoutMs);
            track.endMs = run.endMs;
            track.heardMs += run.lengthMs();
        } else {
            tracks.push_back({run.tone, run.startMs, run.endMs, run.lengthMs(), 0, 0.0});
        }
    }
    return tracks;
}

std::vector<std::int16_t> ReadRawSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return samples;
}

std::string Describe(const std::vector<ToneRun>& runs) {
    std::string text;
    for (const ToneRun& run : runs) {
        char line[80];
        std::snprintf(line, sizeof line, "%s %.0f ms at %.0f ms; ",
                      run.tone == Tone::Low    ? "low"
                      : run.tone == Tone::High ? "high"
                                               : "silence",
                      run.lengthMs(), run.startMs);
        text += line;
    }
    return text;
}

}  // namespace dravik
