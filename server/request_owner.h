// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deferred_reply.h"
#include "http_limits.h"
#include "http_request.h"
#include "http_response.h"
#include "library_log.h"
#include "loop_connections.h"
#include "loop_tasks.h"

namespace dravik::server {

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

// The one owner of one serving loop's requests: it takes each through the library's calls and
// finalises it exactly once, answered (with one access line), refused unrun (with one line
// naming the client, also when the library refused it), or cut unrun. A cut request is never
// run, whatever part of it has arrived. Only the loop's thread calls it, but for DeferredReply.
class RequestOwner {
  public:
    RequestOwner(const HttpLimits& limits, HttpHandler handler, bool accessLog,
                 std::shared_ptr<LoopTasks> tasks, LoopConnections& connections);

    // The library has read a request line (its URI callback).
    void HeadStarted(ServerConnection& connection, const char* uri);
    // The library's access handler.
    MHD_Result Access(ServerConnection& connection, const char* method, const char* version,
                      const char* uploadData, std::size_t* uploadDataSize);
    // The library is done with the request, answered or not.
    void Completed(ServerConnection& connection);
    // The connection closes; a request still open ends unanswered.
    void Closing(ServerConnection& connection);
    // A message the library logs.
    void LibraryLog(std::string_view text);

    std::shared_ptr<DeferredReply::State> Defer(ServerConnection& connection);
    // A deferred request's answer, back on the loop's thread.
    void Answered(ServerConnection& connection, unsigned status,
                  std::shared_ptr<const HttpResponse> response);

    // What the library said in its last event pass that concerns no request, on one line.
    std::string TakeLibraryNotes();
    bool HasLibraryNotes() const { return !libraryNotes_.empty(); }
    // The library has said that it cannot wait for events any more.
    bool LibraryLoopBroken() const { return loopBroken_; }

    // Logs, without a client, the library's refusals logged before `before` whose connections
    // have not closed.
    void FlushLibraryRefusals(std::chrono::steady_clock::time_point before);

    // Requests between their head and their end.
    int InFlight() const { return inFlight_; }

    // At stop: every request still waiting is answered "not stored" through the library.
    // True when there was any.
    bool AnswerWaitingAtStop();

    // After the loop has failed, the library can no longer be trusted to send: answers are kept
    // as they come, and the library logs nothing more.
    void Fail() { failed_ = true; }
    // Deferred requests still without an answer.
    bool AnswersOutstanding();
    // Sends the answers that came straight to their sockets, drops the requests still without
    // one, and lets every waiting connection go, so that the daemon can stop.
    void AnswerDirectlyAndRelease();

  private:
    MHD_Result Begin(ServerConnection& connection, const char* method, const char* version);
    MHD_Result Run(ServerConnection& connection, const char* method);
    MHD_Result Answer(ServerConnection& connection, const char* method, unsigned status,
                      const HttpResponse& response);
    MHD_Result Refuse(ServerConnection& connection, unsigned status, const HttpResponse& response,
                      const std::string& why);
    void Finish(ServerConnection& connection);
    void TellLibraryRefusal(const LibraryNote& note);
    void TellLibraryRefusalOf(ServerConnection& connection);
    void RefuseUnframedBodies(const LibraryNote& note);
    void LogAccess(const ServerConnection& connection, const char* method, unsigned status) const;

    const HttpLimits& limits_;
    HttpHandler handler_;
    const bool accessLog_;
    std::shared_ptr<LoopTasks> tasks_;
    LoopConnections& connections_;
    int inFlight_ = 0;
    bool failed_ = false;
    // The library's refusals whose connections have not closed yet, oldest first.
    using Clock = std::chrono::steady_clock;
    struct PendingRefusal {
        unsigned status;
        std::string reason;
        Clock::time_point when;
    };
    std::deque<PendingRefusal> pendingLibraryRefusals_;
    bool refusalTold_ = false;
    std::vector<std::string> libraryNotes_;
    bool loopBroken_ = false;  // the library's next refusal is one we have answered

    HttpResponse headTooLarge_;
    HttpResponse bodyRefused_;
    HttpResponse badRequest_;
    HttpResponse internalError_;
    std::shared_ptr<const HttpResponse> unavailable_;
};

// A deferred request's way back to the serving loop that owns its connection.
struct DeferredReply::State {
    std::shared_ptr<LoopTasks> tasks;
    std::atomic<bool> sent{false};
    // That loop's thread only: null once the request has ended.
    ServerConnection* connection = nullptr;
    RequestOwner* owner = nullptr;
};

}  // namespace dravik::server
