// SPDX-License-Identifier: GPL-3.0-or-later
// Real playback into the sound server, recorded from its monitor: what a player would hear. These
// tests check what load on the machine cannot change: every sample of each track heard once and
// in order, the fades at the edges the game makes, no sample at full scale. How soon things are
// heard (gaps, dropouts, latency) is the machine's as much as the program's: bench/audio measures
// that.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "monitor_recording.h"
#include "shell/media/background_music.h"
#include "shell/media/sdl_media_player.h"
#include "sound/sdl_wav_player.h"
#include "tone_runs.h"

namespace dravik {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = kRecordingRate;
// Only a fault makes a wait run out: a busy machine is slow, never this slow.
constexpr int kTimeoutMs = 120000;
// Each fixture is a 1.5 s sine with 5 ms fades, made with
//   sox -n -r 44100 -c 1 -b 16 low.wav synth 1.5 sine 440 fade 0.005 1.5 0.005 vol 0.5
//   lame --quiet -b 64 -m m low.wav tone_low.mp3
// and the same at 880 Hz for tone_high.mp3.
constexpr double kToneMs = 1500;
constexpr int kToneLevel = 16384;
// The decoder may keep up to a frame of the encoder's padding (1152 samples, 26 ms), and a
// track's edges are found in 5 ms steps.
constexpr double kWholeToleranceMs = 40;
// The recordings' samples are mono: the two channels' average.
constexpr int kFullScale = 32767;

std::string fixture(const char* name) {
    return std::string(DRAVIK_MEDIA_FIXTURES) + "/" + name;
}

std::vector<HeardTrack> heardTracks(const std::vector<std::int16_t>& samples) {
    return HeardTracks(SoundingRuns(FindToneRuns(samples, kRate)), samples, kRate);
}

// True when the recording ends in silence that the sound faded into: the music was stopped, not
// cut off, and all of it has been recorded.
bool endsFadedOut(const std::vector<std::int16_t>& samples) {
    const auto silences = FindSilences(samples, kRate);
    return !silences.empty() && silences.back().to == samples.size() && silences.back().from > 0 &&
           silences.back().to - silences.back().from >= static_cast<std::size_t>(kRate / 2) &&
           FadedEdges(samples, silences.back(), kRate, kToneLevel);
}

class Playback : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!CanRecord()) {
            GTEST_SKIP() << "no sound server to record from (run through script/with-services)";
        }
        ASSERT_TRUE(folder_.isValid());
    }
    QString path(const char* name) const { return folder_.filePath(QString::fromUtf8(name)); }
    // The ten tracks: odd ones the low tone, even ones the high, so every change of track is a
    // change of tone.
    void writeAlternatingTracks() const {
        const QString music = path("gamedata/music");
        ASSERT_TRUE(QDir().mkpath(music));
        for (int n = 1; n <= 10; ++n) {
            ASSERT_TRUE(QFile::copy(
                QString::fromStdString(fixture(n % 2 ? "tone_low.mp3" : "tone_high.mp3")),
                music + QString::asprintf("/%02d.mp3", n)));
        }
    }

    QTemporaryDir folder_;
};

