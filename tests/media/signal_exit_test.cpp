// SPDX-License-Identifier: GPL-3.0-or-later
// The built game in a child process, ended by a signal while its music plays, recorded from the
// sound server's monitor: what a player hears when the session ends or `kill` is used.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "monitor_recording.h"
#include "tone_runs.h"

namespace dravik {
namespace {

// The tone fixture: 440 Hz at half of full scale, whose own largest step from one sample to the
// next is 2 pi 440 / 44100 * 16384, about 1030.
constexpr int kToneLevel = 16384;

int largestStep(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
    int step = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) {
        step = std::max(step, std::abs(samples[i] - samples[i - 1]));
    }
    return step;
}

int peak(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
    int level = 0;
    for (std::size_t i = from; i < to; ++i) {
        level = std::max(level, std::abs(static_cast<int>(samples[i])));
    }
    return level;
}

class SignalExit : public ::testing::TestWithParam<int> {};

// The music fades out as at "Вийти" rather than stopping mid-wave, and the game ends with 0.
TEST_P(SignalExit, FadesTheMusicAndEndsCleanly) {
    if (!CanRecord()) {
        GTEST_SKIP() << "no sound server to record from (run through script/with-services)";
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString game = folder.filePath(QStringLiteral("dravik"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(DRAVIK_GAME), game));
    const QString music = folder.filePath(QStringLiteral("gamedata/music"));
    ASSERT_TRUE(QDir().mkpath(music));
    for (int n = 1; n <= 10; ++n) {
        ASSERT_TRUE(QFile::copy(QStringLiteral(DRAVIK_MEDIA_FIXTURES "/tone_low.mp3"),
                                music + QString::asprintf("/%02d.mp3", n)));
    }

    // Handed over soon after the sink reads it: a recorder that holds more loses it at its end.
    MonitorRecording recording(folder.filePath(QStringLiteral("monitor.raw")), 20);
    ASSERT_TRUE(recording.started());
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Nothing reaches a records server from here.
    env.insert(QStringLiteral("DRAVIK_RECORDS_URL"), QStringLiteral("http://127.0.0.1:9"));
    process.setProcessEnvironment(env);
    process.start(game, QStringList());
    ASSERT_TRUE(process.waitForStarted(10000));
    // Heard for a while: a second of tone in the recording.
    const QString raw = folder.filePath(QStringLiteral("monitor.raw"));
    const auto heardFor = [&](double ms) {
        const auto runs =
            SoundingRuns(FindToneRuns(ReadRawSamples(raw.toStdString()), kRecordingRate));
        double heard = 0;
        for (const ToneRun& run : runs) {
            heard += run.lengthMs();
        }
        return heard >= ms;
    };
    const bool playing = QTest::qWaitFor([&] { return heardFor(1000); }, 30000);
    if (!playing) {
        process.kill();
        process.waitForFinished(10000);
    }
    ASSERT_TRUE(playing) << process.readAllStandardError().toStdString();

    ::kill(static_cast<pid_t>(process.processId()), GetParam());
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    QTest::qWait(300);
    const std::vector<std::int16_t> samples = recording.stop();

    // The last sound, and the tone at its full level before it.
    const auto last = std::find_if(samples.rbegin(), samples.rend(),
                                   [](std::int16_t s) { return std::abs(s) > 100; });
    ASSERT_NE(last, samples.rend()) << "nothing was heard";
    const std::size_t end = samples.size() - static_cast<std::size_t>(last - samples.rbegin());
    const std::size_t ms = kRecordingRate / 1000;
    ASSERT_GT(end, 200 * ms);
    const int ownStep = largestStep(samples, end - 200 * ms, end - 50 * ms);
    const int fullLevel = peak(samples, end - 200 * ms, end - 50 * ms);
    ASSERT_GT(fullLevel, kToneLevel / 2) << "the tone was not playing just before the end";
    // A cut mid-wave jumps by up to the tone's level within a sample, from a last stretch as loud
    // as the rest; a fade falls in steps no larger than the tone's own, and quietly.
    EXPECT_LE(largestStep(samples, end - 50 * ms, samples.size()), ownStep * 5 / 4)
        << "own step " << ownStep;
    EXPECT_LT(peak(samples, end - 2 * ms, end), fullLevel / 2);
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, SignalExit, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "Term" : "Int");
                         });

}  // namespace
}  // namespace dravik
