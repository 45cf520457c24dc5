// SPDX-License-Identifier: GPL-3.0-or-later
// Composes and renders the game's ten background music tracks as 16-bit stereo WAV files.
// Each track has its own key, tempo, chord progressions and melodies, all drawn from a fixed seed,
// so the same files come out on every run. A rock band is synthesised note by note: drums, bass,
// two distorted rhythm guitars and a lead guitar.
// Usage: dravik-make-music OUTPUT_FOLDER [TRACK]

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "synth.h"

namespace {

// Sample rate shared by every part of the renderer: times become sample indices as seconds *
// kRate, oscillators advance by frequency / kRate per sample, and filter cutoffs are clamped
// relative to it.
constexpr int kRate = 44100;
using synth::kPi;

// Equal-tempered pitch with note 69 at 440 Hz, so each 12 notes doubles the frequency: 57 gives
// 220 Hz, and 28 (the lowest bass tonic) gives about 41.2 Hz.
double midiToHz(double note) {
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// Topology-preserving state-variable filter; cheap to retune while a note plays.
class Svf {
  public:
    // The cutoff is clamped to 20 Hz .. 19845 Hz so the tan() prewarp stays finite below Nyquist;
    // k is the damping, so resonance 0.7 gives k of about 1.43. Every Svf here is tuned before its
    // first sample; untuned, g_ and a1_ are zero, low and band stay 0 and high simply passes the
    // input.
    void tune(double cutoff, double resonance = 0.7) {
        cutoff = std::clamp(cutoff, 20.0, kRate * 0.45);
        g_ = std::tan(kPi * cutoff / kRate);
        k_ = 1.0 / resonance;
        a1_ = 1.0 / (1.0 + g_ * (g_ + k_));
    }
    // Returns the low-pass output; high() and band() give the others of the same step.
    double operator()(double x) {
        // One trapezoidal-integrator step; ic1_ and ic2_ carry the two integrator states between
        // samples, so one Svf must see one continuous signal.
        const double v3 = x - ic2_;
        const double v1 = a1_ * ic1_ + g_ * a1_ * v3;
        const double v2 = ic2_ + g_ * v1;
        ic1_ = 2.0 * v1 - ic1_;
        ic2_ = 2.0 * v2 - ic2_;
        // Low, band and high are all stored here, so callers that want high() or band() must call
        // operator() first in the same sample, as the drums do.
        low_ = v2;
        band_ = v1;
        high_ = x - k_ * v1 - v2;
        return low_;
    }
    double high() const { return high_; }
    double band() const { return band_; }

  private:
    double g_ = 0.0, k_ = 1.4, a1_ = 0.0;
    double ic1_ = 0.0, ic2_ = 0.0;
    double low_ = 0.0, band_ = 0.0, high_ = 0.0;
};

// Band-limited sawtooth (PolyBLEP): a plain ramp would alias into harsh whistles.
class Saw {
  public:
    // The phase advances by dt per sample and wraps once per call, so it stays in [0, 1) only
    // while frequency stays below kRate.
    double operator()(double frequency) {
        const double dt = frequency / kRate;
        phase_ += dt;
        if (phase_ >= 1.0) {
            phase_ -= 1.0;
        }
        double value = 2.0 * phase_ - 1.0;
        // PolyBLEP correction within one sample either side of the wrap. At 441 Hz dt is 0.01; a
        // phase of 0.004 gives t = 0.4, a correction of -0.36, and a value of -0.992 + 0.36 =
        // -0.632 instead of a hard jump.
        if (phase_ < dt) {
            const double t = phase_ / dt;
            value -= t + t - t * t - 1.0;
        } else if (phase_ > 1.0 - dt) {
            const double t = (phase_ - 1.0) / dt;
            value -= t * t + t + t + 1.0;
        }
        return value;
    }
    // Used to start stacked oscillators at random phases, so detuned copies do not begin in step.
    void setPhase(double phase) { phase_ = phase; }

  private:
    double phase_ = 0.0;
};

// Stereo mix bus.
struct Mix {
    // The length is truncated to whole samples; right is sized from left so both channels always
    // match.
    explicit Mix(double seconds)
        : left(static_cast<std::size_t>(seconds * kRate), 0.0), right(left.size(), 0.0) {}
    // Samples past the end are dropped, so tails of notes that start near the end are cut rather
    // than growing the buffer.
    void add(std::size_t i, double value, double pan) {
        if (i >= left.size()) {
            return;
        }
        // Constant-power panning, pan in [-1, 1].
        const double angle = (pan + 1.0) * kPi / 4.0;
        left[i] += value * std::cos(angle);
        right[i] += value * std::sin(angle);
    }
    std::size_t size() const { return left.size(); }
    std::vector<double> left, right;
};

// Negative times clamp to sample 0, and fractions truncate: 0.45 s becomes 19845 samples.
std::size_t toSample(double seconds) {
    return static_cast<std::size_t>(std::max(0.0, seconds) * kRate);
}

// ---------------------------------------------------------------- drums

void kick(Mix& mix, double at, double velocity) {
    // The kick sweeps from 158 Hz down to 48 Hz with a 30 ms time constant; phase is summed per
    // sample because the frequency changes every sample.
    const std::size_t first = toSample(at);
    const std::size_t count = toSample(0.45);
    double phase = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) / kRate;
        const double frequency = 48.0 + 110.0 * std::exp(-t / 0.03);
        phase += 2.0 * kPi * frequency / kRate;
        const double body = std::sin(phase) * std::exp(-t / 0.16);
        // A 1800 Hz click that dies within a few milliseconds gives the beater attack on top of
        // the body.
        const double click = std::sin(2.0 * kPi * 1800.0 * t) * std::exp(-t / 0.002) * 0.25;
        const double attack = std::min(1.0, t / 0.0008);
        // The 0.8 ms attack ramp avoids a step at the start, and tanh bounds the sum so the peak
        // never exceeds velocity.
        mix.add(first + k, velocity * attack * std::tanh(1.6 * (body + click)), 0.0);
    }
}

