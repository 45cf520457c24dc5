// SPDX-License-Identifier: GPL-3.0-or-later
#include "loop_tasks.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "log.h"

namespace dravik::server {

// The counter starts at zero; non-blocking lets RunPosted read it when no write came without
// stalling the loop, and close-on-exec keeps it from child processes.
LoopTasks::LoopTasks() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!wakeFd_.Valid()) {
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    }
}

void LoopTasks::Post(std::function<void()> task) {
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // Woken only after the lock is let go, so the loop, once woken, takes the mutex in RunPosted
    // without waiting on this thread.
    Wake();
}

void LoopTasks::Wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd_.Get(), &one, sizeof one);
}

void LoopTasks::RunPosted() {
    std::uint64_t count = 0;
    // The read empties the counter before the swap, so a task posted after it writes again and
    // wakes the next wait.
    [[maybe_unused]] const ssize_t read = ::read(wakeFd_.Get(), &count, sizeof count);
    std::vector<std::function<void()>> tasks;
    {
        const std::lock_guard lock(mutex_);
        // Tasks run outside the lock, so a task may Post again without deadlock; what it posts
        // runs on the next pass.
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) {
        try {
            task();
        } catch (const std::exception& error) {
            Log::Error(std::string("serving task: ") + error.what());
        } catch (...) {
            Log::Error("serving task: unknown exception");
        }
    }
}

void LoopTasks::WaitForWake(std::chrono::milliseconds timeout) const {
    pollfd wake{wakeFd_.Get(), POLLIN, 0};
    poll(&wake, 1, static_cast<int>(timeout.count()));
}

}  // namespace dravik::server
