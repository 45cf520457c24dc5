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
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "monitor_recording.h"

namespace dravik {
namespace {

using namespace std::chrono_literals;

// A sound server of the test's own, so that stopping it touches nothing else: the same kind of
// PulseAudio daemon as the tests' shared one, in a private runtime folder. The stream reaches it
// through PULSE_SERVER, which the sound library reads each time it connects.
class PrivateSoundServer {
  public:
    PrivateSoundServer() : socket_(runtime_.filePath("pulse/native")) {}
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
        setenv("PULSE_SERVER", ("unix:" + socket_).toLocal8Bit().constData(), 1);
        return QTest::qWaitFor([this] { return pactl("info"); }, 10000);
    }

    void stop() { pactl("exit"); }

  private:
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        env.remove(QStringLiteral("PULSE_SERVER"));
        return env;
    }

    bool pactl(const QString& command) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral("pactl"), {"-s", "unix:" + socket_, command});
        return process.waitForFinished(10000) && process.exitCode() == 0;
    }

    QTemporaryDir runtime_;
    QString socket_;
};

// While the sound server is away the music waits, as nobody hears it; once a server is back the
// music is heard again from where it was, and plays to its end. (How soon it is heard again is
// measured by bench/audio/run.sh.)
TEST(SoundServerLoss, TheMusicWaitsAndIsHeardAgainFromWhereItWas) {
    if (!PrivateSoundServer::available()) {
        GTEST_SKIP() << "pulseaudio and pactl are needed";
    }
    PrivateSoundServer server;
    ASSERT_TRUE(server.start());

    SdlMediaPlayer player(100ms);
    // A plucked string of 6 s, loud in its first two seconds and fading out after.
    player.setFileName(std::string(DRAVIK_MEDIA_FIXTURES) + "/long.mp3");
    player.command("Open");
    player.command("Play");
    // The sound server may hold a new stream still for a moment before it starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.position() >= 500; }, 30000));
    ASSERT_TRUE(player.output().isAudible());

    server.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.output().isAudible(); }, 10000));
    const std::int64_t silentFrom = player.position();
    QTest::qWait(10000);
    // Gone on unheard, the whole track would be over by now.
    EXPECT_LT(player.position(), silentFrom + 1000) << "the track went on without a server";

    ASSERT_TRUE(server.start());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    MonitorRecording recording(folder.filePath(QStringLiteral("monitor.raw")));
    ASSERT_TRUE(recording.started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.output().isAudible(); }, 30000));
    const std::int64_t heardAgainAt = player.position();
    EXPECT_GE(heardAgainAt, silentFrom);
    EXPECT_LT(heardAgainAt, silentFrom + 1000);
    // The loud part of the string, which comes before the second second of the track.
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.position() >= heardAgainAt + 500; }, 30000));
    QTest::qWait(500);
    const std::vector<std::int16_t> samples = recording.stop();
    const auto loudest = std::max_element(samples.begin(), samples.end(), [](auto a, auto b) {
        return std::abs(static_cast<int>(a)) < std::abs(static_cast<int>(b));
    });
    ASSERT_NE(loudest, samples.end()) << "nothing recorded";
    EXPECT_GT(std::abs(static_cast<int>(*loudest)), 1000) << "the music was not heard again";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return player.length() > 0 && player.position() == player.length(); }, 30000));
}

}  // namespace
}  // namespace dravik
