// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The default sink's monitor, recorded by parec, for the benchmarks that time what is heard.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class MonitorRecorder {
  public:
    // 16-bit samples at 44.1 kHz, `channels` of them a frame, handed over `latencyMs` after the
    // sink takes them. A short latency also makes the sink read only that far ahead.
    MonitorRecorder(int channels, int latencyMs) {
        int ends[2];
        if (pipe(ends) != 0) {
            return;
        }
        recorder_ = fork();
        if (recorder_ == 0) {
            dup2(ends[1], STDOUT_FILENO);
            close(ends[0]);
            const std::string channelsOption = "--channels=" + std::to_string(channels);
            const std::string latencyOption = "--latency-msec=" + std::to_string(latencyMs);
            execlp("parec", "parec", "-d", "@DEFAULT_MONITOR@", "--raw", "--format=s16le",
                   "--rate=44100", channelsOption.c_str(), latencyOption.c_str(), nullptr);
            _exit(127);
        }
        close(ends[1]);
        samples_ = recorder_ > 0 ? fdopen(ends[0], "r") : nullptr;
    }
    ~MonitorRecorder() {
        stop();
        if (samples_) {
            std::fclose(samples_);
        }
    }
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // What is recorded, until stop(); nullptr when parec could not be started.
    FILE* samples() const { return samples_; }
    void stop() {
        if (recorder_ > 0) {
            kill(recorder_, SIGTERM);
            waitpid(recorder_, nullptr, 0);
            recorder_ = -1;
        }
    }

  private:
    pid_t recorder_ = -1;
    FILE* samples_ = nullptr;
};
