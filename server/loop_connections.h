// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <functional>

#include "connection_slots.h"
#include "http_limits.h"
#include "server_connection.h"

namespace dravik::server {

// One serving loop's connections, longest in their present phase first (a phase is the wait for
// a request head), with their share of the slots shared by all loops. When slots run short, a
// loop holding more than its share closes one of its long-waiting idle or slow connections.
// Only the loop's thread uses it.
class LoopConnections {
  public:
    using Clock = ServerConnection::Clock;

    // `share` is this loop's part of the slots; the shares add up to the total. A loop may hold
    // more than its share while slots are free.
    LoopConnections(ConnectionSlots& slots, unsigned share, const HttpLimits& limits);
    ~LoopConnections();
    LoopConnections(const LoopConnections&) = delete;
    LoopConnections& operator=(const LoopConnections&) = delete;

    // Asks the other loops to make room among their own connections.
    void SetShortOfRoom(std::function<void()> shortOfRoom) {
        shortOfRoom_ = std::move(shortOfRoom);
    }

    // A connection the library has accepted: admitted, or cut at once when over a cap. Null
    // when the library tells no descriptor for it.
    ServerConnection* Open(MHD_Connection* mhd);
    // Forgets a connection the library is closing. What the client of a refused request sent
    // beyond it is read away first: closing with unread bytes resets the connection, and the
    // client may lose the answer it was sent.
    void Close(ServerConnection* connection);

    // Its request is over: the connection waits for the next head from now.
    void StartWaiting(ServerConnection& connection);
    // Ends the connection from our side; the library closes it on its next pass.
    void Cut(ServerConnection& connection);
    // Cuts the connections past their deadline for a head (or a body). One whose request had
    // begun is told in a line of its own, which the library's note of the closure follows.
    void CloseOverdue(Clock::time_point now);
    // True once for each such cut: the library's note of its closure is told already.
    bool TakeToldCut() {
        if (toldCuts_ == 0) {
            return false;
        }
        --toldCuts_;
        return true;
    }
    // Closes one connection if slots are short and this loop holds more than its share.
    void GiveUpRoom();

    template <typename Visit>
    void ForEach(Visit visit) {
        for (ServerConnection* connection = oldest_; connection != nullptr;) {
            ServerConnection* next = connection->next;
            visit(*connection);
            connection = next;
        }
    }

  private:
    bool MakeRoom(const ServerConnection* newcomer);
    void MoveToNewest(ServerConnection& connection);
    void Unlink(ServerConnection& connection);

    ConnectionSlots& slots_;
    const unsigned share_;
    unsigned held_ = 0;      // this loop's connections that hold a slot
    unsigned toldCuts_ = 0;  // cuts mid-request whose closure the library has yet to note
    const HttpLimits& limits_;
    std::function<void()> shortOfRoom_;
    ServerConnection* oldest_ = nullptr;
    ServerConnection* newest_ = nullptr;
};

}  // namespace dravik::server
