// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "client_address.h"

namespace dravik::server {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ListenSocket::ListenSocket(const sockaddr* address, bool sharedPort) {
    const bool v6 = address->sa_family == AF_INET6;
    fd_ = UniqueFd(socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_.Valid()) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    const int on = 1;
    const int off = 0;
    // Address reuse lets a restart bind while old connections linger. A shared port gives each
    // serving loop a socket of its own, among which the kernel spreads new connections; only
    // sockets of the same user may join them. A client is handed over once its first bytes are
    // in, or after a second of silence: the library reads the request as it accepts, with no
    // wait for it in a later pass, and a client that never speaks takes no slot meanwhile.
    const int waitFor = 1;
    if (setsockopt(fd_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (sharedPort && setsockopt(fd_.Get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) ||
        (v6 && setsockopt(fd_.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) ||
        setsockopt(fd_.Get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &waitFor, sizeof waitFor) != 0) {
        throw std::runtime_error(std::string("setsockopt: ") + std::strerror(errno));
    }
    const socklen_t length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (bind(fd_.Get(), address, length) != 0 || listen(fd_.Get(), 1024) != 0) {
        throw std::runtime_error("cannot listen on " + AddressText(address) + ": " +
                                 std::strerror(errno));
    }
}

std::uint16_t ListenSocket::Port() const {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return 0;
    }
    return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

void ListenSocket::ReleaseUser() {
    if (users_.fetch_sub(1) == 1) {
        // The socket stays open until every loop is gone, but takes no more clients: waiting
        // ones are refused rather than left in the queue.
        shutdown(fd_.Get(), SHUT_RDWR);
    }
}

}  // namespace dravik::server
