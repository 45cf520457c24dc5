// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/media/sdl_media_player.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/media/background_music.h"

namespace dravik {
namespace {

using namespace std::chrono_literals;

constexpr int kTimeoutMs = 30000;
constexpr std::int64_t kFixtureMinMs = 1300;
constexpr std::int64_t kFixtureMaxMs = 2500;

// A 1.5 s track, and a 6 s one long enough to pause in the middle: the sound server may hold the
// position still for a while at the start. Made with
//   sox -n -r 44100 -c 1 -b 16 short.wav synth 1.5 pluck 330 fade 0.01 1.5 0.2 vol 0.5
//   lame -b 32 -m m short.wav short.mp3
//   sox -n -r 22050 -c 1 -b 16 long.wav synth 6 pluck 220 fade 0.01 6 0.2 vol 0.5
//   lame -b 16 -m m long.wav long.mp3
std::string fixture() {
    return std::string(DRAVIK_MEDIA_FIXTURES) + "/short.mp3";
}
std::string longFixture() {
    return std::string(DRAVIK_MEDIA_FIXTURES) + "/long.mp3";
}

// Lets the event loop run for a while; used only to show that something does NOT happen.
void runEventsFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QTest::qWait(20);
    }
}

TEST(SdlMediaPlayer, TrackEndIsSeenAsPositionEqualToLength) {
    SdlMediaPlayer player(100ms);
    std::int64_t playedBeforeEnd = -1;
    bool ended = false;
    int notifications = 0;
    player.setProgressHandler([&] {
        ++notifications;
        if (!ended && player.position() == player.length()) {
            ended = true;
            playedBeforeEnd = player.position();
        }
    });
    player.setFileName(fixture());
    player.command("Open");
    player.command("Play");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, kTimeoutMs));
    // Equal only at the real end: not while the file was still loading.
    EXPECT_GE(playedBeforeEnd, kFixtureMinMs);
    EXPECT_LE(playedBeforeEnd, kFixtureMaxMs);

    // A finished track stays finished: "play" does not start it over.
    player.command("play");
    const int seen = notifications;
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications >= seen + 3; }, kTimeoutMs));
    EXPECT_EQ(player.position(), player.length());
    EXPECT_EQ(player.length(), playedBeforeEnd);
}

TEST(SdlMediaPlayer, StopPausesInPlaceAndPlayResumes) {
    SdlMediaPlayer player(100ms);
    player.setFileName(longFixture());
    player.command("OPEN");
    player.command("Play");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.position() >= 2000; }, kTimeoutMs));

    player.command("stop");
    EXPECT_FALSE(player.isPlaying());
    // From the mix after the pause reached it, not a frame more is played.
    player.output().wait();
    const std::int64_t paused = player.position();
    ASSERT_LT(paused, player.length());
    runEventsFor(600);
    EXPECT_EQ(player.position(), paused);
    EXPECT_TRUE(player.isOpen());

    player.command("pLaY");
    EXPECT_TRUE(player.isPlaying());
    EXPECT_GE(player.position(), paused);
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.position() >= paused + 300; }, kTimeoutMs));
}

TEST(SdlMediaPlayer, ClosedPlayerIgnoresCommandsAndStaysQuiet) {
    SdlMediaPlayer player(100ms);
    int notifications = 0;
    player.setProgressHandler([&] { ++notifications; });

    for (const char* word : {"play", "stop", "close", "Play", "resume"}) {
        player.command(word);
    }
    runEventsFor(500);
    EXPECT_FALSE(player.isOpen());
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.position(), 0);
    EXPECT_EQ(player.length(), 0);
    EXPECT_EQ(notifications, 0);

    // Open, then close: notifications stop with the track.
    player.setFileName(fixture());
    player.command("Open");
    player.command("Play");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return notifications > 0 && player.isPlaying(); }, kTimeoutMs));
    player.command("close");
    const int seen = notifications;
    runEventsFor(500);
    EXPECT_EQ(notifications, seen);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_TRUE(player.openFileName().isEmpty());
}

TEST(SdlMediaPlayer, FileThatCannotBePlayedCountsAsOver) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString notMusic = folder.filePath("03.mp3");
    QFile file(notMusic);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not an MP3 file");
    file.close();

    for (const QString& path : {folder.filePath("missing.mp3"), notMusic, folder.path()}) {
        SdlMediaPlayer player(100ms);
        bool notified = false;
        player.setProgressHandler([&] { notified = true; });
        player.setFileName(path.toStdString());
        player.command("Open");
        player.command("Play");
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return notified && player.position() == player.length(); }, kTimeoutMs))
            << path.toStdString();
        EXPECT_FALSE(player.isPlaying()) << path.toStdString();
    }
}

