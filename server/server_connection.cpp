// SPDX-License-Identifier: GPL-3.0-or-later
#include "server_connection.h"

#include <sys/socket.h>

#include <cerrno>

#include "client_address.h"

namespace dravik::server {

std::string ClientOf(const ServerConnection& connection) {
    return ClientTextOf(ClientAddress(connection.mhd));
}

// Peeks one byte without waiting or consuming it: a byte waiting, or EAGAIN with nothing sent yet,
// means the client is still there; 0 is the client's orderly close, and any other error counts as
// gone.
bool ClientStillThere(int fd) {
    char byte = 0;
    const ssize_t peeked = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// Stops at the first failed or would-block send, leaving the rest unsent; MSG_NOSIGNAL keeps a
// closed peer from raising SIGPIPE, and the sending side is shut down either way.
void SendDirectly(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n =
            send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
}

}  // namespace dravik::server
