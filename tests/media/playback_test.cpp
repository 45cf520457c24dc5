// SPDX-License-Identifier: GPL-3.0-or-later
// Real playback into the sound server, recorded from its monitor: what a player would hear.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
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
constexpr int kTimeoutMs = 30000;
// Each fixture is a 1.5 s sine with 5 ms fades, made with
//   sox -n -r 44100 -c 1 -b 16 low.wav synth 1.5 sine 440 fade 0.005 1.5 0.005 vol 0.5
//   lame --quiet -b 64 -m m low.wav tone_low.mp3
// and the same at 880 Hz for tone_high.mp3.
constexpr double kToneMs = 1500;
// The decoder may keep up to a frame of the encoder's padding (1152 samples, 26 ms); the
// analysis steps are 5 ms.
constexpr double kWholeToleranceMs = 40;
// A stream opened anew for each track leaves over a second of silence; this bound catches that
// and is ten times the aim, 50 ms, which bench/audio/run.sh measures.
constexpr double kMaxGapMs = 500;
constexpr int kFullScale = 32767;

std::string fixture(const char* name) {
    return std::string(DRAVIK_MEDIA_FIXTURES) + "/" + name;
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

TEST_F(Playback, TracksFollowEachOtherWholeWithoutAGap) {
    ASSERT_NO_FATAL_FAILURE(writeAlternatingTracks());
    MusicState state;
    SdlMediaPlayer player;  // the game's own progress period
    int draws = 0;
    // Tracks 1, 2, 3, 4, 5.
    const auto random = [&draws] { return 0.15 + 0.1 * draws++; };
    BackgroundMusic backgroundMusic(
        state, player, folder_.path().toStdString(), [] { return true; }, random);
    player.setProgressHandler([&] { backgroundMusic.MMMusic_Progress(); });

    // The stream runs before the first track, as in the game, where it opens at start-up.
    player.output().wait();
    MonitorRecording recording(path("monitor.raw"));
    ASSERT_TRUE(recording.started());
    backgroundMusic.Start();
    // Tracks 1 to 3 have ended once track 4 is playing and has been heard for a while.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.CurrentTrack == 4 && player.position() > 700; },
                                4 * kTimeoutMs));
    backgroundMusic.Close();
    const auto runs = SoundingRuns(FindToneRuns(recording.stop(), kRate));
    const auto tracks = HeardTracks(runs);

    // A busy machine's sound server may stall for a moment inside a track (a dropout the
    // benchmark counts); what the game owes is every sample of each track, in order.
    ASSERT_GE(tracks.size(), 4u) << Describe(runs);
    std::cout << "heard: " << Describe(runs) << "\n";
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tracks[i].tone, i % 2 ? Tone::High : Tone::Low) << Describe(runs);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(tracks[i].heardMs, kToneMs, kWholeToleranceMs)
            << "track " << i + 1 << ": " << Describe(runs);
        EXPECT_LE(tracks[i + 1].startMs - tracks[i].endMs, kMaxGapMs)
            << "after track " << i + 1 << ": " << Describe(runs);
    }
}

TEST_F(Playback, PauseAndResumeKeepThePosition) {
    SdlMediaPlayer player(100ms);
    player.output().wait();
    MonitorRecording recording(path("monitor.raw"));
    ASSERT_TRUE(recording.started());
    player.setFileName(fixture("tone_low.mp3"));
    player.command("Open");
    player.command("Play");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.position() >= 600; }, kTimeoutMs));
    player.command("stop");
    QTest::qWait(800);
    player.command("play");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.position() == player.length(); }, kTimeoutMs));
    // The end is reported when the last sample went into the stream; let it be heard.
    QTest::qWait(500);
    player.command("close");
    const auto runs = SoundingRuns(FindToneRuns(recording.stop(), kRate));

    // Heard exactly once in all, in a part before the pause and a part after it. (A busy machine
    // may add a short dropout of its own; the pause is the one long silence.)
    ASSERT_GE(runs.size(), 2u) << Describe(runs);
    double heardMs = 0;
    std::size_t pause = 1;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        heardMs += runs[i].lengthMs();
        if (i > 0 &&
            runs[i].startMs - runs[i - 1].endMs > runs[pause].startMs - runs[pause - 1].endMs) {
            pause = i;
        }
    }
    EXPECT_NEAR(heardMs, kToneMs, kWholeToleranceMs) << Describe(runs);
    EXPECT_GT(runs[pause].startMs - runs[pause - 1].endMs, 600) << Describe(runs);
    EXPECT_GT(runs[pause - 1].endMs - runs.front().startMs, 300) << Describe(runs);
    EXPECT_GT(runs.back().endMs - runs[pause].startMs, 300) << Describe(runs);
}

