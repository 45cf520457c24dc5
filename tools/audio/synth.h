// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small helpers shared by the audio generators: deterministic noise, fades, level control and a
// 16-bit PCM WAV writer.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace synth {

inline constexpr double kPi = 3.14159265358979323846;

// xorshift64*: the same seed gives the same sound on every machine.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Uniform in [-1, 1).
    double noise() { return uniform() * 2.0 - 1.0; }
    int below(int n) { return static_cast<int>(uniform() * n); }
    bool chance(double p) { return uniform() < p; }

  private:
    std::uint64_t state_;
};

// One-pole low-pass filter; `cutoff` in Hz.
class LowPass {
  public:
    LowPass(double cutoff, double rate) { set(cutoff, rate); }
    void set(double cutoff, double rate) { a_ = 1.0 - std::exp(-2.0 * kPi * cutoff / rate); }
    double operator()(double x) { return y_ += a_ * (x - y_); }

  private:
    double a_ = 0.0;
    double y_ = 0.0;
};

// Linear fades at both ends so that no sound starts or stops with a step.
inline void fadeEdges(std::vector<double>& samples, double rate, double fadeIn, double fadeOut) {
    const auto in = std::min(samples.size(), static_cast<std::size_t>(fadeIn * rate));
    const auto out = std::min(samples.size(), static_cast<std::size_t>(fadeOut * rate));
    for (std::size_t i = 0; i < in; ++i) {
        samples[i] *= static_cast<double>(i) / static_cast<double>(in);
    }
    for (std::size_t i = 0; i < out; ++i) {
        samples[samples.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(out);
    }
}

inline double peak(const std::vector<double>& samples) {
    double p = 0.0;
    for (double s : samples) {
        p = std::max(p, std::abs(s));
    }
    return p;
}

inline double rms(const std::vector<double>& samples) {
    if (samples.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (double s : samples) {
        sum += s * s;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

inline double dbToGain(double db) {
    return std::pow(10.0, db / 20.0);
}

// Scales so that the largest sample sits at `peakDb` dBFS.
inline void normalizePeak(std::vector<double>& samples, double peakDb) {
    const double p = peak(samples);
    if (p <= 0.0) {
        return;
    }
    const double gain = dbToGain(peakDb) / p;
    for (double& s : samples) {
        s *= gain;
    }
}

// Writes interleaved samples in [-1, 1] as 16-bit PCM; anything beyond full scale is clamped.
inline void writeWav(const std::string& path, const std::vector<double>& interleaved, int rate,
                     int channels) {
    std::ofstream out(path, std::ios::binary);
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    auto put16 = [&](std::uint16_t v) {
        const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
        out.write(b, 2);
    };
    auto put32 = [&](std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v & 0xFFFF));
        put16(static_cast<std::uint16_t>(v >> 16));
    };
    const auto dataBytes = static_cast<std::uint32_t>(interleaved.size() * 2);
    out.write("RIFF", 4);
    put32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);  // integer PCM
    put16(static_cast<std::uint16_t>(channels));
    put32(static_cast<std::uint32_t>(rate));
    put32(static_cast<std::uint32_t>(rate * channels * 2));
    put16(static_cast<std::uint16_t>(channels * 2));
    put16(16);
    out.write("data", 4);
    put32(dataBytes);
    for (double s : interleaved) {
        const double clamped = std::clamp(s, -1.0, 1.0);
        const auto v = static_cast<std::int16_t>(std::lround(clamped * 32767.0));
        put16(static_cast<std::uint16_t>(v));
    }
    if (!out) {
        throw std::runtime_error("write failed: " + path);
    }
}

}  // namespace synth
