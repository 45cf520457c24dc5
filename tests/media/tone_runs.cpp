// SPDX-License-Identifier: GPL-3.0-or-later
#include "tone_runs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace dravik {

namespace {

constexpr double kStepMs = 5.0;
// A tone at half of full scale has an RMS level near 11600; the threshold is far below that and
// far above the noise floor of a null sink (0).
constexpr double kSilenceRms = 1000.0;

// Each step is judged by its level first and only then by its pitch. The sum of squares over count
// gives the mean power. Sign changes are counted in both directions, with zero taken as positive,
// so a step from -3 to 0 counts and one from 0 to 5 does not.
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
    // The split at 660 Hz lies midway between the two tones. At 44100 Hz a 220-sample step with 4
    // crossings gives 4 / 2 / (220 / 44100), about 401 Hz, so Low; 9 crossings give about 902 Hz,
    // so High. Any step loud enough is called Low or High, whatever its real pitch.
    return hertz < 660 ? Tone::Low : Tone::High;
}

}  // namespace

std::vector<ToneRun> FindToneRuns(const std::vector<std::int16_t>& samples, int sampleRate) {
    // At 44100 Hz a step is 220 samples (220.5 truncated). Step k therefore starts at k * 220 /
    // 44.1 ms, a little before 5k ms, and each end is a start plus a full 5 ms. Samples after the
    // last whole step are never classified, so a recording shorter than one step gives no runs.
    const int step = static_cast<int>(sampleRate * kStepMs / 1000.0);
    std::vector<ToneRun> runs;
    for (std::size_t at = 0; at + step <= samples.size(); at += step) {
        const Tone tone = classify(samples.data() + at, step, sampleRate);
        const double startMs = 1000.0 * static_cast<double>(at) / sampleRate;
        // A step of the same tone as the run before only moves that run's end. So neighbouring
        // runs always differ in tone, and together they cover every whole step from 0 ms on.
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
        // Two sounding runs of one tone join when at most 10 ms lies between them. For example Low
        // 0-500, Silence 500-505, Low 505-900 becomes one Low run 0-900, because 505 - 500 <= 10.
        // A gap of 15 ms keeps them apart.
        if (!sounding.empty() && sounding.back().tone == run.tone &&
            run.startMs - sounding.back().endMs <= 2 * kStepMs) {
            sounding.back().endMs = run.endMs;
        } else {
            sounding.push_back(run);
        }
    }
    return sounding;
}

std::vector<Silence> FindSilences(const std::vector<std::int16_t>& samples, int sampleRate) {
    // At 44100 Hz this is 44 samples; a shorter run of zeros is taken as a tone passing through
    // zero.
    const std::size_t shortest = static_cast<std::size_t>(sampleRate / 1000);
    std::vector<Silence> silences;
    std::size_t from = 0;
    // The loop goes one past the last sample so that a run of zeros reaching the recording's end
    // is closed too. Each non-zero sample, or the end, closes the run begun at `from`, and `from`
    // then restarts just after it.
    for (std::size_t at = 0; at <= samples.size(); ++at) {
        if (at < samples.size() && samples[at] == 0) {
            continue;
        }
        if (at - from >= shortest) {
            silences.push_back({from, at});
        }
        from = at + 1;
    }
    return silences;
}

std::vector<HeardTrack> HeardTracks(const std::vector<ToneRun>& sounding,
                                    const std::vector<std::int16_t>& samples, int sampleRate) {
    std::vector<HeardTrack> tracks;
    for (const ToneRun& run : sounding) {
        // Only a change of tone starts a new track. Runs of one tone in a row join however far
        // apart they are, because SoundingRuns has already left the silences out. heardMs,
        // dropouts and longestDropoutMs start at zero.
        if (!tracks.empty() && tracks.back().tone == run.tone) {
            tracks.back().endMs = run.endMs;
        } else {
            tracks.push_back({run.tone, run.startMs, run.endMs, 0.0, 0, 0.0});
        }
    }
    // The runs' edges lie on the analysis steps; the silences are exact to the sample.
    const auto sampleAt = [sampleRate](double ms) {
        return static_cast<std::size_t>(std::llround(ms * sampleRate / 1000.0));
    };
    const auto toMs = [sampleRate](std::size_t count) {
        return 1000.0 * static_cast<double>(count) / sampleRate;
    };
    const std::vector<Silence> silences = FindSilences(samples, sampleRate);
    for (HeardTrack& track : tracks) {
        const std::size_t from = sampleAt(track.startMs);
        // A run's end in ms can round to a sample past the recording, so the end is clipped to its
        // size.
        const std::size_t to = std::min(sampleAt(track.endMs), samples.size());
        std::size_t silent = 0;
        for (const Silence& silence : silences) {
            const std::size_t overlapFrom = std::max(from, silence.from);
            const std::size_t overlapTo = std::min(to, silence.to);
            if (overlapFrom >= overlapTo) {
                continue;
            }
            silent += overlapTo - overlapFrom;
            // Only a silence lying strictly inside the track counts as a dropout. One that touches
            // or crosses either edge still takes its overlap from heardMs.
            if (silence.from > from && silence.to < to) {
                ++track.dropouts;
                track.longestDropoutMs =
                    std::max(track.longestDropoutMs, toMs(silence.to - silence.from));
            }
        }
        // For example, a track spanning 1000 ms at 44100 Hz with one 441-sample silence inside it
        // gives 44100 - 441 samples, a heardMs of 990.
        track.heardMs = toMs(to - from - silent);
    }
    return tracks;
}

int Peak(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
    int peak = 0;
    for (std::size_t at = from; at < std::min(to, samples.size()); ++at) {
        peak = std::max(peak, std::abs(static_cast<int>(samples[at])));
    }
    return peak;
}

bool FadedEdges(const std::vector<std::int16_t>& samples, const Silence& silence, int sampleRate,
                int level) {
    const std::size_t millisecond = static_cast<std::size_t>(sampleRate / 1000);
    // The millisecond before the silence is clipped at sample 0, so a silence that starts within
    // the first millisecond checks only the samples before it. The millisecond after it is clipped
    // by Peak.
    const bool into =
        silence.from == 0 ||
        Peak(samples, silence.from - std::min(silence.from, millisecond), silence.from) < level / 2;
    const bool outOf = silence.to >= samples.size() ||
                       Peak(samples, silence.to, silence.to + millisecond) < level / 2;
    return into && outOf;
}

std::vector<std::int16_t> ReadRawSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    // A trailing odd byte is left out by the division.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The low byte comes first: bytes 0x34 0x12 give 0x1234. A value of 0x8000 or above wraps
        // into the negative range through the cast.
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return samples;
}

std::string Describe(const std::vector<ToneRun>& runs) {
    std::string text;
    for (const ToneRun& run : runs) {
        char line[80];
        // Lengths and starts are rounded to whole milliseconds. Should an entry ever exceed the
        // 80-byte buffer, snprintf truncates it.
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
