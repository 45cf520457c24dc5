// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "listen_socket.h"

namespace dravik::server {

// Work handed to one serving loop from other threads, and the descriptor that wakes the loop
// for it. Deferred replies hold it, so it may outlive its loop; tasks posted then never run.
class LoopTasks {
  public:
    LoopTasks();

    void Post(std::function<void()> task);
    void Wake() const;
    int WakeFd() const { return wakeFd_.Get(); }

    // On the loop's thread: runs what has been posted, each task on its own, so that one that
    // throws costs only itself.
    void RunPosted();
    // Waits for a wake-up without the loop's event set, for at most `timeout`.
    void WaitForWake(std::chrono::milliseconds timeout) const;

  private:
    const UniqueFd wakeFd_;
    std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
};

}  // namespace dravik::server