// Processes that keep one core each busy for as long as they live, as a build beside the game
// would.
class CpuHogs {
  public:
    explicit CpuHogs(int count) {
        for (int i = 0; i < count; ++i) {
            auto hog = std::make_unique<QProcess>();
            hog->start(QStringLiteral("sh"),
                       {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            hogs_.push_back(std::move(hog));
        }
    }
    ~CpuHogs() {
        for (const auto& hog : hogs_) {
            hog->kill();
            hog->waitForFinished(5000);
        }
    }
    bool started() {
        return std::all_of(hogs_.begin(), hogs_.end(),
                           [](const auto& hog) { return hog->waitForStarted(5000); });
    }

  private:
    std::vector<std::unique_ptr<QProcess>> hogs_;
};

class LongPlayback : public Playback, public ::testing::WithParamInterface<int> {};

// Half a minute of music, quiet and with every core busy: each track heard whole, one after the
// other, every change of track a change of tone; then an effect over the music reaches no sample
// at full scale.
TEST_P(LongPlayback, MusicNeverDropsOutAndAnEffectDoesNotClip) {
    ASSERT_NO_FATAL_FAILURE(writeAlternatingTracks());
    CpuHogs hogs(GetParam());
    ASSERT_TRUE(hogs.started());
    MusicState state;
    SdlMediaPlayer player;
    SdlWavPlayer effects;  // on the same shared output
    int draws = 0;
    // Tracks 1, 2, 3, ... 10, 1, 2, ...: every change of track is a change of tone.
    const auto random = [&draws] { return 0.05 + 0.1 * (++draws % 10); };
    BackgroundMusic backgroundMusic(
        state, player, folder_.path().toStdString(), [] { return true; }, random);
    player.setProgressHandler([&] { backgroundMusic.MMMusic_Progress(); });

    player.output().wait();
    MonitorRecording recording(path("monitor.raw"));
    ASSERT_TRUE(recording.started());
    QElapsedTimer clock;
    clock.start();
    backgroundMusic.Start();
    QTest::qWait(30000);
    // Sample 0 of the recording was taken before `clock` started: all the recording holds up to
    // this time in it sounded before the effect.
    const double effectAtMs = static_cast<double>(clock.elapsed());
    const std::string boom = std::string(DRAVIK_SOURCE_DIR) + "/gamedata/sound/boom.wav";
    effects.playAsync(boom);
    QTest::qWait(600);
    effects.playAsync(boom);
    QTest::qWait(2500);
    backgroundMusic.Close();
    const auto samples = recording.stop();
    const auto runs = SoundingRuns(FindToneRuns(samples, kRate));

    std::vector<ToneRun> before;
    std::copy_if(runs.begin(), runs.end(), std::back_inserter(before),
                 [&](const ToneRun& run) { return run.endMs < effectAtMs; });
    const auto tracks = HeardTracks(before);
    // Some 19 tracks fit in the time; each but the one cut by the effect is checked. A dropout
    // of the sound server's own, when the machine is busy, is counted by the benchmark; here
    // every sample of every track must be heard, in order, and no dropout may be long.
    ASSERT_GE(tracks.size(), 10u) << Describe(runs);
    int dropouts = 0;
    for (std::size_t i = 0; i + 1 < tracks.size(); ++i) {
        dropouts += tracks[i].dropouts;
        EXPECT_NEAR(tracks[i].heardMs, kToneMs, kWholeToleranceMs)
            << "track " << i + 1 << ": " << Describe(before);
        EXPECT_LE(tracks[i].longestDropoutMs, kMaxGapMs)
            << "track " << i + 1 << ": " << Describe(before);
    }
    std::cout << tracks.size() - 1 << " tracks whole, " << dropouts << " dropouts inside them\n";
    // The tones alone stay below half of full scale; the effect is heard above them.
    int loudest = 0;
    for (const std::int16_t sample : samples) {
        loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
    }
    EXPECT_GT(loudest, 17000) << "the effect was not heard";
    EXPECT_LT(loudest, kFullScale);
}

INSTANTIATE_TEST_SUITE_P(QuietAndBusy, LongPlayback, ::testing::Values(0, 2), [](const auto& info) {
    return info.param ? std::to_string(info.param) + "CpuHogs" : std::string("Quiet");
});

}  // namespace
}  // namespace dravik
