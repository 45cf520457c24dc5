// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "connection_slots.h"
#include "http_limits.h"
#include "listen_socket.h"
#include "request_owner.h"
#include "serving_loop.h"

namespace dravik::server {

// Runs loops 0 to count - 1, loop 0 on the calling thread and each other one on a thread of its
// own, until every one has returned. A loop that fails, or a thread that cannot start, stops the
// others through `stopAll`; the first failure is thrown once all have ended, so that the process
// ends rather than go on serving with fewer loops, or none.
void RunLoops(std::size_t count, const std::function<void(std::size_t)>& run,
              const std::function<void()>& stopAll);

// The records server's HTTP side: `threads` serving loops, each with its own listening socket
// on the one address and port, one of them on the thread that calls Run.
class HttpServerPool {
  public:
    // Binds the listening socket at once; throws std::runtime_error when it cannot.
    HttpServerPool(const sockaddr* address, const HttpLimits& limits, const HttpHandler& handler,
                   bool accessLog);
    ~HttpServerPool();
    HttpServerPool(const HttpServerPool&) = delete;
    HttpServerPool& operator=(const HttpServerPool&) = delete;

    std::uint16_t Port() const { return listeners_.front()->Port(); }

    // Serves on every loop until RequestStop and the loops' drain are over. Throws when a loop
    // fails, after every loop has stopped.
    void Run();

    // Safe from any thread and from a signal handler.
    void RequestStop();

    // Runs `task` on one serving thread between requests.
    void Post(std::function<void()> task);

  private:
    std::vector<std::unique_ptr<ListenSocket>> listeners_;
    ConnectionSlots slots_;
    std::vector<std::unique_ptr<ServingLoop>> loops_;
};

}  // namespace dravik::server
