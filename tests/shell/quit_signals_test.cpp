// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/quit_signals.h"

#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace dravik {
namespace {

// Each signal reaches the quit on the event loop, and the process lives on; once the watcher is
// gone, the signals have their usual effect again.
TEST(QuitSignals, TermAndIntCallQuitOnTheEventLoop) {
    int quits = 0;
    {
        QuitSignals watcher([&quits] { ++quits; });
        ASSERT_TRUE(watcher.watching());
        for (const int signal : {SIGTERM, SIGINT}) {
            const int before = quits;
            ASSERT_EQ(std::raise(signal), 0);
            EXPECT_EQ(quits, before) << "called from the handler rather than the event loop";
            EXPECT_TRUE(QTest::qWaitFor([&] { return quits == before + 1; }, 10000)) << signal;
        }
    }
    for (const int signal : {SIGTERM, SIGINT}) {
        struct sigaction action {};
        ASSERT_EQ(sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << signal;
    }
}

}  // namespace
}  // namespace dravik
