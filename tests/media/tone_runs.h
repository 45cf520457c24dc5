// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dravik {

// What a stretch of recorded sound was: silence, the low test tone (440 Hz) or the high one
// (880 Hz).
enum class Tone { Silence, Low, High };

struct ToneRun {
    Tone tone;
    double startMs;
    double endMs;
    double lengthMs() const { return endMs - startMs; }
};

// Splits mono 16-bit samples into runs of one tone each, in 5 ms steps; neighbouring steps of
// the same kind join.
std::vector<ToneRun> FindToneRuns(const std::vector<std::int16_t>& samples, int sampleRate);

// The runs that sound, with the silence between them left out.
std::vector<ToneRun> SoundingRuns(const std::vector<ToneRun>& runs);

// One track as heard, when every track differs in tone from the one before: the sounding runs of
// one tone in a row, with any dropouts inside it.
struct HeardTrack {
    Tone tone;
    double startMs;
    double endMs;
    double heardMs;  // what sounded, the dropouts left out
    int dropouts;
    double longestDropoutMs;
};

// Joins sounding runs into tracks: a dropout splits a track into runs of the same tone, which
// belong together; music lost in a dropout shows as a track heard short.
std::vector<HeardTrack> HeardTracks(const std::vector<ToneRun>& sounding);

// Reads raw little-endian 16-bit samples.
std::vector<std::int16_t> ReadRawSamples(const std::string& path);

// "low 1500 ms at 210 ms, ..." for messages.
std::string Describe(const std::vector<ToneRun>& runs);

}  // namespace dravik
