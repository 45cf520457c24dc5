// SPDX-License-Identifier: GPL-3.0-or-later
#include "request_owner.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "log.h"
#include "request_head.h"

namespace dravik::server {
namespace {

using Headers = HttpResponse::Headers;

}  // namespace

RequestOwner::RequestOwner(const HttpLimits& limits, HttpHandler handler, bool accessLog,
                           std::shared_ptr<LoopTasks> tasks, LoopConnections& connections)
    : limits_(limits),
      handler_(std::move(handler)),
      accessLog_(accessLog),
      tasks_(std::move(tasks)),
      connections_(connections),
      headTooLarge_("", {{"Connection", "close"}}),
      bodyRefused_("", {{"Connection", "close"}}),
      badRequest_("", {{"Connection", "close"}}),
      internalError_("", {{"Cache-Control", "no-store"}}),
      unavailable_(std::make_shared<HttpResponse>("", Headers{{"Cache-Control", "no-store"}})) {}

void RequestOwner::HeadStarted(ServerConnection& connection, const char* uri) {
    connection.headStarted = true;
    connection.targetSpan = {uri, std::strlen(uri)};
    try {
        connection.target = OriginForm(uri);
    } catch (...) {
        connection.target.clear();  // answered 404; out of memory is no reason to crash
    }
    const std::string_view path =
        std::string_view(connection.target).substr(0, connection.target.find('?'));
    connection.takesBody =
        limits_.maxBodyBytes > 0 && !limits_.bodyPath.empty() && path == limits_.bodyPath;
    if (!connection.takesBody) {
        // Called while the head is read, before the library looks at any field.
        AssumeNoBody(connection.mhd);
    }
}

MHD_Result RequestOwner::Access(ServerConnection& connection, const char* method,
                                const char* version, const char* uploadData,
                                std::size_t* uploadDataSize) {
    switch (connection.stage) {
        case RequestStage::kAwaitingHead:
            return Begin(connection, method, version);
        case RequestStage::kReceivingBody:
            if (connection.shutDown) {
                // Cut while its body came: nothing of it is carried out, whatever has arrived.
                connection.stage = RequestStage::kCut;
                return MHD_NO;
            }
            if (*uploadDataSize != 0) {
                // Never past the declared length, which the head's check bounded.
                const std::size_t room =
                    limits_.maxBodyBytes - std::min(limits_.maxBodyBytes, connection.body.size());
                connection.body.append(uploadData, std::min(*uploadDataSize, room));
                *uploadDataSize = 0;
                return MHD_YES;
            }
            return Run(connection, method);
        case RequestStage::kAnswerArrived:
            // Called again after the resume: the deferred answer has come.
            return Answer(connection, method, connection.replyStatus, *connection.reply);
        default:
            return MHD_NO;  // finalised already: nothing more happens to it
    }
}

MHD_Result RequestOwner::Begin(ServerConnection& connection, const char* method,
                               const char* version) {
    ++inFlight_;
    connection.headStarted = false;
    if (connection.shutDown || connection.refusalTold) {
        // Refused by a cap or cut while its request was already in the socket: its client
        // hears nothing, so nothing of it is carried out.
        connection.stage = RequestStage::kCut;
        return MHD_NO;
    }
    // The head has arrived. Refusals that end the connection go out at once; a normal answer
    // waits for the next call, which keeps the connection alive.
    connection.stage = RequestStage::kReceivingBody;
    connection.body.clear();
    const HeadVerdict verdict = CheckHead(connection.mhd, method, version, connection.target,
                                          connection.targetSpan, limits_);
    if (verdict.status == MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE) {
        return Refuse(connection, verdict.status, headTooLarge_, verdict.why);
    }
    if (verdict.status == MHD_HTTP_CONTENT_TOO_LARGE) {
        return Refuse(connection, verdict.status, bodyRefused_, verdict.why);
    }
    if (verdict.status != 0) {
        return Refuse(connection, verdict.status, badRequest_, verdict.why);
    }
    return MHD_YES;
}

MHD_Result RequestOwner::Run(ServerConnection& connection, const char* method) {
    HttpRequest request(connection.mhd, method, connection.target, this, &connection);
    request.body = connection.body;
    HttpReply reply{500, &internalError_};
    try {
        reply = handler_(request);
    } catch (const std::exception& error) {
        Log::Error("answering \"" + Printable(connection.target) + "\": " + error.what());
    } catch (...) {
        Log::Error("answering \"" + Printable(connection.target) + "\": unknown exception");
    }
    if (reply.deferred) {
        if (connection.deferred == nullptr) {
            reply = {500, &internalError_};  // deferred without a handle: nobody would answer
        } else {
            connection.stage = RequestStage::kSuspended;
            connection.method = method;
            MHD_suspend_connection(connection.mhd);
            return MHD_YES;
        }
    }
    // The library holds its own reference to the response from here on.
    return Answer(connection, method, reply.status, *reply.response);
}

MHD_Result RequestOwner::Answer(ServerConnection& connection, const char* method, unsigned status,
                                const HttpResponse& response) {
    connection.stage = RequestStage::kAnswered;
    LogAccess(connection, method, status);
    return MHD_queue_response(connection.mhd, status, response.Native());
}

MHD_Result RequestOwner::Refuse(ServerConnection& connection, unsigned status,
                                const HttpResponse& response, const std::string& why) {
    Log::Refusal(ClientOf(connection) + " " + std::to_string(status) + " " + why);
    connection.stage = RequestStage::kRefused;
    connection.refusalTold = true;
    return MHD_queue_response(connection.mhd, status, response.Native());
}

std::shared_ptr<DeferredReply::State> RequestOwner::Defer(ServerConnection& connection) {
    auto state = std::make_shared<DeferredReply::State>();
    state->tasks = tasks_;
    state->connection = &connection;
    state->owner = this;
    connection.deferred = state;
    return state;
}

void RequestOwner::Answered(ServerConnection& connection, unsigned status,
                            std::shared_ptr<const HttpResponse> response) {
    if (connection.stage != RequestStage::kSuspended) {
        return;
    }
    connection.replyStatus = status;
    connection.reply = std::move(response);
    connection.stage = RequestStage::kAnswerArrived;
    if (!failed_) {
        // The library calls the access handler again, which queues the answer.
        MHD_resume_connection(connection.mhd);
    }
}

void RequestOwner::Finish(ServerConnection& connection) {
    if (connection.InRequest()) {
        --inFlight_;
    }
    if (connection.deferred != nullptr) {
        connection.deferred->connection = nullptr;
        connection.deferred.reset();
    }
    connection.stage = RequestStage::kAwaitingHead;
    connection.reply.reset();
    std::string().swap(connection.body);
}

void RequestOwner::Completed(ServerConnection& connection) {
    Finish(connection);
    connections_.StartWaiting(connection);
}

void RequestOwner::Closing(ServerConnection& connection) {
    if (!pendingLibraryRefusals_.empty() && !connection.InRequest() && !connection.refusalTold &&
        !connection.shutDown && ClientStillThere(connection.fd) &&
        Clock::now() - connection.phaseStart < std::chrono::seconds(limits_.idleTimeoutSeconds)) {
        TellLibraryRefusalOf(connection);
    }
    Finish(connection);
}

bool RequestOwner::AnswerWaitingAtStop() {
    // Answers that came too late for the drain: "not stored" beats a connection cut without an
    // answer, and the library cannot stop with connections still suspended.
    bool resumed = false;
    connections_.ForEach([&](ServerConnection& connection) {
        if (connection.stage == RequestStage::kSuspended) {
            connection.deferred->sent.store(true);
            Answered(connection, 503, unavailable_);
            resumed = true;
        }
    });
    return resumed;
}

bool RequestOwner::AnswersOutstanding() {
    bool outstanding = false;
    connections_.ForEach([&](ServerConnection& connection) {
        outstanding = outstanding || connection.stage == RequestStage::kSuspended;
    });
    return outstanding;
}

void RequestOwner::AnswerDirectlyAndRelease() {
    connections_.ForEach([&](ServerConnection& connection) {
        if (connection.stage == RequestStage::kAnswerArrived) {
            SendDirectly(connection.fd, connection.reply->WireText(connection.replyStatus));
            LogAccess(connection, connection.method, connection.replyStatus);
            connection.stage = RequestStage::kAnswered;
            connection.refusalTold = true;  // what the client sent beyond it is read away
        } else if (connection.stage == RequestStage::kSuspended) {
            // No answer came in time: the request is dropped, and a late one goes nowhere.
            connection.deferred->sent.store(true);
            connection.stage = RequestStage::kCut;
            shutdown(connection.fd, SHUT_RDWR);
        } else {
            return;
        }
        MHD_resume_connection(connection.mhd);
    });
}

void RequestOwner::LogAccess(const ServerConnection& connection, const char* method,
                             unsigned status) const {
    if (accessLog_) {
        Log::Access(ClientOf(connection) + " \"" + Printable(method, 16) + " " +
                    Printable(connection.target) + "\" " + std::to_string(status));
    }
}

}  // namespace dravik::server
