// SPDX-License-Identifier: GPL-3.0-or-later
#include "http_server_pool.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace dravik::server {

HttpServerPool::HttpServerPool(const sockaddr* address, const HttpLimits& limits,
                               const HttpHandler& handler, bool accessLog)
    : slots_(limits.maxConnections, limits.maxConnectionsPerAddress) {
    // Every loop gets at least one slot.
    const unsigned loops = std::clamp(limits.threads, 1u, std::max(1u, limits.maxConnections));
    // Each loop accepts from a socket of its own: loops never wake for a connection another
    // takes, and none waits on a lock to accept. Port 0 is whatever the first socket got.
    sockaddr_storage shared{};
    std::memcpy(&shared, address,
                address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    const bool sharedPort = loops > 1;
    const std::uint16_t askedPort = address->sa_family == AF_INET6
                                        ? reinterpret_cast<const sockaddr_in6*>(address)->sin6_port
                                        : reinterpret_cast<const sockaddr_in*>(address)->sin_port;
    if (sharedPort && askedPort != 0) {
        // Another process of the same user could join a shared port and take part of its
        // clients: a plain socket, which cannot join, must be able to bind there first.
        const ListenSocket probe(address);
    }
    for (unsigned i = 0; i < loops; ++i) {
        listeners_.push_back(
            std::make_unique<ListenSocket>(reinterpret_cast<const sockaddr*>(&shared), sharedPort));
        if (i == 0) {
            const std::uint16_t port = htons(listeners_[0]->Port());
            if (shared.ss_family == AF_INET6) {
                reinterpret_cast<sockaddr_in6*>(&shared)->sin6_port = port;
            } else {
                reinterpret_cast<sockaddr_in*>(&shared)->sin_port = port;
            }
        }
    }
    for (unsigned i = 0; i < loops; ++i) {
        const unsigned share = limits.maxConnections / loops + (i < limits.maxConnections % loops);
        loops_.push_back(std::make_unique<ServingLoop>(*listeners_[i], slots_, share, limits,
                                                       handler, accessLog));
    }
    for (std::size_t i = 0; i < loops_.size(); ++i) {
        loops_[i]->SetShortOfRoom([this, i] {
            for (std::size_t other = 0; other < loops_.size(); ++other) {
                if (other != i) {
                    loops_[other]->Post([loop = loops_[other].get()] { loop->GiveUpRoom(); });
                }
            }
        });
    }
}

HttpServerPool::~HttpServerPool() = default;

void RunLoops(std::size_t count, const std::function<void(std::size_t)>& run,
              const std::function<void()>& stopAll) {
    std::mutex mutex;
    std::exception_ptr failure;
    const auto fail = [&](std::exception_ptr error) {
        {
            const std::lock_guard lock(mutex);
            if (!failure) {
                failure = std::move(error);
            }
        }
        stopAll();
    };
    const auto guarded = [&](std::size_t i) {
        try {
            run(i);
        } catch (...) {
            fail(std::current_exception());
        }
    };
    {
        std::vector<std::jthread> threads;
        try {
            for (std::size_t i = 1; i < count; ++i) {
                threads.emplace_back(guarded, i);
            }
        } catch (...) {
            fail(std::current_exception());
        }
        if (count > 0) {
            guarded(0);
        }
    }  // joins the others
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void HttpServerPool::Run() {
    RunLoops(
        loops_.size(),
        [this](std::size_t i) {
            try {
                loops_[i]->Run();
            } catch (const std::exception& error) {
                throw std::runtime_error("serving thread " + std::to_string(i) + ": " +
                                         error.what());
            }
        },
        [this] { RequestStop(); });
}

void HttpServerPool::RequestStop() {
    for (const auto& loop : loops_) {
        loop->RequestStop();
    }
}

void HttpServerPool::Post(std::function<void()> task) {
    loops_[0]->Post(std::move(task));
}

}  // namespace dravik::server
