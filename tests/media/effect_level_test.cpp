// SPDX-License-Identifier: GPL-3.0-or-later
// Effects over loud music, recorded from the sound server's monitor: each effect is heard whole
// and at its own level, the music around it at its file's level, and nothing reaches full scale.
// Only what was heard is checked, never how soon.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "monitor_recording.h"
#include "sound/audio_output.h"
#include "sound/music_stream.h"
#include "tone_runs.h"

namespace dravik {
namespace {

constexpr int kRate = kRecordingRate;
constexpr double kPi = 3.14159265358979323846;
// Only a fault makes a wait run out.
constexpr int kTimeoutMs = 120000;
// A 6 s sine near full scale, made with
//   sox -n -r 44100 -c 1 -b 16 loud.wav synth 6 sine 440 fade 0.005 6 0.005 vol 0.9
//   lame --quiet -b 64 -m m loud.wav tone_loud.mp3
constexpr double kMusicHz = 440;
// The effects: three tones in turn, well apart from the music's and from each other, so that an
// effect whose start is lost shows as a missing first tone.
constexpr double kEffectHz[] = {2000, 3000, 4000};
constexpr int kSteps = 3;
constexpr std::size_t kStepFrames = kRate / 10;
// 100 ms and 50 ms: whole periods of every tone, so none leaks into another's measure.
constexpr std::size_t kWindow = kRate / 10;
constexpr std::size_t kStepWindow = kRate / 20;
constexpr std::size_t kOnsetWindow = kRate / 100;
constexpr int kFullScale = 32767;

std::string fixture(const char* name) {
    return std::string(DRAVIK_MEDIA_FIXTURES) + "/" + name;
}

// The amplitude of the `hz` component of samples [from, from + count).
double level(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t count,
             double hz) {
    double re = 0;
    double im = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double phase = 2 * kPi * hz * static_cast<double>(i) / kRate;
        re += samples[from + i] * std::cos(phase);
        im += samples[from + i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(count);
}

double decibels(double measured, double expected) {
    return 20 * std::log10(measured / expected);
}

// The effect's tones at `amplitude`, in the output's format, each with 2 ms fades of its own.
std::shared_ptr<const EffectSamples> effectTones(int amplitude) {
    const auto edge = static_cast<double>(kRate / 500);
    auto samples = std::make_shared<EffectSamples>();
    for (const double hz : kEffectHz) {
        for (std::size_t i = 0; i < kStepFrames; ++i) {
            const double fade = std::min({1.0, static_cast<double>(i) / edge,
                                          static_cast<double>(kStepFrames - 1 - i) / edge});
            const auto value = static_cast<std::int16_t>(std::lround(
                fade * amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / kRate)));
            samples->push_back(value);
            samples->push_back(value);
        }
    }
    return samples;
}

// Where the effect's last tone first sounds at half its level from `after` on, in `step`s; npos
// when it does not. Its end is never lost, so the effect's first frame is found from it.
std::size_t lastToneOnset(const std::vector<std::int16_t>& samples, std::size_t after,
                          int amplitude, std::size_t step = kRate / 100) {
    for (std::size_t at = after; at + kOnsetWindow <= samples.size(); at += step) {
        if (level(samples, at, kOnsetWindow, kEffectHz[kSteps - 1]) > amplitude / 2.0) {
            return at;
        }
    }
    return std::string::npos;
}

// The effect's first frame as heard, to a millisecond or two: the window that first holds half
// the last tone reaches about 5 ms into it.
std::size_t effectStart(const std::vector<std::int16_t>& samples, std::size_t after,
                        int amplitude) {
    const std::size_t coarse = lastToneOnset(samples, after, amplitude);
    if (coarse == std::string::npos || coarse < after + kOnsetWindow + (kSteps - 1) * kStepFrames) {
        return std::string::npos;
    }
    const std::size_t fine = lastToneOnset(samples, coarse - kOnsetWindow, amplitude,
                                           static_cast<std::size_t>(kRate / 1000));
    return fine + kOnsetWindow / 2 - (kSteps - 1) * kStepFrames;
}

// The first frame at or after `from` of a stretch where the music sounds near its level.
std::size_t musicFrom(const std::vector<std::int16_t>& samples, std::size_t from) {
    for (std::size_t at = from; at + kWindow <= samples.size(); at += kRate / 100) {
        if (Peak(samples, at, at + kRate / 100) > 20000) {
            return at;
        }
    }
    return std::string::npos;
}

TEST(EffectLevel, EffectsOverLoudMusicAreHeardAtTheirOwnLevel) {
    if (!CanRecord()) {
        GTEST_SKIP() << "no sound server to record from (run through script/with-services)";
    }
    const auto output = AudioOutput::Acquire();
    output->wait();
    ASSERT_TRUE(output->isAudible());

    // The music's level in its file, away from its edges.
    const auto file = MusicStream::Open(fixture("tone_loud.mp3"));
    ASSERT_TRUE(file);
    std::vector<std::int16_t> stereo(static_cast<std::size_t>(kRate) * 2 * 2);
    ASSERT_EQ(file->read(stereo.data(), 2 * kRate), 2 * kRate);
    std::vector<std::int16_t> decoded;
    for (std::size_t i = 0; i < stereo.size(); i += 2) {
        decoded.push_back(stereo[i]);
    }
    const double musicLevel = level(decoded, kRate, kWindow, kMusicHz);
    ASSERT_GT(musicLevel, 28000) << "the fixture is not near full scale";

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    MonitorRecording recording(folder.filePath("monitor.raw"));
    ASSERT_TRUE(recording.started());
    output->post([&] { output->playMusic(MusicStream::Open(fixture("tone_loud.mp3"))); });
    // A quiet effect and a loud one, each once the one before has been heard with music after.
    const int amplitudes[] = {8000, 24000};
    std::size_t heardUpTo = 0;
    for (const int amplitude : amplitudes) {
        ASSERT_TRUE(recording.waitUntil(
            [heardUpTo](const auto& samples) {
                const std::size_t music = musicFrom(samples, heardUpTo);
                return music != std::string::npos && samples.size() > music + kRate / 2;
            },
            kTimeoutMs));
        output->post([&output, amplitude] { output->playEffect(effectTones(amplitude)); });
        std::size_t heardAt = std::string::npos;
        ASSERT_TRUE(recording.waitUntil(
            [&](const auto& samples) {
                heardAt = lastToneOnset(samples, heardUpTo, amplitude);
                return heardAt != std::string::npos && samples.size() > heardAt + kRate;
            },
            kTimeoutMs))
            << "effect " << amplitude << " not heard";
        heardUpTo = heardAt + kStepFrames;
    }
    output->post([&] { output->stopMusic(); });
    output->wait();
    const auto samples = recording.stop();

    // Each effect whole, every tone at its level; the music before it and after the dip at the
    // file's; the music under the effect lower, but there.
    std::size_t from = 0;
    for (const int amplitude : amplitudes) {
        SCOPED_TRACE(amplitude);
        const std::size_t start = effectStart(samples, from, amplitude);
        ASSERT_NE(start, std::string::npos);
        const std::size_t end = start + kSteps * kStepFrames;
        ASSERT_GT(start, 2 * kWindow);
        ASSERT_LT(end + 3 * kWindow, samples.size());
        for (int step = 0; step < kSteps; ++step) {
            SCOPED_TRACE(kEffectHz[step]);
            const std::size_t middle = start + static_cast<std::size_t>(step) * kStepFrames +
                                       (kStepFrames - kStepWindow) / 2;
            EXPECT_NEAR(decibels(level(samples, middle, kStepWindow, kEffectHz[step]), amplitude),
                        0, 1);
            EXPECT_GT(level(samples, middle, kStepWindow, kMusicHz), 1000);
        }
        EXPECT_NEAR(decibels(level(samples, start - 2 * kWindow, kWindow, kMusicHz), musicLevel), 0,
                    1);
        EXPECT_NEAR(decibels(level(samples, end + 2 * kWindow, kWindow, kMusicHz), musicLevel), 0,
                    1);
        from = end;
    }
    EXPECT_LT(Peak(samples, 0, samples.size()), kFullScale);
}

}  // namespace
}  // namespace dravik