// Passes everything on to the real player and keeps what the music logic saw: the files it set
// and, at each "stop", the position and length it had just compared.
class RecordingPlayer : public MediaPlayer {
  public:
    explicit RecordingPlayer(SdlMediaPlayer& inner) : inner_(inner) {}

    void setFileName(const std::string& path) override {
        files.push_back(path);
        if (onFile) {
            onFile();
        }
        inner_.setFileName(path);
    }
    void command(std::string_view text) override {
        if (ParseMediaCommand(text) == MediaCommand::Stop) {
            stoppedAt.push_back({lastPosition_, lastLength_});
        }
        inner_.command(text);
    }
    std::int64_t position() const override { return lastPosition_ = inner_.position(); }
    std::int64_t length() const override { return lastLength_ = inner_.length(); }
    void setProgressHandler(std::function<void()> handler) override {
        inner_.setProgressHandler(std::move(handler));
    }

    std::vector<std::string> files;
    std::vector<std::pair<std::int64_t, std::int64_t>> stoppedAt;
    std::function<void()> onFile;

  private:
    SdlMediaPlayer& inner_;
    mutable std::int64_t lastPosition_ = 0;
    mutable std::int64_t lastLength_ = 0;
};

TEST(BackgroundMusicOnSdlMediaPlayer, FinishedTracksAreFollowedByOthers) {
    QTemporaryDir appFolder;
    ASSERT_TRUE(appFolder.isValid());
    const QString musicFolder = appFolder.filePath("gamedata/music");
    ASSERT_TRUE(QDir().mkpath(musicFolder));
    for (int n = 1; n <= 10; ++n) {
        ASSERT_TRUE(QFile::copy(QString::fromStdString(fixture()),
                                musicFolder + QString::asprintf("/%02d.mp3", n)));
    }

    MusicState state;
    SdlMediaPlayer real(100ms);
    RecordingPlayer player(real);
    // Tracks 2, 4, 6, 8, 10, 2, ...: each draw differs from the track before it.
    int draws = 0;
    const auto random = [&draws] {
        constexpr double kNumbers[] = {0.15, 0.35, 0.55, 0.75, 0.95};
        return kNumbers[draws++ % 5];
    };
    BackgroundMusic music(
        state, player, appFolder.path().toStdString(), [] { return true; }, random);
    player.setProgressHandler([&] { music.MMMusic_Progress(); });

    music.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.stoppedAt.size() >= 2; }, 2 * kTimeoutMs));
    music.Close();

    const std::string folder = appFolder.path().toStdString();
    ASSERT_GE(player.files.size(), 3u);
    EXPECT_EQ(player.files[0], MusicTrackPath(folder, 1));
    EXPECT_EQ(player.files[1], MusicTrackPath(folder, 2));
    EXPECT_EQ(player.files[2], MusicTrackPath(folder, 4));
    // Each change came at the real end of a played track, never while it was still loading.
    for (const auto& [position, length] : player.stoppedAt) {
        EXPECT_EQ(position, length);
        EXPECT_GE(length, kFixtureMinMs);
        EXPECT_LE(length, kFixtureMaxMs);
    }
    EXPECT_FALSE(real.isOpen());
    EXPECT_FALSE(real.isPlaying());
}

// Broken files count as finished, and the music logic then draws another: with nothing but
// broken files that must go at the pace of the progress notifications, not as fast as the
// threads can hand the news around.
TEST(BackgroundMusicOnSdlMediaPlayer, BrokenTracksAreSkippedAtTheProgressPace) {
    QTemporaryDir appFolder;
    ASSERT_TRUE(appFolder.isValid());
    const QString musicFolder = appFolder.filePath("gamedata/music");
    ASSERT_TRUE(QDir().mkpath(musicFolder));
    for (int n = 1; n <= 10; ++n) {
        QFile file(musicFolder + QString::asprintf("/%02d.mp3", n));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not music");
    }

    MusicState state;
    SdlMediaPlayer real(250ms);
    RecordingPlayer player(real);
    double next = 0.0;
    BackgroundMusic music(
        state, player, appFolder.path().toStdString(), [] { return true; },
        [&next] { return next = next >= 0.9 ? 0.0 : next + 0.1; });
    player.setProgressHandler([&] { music.MMMusic_Progress(); });

    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> changedAtMs;
    player.onFile = [&] { changedAtMs.push_back(clock.elapsed()); };
    music.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return changedAtMs.size() >= 6; }, kTimeoutMs));
    music.Close();
    // Each change waits for a 250 ms period of its own, so five take over a second: a busy
    // machine's timers come late, never early (beyond a coarse timer's 5 %).
    const qint64 fiveChangesMs = changedAtMs[5] - changedAtMs[0];
    EXPECT_GE(fiveChangesMs, 4 * 250) << "five changes in " << fiveChangesMs << " ms";
}

}  // namespace
}  // namespace dravik