// A tuned body falling from 225 Hz to 185 Hz plus filtered noise; both parts last at most 0.32 s.
void snare(Mix& mix, double at, double velocity, synth::Random& random, double pan = 0.05) {
    const std::size_t first = toSample(at);
    const std::size_t count = toSample(0.32);
    Svf noiseFilter;
    noiseFilter.tune(4200.0, 0.6);
    double phase = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) / kRate;
        phase += 2.0 * kPi * (185.0 + 40.0 * std::exp(-t / 0.01)) / kRate;
        const double tone = std::sin(phase) * std::exp(-t / 0.045);
        // The filter is stepped on random.noise() first so band() and high() below belong to this
        // sample.
        noiseFilter(random.noise());
        const double noise =
            (noiseFilter.band() * 1.6 + noiseFilter.high() * 0.5) * std::exp(-t / 0.085);
        const double attack = std::min(1.0, t / 0.0008);
        mix.add(first + k, velocity * attack * (0.55 * tone + noise), pan);
    }
}

// The pitch starts at 1.5 times `pitch` and settles within a few tens of milliseconds: a 220 Hz
// tom begins near 330 Hz.
void tom(Mix& mix, double at, double velocity, double pitch, double pan) {
    const std::size_t first = toSample(at);
    const std::size_t count = toSample(0.4);
    double phase = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) / kRate;
        phase += 2.0 * kPi * pitch * (1.0 + 0.5 * std::exp(-t / 0.02)) / kRate;
        const double attack = std::min(1.0, t / 0.001);
        mix.add(first + k, velocity * attack * std::sin(phase) * std::exp(-t / 0.14), pan);
    }
}

void hiHat(Mix& mix, double at, double velocity, bool open, synth::Random& random) {
    const std::size_t first = toSample(at);
    const double decay = open ? 0.16 : 0.03;
    // Six decay time constants long (exp(-6) is about 0.0025): 0.18 s for a closed hat, 0.96 s for
    // an open one.
    const std::size_t count = toSample(decay * 6.0);
    Svf filter;
    filter.tune(7500.0, 0.8);
    for (std::size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) / kRate;
        filter(random.noise());
        const double attack = std::min(1.0, t / 0.0005);
        // Only the high-pass output of the 7500 Hz filter is used, which keeps the hat bright.
        mix.add(first + k, velocity * attack * filter.high() * std::exp(-t / decay), 0.35);
    }
}

void crash(Mix& mix, double at, double velocity, synth::Random& random) {
    const std::size_t first = toSample(at);
    const std::size_t count = toSample(2.6);
    Svf filter;
    // The second filter takes the first's high-pass output and adds its 9000 Hz band as the
    // shimmer; the 2.6 s length is almost five 0.55 s decay constants.
    filter.tune(5000.0, 0.7);
    Svf shimmer;
    shimmer.tune(9000.0, 1.2);
    for (std::size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) / kRate;
        filter(random.noise());
        shimmer(filter.high());
        const double attack = std::min(1.0, t / 0.002);
        const double value = (filter.high() * 0.7 + shimmer.band() * 0.6) * std::exp(-t / 0.55);
        mix.add(first + k, velocity * attack * value, -0.4);
    }
}

// ---------------------------------------------------------------- pitched instruments

// A smooth note envelope: quick attack, optional decay to a sustain level, raised-cosine release.
double envelope(double t, double length, double attack, double decayTime, double sustain,
                double release) {
    // attack must be positive because it divides t; every caller passes a positive one.
    double level = std::min(1.0, t / attack);
    if (decayTime > 0.0) {
        // With sustain 0.7 and decay 0.25 s, at t = 0.25 the level is 0.7 + 0.3 * e^-1, about
        // 0.81.
        level *= sustain + (1.0 - sustain) * std::exp(-t / decayTime);
    }
    // After `length` the level follows half a cosine from 1 to 0 over `release`; r clamps at 1, so
    // anything later is exactly 0.
    if (t > length) {
        const double r = std::min(1.0, (t - length) / release);
        level *= 0.5 + 0.5 * std::cos(kPi * r);
    }
    return level;
}

void bassNote(Mix& mix, double at, double length, int note, double velocity) {
    const std::size_t first = toSample(at);
    const double release = 0.03;
    // The buffer covers length plus the release, so the envelope finishes before the note's last
    // sample.
    const std::size_t count = toSample(length + release);
    const double frequency = midiToHz(note);
    Saw saw;
    Svf filter;
    double sub = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) / kRate;
        // The filter is retuned every 16 samples, which is cheap yet follows the sweep from 1620
        // Hz down to 220 Hz with a 60 ms time constant.
        if (k % 16 == 0) {
            filter.tune(220.0 + 1400.0 * std::exp(-t / 0.06), 0.9);
        }
        // A sine at the note's own frequency is mixed with the sawtooth for a rounder low end;
        // tanh then saturates the filtered sum.
        sub += 2.0 * kPi * frequency / kRate;
        const double raw = 0.6 * saw(frequency) + 0.7 * std::sin(sub);
        const double value = std::tanh(1.5 * filter(raw));
        mix.add(first + k, velocity * envelope(t, length, 0.004, 0.25, 0.7, release) * value, 0.0);
    }
}

// One rhythm guitar playing a power chord (root, fifth, octave). Muted notes are short and dark,
// open ones ring.
void powerChord(Mix& mix, double at, double length, int root, double velocity, bool muted,
                double pan, double detune, synth::Random& random) {
    // The strum starts up to random.uniform() * 6 ms late, so the two guitar takes never hit
    // exactly together.
    const std::size_t first = toSample(at + random.uniform() * 0.006);
    const double release = muted ? 0.02 : 0.05;
    const std::size_t count = toSample(length + release);
    // Root, fifth and octave, each played by two sawtooths, one tuned up and one down by `detune`:
    // saws[2n] and saws[2n + 1] belong to notes[n].
    const std::array<int, 3> notes = {root, root + 7, root + 12};
    std::array<Saw, 6> saws;
    for (auto& saw : saws) {
        saw.setPhase(random.uniform());
    }
    Svf pre, lowCut, post, post2;
    pre.tune(muted ? 900.0 : 2000.0, 0.7);
    lowCut.tune(100.0, 0.7);
    post.tune(3600.0, 0.7);
    post2.tune(5000.0, 0.6);
    // Drive is normalised by tanh(kDrive), so an input that reaches 1 after the pre-filter maps to
    // exactly 1.
    constexpr double kDrive = 6.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) / kRate;
        double raw = 0.0;
        for (std::size_t n = 0; n < notes.size(); ++n) {
            const double f = midiToHz(notes[n]);
            raw += saws[2 * n](f * (1.0 + detune)) + saws[2 * n + 1](f * (1.0 - detune));
        }
        // Muted chords sweep the pre-distortion filter from 1750 Hz down to 350 Hz in about 30 ms,
        // which gives the palm-muted chug.
        if (muted && k % 16 == 0) {
            pre.tune(350.0 + 1400.0 * std::exp(-t / 0.03), 0.7);
        }
        const double driven = std::tanh(kDrive * pre(raw * 0.2)) / std::tanh(kDrive);
        // The 100 Hz high-pass removes the low rumble that the distortion adds before the two
        // low-pass stages shape the tone.
        lowCut(driven);
        const double toned = post2(post(lowCut.high()));
        const double env = muted ? envelope(t, length, 0.003, 0.09, 0.3, release)
                                 : envelope(t, length, 0.004, 1.5, 0.55, release);
        mix.add(first + k, velocity * env * toned, pan);
    }
}

