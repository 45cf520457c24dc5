// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace dravik {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT};

// The pipe's write end, the only thing the handler touches.
volatile std::sig_atomic_t writeEnd = -1;

extern "C" void noteSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: when the pipe is full, a quit is already waiting to be read.
    [[maybe_unused]] const ssize_t written = write(writeEnd, &number, 1);
    errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> quit) : quit_(std::move(quit)) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    readEnd_ = ends[0];
    writeEnd = ends[1];
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitSignals::readSignals);
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kQuitSignals) {
        sigaction(signal, &action, nullptr);
    }
}

QuitSignals::~QuitSignals() {
    if (!notifier_) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : kQuitSignals) {
        sigaction(signal, &action, nullptr);
    }
    notifier_.reset();
    close(writeEnd);
    writeEnd = -1;
    close(readEnd_);
}

void QuitSignals::readSignals() {
    unsigned char numbers[64];
    while (read(readEnd_, numbers, sizeof numbers) > 0) {
    }
    // Called once per batch of signals; a quit that is under way ignores the next one itself.
    if (quit_) {
        quit_();
    }
}

}  // namespace dravik
