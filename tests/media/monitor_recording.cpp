// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor_recording.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include "tone_runs.h"

namespace dravik {

MonitorRecording::MonitorRecording(const QString& path) : path_(path) {
    recorder_.setStandardOutputFile(path);
    recorder_.start(
        QStringLiteral("parec"),
        {QStringLiteral("-d"), QStringLiteral("@DEFAULT_MONITOR@"), QStringLiteral("--raw"),
         QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(kRecordingRate),
         QStringLiteral("--channels=1")});
}

bool MonitorRecording::started() {
    return recorder_.waitForStarted(5000) &&
           QTest::qWaitFor([&] { return QFileInfo(path_).size() > 0; }, 5000);
}

std::vector<std::int16_t> MonitorRecording::stop() {
    if (recorder_.state() != QProcess::NotRunning) {
        recorder_.terminate();
        recorder_.waitForFinished(5000);
    }
    return ReadRawSamples(path_.toStdString());
}

bool CanRecord() {
    return !QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty() &&
           QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("info")}) == 0;
}

}  // namespace dravik
