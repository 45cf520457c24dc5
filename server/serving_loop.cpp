// SPDX-License-Identifier: GPL-3.0-or-later
#include "serving_loop.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "log.h"

namespace dravik::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSweepInterval = std::chrono::milliseconds(250);
constexpr auto kDrainLimit = std::chrono::seconds(2);
// Room above the shared cap: a connection over it is taken and cut at once, not left waiting
// in the listen queue, and an evicted one is counted until the daemon closes it.
constexpr unsigned kDaemonRoomAboveCap = 64;

void AddToEpoll(int epoll, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
    }
}

}  // namespace

void ServingLoop::DaemonStop::operator()(MHD_Daemon* daemon) const {
    // The listening socket belongs to the pool: take it back before the daemon would close it.
    MHD_quiesce_daemon(daemon);
    MHD_stop_daemon(daemon);
}

ServingLoop::ServingLoop(ListenSocket& listener, ConnectionSlots& slots, unsigned slotShare,
                         const HttpLimits& limits, HttpHandler handler, bool accessLog)
    : listener_(listener),
      limits_(limits),
      loopEpoll_(epoll_create1(EPOLL_CLOEXEC)),
      tasks_(std::make_shared<LoopTasks>()),
      connections_(slots, slotShare, limits_),
      requests_(limits_, std::move(handler), accessLog, tasks_, connections_) {
    if (!loopEpoll_.Valid()) {
        throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
    }
    const unsigned daemonLimit = limits_.maxConnections + kDaemonRoomAboveCap;
    // clang-format off
    daemon_.reset(MHD_start_daemon(
        MHD_USE_EPOLL | MHD_USE_TURBO | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
        &ServingLoop::OnAccess, this,
        MHD_OPTION_EXTERNAL_LOGGER, &ServingLoop::OnLibraryLog, this,  // must come first
        MHD_OPTION_LISTEN_SOCKET, listener_.Fd(),
        MHD_OPTION_CONNECTION_LIMIT, daemonLimit,
        MHD_OPTION_CONNECTION_TIMEOUT, limits_.idleTimeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_URI_LOG_CALLBACK, &ServingLoop::OnUri, this,
        MHD_OPTION_NOTIFY_COMPLETED, &ServingLoop::OnCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &ServingLoop::OnConnection, this,
        MHD_OPTION_END));
    // clang-format on
    if (!daemon_) {
        throw std::runtime_error("cannot start the HTTP daemon");
    }
    listener_.AddUser();
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_.get(), MHD_DAEMON_INFO_EPOLL_FD);
    if (info == nullptr) {
        throw std::runtime_error("the HTTP daemon has no epoll set");
    }
    AddToEpoll(loopEpoll_.Get(), info->epoll_fd);
    AddToEpoll(loopEpoll_.Get(), tasks_->WakeFd());
}

ServingLoop::~ServingLoop() {
    if (daemon_ && listening_) {
        listener_.ReleaseUser();
    }
}

void ServingLoop::RequestStop() {
    stopRequested_.store(true);
    tasks_->Wake();
}

void ServingLoop::Post(std::function<void()> task) {
    tasks_->Post(std::move(task));
}

void ServingLoop::StopListening() {
    if (listening_) {
        MHD_quiesce_daemon(daemon_.get());
        listening_ = false;
        listener_.ReleaseUser();
    }
}

void ServingLoop::Run() {
    try {
        Serve();
    } catch (const std::exception&) {
        EndAfterFailure();
        throw;
    }
    if (requests_.AnswerWaitingAtStop()) {
        MHD_run(daemon_.get());
        MHD_run(daemon_.get());
    }
    daemon_.reset();
    if (requests_.HasLibraryNotes()) {
        Log::Refusal("http: " + requests_.TakeLibraryNotes());  // said while it stopped
    }
}

