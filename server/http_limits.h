// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace dravik::server {

struct HttpLimits {
    // Open connections in all, over every serving thread.
    unsigned maxConnections = 1000;
    unsigned maxConnectionsPerAddress = 16;
    // A kept-alive connection that sends nothing for this long is closed.
    unsigned idleTimeoutSeconds = 10;
    // Time a client gets to deliver a complete request head, from the connection's start or the
    // end of its previous request.
    std::chrono::milliseconds requestDeadline{10000};
    // The same, and the idle time allowed, while three quarters of the slots are taken.
    std::chrono::milliseconds pressureDeadline{2000};
    std::size_t maxHeadBytes = 8192;
    // A POST to `bodyPath` with a Content-Length up to this many bytes has its body read; every
    // other request with a body is refused.
    std::size_t maxBodyBytes = 0;
    std::string bodyPath;
    // Serving threads, each with its own loop and epoll set.
    unsigned threads = 1;
    // How long a loop that has failed waits for the answers of its deferred requests: as long
    // as whoever answers them may take.
    std::chrono::milliseconds deferredAnswerLimit{5000};
};

// A connection's memory in the library: its head buffer plus the library's bookkeeping.
inline constexpr std::size_t kConnectionMemory = 16 * 1024;

}  // namespace dravik::server
