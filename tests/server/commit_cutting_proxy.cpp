// SPDX-License-Identifier: GPL-3.0-or-later
#include "commit_cutting_proxy.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace dravik::server::testing_support {
namespace {

// The simple-query message libpq sends for "COMMIT": 'Q', its length (4 + 7) and the text.
constexpr std::string_view kCommitMessage(
    "Q\0\0\0\x0b"
    "COMMIT\0",
    12);
// Each poll waits at most 50 ms, so the accept loop and every relay notice stop_ within that
// slice.
constexpr int kPollSliceMs = 50;

// send may take only part of the data, so the loop resends the rest until all of it is sent. It
// returns false on an error or a zero-byte send. MSG_NOSIGNAL turns a closed peer into an error
// instead of a SIGPIPE.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// A query parameter's value from "...?a=1&host=DIR&port=N".
std::optional<std::string> Parameter(const std::string& uri, const std::string& name) {
    // Example: for "x?a=1&host=/tmp&port=5433" and "host", the pairs are tried in order and "/tmp"
    // is returned; the first matching pair wins.
    const std::size_t query = uri.find('?');
    if (query == std::string::npos) {
        return std::nullopt;
    }
    std::size_t start = query + 1;
    while (start < uri.size()) {
        // The last pair has no '&' after it, so find gives npos and min ends the pair at the end
        // of the URI.
        const std::size_t end = std::min(uri.find('&', start), uri.size());
        const std::string pair = uri.substr(start, end - start);
        if (pair.starts_with(name + "=")) {
            return pair.substr(name.size() + 1);
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> PostgresSocket(const std::string& uri) {
    const std::optional<std::string> host = Parameter(uri, "host");
    // Only a host that is an absolute directory names a Unix socket; a TCP host name gives
    // nothing.
    if (!host || !host->starts_with('/')) {
        return std::nullopt;
    }
    // The socket file is named after the port, using 5432 when the URI names none, so port=5433
    // gives "/tmp/.s.PGSQL.5433".
    return *host + "/.s.PGSQL." + Parameter(uri, "port").value_or("5432");
}

std::string PostgresUriOnPort(const std::string& uri, int port) {
    // postgresql://USER@/DB?...: the user and the database stay, the host and port change.
    const std::size_t authority = uri.find("://") + 3;
    const std::size_t path = uri.find('/', authority);
    const std::size_t query = uri.find('?', path);
    const std::string user = uri.substr(authority, uri.find('@', authority) - authority);
    return "postgresql://" + user + "@127.0.0.1:" + std::to_string(port) +
           uri.substr(path, query - path);
}

CommitCuttingProxy::CommitCuttingProxy(std::string upstreamSocket)
    : upstreamSocket_(std::move(upstreamSocket)) {
    // Binding port 0 (the zeroed address) lets the kernel choose a free loopback port, which
    // getsockname then reads back into address.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The socket is closed before throwing, because the destructor does not run for a
        // constructor that throws.
        if (listener_ >= 0) {
            close(listener_);
        }
        throw std::runtime_error(std::string("proxy: cannot listen: ") + std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
    // The acceptor starts last, once the listener and port_ are ready.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

CommitCuttingProxy::~CommitCuttingProxy() {
    stop_.store(true);
    // Joining the acceptor first means no new relay can start during the wait below.
    acceptor_.join();
    close(listener_);
    // Relays notice the stop within a poll slice.
    while (relaying_.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void CommitCuttingProxy::AcceptLoop() {
    while (!stop_.load()) {
        pollfd ready{listener_, POLLIN, 0};
        if (poll(&ready, 1, kPollSliceMs) <= 0) {
            continue;
        }
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        // The relay is counted before its thread starts, so the destructor cannot read zero while
        // this relay is about to begin.
        relaying_.fetch_add(1);
        std::thread([this, client] {
            Relay(client);
            relaying_.fetch_sub(1);
        }).detach();
    }
}

void CommitCuttingProxy::Relay(int client) {
    const int upstream = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address is zeroed and at most size − 1 bytes are copied, so sun_path stays terminated; a
    // longer path is cut short.
    std::strncpy(address.sun_path, upstreamSocket_.c_str(), sizeof address.sun_path - 1);
    if (upstream < 0 ||
        connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(client);
        if (upstream >= 0) {
            close(upstream);
        }
        return;
    }
    // The client's last bytes, so that a COMMIT split between two reads is still seen.
    std::string tail;
    char buffer[65536];
    bool open = true;
    while (open && !stop_.load()) {
        pollfd ready[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (poll(ready, 2, kPollSliceMs) <= 0) {
            continue;
        }
        // Server data is forwarded first. A closed upstream or a failed send to the client ends
        // the relay.
        if (ready[1].revents != 0) {
            const ssize_t got = recv(upstream, buffer, sizeof buffer, 0);
            open = got > 0 && SendAll(client, buffer, static_cast<std::size_t>(got));
        }
        if (!open || ready[0].revents == 0) {
            continue;
        }
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        // Searching tail plus the new bytes finds a COMMIT whose first bytes arrived in the
        // previous read.
        const std::string seen = tail + std::string(buffer, static_cast<std::size_t>(got));
        const std::size_t commit = seen.find(kCommitMessage);
        // exchange clears the flag atomically, so only one connection cuts for each
        // CutAtNextCommit. When the proxy is not armed, the bytes pass through unchanged.
        if (commit != std::string::npos && armed_.exchange(false)) {
            // PostgreSQL gets the COMMIT and then the end of the stream; the client gets
            // neither the answer nor anything after.
            const std::size_t end = commit + kCommitMessage.size() - tail.size();
            // end is an offset into buffer, not seen: a 5-byte tail with the COMMIT found at 2
            // gives 2 + 12 − 5 = 9. The tail holds at most 11 bytes, so end falls inside buffer.
            // Any bytes after the COMMIT in this read are dropped.
            SendAll(upstream, buffer, end);
            // Shutting the client both ways keeps the answer from it. Shutting only upstream's
            // write side gives PostgreSQL the end of the stream while its answer can still be
            // read.
            shutdown(client, SHUT_RDWR);
            shutdown(upstream, SHUT_WR);
            cuts_.fetch_add(1);
            // PostgreSQL's answer is read and discarded before both sockets are closed; reading
            // stops at the end of the stream, on an error, or after 100 reads.
            for (int waited = 0; waited < 100 && recv(upstream, buffer, sizeof buffer, 0) > 0;
                 ++waited) {
            }
            break;
        }
        open = SendAll(upstream, buffer, static_cast<std::size_t>(got));
        // The tail keeps the last 11 bytes, one short of a COMMIT message, or all of seen when it
        // is shorter. A full COMMIT in seen would already have been found.
        tail = seen.substr(seen.size() - std::min(seen.size(), kCommitMessage.size() - 1));
    }
    close(client);
    close(upstream);
}

}  // namespace dravik::server::testing_support