void ServingLoop::Serve() {
    bool draining = false;
    Clock::time_point drainEnd{};
    Clock::time_point answersEnd{};
    Clock::time_point nextSweep = Clock::now() + kSweepInterval;
    epoll_event events[4];
    while (true) {
        if (stopRequested_.load() && !draining) {
            StopListening();
            draining = true;
            drainEnd = Clock::now() + kDrainLimit;
            answersEnd = Clock::now() + limits_.deferredAnswerLimit;
        }
        // Requests still on their way get two seconds; a result handed to the store gets its
        // answer, which comes by the store's deadline, so that none is stored unanswered.
        if (draining && (requests_.InFlight() == 0 ||
                         (Clock::now() >= drainEnd &&
                          (Clock::now() >= answersEnd || !requests_.AnswersOutstanding())))) {
            return;
        }

        // Rounded up: a wait rounded down to nothing would spin until the sweep is due.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextSweep - Clock::now());
        MHD_UNSIGNED_LONG_LONG libraryTimeout = 0;
        if (MHD_get_timeout(daemon_.get(), &libraryTimeout) == MHD_YES &&
            std::chrono::milliseconds(libraryTimeout) < wait) {
            wait = std::chrono::milliseconds(libraryTimeout);
        }
        if (draining) {
            wait = std::min(wait, std::chrono::milliseconds(20));
        }
        const int ready = epoll_wait(loopEpoll_.Get(), events, 4,
                                     static_cast<int>(std::max<long>(0, wait.count())));
        if (ready < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
        }
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.fd == tasks_->WakeFd()) {
                tasks_->RunPosted();
            }
        }
        // Overdue connections are cut before the library reads what they sent meanwhile: a
        // cut is final, even with the rest of a request already waiting in the socket.
        const Clock::time_point now = Clock::now();
        if (now >= nextSweep) {
            connections_.CloseOverdue(now);
            requests_.FlushLibraryRefusals(now - kSweepInterval);
            Log::FlushRefusals();
            nextSweep = now + kSweepInterval;
        }

        if (MHD_run(daemon_.get()) != MHD_YES || requests_.LibraryLoopBroken()) {
            const std::string why = requests_.TakeLibraryNotes();
            throw std::runtime_error("the HTTP daemon's event pass failed" +
                                     (why.empty() ? std::string() : ": " + why));
        }
        if (requests_.HasLibraryNotes()) {
            Log::Refusal("http: " + requests_.TakeLibraryNotes());
        }
    }
}

void ServingLoop::EndAfterFailure() {
    // Neither the event set nor the library can be trusted now: the answers the store gives go
    // straight to their sockets, and whatever was not run stays unrun. A result the store takes
    // is always answered, as long as its answer comes within the limit.
    requests_.Fail();
    StopListening();
    const Clock::time_point giveUp = Clock::now() + limits_.deferredAnswerLimit;
    while (requests_.AnswersOutstanding() && Clock::now() < giveUp) {
        tasks_->WaitForWake(std::chrono::milliseconds(50));
        tasks_->RunPosted();
    }
    requests_.AnswerDirectlyAndRelease();
    // Every connection resumed: the daemon closes them all as it stops.
    daemon_.reset();
}

void* ServingLoop::OnUri(void* self, const char* uri, MHD_Connection* mhdConnection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(mhdConnection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto* connection = info ? static_cast<ServerConnection*>(info->socket_context) : nullptr;
    if (connection != nullptr) {
        static_cast<ServingLoop*>(self)->requests_.HeadStarted(*connection, uri);
    }
    return connection;  // null: the access handler refuses the request
}

MHD_Result ServingLoop::OnAccess(void* self, MHD_Connection*, const char*, const char* method,
                                 const char* version, const char* uploadData,
                                 std::size_t* uploadDataSize, void** requestContext) {
    auto* connection = static_cast<ServerConnection*>(*requestContext);
    if (connection == nullptr) {
        return MHD_NO;
    }
    try {
        return static_cast<ServingLoop*>(self)->requests_.Access(*connection, method, version,
                                                                 uploadData, uploadDataSize);
    } catch (const std::exception& error) {
        Log::Error(std::string("http request: ") + error.what());
    } catch (...) {
        Log::Error("http request: unknown exception");
    }
    return MHD_NO;  // closes the connection
}

void ServingLoop::OnCompleted(void* self, MHD_Connection*, void** requestContext,
                              MHD_RequestTerminationCode) {
    if (auto* connection = static_cast<ServerConnection*>(*requestContext)) {
        static_cast<ServingLoop*>(self)->requests_.Completed(*connection);
    }
    *requestContext = nullptr;
}

void ServingLoop::OnConnection(void* self, MHD_Connection* mhdConnection, void** socketContext,
                               MHD_ConnectionNotificationCode code) {
    auto* loop = static_cast<ServingLoop*>(self);
    try {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            *socketContext = loop->connections_.Open(mhdConnection);
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socketContext != nullptr) {
            auto* connection = static_cast<ServerConnection*>(*socketContext);
            loop->requests_.Closing(*connection);
            loop->connections_.Close(connection);
            *socketContext = nullptr;
        }
    } catch (const std::exception& error) {
        Log::Error(std::string("http connection: ") + error.what());
    } catch (...) {
        Log::Error("http connection: unknown exception");
    }
}

void ServingLoop::OnLibraryLog(void* self, const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    static_cast<ServingLoop*>(self)->requests_.LibraryLog(text);
}

}  // namespace dravik::server
