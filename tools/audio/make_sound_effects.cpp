// SPDX-License-Identifier: GPL-3.0-or-later
// Generates the game's four sound effects as 16-bit mono WAV files.
// Usage: dravik-make-sound-effects OUTPUT_FOLDER

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "synth.h"

namespace {

constexpr int kRate = 44100;
using synth::kPi;

std::vector<double> silence(double seconds) {
    return std::vector<double>(static_cast<std::size_t>(seconds * kRate), 0.0);
}

// A rounded "tock" for opening a cell: a sine that drops in pitch with a short breath of noise.
std::vector<double> openClick() {
    auto out = silence(0.09);
    synth::Random random(11);
    synth::LowPass noiseFilter(2500.0, kRate);
    double phase = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double frequency = 650.0 + 750.0 * std::exp(-t / 0.012);
        phase += 2.0 * kPi * frequency / kRate;
        const double attack = std::min(1.0, t / 0.0015);
        const double body = std::sin(phase) * attack * std::exp(-t / 0.014);
        const double breath = noiseFilter(random.noise()) * attack * std::exp(-t / 0.004);
        out[i] = body + 0.5 * breath;
    }
    synth::fadeEdges(out, kRate, 0.0005, 0.01);
    synth::normalizePeak(out, -7.0);
    return out;
}

// A wooden double tap for setting or taking away a flag: higher and brighter than the open click.
std::vector<double> flagClick() {
    auto out = silence(0.16);
    auto tap = [&](double start, double frequency, double level) {
        const auto first = static_cast<std::size_t>(start * kRate);
        for (std::size_t i = first; i < out.size(); ++i) {
            const double t = static_cast<double>(i - first) / kRate;
            const double attack = std::min(1.0, t / 0.001);
            const double partials =
                std::sin(2.0 * kPi * frequency * t) * std::exp(-t / 0.018) +
                0.35 * std::sin(2.0 * kPi * frequency * 2.76 * t) * std::exp(-t / 0.006);
            out[i] += level * attack * partials;
        }
    };
    tap(0.0, 1180.0, 0.8);
    tap(0.055, 1570.0, 1.0);
    synth::fadeEdges(out, kRate, 0.0005, 0.015);
    synth::normalizePeak(out, -7.0);
    return out;
}

// An explosion: a falling low thump under a rumble of noise whose brightness dies away, with a
// few crackles, softly saturated.
std::vector<double> explosion() {
    auto out = silence(1.9);
    synth::Random random(77);
    synth::LowPass rumble1(4000.0, kRate);
    synth::LowPass rumble2(4000.0, kRate);
    synth::LowPass crackleFilter1(1500.0, kRate);
    synth::LowPass crackleFilter2(1500.0, kRate);
    double phase = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double frequency = 38.0 + 80.0 * std::exp(-t / 0.22);
        phase += 2.0 * kPi * frequency / kRate;
        const double thump = std::sin(phase) * std::min(1.0, t / 0.004) * std::exp(-t / 0.38);

        const double cutoff = 140.0 + 2600.0 * std::exp(-t / 0.12);
        rumble1.set(cutoff, kRate);
        rumble2.set(cutoff, kRate);
        const double noise = rumble2(rumble1(random.noise()));
        const double rumble = noise * std::min(1.0, t / 0.006) * std::exp(-t / 0.55) * 2.2;

        double crackle = 0.0;
        if (t < 0.8 && random.chance(0.004 * std::exp(-t / 0.3))) {
            crackle = random.noise() * 4.0;
        }
        crackle = crackleFilter2(crackleFilter1(crackle)) * std::exp(-t / 0.4);

        out[i] = 0.9 * thump + rumble + 0.6 * crackle;
    }
    for (double& s : out) {
        s = std::tanh(1.4 * s);
    }
    synth::fadeEdges(out, kRate, 0.001, 0.5);
    synth::normalizePeak(out, -3.0);
    return out;
}

double midiToHz(double note) {
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// A brass-like note: harmonics that open up after the attack, with a gentle late vibrato.
void addBrassNote(std::vector<double>& out, double start, double length, double note,
                  double level) {
    const double frequency = midiToHz(note);
    const auto first = static_cast<std::size_t>(start * kRate);
    constexpr double kRelease = 0.15;
    const auto count = static_cast<std::size_t>((length + kRelease) * kRate);
    double phase = 0.0;
    for (std::size_t k = 0; k < count && first + k < out.size(); ++k) {
        const double t = static_cast<double>(k) / kRate;
        const double vibrato = 1.0 + 0.004 * std::sin(2.0 * kPi * 5.5 * t) * std::min(1.0, t / 0.3);
        phase += 2.0 * kPi * frequency * vibrato / kRate;
        const double brightness = 0.35 + 0.65 * std::min(1.0, t / 0.05);
        double tone = 0.0;
        for (int h = 1; h <= 8; ++h) {
            tone += std::sin(phase * h) * std::pow(brightness, h - 1) / h;
        }
        double envelope = std::min(1.0, t / 0.012) * (0.75 + 0.25 * std::exp(-t / 0.08));
        if (t > length) {
            // A raised-cosine release that reaches exactly zero: no step at the note's end.
            envelope *= 0.5 + 0.5 * std::cos(kPi * std::min(1.0, (t - length) / kRelease));
        }
        out[first + k] += level * tone * envelope;
    }
}

// A short rising fanfare that lands on a full major chord with a bell on top.
std::vector<double> winFanfare() {
    auto out = silence(2.3);
    const double step = 0.11;
    const double notes[] = {67, 72, 76};  // G4 C5 E5
    for (int i = 0; i < 3; ++i) {
        addBrassNote(out, i * step, step * 0.9, notes[i], 0.5);
    }
    addBrassNote(out, 3 * step, 0.28, 79, 0.5);  // G5
    addBrassNote(out, 3 * step + 0.32, 0.1, 76, 0.4);
    const double chordStart = 3 * step + 0.45;
    for (double note : {60.0, 64.0, 67.0, 72.0, 79.0}) {
        addBrassNote(out, chordStart, 1.1, note, 0.28);
    }
    // Bell partials ring above the chord.
    const auto first = static_cast<std::size_t>(chordStart * kRate);
    for (std::size_t k = 0; first + k < out.size(); ++k) {
        const double t = static_cast<double>(k) / kRate;
        const double f = midiToHz(96);
        const double bell = std::sin(2.0 * kPi * f * t) + 0.4 * std::sin(2.0 * kPi * f * 2.4 * t);
        out[first + k] += 0.12 * bell * std::min(1.0, t / 0.002) * std::exp(-t / 0.35);
    }
    synth::fadeEdges(out, kRate, 0.002, 0.4);
    synth::normalizePeak(out, -4.0);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    try {
        synth::writeWav(folder + "/Click_L.wav", openClick(), kRate, 1);
        synth::writeWav(folder + "/Click_R.wav", flagClick(), kRate, 1);
        synth::writeWav(folder + "/boom.wav", explosion(), kRate, 1);
        synth::writeWav(folder + "/win.wav", winFanfare(), kRate, 1);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
