// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/media/sdl_media_player.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "monitor_recording.h"

namespace dravik {
namespace {

using namespace std::chrono_literals;

// A sound server of the test's own, so that stopping it touches nothing else: the same kind of
// PulseAudio daemon as the tests' shared one, in a private runtime folder. The test reaches it
// on one socket; the game on another, which opens only when the test says so, through
// PULSE_SERVER, which the sound library reads each time it connects.
class PrivateSoundServer {
  public:
    PrivateSoundServer()
        : control_(runtime_.filePath("pulse/native")), forGame_(runtime_.filePath("game")) {
        setenv("PULSE_SERVER", ("unix:" + forGame_).toLocal8Bit().constData(), 1);
    }
    ~PrivateSoundServer() {
        stop();
        unsetenv("PULSE_SERVER");
    }

    static bool available() {
        return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty();
    }

    bool start() {
        QProcess daemon;
        daemon.setProcessEnvironment(environment());
        daemon.start(QStringLiteral("pulseaudio"),
                     {"-D", "-n", "--exit-idle-time=-1", "--load=module-null-sink sink_name=null",
                      "--load=module-native-protocol-unix"});
        if (!daemon.waitForFinished(20000) || daemon.exitCode() != 0) {
            return false;
        }
        return QTest::qWaitFor([this] { return pactl({"info"}); }, 10000);
    }
    // From now on the game finds the server.
    bool openToGame() {
        return pactl({"load-module", "module-native-protocol-unix", "socket=" + forGame_});
    }
    void stop() { pactl({"exit"}); }

    // The server as the test's own clients name it.
    QString control() const { return "unix:" + control_; }

  private:
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        env.remove(QStringLiteral("PULSE_SERVER"));
        return env;
    }

    bool pactl(QStringList arguments) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral("pactl"), QStringList{"-s", control()} + arguments);
        return process.waitForFinished(10000) && process.exitCode() == 0;
    }

    QTemporaryDir runtime_;
    QString control_;
    QString forGame_;
};

// A sweep of 8 s whose pitch tells where in the track a stretch of it comes from, made with
//   sox -n -r 44100 -c 1 -b 16 sweep.wav synth 8 sine 200-2200 fade 0.005 8 0.005 vol 0.5
//   lame --quiet -b 64 -m m sweep.wav sweep.mp3
// Its pitch rises exponentially, from 200 Hz at its start to 2,200 Hz at its end.
constexpr double kSweepSeconds = 8;
constexpr double kSweepFrom = 200;
constexpr double kSweepTo = 2200;
constexpr int kHeard = 1000;

// The pitch of samples [from, to), from the times of their rising zero crossings, found to a
// fraction of a sample; 0 when there are too few.
double pitch(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            last = static_cast<double>(i - 1) +
                   -samples[i - 1] / static_cast<double>(samples[i] - samples[i - 1]);
            if (first < 0) {
                first = last;
            }
            ++crossings;
        }
    }
    return crossings < 3 ? 0 : (crossings - 1) * kRecordingRate / (last - first);
}

// Where in the sweep, in milliseconds, a stretch of it with this pitch comes from.
double sweepMs(double hertz) {
    return 1000 * kSweepSeconds * std::log(hertz / kSweepFrom) / std::log(kSweepTo / kSweepFrom);
}

// The sounding samples of a recording: [first, end).
std::pair<std::size_t, std::size_t> sounding(const std::vector<std::int16_t>& samples) {
    const auto loud = [](std::int16_t s) { return std::abs(static_cast<int>(s)) > kHeard; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    if (first == samples.end()) {
        return {0, 0};
    }
    return {static_cast<std::size_t>(first - samples.begin()),
            static_cast<std::size_t>(samples.rend() - last)};
}

// While the sound server is away the music waits, as nobody hears it; once a server is back the
// music is heard again from where it was heard last, and plays to its end. (How soon it is heard
// again is measured by bench/audio/run.sh.)
TEST(SoundServerLoss, TheMusicWaitsAndIsHeardAgainFromWhereItWas) {
    if (!PrivateSoundServer::available()) {
        GTEST_SKIP() << "pulseaudio and pactl are needed";
    }
    PrivateSoundServer server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.openToGame());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    SdlMediaPlayer player(100ms);
    player.setFileName(std::string(DRAVIK_MEDIA_FIXTURES) + "/sweep.mp3");
    player.command("Open");
    player.command("Play");
    // The sound server may hold a new stream still for a moment before it starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.position() >= 500; }, 30000));
    ASSERT_TRUE(player.output().isAudible());
    // Recorded with little held back: what the server has not handed over when it goes is lost.
    MonitorRecording before(folder.filePath(QStringLiteral("before.raw")), 5, server.control());
    ASSERT_TRUE(before.started());
    QTest::qWait(1000);

    server.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.output().isAudible(); }, 10000));
    const std::int64_t silentFrom = player.position();
    const std::vector<std::int16_t> heardBefore = before.stop();
    QTest::qWait(10000);
    // Gone on unheard, the whole track would be over by now.
    EXPECT_LT(player.position(), silentFrom + 1000) << "the track went on without a server";

    ASSERT_TRUE(server.start());
    // Recording before the game can be back, so that its first sample is heard.
    MonitorRecording after(folder.filePath(QStringLiteral("after.raw")), 0, server.control());
    ASSERT_TRUE(after.started());
    ASSERT_TRUE(server.openToGame());
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.output().isAudible(); }, 30000));
    const std::int64_t heardAgainAt = player.position();
    EXPECT_GE(heardAgainAt, silentFrom);
    EXPECT_LT(heardAgainAt, silentFrom + 1000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.position() >= heardAgainAt + 500; }, 30000));
    QTest::qWait(500);
    const std::vector<std::int16_t> heardAfter = after.stop();

    // The last 20 ms heard before the server went and the first 20 ms heard after it came back.
    constexpr std::size_t kStretch = kRecordingRate / 50;
    const auto [beforeFirst, beforeEnd] = sounding(heardBefore);
    const auto [afterFirst, afterEnd] = sounding(heardAfter);
    ASSERT_GE(beforeEnd - beforeFirst, kStretch) << "nothing heard before the server went";
    ASSERT_GE(afterEnd - afterFirst, kStretch) << "the music was not heard again";
    const double lastHeardMs = sweepMs(pitch(heardBefore, beforeEnd - kStretch, beforeEnd)) + 10;
    const double heardAgainMs = sweepMs(pitch(heardAfter, afterFirst, afterFirst + kStretch)) - 10;
    // The music comes back where it was heard last: what was still queued when the server went
    // (270-500 ms) is played first, not skipped. A little may come again: the server's last
    // moments are known only to its last timing. How close it comes is measured by
    // bench/audio/run.sh; the bounds here leave room for a busy machine.
    EXPECT_GT(heardAgainMs, lastHeardMs - 500);
    EXPECT_LT(heardAgainMs, lastHeardMs + 200);

    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return player.length() > 0 && player.position() == player.length(); }, 30000));
}

}  // namespace
}  // namespace dravik
