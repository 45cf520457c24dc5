// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/media/sdl_media_player.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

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

// The sound server going away must not stop the music: the track goes on in silence and ends as
// it would have; once a server is back, the sound comes back on its own, the track still going.
TEST(SoundServerLoss, MusicGoesOnAndTheSoundComesBack) {
    if (!PrivateSoundServer::available()) {
        GTEST_SKIP() << "pulseaudio and pactl are needed";
    }
    PrivateSoundServer server;
    ASSERT_TRUE(server.start());

    SdlMediaPlayer player(100ms);
    player.setFileName(std::string(DRAVIK_MEDIA_FIXTURES) + "/long.mp3");
    player.command("Open");
    player.command("Play");
    // The sound server may hold a new stream still for a moment before it starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.position() >= 500; }, 30000));
    ASSERT_TRUE(player.output().isAudible());

    server.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.output().isAudible(); }, 10000));
    const std::int64_t silentFrom = player.position();
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.position() >= silentFrom + 500; }, 10000))
        << "the track stood still without a sound server";

    ASSERT_TRUE(server.start());
    // The output tries again at waits that double while the server is away: however long a busy
    // machine took to start it, the next try comes within the longest wait.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return player.output().isAudible(); },
        static_cast<int>(
            std::chrono::milliseconds(AudioOutput::kLongestRetry + AudioOutput::kFirstRetry)
                .count())));
    // Playing on from where it was, not from the start, and to its end.
    const std::int64_t heardAgainAt = player.position();
    EXPECT_GT(heardAgainAt, silentFrom);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return player.length() > 0 && player.position() == player.length(); }, 30000));
}

}  // namespace
}  // namespace dravik