// The lead guitar: saturated sawtooth with a late vibrato, an optional slide into the note and a
// little mid-range push so it sings above the rhythm guitars.
void leadNote(Mix& mix, double at, double length, int note, int slideFrom, double velocity,
              double drive, double pan, synth::Random& random) {
    const std::size_t first = toSample(at);
    const double release = 0.07;
    const std::size_t count = toSample(length + release);
    const double target = midiToHz(note);
    // A slideFrom of zero or below means no slide; otherwise the pitch glides from slideFrom to
    // the note with a 40 ms time constant.
    const double start = slideFrom > 0 ? midiToHz(slideFrom) : target;
    Saw saw1, saw2;
    saw2.setPhase(random.uniform());
    Svf pre, post, body;
    pre.tune(2400.0, 0.7);
    post.tune(4500.0, 0.7);
    body.tune(1100.0, 1.4);
    const double vibratoRate = 5.0 + random.uniform();
    for (std::size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) / kRate;
        const double slide = std::exp(-t / 0.04);
        // Vibrato depth is 0 for the first 0.2 s and grows to 0.7 % of the frequency by 0.5 s, so
        // short notes stay straight.
        const double vibratoDepth = 0.007 * std::clamp((t - 0.2) / 0.3, 0.0, 1.0);
        const double f = (target + (start - target) * slide) *
                         (1.0 + vibratoDepth * std::sin(2.0 * kPi * vibratoRate * t));
        // A second sawtooth 0.2 % sharp and at 0.4 level thickens the tone.
        const double raw = saw1(f) + 0.4 * saw2(f * 1.002);
        const double driven = std::tanh(drive * pre(raw * 0.45)) / std::tanh(drive);
        const double toned = post(driven);
        body(toned);
        // The resonant 1100 Hz band is added at half level for the mid-range push.
        const double value = toned + 0.5 * body.band();
        mix.add(first + k, velocity * envelope(t, length, 0.006, 0.8, 0.75, release) * value, pan);
    }
}

// ---------------------------------------------------------------- composition

enum class Mode { Minor, Major, Mixolydian, Dorian };

// Semitone offsets of the seven scale degrees above the tonic; pitch() and bassRoot() index this
// array.
constexpr std::array<int, 7> scaleOf(Mode mode) {
    switch (mode) {
        case Mode::Minor:
            return {0, 2, 3, 5, 7, 8, 10};
        case Mode::Major:
            return {0, 2, 4, 5, 7, 9, 11};
        case Mode::Mixolydian:
            return {0, 2, 4, 5, 7, 9, 10};
        case Mode::Dorian:
            return {0, 2, 3, 5, 7, 9, 10};
    }
    // Reached only for a value outside the four enumerators.
    return {0, 2, 4, 5, 7, 9, 11};
}

struct TrackStyle {
    // The lead and bass tonics are derived from it in Song's constructor; describe() also indexes
    // its names table with it, so it must stay in 0..11.
    int tonic;  // pitch class, 0 = C
    Mode mode;
    double bpm;
    // Mixed into the Song's generator, so every melodic and rhythmic choice of a track follows
    // from this number.
    std::uint64_t seed;
};

// Keys, modes and tempos are set by hand so that no two tracks sound alike; the seed does the rest.
constexpr std::array<TrackStyle, 10> kTracks = {{
    {4, Mode::Minor, 132, 101},        // E minor
    {9, Mode::Mixolydian, 144, 202},   // A mixolydian
    {2, Mode::Minor, 116, 303},        // D minor
    {7, Mode::Major, 152, 404},        // G major
    {0, Mode::Dorian, 124, 505},       // C dorian
    {6, Mode::Minor, 140, 606},        // F# minor
    {11, Mode::Minor, 108, 707},       // B minor
    {5, Mode::Major, 148, 808},        // F major
    {10, Mode::Dorian, 120, 909},      // Bb dorian
    {2, Mode::Mixolydian, 136, 1010},  // D mixolydian
}};

// Chord progressions as scale degrees (0 = tonic), one chord a bar. Degrees whose triad has a
// diminished fifth are left out: power chords would clash with the melody there.
const std::vector<std::array<int, 4>>& progressionsFor(Mode mode) {
    // Function-local statics built once and returned by reference. Every degree stays in 0..6,
    // which bassRoot() needs for indexing scale_.
    static const std::vector<std::array<int, 4>> minor = {
        {0, 5, 2, 6}, {0, 6, 5, 6}, {0, 3, 5, 6}, {0, 5, 3, 6},
        {0, 2, 6, 3}, {0, 3, 0, 6}, {5, 6, 0, 0}, {3, 5, 6, 0},
    };
    static const std::vector<std::array<int, 4>> major = {
        {0, 4, 5, 3}, {0, 3, 4, 3}, {0, 5, 3, 4}, {0, 3, 0, 4},
        {5, 3, 0, 4}, {3, 4, 5, 0}, {0, 2, 3, 4},
    };
    static const std::vector<std::array<int, 4>> mixolydian = {
        {0, 6, 3, 0}, {0, 3, 6, 3}, {0, 6, 5, 3}, {3, 6, 0, 0}, {0, 4, 6, 3}, {0, 5, 6, 3},
    };
    static const std::vector<std::array<int, 4>> dorian = {
        {0, 3, 0, 3}, {0, 6, 3, 0}, {0, 2, 3, 6}, {0, 3, 6, 4}, {2, 3, 6, 0}, {0, 6, 2, 3},
    };
    switch (mode) {
        case Mode::Minor:
            return minor;
        case Mode::Major:
            return major;
        case Mode::Mixolydian:
            return mixolydian;
        case Mode::Dorian:
            return dorian;
    }
    return major;
}

