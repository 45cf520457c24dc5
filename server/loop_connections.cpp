// SPDX-License-Identifier: GPL-3.0-or-later
#include "loop_connections.h"

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "client_address.h"
#include "log.h"

namespace dravik::server {
namespace {

// Connections a loop may take over the total while others make room for them: as many as each
// daemon takes beyond the total.
constexpr unsigned kBorrowedSlots = 64;

// Whatever the library has not read yet is still in the socket: a head end there means a
// request that the next pass answers.
bool HeadWaiting(const ServerConnection& connection) {
    char bytes[8192];
    const ssize_t peeked = recv(connection.fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    return peeked > 0 &&
           std::string_view(bytes, static_cast<std::size_t>(peeked)).find("\r\n\r\n") !=
               std::string_view::npos;
}

}  // namespace

LoopConnections::LoopConnections(ConnectionSlots& slots, unsigned share, const HttpLimits& limits)
    : slots_(slots), share_(share), limits_(limits) {}

LoopConnections::~LoopConnections() {
    // The library closes every connection before its daemon goes; this is for a daemon that
    // never started.
    while (oldest_ != nullptr) {
        Close(oldest_);
    }
}

ServerConnection* LoopConnections::Open(MHD_Connection* mhd) {
    const MHD_ConnectionInfo* fdInfo =
        MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (fdInfo == nullptr) {
        return nullptr;  // without a context every request on it is refused
    }
    auto owned = std::make_unique<ServerConnection>();
    owned->mhd = mhd;
    owned->fd = fdInfo->connect_fd;
    owned->phaseStart = Clock::now();
    const sockaddr* address = ClientAddress(mhd);
    std::string key = ClientKeyOf(address);
    ServerConnection& added = *owned.release();
    MoveToNewest(added);

    if (!slots_.Admit(key)) {
        Log::Refusal(ClientTextOf(address) + " over the connections per address");
        Cut(added);
        return &added;
    }
    added.clientKey = std::move(key);
    added.holdsSlot = true;
    ++held_;
    if (!slots_.Overfull()) {
        return &added;
    }
    if (held_ > share_) {
        if (!MakeRoom(&added)) {
            Log::Refusal(ClientTextOf(address) + " no connection slot free");
            Cut(added);
        }
    } else if (slots_.Overfull(kBorrowedSlots)) {
        Log::Refusal(ClientTextOf(address) + " no connection slot free");
        Cut(added);
    } else if (shortOfRoom_) {
        // The loops holding more than their share make room among their own connections; this
        // one has none to spare, and a newcomer is not cut for that.
        shortOfRoom_();
    }
    return &added;
}

void LoopConnections::Close(ServerConnection* connection) {
    if (connection->refusalTold) {
        char discard[16384];
        for (int i = 0; i < 8 && recv(connection->fd, discard, sizeof discard, MSG_DONTWAIT) > 0;
             ++i) {
        }
    }
    if (connection->holdsSlot) {
        slots_.Release(connection->clientKey);
        --held_;
    }
    Unlink(*connection);
    delete connection;
}

void LoopConnections::StartWaiting(ServerConnection& connection) {
    connection.phaseStart = Clock::now();
    MoveToNewest(connection);
}

void LoopConnections::Cut(ServerConnection& connection) {
    // The library sees the end of the stream and closes the connection on its next pass; the
    // descriptor stays ours to touch because only this thread lets the library close it.
    shutdown(connection.fd, SHUT_RDWR);
    connection.shutDown = true;
    // Its slot is free from now: counted until the close, it would make every newcomer meanwhile
    // cut one more connection than needed.
    if (connection.holdsSlot) {
        slots_.Release(connection.clientKey);
        connection.holdsSlot = false;
        --held_;
    }
}

void LoopConnections::CloseOverdue(Clock::time_point now) {
    // The library notes a closure in the pass after the cut; a note not seen by the next sweep
    // never comes.
    toldCuts_ = 0;
    const auto deadline = slots_.UnderPressure()
                              ? std::min(limits_.requestDeadline, limits_.pressureDeadline)
                              : limits_.requestDeadline;
    for (ServerConnection* connection = oldest_; connection != nullptr;
         connection = connection->next) {
        if (connection->Busy() || connection->shutDown) {
            continue;
        }
        if (now - connection->phaseStart <= deadline) {
            break;  // the rest waited less
        }
        if (connection->headStarted || connection->InRequest()) {
            Log::Refusal(
                ClientTextOf(ClientAddress(connection->mhd)) +
                " cut: its request was not complete within " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline).count()) +
                " ms");
            ++toldCuts_;
        }
        Cut(*connection);
    }
}

void LoopConnections::GiveUpRoom() {
    if (slots_.Overfull() && held_ > share_) {
        MakeRoom(nullptr);
    }
}

bool LoopConnections::MakeRoom(const ServerConnection* newcomer) {
    // A connection waiting for a request head is the cheapest to lose: an idle kept-alive one
    // reconnects, a slow sender is the likeliest attacker. Among the few that waited longest,
    // the one whose network holds the most connections goes first, so that a crowd from a few
    // networks cannot push out a lone client whose request is still on its way. Requests being
    // answered, or whose head waits to be read, are never cut.
    constexpr std::size_t kCandidates = 16;
    std::vector<std::pair<unsigned, ServerConnection*>> candidates;  // (held by its network, it)
    for (ServerConnection* connection = oldest_;
         connection != nullptr && candidates.size() < kCandidates; connection = connection->next) {
        if (connection != newcomer && connection->holdsSlot && !connection->InRequest()) {
            candidates.emplace_back(slots_.Held(connection->clientKey), connection);
        }
    }
    // Most held first; among equals, the longest waiting.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [held, connection] : candidates) {
        if (HeadWaiting(*connection)) {
            continue;
        }
        Log::Refusal(ClientTextOf(ClientAddress(connection->mhd)) +
                     " closed to make room: waited long for a request, from a network holding " +
                     std::to_string(held) + " connections");
        Cut(*connection);
        return true;
    }
    return false;
}

void LoopConnections::MoveToNewest(ServerConnection& connection) {
    if (newest_ == &connection) {
        return;
    }
    if (connection.previous != nullptr || oldest_ == &connection) {
        Unlink(connection);
    }
    connection.previous = newest_;
    (newest_ ? newest_->next : oldest_) = &connection;
    newest_ = &connection;
}

void LoopConnections::Unlink(ServerConnection& connection) {
    (connection.previous ? connection.previous->next : oldest_) = connection.next;
    (connection.next ? connection.next->previous : newest_) = connection.previous;
    connection.previous = connection.next = nullptr;
}

}  // namespace dravik::server