// Ten tracks one after the other, each heard whole, every change of track a change of tone; then
// an effect over the music reaches no sample at full scale, and the music stopped fades out.
TEST_F(Playback, TracksAreHeardWholeInOrderAndAnEffectDoesNotClip) {
    ASSERT_NO_FATAL_FAILURE(writeAlternatingTracks());
    MusicState state;
    SdlMediaPlayer player;  // the game's own progress period
    SdlWavPlayer effects;   // on the same shared output
    int draws = 0;
    // Tracks 1, 2, 3, ... 10, 1, 2, ...
    const auto random = [&draws] { return 0.05 + 0.1 * (++draws % 10); };
    BackgroundMusic backgroundMusic(
        state, player, folder_.path().toStdString(), [] { return true; }, random);
    player.setProgressHandler([&] { backgroundMusic.MMMusic_Progress(); });

    // The stream runs before the first track, as in the game, where it opens at start-up.
    player.output().wait();
    MonitorRecording recording(path("monitor.raw"));
    ASSERT_TRUE(recording.started());
    backgroundMusic.Start();
    // Tracks 1 to 10 are over once the eleventh is heard.
    ASSERT_TRUE(recording.waitUntil([](const auto& samples) {
        return heardTracks(samples).size() >= 11;
    }, kTimeoutMs)) << Describe(SoundingRuns(FindToneRuns(recording.samples(), kRate)));
    const std::string boom = std::string(DRAVIK_SOURCE_DIR) + "/gamedata/sound/boom.wav";
    effects.playAsync(boom);
    QTest::qWait(600);
    effects.playAsync(boom);  // cuts the first
    effects.output().wait();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !effects.isPlaying(); }, kTimeoutMs));
    backgroundMusic.Close();
    const bool fadedOut = recording.waitUntil(endsFadedOut, kTimeoutMs);
    const auto samples = recording.stop();
    const auto runs = SoundingRuns(FindToneRuns(samples, kRate));
    const auto tracks = HeardTracks(runs, samples, kRate);

    // A dropout of a busy sound server's own is counted by the benchmark; here every sample of
    // every track must be heard, once and in order.
    ASSERT_GE(tracks.size(), 11u) << Describe(runs);
    int dropouts = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        dropouts += tracks[i].dropouts;
        EXPECT_EQ(tracks[i].tone, i % 2 ? Tone::High : Tone::Low) << Describe(runs);
        EXPECT_NEAR(tracks[i].heardMs, kToneMs, kWholeToleranceMs)
            << "track " << i + 1 << ": " << Describe(runs);
    }
    std::cout << "10 tracks whole, " << dropouts << " dropouts inside them\n";
    // The tones alone stay at half of full scale; the effect is heard above them.
    const int loudest = Peak(samples, 0, samples.size());
    EXPECT_GT(loudest, 17000) << "the effect was not heard";
    EXPECT_LT(loudest, kFullScale);
    EXPECT_TRUE(fadedOut) << "the music stopped without a fade";
}

TEST_F(Playback, PauseAndResumeKeepThePositionAndFade) {
    SdlMediaPlayer player(100ms);
    player.output().wait();
    MonitorRecording recording(path("monitor.raw"));
    ASSERT_TRUE(recording.started());
    player.setFileName(fixture("tone_low.mp3"));
    player.command("Open");
    player.command("Play");
    // The position counts what went to the sound server: at least this much sounds before the
    // pause, however late the pause reaches the mix.
    constexpr double kBeforePauseMs = 600;
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.position() >= kBeforePauseMs; }, kTimeoutMs));
    player.command("stop");
    QTest::qWait(800);
    player.command("play");
    // The whole track, when it is heard: the end is reported when the last sample went into the
    // stream.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.position() == player.length(); }, kTimeoutMs));
    EXPECT_TRUE(recording.waitUntil([](const auto& samples) {
        const auto tracks = heardTracks(samples);
        return !tracks.empty() && tracks.front().heardMs >= kToneMs - kWholeToleranceMs;
    }, kTimeoutMs));
    player.command("close");
    const auto samples = recording.stop();
    const auto runs = SoundingRuns(FindToneRuns(samples, kRate));
    const auto tracks = HeardTracks(runs, samples, kRate);

    // Heard exactly once in all, the pause a silence inside it, faded on both sides. (A busy
    // sound server may add a dropout of its own, cut off at full level.)
    ASSERT_EQ(tracks.size(), 1u) << Describe(runs);
    EXPECT_NEAR(tracks[0].heardMs, kToneMs, kWholeToleranceMs) << Describe(runs);
    const std::size_t trackFrom = static_cast<std::size_t>(tracks[0].startMs * kRate / 1000);
    const std::size_t trackTo = static_cast<std::size_t>(tracks[0].endMs * kRate / 1000);
    std::size_t silentBefore = 0;
    bool pauseHeard = false;
    for (const Silence& silence : FindSilences(samples, kRate)) {
        if (silence.from <= trackFrom || silence.to >= trackTo) {
            continue;
        }
        const double heardBeforeMs =
            1000.0 * static_cast<double>(silence.from - trackFrom - silentBefore) / kRate;
        silentBefore += silence.to - silence.from;
        if (heardBeforeMs >= kBeforePauseMs - kWholeToleranceMs &&
            FadedEdges(samples, silence, kRate, kToneLevel)) {
            pauseHeard = true;
        }
    }
    EXPECT_TRUE(pauseHeard) << "no faded pause after " << kBeforePauseMs
                            << " ms of the track: " << Describe(runs);
}

}  // namespace
}  // namespace dravik