// The enumerator order matters: plan() counts repeats in an array of six indexed by
// static_cast<int>(part).
enum class Part { Intro, Verse, Chorus, Solo, Bridge, Outro };

struct Section {
    Part part;
    int bars;
    std::array<int, 4> progression;
    // Used as a counter per part: the first chorus gets 0, the second 1, the third 2.
    int repeat;  // how many times this kind of section came before
};

struct MelodyNote {
    // Eight eighths per bar, so a two-bar phrase spans slots 0..15 and a full theme 0..63.
    int start;   // in eighths from the phrase or section start
    int length;  // in eighths
    int degree;  // scale degree relative to the tonic, may leave the octave
};

// Plans a song in its constructor and renders it later; every random choice, from chord picks to
// noise samples, is drawn from the one generator random_, so the order of calls fixes the output.
class Song {
  public:
    // Members are initialised in declaration order (style_, number_, random_, scale_), which
    // plan() relies on as it uses random_ and scale_.
    Song(const TrackStyle& style, int number)
        : style_(style),
          number_(number),
          random_(style.seed * 7919 + 17),
          scale_(scaleOf(style.mode)) {
        // At 132 bpm a beat is 0.4545 s, an eighth 0.227 s and a bar 1.818 s.
        beat_ = 60.0 / style.bpm;
        eighth_ = beat_ / 2.0;
        bar_ = beat_ * 4.0;
        // The tonic's offset from E is added to MIDI 28: E gives 28, D gives 38.
        bassTonic_ = 28 + ((style.tonic - 4 + 12) % 12);  // E1 .. D#2
        leadTonic_ = 64 + ((style.tonic - 4 + 12) % 12);  // E4 .. D#5
        // Tonics above 70 fold down an octave, so the lead tonic always ends up between 59 and 70:
        // D gives 74, folded to 62.
        if (leadTonic_ > 70) {
            leadTonic_ -= 12;
        }
        plan();
    }

    // Renders the whole track, already mixed and levelled.
    Mix render() {
        // The same length as seconds(): all sections end to end plus the ending that rings out
        // after them.
        const double seconds = totalBars_ * bar_ + kEndingSeconds;
        Mix band(seconds);
        // The lead gets its own bus so that only it passes through the echo before the two are
        // summed.
        Mix lead(seconds);
        double at = 0.0;
        for (const Section& section : sections_) {
            renderSection(band, lead, section, at);
            at += section.bars * bar_;
        }
        renderEnding(band, at);
        addEcho(lead);
        for (std::size_t i = 0; i < band.size(); ++i) {
            band.left[i] += lead.left[i];
            band.right[i] += lead.right[i];
        }
        master(band);
        return band;
    }

    // Matches the buffer length that render() allocates.
    double seconds() const { return totalBars_ * bar_ + kEndingSeconds; }
    std::string describe() const {
        // Indexed by the pitch class, and modes by the Mode value, so both tables must follow
        // those orders.
        static const char* names[] = {"C",  "C#", "D",  "Eb", "E",  "F",
                                      "F#", "G",  "Ab", "A",  "Bb", "B"};
        static const char* modes[] = {"minor", "major", "mixolydian", "dorian"};
        char text[160];
        std::snprintf(text, sizeof text, "track %02d: %s %s, %.0f bpm, %d bars, %zu sections",
                      number_, names[style_.tonic], modes[static_cast<int>(style_.mode)],
                      style_.bpm, totalBars_, sections_.size());
        return text;
    }

  private:
    static constexpr double kEndingSeconds = 3.5;

    // Chooses chords, themes, textures and the section layout. Each choice consumes random draws,
    // so reordering any of them changes every track.
    void plan() {
        const auto& progressions = progressionsFor(style_.mode);
        auto pick = [&] {
            return progressions[random_.below(static_cast<int>(progressions.size()))];
        };
        verseChords_ = pick();
        chorusChords_ = pick();
        // Up to ten redraws to make the chorus differ from the verse; after ten the last draw is
        // kept even if equal.
        for (int tries = 0; tries < 10 && chorusChords_ == verseChords_; ++tries) {
            chorusChords_ = pick();
        }
        bridgeChords_ = pick();
        for (int tries = 0;
             tries < 10 && (bridgeChords_ == verseChords_ || bridgeChords_ == chorusChords_);
             ++tries) {
            bridgeChords_ = pick();
        }
        // The bridge leaves the tonic for a while.
        if (bridgeChords_[0] == 0) {
            std::rotate(bridgeChords_.begin(), bridgeChords_.begin() + 1, bridgeChords_.end());
        }

        verseTheme_ = makeTheme(verseChords_, false);
        chorusTheme_ = makeTheme(chorusChords_, true);
        mutedChorus_ = random_.chance(0.3);
        openPattern_ = random_.below(3);

        // Every track at 128 bpm or more gets a solo; slower ones get one by chance.
        const bool withSolo = style_.bpm >= 128 || random_.chance(0.3);
        std::vector<std::pair<Part, int>> layout = {{Part::Intro, 4},
                                                    {Part::Verse, 8},
                                                    {Part::Chorus, 8},
                                                    {Part::Verse, 8},
                                                    {Part::Chorus, 8}};
        if (withSolo) {
            layout.push_back({Part::Solo, 8});
        }
        layout.push_back({Part::Bridge, withSolo ? 4 : 8});
        layout.push_back({Part::Chorus, 8});
        // Only reachable with a solo, since 140 bpm is also over 128: such tracks have
        // 4+8+8+8+8+8+4+8+8+4 = 68 bars, while a slow track without a solo has 56.
        if (style_.bpm >= 140) {
            layout.push_back({Part::Chorus, 8});
        }
        layout.push_back({Part::Outro, 4});

        std::array<int, 6> seen{};
        totalBars_ = 0;
        for (const auto& [part, bars] : layout) {
            // Intro, Chorus and Outro keep the chorus chords; Verse and Solo use the verse chords
            // and the bridge its own.
            std::array<int, 4> chords = chorusChords_;
            if (part == Part::Verse || part == Part::Solo) {
                chords = verseChords_;
            } else if (part == Part::Bridge) {
                chords = bridgeChords_;
            }
            // seen[part]++ records how many earlier sections had the same part, which is the value
            // stored in repeat.
            sections_.push_back({part, bars, chords, seen[static_cast<int>(part)]++});
            totalBars_ += bars;
        }
    }

