// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <microhttpd.h>

#include <atomic>
#include <cstdarg>
#include <functional>
#include <memory>

#include "connection_slots.h"
#include "http_limits.h"
#include "listen_socket.h"
#include "loop_connections.h"
#include "loop_tasks.h"
#include "request_owner.h"

namespace dravik::server {

// One serving loop: HTTP/1.1 on a libmicrohttpd daemon, driven by one thread of ours over its
// epoll set, so that a slow or idle client costs a socket, never a thread. Its connections are
// kept by LoopConnections, its requests by RequestOwner; a deferred request suspends its
// connection until its answer comes back to this loop.
class ServingLoop {
  public:
    // Throws std::runtime_error when the daemon cannot start. `slotShare` is this loop's part of
    // the connection slots (see LoopConnections).
    ServingLoop(ListenSocket& listener, ConnectionSlots& slots, unsigned slotShare,
                const HttpLimits& limits, HttpHandler handler, bool accessLog);
    ~ServingLoop();
    ServingLoop(const ServingLoop&) = delete;
    ServingLoop& operator=(const ServingLoop&) = delete;

    // Asks the other loops to make room when this one has none to spare.
    void SetShortOfRoom(std::function<void()> shortOfRoom) {
        connections_.SetShortOfRoom(std::move(shortOfRoom));
    }
    // On this loop's thread: closes one connection if slots are short and this loop holds more
    // than its share.
    void GiveUpRoom() { connections_.GiveUpRoom(); }

    // Serves until RequestStop; then stops accepting, lets requests in flight finish (for at most
    // two seconds, and deferred ones until their answers come, within the limit) and closes
    // every connection. When its event wait or the daemon's event pass fails, it stops
    // accepting, sends every deferred request the answer the store gives it, drops the rest
    // unrun, and throws.
    void Run();

    // Safe from any thread and from a signal handler.
    void RequestStop();

    // Runs `task` on the serving thread between requests.
    void Post(std::function<void()> task);

  private:
    struct DaemonStop {
        void operator()(MHD_Daemon* daemon) const;
    };

    void Serve();
    void StopListening();
    void EndAfterFailure();

    static void* OnUri(void* self, const char* uri, MHD_Connection* connection);
    static MHD_Result OnAccess(void* self, MHD_Connection* connection, const char* url,
                               const char* method, const char* version, const char* uploadData,
                               std::size_t* uploadDataSize, void** requestContext);
    static void OnCompleted(void* self, MHD_Connection* connection, void** requestContext,
                            MHD_RequestTerminationCode termination);
    static void OnConnection(void* self, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code);
    static void OnLibraryLog(void* self, const char* format, va_list arguments);

    ListenSocket& listener_;
    HttpLimits limits_;
    UniqueFd loopEpoll_;
    std::atomic<bool> stopRequested_{false};
    bool listening_ = true;
    // Shared with deferred replies, which may outlive the loop.
    std::shared_ptr<LoopTasks> tasks_;
    LoopConnections connections_;
    RequestOwner requests_;
    // Last: stopping the daemon closes connections, which reaches the members above.
    std::unique_ptr<MHD_Daemon, DaemonStop> daemon_;
};

}  // namespace dravik::server
