// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor_recording.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include "tone_runs.h"

namespace dravik {

// Runs parec on the default sink's monitor with its standard output sent to `path`, so the file
// grows with raw 16-bit little-endian stereo frames at kRecordingRate while the process runs.
MonitorRecording::MonitorRecording(const QString& path, int latencyMs, const QString& server)
    : path_(path) {
    recorder_.setStandardOutputFile(path);
    QStringList arguments{QStringLiteral("-d"),
                          QStringLiteral("@DEFAULT_MONITOR@"),
                          QStringLiteral("--raw"),
                          QStringLiteral("--format=s16le"),
                          QStringLiteral("--rate=%1").arg(kRecordingRate),
                          QStringLiteral("--channels=2")};
    // Zero or less leaves the latency to the server.
    if (latencyMs > 0) {
        arguments << QStringLiteral("--latency-msec=%1").arg(latencyMs);
    }
    if (!server.isEmpty()) {
        arguments << QStringLiteral("--server=%1").arg(server);
    }
    recorder_.start(QStringLiteral("parec"), arguments);
}

bool MonitorRecording::started() {
    // Waits up to 5 s for the process to start, then up to 5 s more for the first bytes in the
    // file, so a recording that never receives samples reports false.
    return recorder_.waitForStarted(5000) &&
           QTest::qWaitFor([&] { return QFileInfo(path_).size() > 0; }, 5000);
}

std::vector<std::int16_t> MonitorRecording::samples() const {
    // Both channels recorded and averaged here: a server's own mix down to one channel may add
    // them instead (PipeWire's does), which would double the level and clip.
    const auto stereo = ReadRawSamples(path_.toStdString());
    // Halving the count drops a trailing half frame, and each mono sample comes from one left and
    // right pair.
    std::vector<std::int16_t> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        // The sum is taken in int after promotion, so 30,000 + 30,000 = 60,000 halves to 30,000
        // without wrapping.
        mono[i] = static_cast<std::int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
    }
    return mono;
}

bool MonitorRecording::waitUntil(const std::function<bool(const std::vector<std::int16_t>&)>& heard,
                                 int timeoutMs) const {
    const QDeadlineTimer deadline(timeoutMs);
    // The deadline is checked only after a failed look, so `heard` is tried at least once even
    // with a zero timeout.
    while (!heard(samples())) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(100);  // read a few times a second: each look reads the whole file
    }
    return true;
}

std::vector<std::int16_t> MonitorRecording::stop() {
    // Only a running recorder is terminated, so the destructor's stop after an explicit one just
    // rereads the file.
    if (recorder_.state() != QProcess::NotRunning) {
        recorder_.terminate();
        recorder_.waitForFinished(5000);
    }
    return samples();
}

bool CanRecord() {
    // Both must hold: parec is found on the PATH, and `pactl info` exits with status 0.
    return !QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty() &&
           QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("info")}) == 0;
}

}  // namespace dravik