    // Scale degree -> MIDI note above `tonic`.
    int pitch(int tonic, int degree) const {
        // Floor division sends negative degrees down an octave: in minor over tonic 64, degree -3
        // gives octave -1, step 4, so 64 - 12 + 7 = 59.
        const int octave = static_cast<int>(std::floor(degree / 7.0));
        const int step = degree - octave * 7;
        return tonic + 12 * octave + scale_[static_cast<std::size_t>(step)];
    }

    // The chord tone (degree) closest to `degree` for a chord on scale degree `chord`.
    static int nearestChordTone(int degree, int chord) {
        int best = degree;
        int bestDistance = 100;
        // Chord tones are the degrees 0, 2 and 4 above the chord's root, at most three steps
        // apart, so one always lies within two steps and the fallback degree is never returned.
        for (int candidate = degree - 4; candidate <= degree + 4; ++candidate) {
            const int relative = ((candidate - chord) % 7 + 7) % 7;
            if (relative == 0 || relative == 2 || relative == 4) {
                const int distance = std::abs(candidate - degree);
                // The scan runs upward with a strict comparison, so ties go to the lower tone:
                // degree 3 over chord 0 gives 2, not 4.
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = candidate;
                }
            }
        }
        return best;
    }

    // A two-bar phrase over the chords `first` and `second` (one per bar).
    std::vector<MelodyNote> makePhrase(int firstChord, int secondChord, bool chorus,
                                       int startDegree, bool endOnTonic) {
        std::vector<MelodyNote> notes;
        int degree = startDegree;
        // Choruses move in degrees 2..11, verses in -3..6, so the chorus tune sits higher.
        const int low = chorus ? 2 : -3;
        const int high = chorus ? 11 : 6;
        int slot = 0;
        // Slots 0..11 are filled with notes and rests; the closing note always takes slots 12..15,
        // completing two bars.
        while (slot < 12) {
            const double r = random_.uniform();
            int length = 2;
            bool rest = false;
            if (chorus) {
                if (r < 0.12) {
                    rest = true;
                } else if (r < 0.35 && slot % 2 == 0 && slot + 4 <= 12) {
                    length = 4;
                } else if (r < 0.7) {
                    length = 2;
                } else {
                    length = 1;
                }
            } else {
                if (r < 0.22) {
                    rest = true;
                } else if (r < 0.32 && slot + 3 <= 12) {
                    length = 3;
                } else if (r < 0.62) {
                    length = 2;
                } else {
                    length = 1;
                }
            }
            if (rest) {
                // A rest skips to the next even slot: two eighths from an even slot, one from an
                // odd one.
                slot += slot % 2 == 0 ? 2 : 1;
                continue;
            }
            // No note may run into the phrase's closing note.
            length = std::min(length, 12 - slot);
            // Steps are +1 or -1 with 30 % each, +2 or -2 with 12 % each, a leap of 3 either way
            // with 8 %, and no step otherwise.
            const double stepChoice = random_.uniform();
            int step = 0;
            if (stepChoice < 0.3) {
                step = 1;
            } else if (stepChoice < 0.6) {
                step = -1;
            } else if (stepChoice < 0.72) {
                step = 2;
            } else if (stepChoice < 0.84) {
                step = -2;
            } else if (stepChoice < 0.92) {
                step = random_.chance(0.5) ? 3 : -3;
            }
            degree = std::clamp(degree + step, low, high);
            // On slots 0, 4 and 8 the note snaps to a chord tone; slots below 8 belong to the
            // first bar's chord. The snap can land up to two steps outside low..high.
            if (slot % 4 == 0) {
                degree = nearestChordTone(degree, slot < 8 ? firstChord : secondChord);
            }
            notes.push_back({slot, length, degree});
            slot += length;
        }
        // The phrase comes to rest on a long chord tone of the second bar's chord.
        int last = nearestChordTone(degree, secondChord);
        if (endOnTonic) {
            // Ending on the tonic chord; 70 % of the time a third or fifth is moved to the tonic
            // itself: relative 2 drops to the tonic below, relative 4 rises three steps to the
            // next, e.g. 4 becomes 7.
            last = nearestChordTone(degree, 0);
            const int relative = ((last % 7) + 7) % 7;
            if (relative != 0 && random_.chance(0.7)) {
                last = last - relative + (relative > 3 ? 7 : 0);
            }
        }
        last = std::clamp(last, low, high);
        notes.push_back({12, 4, last});
        return notes;
    }

    // Takes the phrase by value and keeps its rhythm, re-snapping only notes on slots 0, 4, 8 and
    // 12 to the new chords.
    static std::vector<MelodyNote> resnap(std::vector<MelodyNote> phrase, int firstChord,
                                          int secondChord) {
        for (MelodyNote& note : phrase) {
            if (note.start % 4 == 0) {
                note.degree =
                    nearestChordTone(note.degree, note.start < 8 ? firstChord : secondChord);
            }
        }
        return phrase;
    }

    // Eight bars: a phrase, its answer over the next chords, the phrase again, and a new closing
    // phrase that comes home to the tonic.
    std::vector<MelodyNote> makeTheme(const std::array<int, 4>& chords, bool chorus) {
        // For the same draw the chorus starts four degrees higher than the verse.
        const int startDegree = chorus ? 4 + random_.below(3) : random_.below(3);
        const auto a = makePhrase(chords[0], chords[1], chorus, startDegree, false);
        auto answer = resnap(a, chords[2], chords[3]);
        // The answer changes its last notes so it does not merely repeat.
        if (answer.size() > 2) {
            const int shift = random_.chance(0.5) ? 1 : -1;
            answer[answer.size() - 2].degree += shift;
            answer.back().degree = nearestChordTone(answer.back().degree + shift * 2, chords[3]);
        }
        // The closing phrase starts where the first phrase did, and a is never empty because
        // makePhrase always appends its closing note.
        const auto closing = makePhrase(chords[2], chords[3], chorus, a.front().degree, true);
        std::vector<MelodyNote> theme;
        auto append = [&](const std::vector<MelodyNote>& phrase, int offset) {
            for (MelodyNote note : phrase) {
                note.start += offset;
                theme.push_back(note);
            }
        };
        // Offsets of 0, 16, 32 and 48 eighths put the four phrases on bars 1-2, 3-4, 5-6 and 7-8.
        append(a, 0);
        append(answer, 16);
        append(a, 32);
        append(closing, 48);
        return theme;
    }

    // A guitar solo: quicker notes on the minor or major pentatonic, climbing over eight bars.
    std::vector<MelodyNote> makeSolo(const std::array<int, 4>& chords, int bars) {
        std::vector<MelodyNote> notes;
        int degree = 4;
        for (int slot = 0; slot < bars * 8;) {
            const int bar = slot / 8;
            const int chord = chords[static_cast<std::size_t>(bar % 4)];
            int length = random_.chance(0.55) ? 1 : 2;
            if (slot % 8 == 6 && random_.chance(0.4)) {
                length = 2;
            }
            // The ceiling climbs by one degree every two bars: 8 in bars 1-2, up to 11 in bars
            // 7-8.
            const int ceiling = 8 + bar / 2;
            degree = std::clamp(degree + (random_.chance(0.55) ? 1 : -1) * (1 + random_.below(2)),
                                1, ceiling);
            // Pentatonic: skip the fourth and seventh degrees.
            const int relative = ((degree % 7) + 7) % 7;
            if (relative == 3 || relative == 6) {
                degree -= 1;
            }
            // The snap on each bar's first eighth comes after the pentatonic step, so a chord tone
            // may land on a skipped degree there.
            if (slot % 8 == 0) {
                degree = nearestChordTone(degree, chord);
            }
            notes.push_back({slot, length, degree});
            slot += length;
        }
        // The closing note is lengthened to half a bar, whatever length was drawn for it.
        notes.back().length = 4;
        return notes;
    }

    int bassRoot(int chord) const {
        // chord must be 0..6. Notes above 43 fold down an octave: over D (38), degree 3 gives 43
        // and stays, degree 4 gives 45 and becomes 33.
        int note = bassTonic_ + scale_[static_cast<std::size_t>(chord)];
        if (note > 43) {
            note -= 12;
        }
        return note;
    }

    void playMelody(Mix& lead, const std::vector<MelodyNote>& melody, double at, int octaveShift,
                    double velocity, double drive, double pan, int fromSlot = 0,
                    int toSlot = 1 << 20) {
        for (const MelodyNote& note : melody) {
            if (note.start < fromSlot || note.start >= toSlot) {
                continue;
            }
            const int midi = pitch(leadTonic_, note.degree) + 12 * octaveShift;
            // Now and then slide up into a long note from a tone below, as players do.
            const int slideFrom = (note.length >= 3 && random_.chance(0.35)) ? midi - 2 : -1;
            // Start times are measured from fromSlot, so a window can be placed anywhere, and a
            // window played at its own offset keeps its original timing.
            const double start = at + (note.start - fromSlot) * eighth_;
            const double accent = (note.start % 4 == 0) ? 1.0 : 0.85;
            // Notes sound for 92 % of their length, leaving a small gap before the next.
            leadNote(lead, start, note.length * eighth_ * 0.92, midi, slideFrom, velocity * accent,
                     drive, pan, random_);
        }
    }

    void drumBar(Mix& band, double at, Part part, bool fill, bool crashFirst) {
        const double e = eighth_;
        if (crashFirst) {
            crash(band, at, 0.32, random_);
        }
        const bool halfTime = part == Part::Bridge;
        const bool driving = part == Part::Chorus || part == Part::Solo || part == Part::Outro;
        // A fill bar plays only the first four eighths of the groove; the loop stops at slot 4 and
        // the fill takes the second half.
        for (int slot = 0; slot < 8; ++slot) {
            if (fill && slot >= 4) {
                break;
            }
            const double t = at + slot * e;
            const bool onBeat = slot % 2 == 0;
            // The crash replaces the first hi-hat of a section.
            if (!(crashFirst && slot == 0)) {
                const bool open = driving && !onBeat && slot == 7;
                hiHat(band, t, (onBeat ? 0.22 : 0.15) * (driving ? 1.1 : 1.0), open, random_);
            }
            // The half-time bridge kicks on beat 1 and the off-beat after beat 2; other parts kick
            // on beats 1 and 3.
            bool kickHere = halfTime ? (slot == 0 || slot == 3) : (slot == 0 || slot == 4);
            // Intro and Verse count as neither driving nor half time, so they get the chance kick
            // on slot 5 instead.
            if (driving && (slot == 3 || (slot == 7 && random_.chance(0.3)))) {
                kickHere = true;
            }
            if (!driving && !halfTime && slot == 5 && random_.chance(0.5)) {
                kickHere = true;
            }
            if (kickHere) {
                kick(band, t, 0.95);
            }
            // Snare on beats 2 and 4, or only on beat 3 in half time.
            const bool snareHere = halfTime ? slot == 4 : (slot == 2 || slot == 6);
            if (snareHere) {
                snare(band, t, 0.62, random_);
            }
        }
        if (fill) {
            // Sixteenths over the last two beats, snare into toms, rolling down.
            const double sixteenth = e / 2.0;
            const double pitches[] = {220.0, 180.0, 140.0, 110.0};
            // Eight sixteenths: up to four snare hits rising from 0.35 to 0.5 velocity, then four
            // toms falling in pitch and panning from 0.5 to -0.4.
            for (int k = 0; k < 8; ++k) {
                const double t = at + 4 * e + k * sixteenth;
                if (k < 4 && random_.chance(0.8)) {
                    snare(band, t, 0.35 + 0.05 * k, random_);
                } else if (k >= 4) {
                    tom(band, t, 0.55, pitches[k - 4], 0.5 - 0.3 * (k - 4));
                }
            }
            kick(band, at + 4 * e, 0.9);
        }
    }

    void bassBar(Mix& band, double at, int chord, int nextChord, Part part) {
        const int root = bassRoot(chord);
        const double e = eighth_;
        // The bridge bass holds two half-bar notes, the second sometimes a fifth (7 semitones)
        // higher.
        if (part == Part::Bridge) {
            bassNote(band, at, 4 * e * 0.95, root, 0.55);
            bassNote(band, at + 4 * e, 4 * e * 0.95, root + (random_.chance(0.3) ? 7 : 0), 0.5);
            return;
        }
        for (int slot = 0; slot < 8; ++slot) {
            int note = root;
            // nextChord comes from the same section's progression, so in a section's last bar it
            // is the section's own first chord.
            if (slot == 7 && (part == Part::Chorus || part == Part::Intro) && nextChord != chord) {
                // A passing tone that leads into the next chord's root.
                const int target = bassRoot(nextChord);
                // Approaches the next root from one or two semitones away: from 40 to 45 it plays
                // 43, from 40 to 38 it plays 39.
                note = target > root ? target - (target - root > 2 ? 2 : 1)
                                     : target + (root - target > 2 ? 2 : 1);
            } else if (slot == 6 && part == Part::Verse && random_.chance(0.25)) {
                note = root + 12;
            }
            const double velocity = slot % 2 == 0 ? 0.6 : 0.48;
            bassNote(band, at + slot * e, e * 0.85, note, velocity);
        }
    }

    void guitarBar(Mix& band, double at, int chord, Part part, bool lastBar) {
        // The guitars play an octave above the bass root.
        const int root = bassRoot(chord) + 12;
        const double e = eighth_;
        // A muted chorus opens up on its last bar so it leads into the next section.
        const bool muted = part == Part::Verse || part == Part::Solo ||
                           (part == Part::Chorus && mutedChorus_ && !lastBar);
        // Two takes, panned left and right with slightly different detune and their own random
        // phases and timing, so they sound like two guitars.
        for (int take = 0; take < 2; ++take) {
            const double pan = take == 0 ? -0.75 : 0.75;
            const double detune = take == 0 ? 0.0025 : 0.0035;
            if (part == Part::Bridge) {
                powerChord(band, at, 8 * e * 0.97, root, 0.2, false, pan, detune, random_);
                continue;
            }
            if (muted) {
                for (int slot = 0; slot < 8; ++slot) {
                    const double velocity = slot % 4 == 0 ? 0.3 : 0.22;
                    powerChord(band, at + slot * e, e * 0.8, root, velocity, true, pan, detune,
                               random_);
                }
                continue;
            }
            // Open chords in one of three strumming rhythms, kept for the whole song.
            static const std::vector<std::vector<std::pair<int, int>>> patterns = {
                {{0, 3}, {3, 3}, {6, 2}},
                {{0, 2}, {2, 2}, {4, 2}, {6, 2}},
                {{0, 6}, {6, 2}},
            };
            // openPattern_ was drawn once in plan(), so every open section of a song strums the
            // same rhythm: 3+3+2, four quarters, or 6+2 eighths.
            for (const auto& [slot, length] : patterns[static_cast<std::size_t>(openPattern_)]) {
                powerChord(band, at + slot * e, length * e * 0.95, root, 0.26, false, pan, detune,
                           random_);
            }
        }
    }

    void renderSection(Mix& band, Mix& lead, const Section& section, double at) {
        for (int bar = 0; bar < section.bars; ++bar) {
            const double barAt = at + bar * bar_;
            // The progression repeats every four bars, so an eight-bar section plays it twice.
            const int chord = section.progression[static_cast<std::size_t>(bar % 4)];
            const int nextChord = section.progression[static_cast<std::size_t>((bar + 1) % 4)];
            const bool lastBar = bar == section.bars - 1;
            // Each section opens with a crash and ends with a fill, except the outro, which leads
            // into the ending chord.
            drumBar(band, barAt, section.part, lastBar && section.part != Part::Outro, bar == 0);
            bassBar(band, barAt, chord, nextChord, section.part);
            guitarBar(band, barAt, chord, section.part, lastBar);
        }
        switch (section.part) {
            case Part::Intro:
                // The chorus tune's first phrase announces the song.
                playMelody(lead, chorusTheme_, at, 0, 0.34, 5.0, 0.1, 0, section.bars * 8);
                break;
            case Part::Verse:
                // A calmer, lower voice; the second verse varies its answer phrase an octave up.
                playMelody(lead, verseTheme_, at, 0, 0.36, 2.2, 0.0, 0, 16);
                // Each third of the verse theme is played at its own offset, so only the answer
                // phrase's octave can change between verses.
                playMelody(lead, verseTheme_, at + 2 * bar_, section.repeat > 0 ? 1 : 0, 0.36, 2.2,
                           0.0, 16, 32);
                playMelody(lead, verseTheme_, at + 4 * bar_, 0, 0.36, 2.2, 0.0, 32, 64);
                break;
            case Part::Chorus: {
                // The last chorus goes up an octave in its second half.
                const bool last = section.repeat >= 2;
                playMelody(lead, chorusTheme_, at, 0, 0.4, 6.0, 0.15, 0, 32);
                playMelody(lead, chorusTheme_, at + 4 * bar_, last ? 1 : 0, 0.4, 6.0, 0.15, 32, 64);
                // A quieter double an octave below, on the other side.
                playMelody(lead, chorusTheme_, at, -1, 0.16, 4.0, -0.45);
                break;
            }
            case Part::Solo:
                playMelody(lead, makeSolo(section.progression, section.bars), at, 0, 0.38, 8.0,
                           0.2);
                break;
            case Part::Bridge:
                // Long notes that rise through the bridge's chords.
                for (int bar = 0; bar < section.bars; ++bar) {
                    const int chord = section.progression[static_cast<std::size_t>(bar % 4)];
                    const int degree = nearestChordTone(2 + bar, chord);
                    leadNote(lead, at + bar * bar_, bar_ * 0.9, pitch(leadTonic_, degree),
                             random_.chance(0.5) ? pitch(leadTonic_, degree) - 2 : -1, 0.3, 4.0,
                             -0.1, random_);
                }
                break;
            case Part::Outro:
                // Slots 48..63 are the closing phrase; offsetting by fromSlot places it at the
                // start of the outro.
                playMelody(lead, chorusTheme_, at, 0, 0.36, 6.0, 0.1, 48, 64);
                break;
        }
    }

    void renderEnding(Mix& band, double at) {
        // One last tonic chord that rings out under a crash.
        const int root = bassRoot(0);
        crash(band, at, 0.4, random_);
        kick(band, at, 1.0);
        // The notes stop 0.6 s and 0.5 s before the buffer ends, leaving room for their releases
        // and the strum delay.
        bassNote(band, at, kEndingSeconds - 0.6, root, 0.6);
        for (int take = 0; take < 2; ++take) {
            powerChord(band, at, kEndingSeconds - 0.5, root + 12, 0.28, false,
                       take == 0 ? -0.75 : 0.75, take == 0 ? 0.0025 : 0.0035, random_);
        }
    }

    // A dotted-eighth echo that answers the lead from the other side.
    void addEcho(Mix& lead) {
        // A dotted eighth is 1.5 eighths: about 0.341 s, or 15040 samples, at 132 bpm.
        const auto delay = toSample(eighth_ * 1.5);
        std::vector<double> left = lead.left;
        std::vector<double> right = lead.right;
        Svf darkenLeft, darkenRight;
        darkenLeft.tune(2500.0);
        darkenRight.tune(2500.0);
        // Each side reads the other side's already-echoed output, so the echo bounces left and
        // right, falling to 0.33 of its level and growing darker through the 2500 Hz low-pass on
        // every pass.
        for (std::size_t i = delay; i < left.size(); ++i) {
            left[i] += 0.33 * darkenLeft(right[i - delay]);
            right[i] += 0.33 * darkenRight(left[i - delay]);
        }
        lead.left = std::move(left);
        lead.right = std::move(right);
    }

    // Mastering: no rumble, the same loudness for every track, and peaks held below full scale
    // by a look-ahead limiter (a gain that ramps down before a peak, so nothing is clipped).
    static void master(Mix& mix) {
        Svf rumbleLeft, rumbleRight;
        rumbleLeft.tune(30.0);
        rumbleRight.tune(30.0);
        for (std::size_t i = 0; i < mix.size(); ++i) {
            rumbleLeft(mix.left[i]);
            rumbleRight(mix.right[i]);
            mix.left[i] = rumbleLeft.high();
            mix.right[i] = rumbleRight.high();
        }
        std::vector<double> both;
        both.reserve(mix.size() * 2);
        both.insert(both.end(), mix.left.begin(), mix.left.end());
        both.insert(both.end(), mix.right.begin(), mix.right.end());
        // One gain for both channels, taken from their combined RMS, brings every track to the
        // same loudness before limiting.
        const double gain = synth::dbToGain(kTargetRmsDb) / synth::rms(both);
        const double ceiling = synth::dbToGain(kCeilingDb);
        std::vector<double> limit(mix.size());
        for (std::size_t i = 0; i < mix.size(); ++i) {
            const double peak = gain * std::max(std::abs(mix.left[i]), std::abs(mix.right[i]));
            // The per-sample gain that would bring the scaled peak down to exactly the ceiling; 1
            // where no reduction is needed.
            limit[i] = peak > ceiling ? ceiling / peak : 1.0;
        }
        const double attackStep = 1.0 / (0.004 * kRate);
        const double releaseStep = 1.0 / (0.25 * kRate);
        // Backwards pass: going back in time the gain may rise by at most 1/176 per sample, so a
        // needed 0.5 is reached by a ramp that starts about 88 samples (2 ms) before the peak.
        for (std::size_t i = limit.size() - 1; i-- > 0;) {
            limit[i] = std::min(limit[i], limit[i + 1] + attackStep);
        }
        // Forwards pass: after a peak the gain returns by at most 1/11025 per sample, so
        // recovering from 0.5 to 1 takes about 0.125 s.
        for (std::size_t i = 1; i < limit.size(); ++i) {
            limit[i] = std::min(limit[i], limit[i - 1] + releaseStep);
        }
        std::size_t reduced = 0;
        for (std::size_t i = 0; i < mix.size(); ++i) {
            mix.left[i] *= gain * limit[i];
            mix.right[i] *= gain * limit[i];
            // Counts samples whose gain is reduced by more than 3 dB, for the printed report.
            reduced += limit[i] < synth::dbToGain(-3.0) ? 1 : 0;
        }
        const double deepest = *std::min_element(limit.begin(), limit.end());
        std::printf("  limiter: deepest %.1f dB, %.1f%% of the time beyond 3 dB\n",
                    20.0 * std::log10(deepest), 100.0 * reduced / mix.size());
        // Edge fades are applied after limiting, so they change only the start and end levels.
        synth::fadeEdges(mix.left, kRate, 0.01, 2.5);
        synth::fadeEdges(mix.right, kRate, 0.01, 2.5);
    }

    // Target loudness and peak ceiling, both in dB relative to full scale.
    static constexpr double kTargetRmsDb = -16.0;
    static constexpr double kCeilingDb = -1.5;

    TrackStyle style_;
    int number_;
    // The one generator behind every choice and every noise sample, seeded from the track's seed
    // in the constructor.
    synth::Random random_;
    std::array<int, 7> scale_;
    // Placeholders, overwritten from the tempo in the constructor before plan() runs.
    double beat_ = 0.5, eighth_ = 0.25, bar_ = 2.0;
    int bassTonic_ = 28;
    int leadTonic_ = 64;
    std::array<int, 4> verseChords_{}, chorusChords_{}, bridgeChords_{};
    std::vector<MelodyNote> verseTheme_, chorusTheme_;
    bool mutedChorus_ = false;
    // Index into the three strumming patterns in guitarBar().
    int openPattern_ = 0;
    std::vector<Section> sections_;
    int totalBars_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [TRACK]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // atoi yields 0 for a missing or unparsable number, which renders every track; a number
    // outside 1..10 renders none.
    const int only = argc == 3 ? std::atoi(argv[2]) : 0;
    try {
        for (int number = 1; number <= static_cast<int>(kTracks.size()); ++number) {
            if (only != 0 && number != only) {
                continue;
            }
            Song song(kTracks[static_cast<std::size_t>(number - 1)], number);
            const Mix mix = song.render();
            // Interleaved as left, right, left, right, the order the two-channel write expects
            // here.
            std::vector<double> interleaved(mix.size() * 2);
            for (std::size_t i = 0; i < mix.size(); ++i) {
                interleaved[2 * i] = mix.left[i];
                interleaved[2 * i + 1] = mix.right[i];
            }
            char name[32];
            // The folder and "/NN.wav" are joined directly, e.g. track 3 becomes FOLDER/03.wav.
            std::snprintf(name, sizeof name, "/%02d.wav", number);
            synth::writeWav(folder + name, interleaved, kRate, 2);
            std::printf("%s, %.1f s, peak %.2f dBFS, RMS %.2f dBFS\n", song.describe().c_str(),
                        song.seconds(), 20.0 * std::log10(synth::peak(interleaved)),
                        20.0 * std::log10(synth::rms(interleaved)));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        // Exit code 1 for an error thrown while rendering or writing, 2 for wrong arguments.
        return 1;
    }
    return 0;
}
