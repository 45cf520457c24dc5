// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/audio_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace dravik {
namespace {

// An output made to open on Start() holds its jobs until then, so they never find the device
// half open; one that ends before it starts still runs them, against a closed device.
TEST(AudioOutput, OpensOnStartAndHoldsJobsTillThen) {
    std::atomic<int> ran{0};
    std::atomic<bool> openWhenRun{false};
    {
        const auto output = AudioOutput::Acquire(AudioOutput::Opening::OnStart);
        output->post([&] {
            openWhenRun = output->isOpen();
            ++ran;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(ran, 0);
        EXPECT_FALSE(output->isOpen());

        output->Start();
        output->wait();
        EXPECT_EQ(ran, 1);
        EXPECT_TRUE(openWhenRun);
        EXPECT_TRUE(output->isOpen());
    }
    {
        const auto output = AudioOutput::Acquire(AudioOutput::Opening::OnStart);
        // The job runs while the output ends: it reaches the output through a plain pointer.
        output->post([&, raw = output.get()] {
            openWhenRun = raw->isOpen();
            ++ran;
        });
    }
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(openWhenRun);
}

}  // namespace
}  // namespace dravik
