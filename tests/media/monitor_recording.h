// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace dravik {

// The recordings' sample rate; their samples are mono, the two channels' average.
constexpr int kRecordingRate = 44100;

// Records the default sink's monitor into a file for as long as it lives.
class MonitorRecording {
  public:
    // `latencyMs` > 0 asks the server to hand samples over that soon after the sink reads them
    // (and the sink to read no further ahead), so that little is lost when the server goes away.
    // `server` names a server other than the default.
    explicit MonitorRecording(const QString& path, int latencyMs = 0, const QString& server = {});
    ~MonitorRecording() { stop(); }
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    // True once samples arrive.
    bool started();
    // The samples recorded so far.
    std::vector<std::int16_t> samples() const;
    // Waits until what was recorded so far shows `heard`, at most `timeoutMs`: a sound server on
    // a busy machine may hand the recording its samples late, but it hands them all.
    bool waitUntil(const std::function<bool(const std::vector<std::int16_t>&)>& heard,
                   int timeoutMs) const;
    std::vector<std::int16_t> stop();

  private:
    QString path_;
    QProcess recorder_;
};

// True when parec is there and a sound server answers.
bool CanRecord();

}  // namespace dravik
