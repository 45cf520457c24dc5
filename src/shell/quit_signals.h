// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace dravik {

// Turns SIGTERM and SIGINT (a session ending, `kill`, Ctrl+C in a terminal) into a call of
// `quit` on the interface thread, so that the program ends through its own shutdown: the music
// fades and nothing is cut off mid-way. The handler only writes the signal's number into a pipe,
// the one thing a handler may safely do; the event loop reads it and calls `quit`.
// One watcher at a time; while it lives, the signals no longer end the program by themselves.
class QuitSignals : public QObject {
  public:
    explicit QuitSignals(std::function<void()> quit);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the pipe could not be made; the signals then keep their usual effect.
    bool watching() const { return notifier_ != nullptr; }

  private:
    void readSignals();

    std::function<void()> quit_;
    int readEnd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace dravik
