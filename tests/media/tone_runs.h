// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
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

// A stretch of digital silence, samples [from, to): what a sound server plays while no stream
// gives it anything, and what the game's mix gives between sounds.
struct Silence {
    std::size_t from;
    std::size_t to;
};

// Every run of at least a millisecond of samples that are exactly zero. (A tone crosses zero
// for a sample or two; only silence stays there.)
std::vector<Silence> FindSilences(const std::vector<std::int16_t>& samples, int sampleRate);

// One track as heard, when every track differs in tone from the one before: the sounding runs of
// one tone in a row, with any dropouts inside it.
struct HeardTrack {
    Tone tone;
    double startMs;
    double endMs;
    // What sounded, to the sample: the track's span without the silences inside it, so that a
    // busy sound server's dropouts, however many, neither add nor take away.
    double heardMs;
    int dropouts;
    double longestDropoutMs;
};

// Joins sounding runs into tracks: a dropout splits a track into runs of the same tone, which
// belong together; music lost in a dropout shows as a track heard short, music played twice as
// one heard long.
std::vector<HeardTrack> HeardTracks(const std::vector<ToneRun>& sounding,
                                    const std::vector<std::int16_t>& samples, int sampleRate);

// The largest magnitude among samples [from, to), clipped to the recording.
int Peak(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to);

// True when the sound fades into the silence `silence` and out of it again: the millisecond on
// each side of it stays below half of `level`, where a cut would sound at full level.
// An edge at the recording's start or end has nothing next to it and counts as faded.
bool FadedEdges(const std::vector<std::int16_t>& samples, const Silence& silence, int sampleRate,
                int level);

// Reads raw little-endian 16-bit samples.
std::vector<std::int16_t> ReadRawSamples(const std::string& path);

// "low 1500 ms at 210 ms, ..." for messages.
std::string Describe(const std::vector<ToneRun>& runs);

}  // namespace dravik
