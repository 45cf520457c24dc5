// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <memory>
#include <string>

#include "deferred_reply.h"
#include "http_response.h"
#include "request_head.h"

namespace dravik::server {

// Where a connection's present request stands. Every request that reaches the access handler
// leaves it exactly once, as answered, refused unrun or cut unrun.
enum class RequestStage {
    kAwaitingHead,   // no request seen yet, or the previous one is over
    kReceivingBody,  // the head was accepted, its body is on its way
    kSuspended,      // run and deferred: waiting for its answer
    kAnswerArrived,  // the deferred answer is here, to be queued
    kAnswered,       // an answer is queued
    kRefused,        // refused unrun with an answer that closes the connection
    kCut,            // cut unrun: the client hears nothing
};

// What a serving loop keeps per client connection (MHD's socket context). Only that loop's
// thread touches it.
struct ServerConnection {
    using Clock = std::chrono::steady_clock;

    MHD_Connection* mhd = nullptr;
    int fd = -1;
    std::string clientKey;
    bool holdsSlot = false;                // counted in the slots: admitted, and not cut
    bool shutDown = false;                 // cut: over a limit, past its deadline, or evicted
    Clock::time_point phaseStart;          // connection start or end of the previous request
    ServerConnection* previous = nullptr;  // waited longer in its phase
    ServerConnection* next = nullptr;      // waited less

    RequestStage stage = RequestStage::kAwaitingHead;
    // A refusal has been logged: what the client sent beyond is read away.
    bool refusalTold = false;
    // The library has read a request line that the access handler has not seen yet.
    bool headStarted = false;
    std::string target;  // path and query, origin-form
    TargetSpan targetSpan;
    bool takesBody = false;  // to the one path whose body the library reads
    std::string body;        // a POST's body as it arrives
    // A deferred request: its way back while the connection waits, then the answer to queue.
    std::shared_ptr<DeferredReply::State> deferred;
    const char* method = nullptr;  // the library's, kept while the request lasts
    unsigned replyStatus = 0;
    std::shared_ptr<const HttpResponse> reply;

    // Counted among the loop's requests in flight.
    bool InRequest() const { return stage != RequestStage::kAwaitingHead; }
    // Being read or answered: eviction passes it by.
    bool Busy() const { return InRequest() && stage != RequestStage::kReceivingBody; }
};

// The client's address, for logs.
std::string ClientOf(const ServerConnection& connection);

// Whether the client still holds its side open: it may have sent more, or be waiting.
bool ClientStillThere(int fd);

// Writes a whole small answer to a socket whose send buffer is empty, then ends the sending
// side so that the client sees the answer end: for answers the library cannot send.
void SendDirectly(int fd, const std::string& text);

}  // namespace dravik::server
