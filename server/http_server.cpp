#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "log.h"

namespace dravik::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kConnectionMemory = 16 * 1024;  // head buffer plus MHD's bookkeeping
constexpr auto kSweepInterval = std::chrono::milliseconds(250);
constexpr auto kDrainLimit = std::chrono::seconds(2);

// An IPv4-mapped IPv6 address stands for its IPv4 address.
const in_addr* MappedIpv4(const sockaddr_in6* v6) {
    if (!IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        return nullptr;
    }
    return reinterpret_cast<const in_addr*>(reinterpret_cast<const char*>(&v6->sin6_addr) + 12);
}

// The network a limit applies to: an IPv4 address, or the /64 of an IPv6 one (one subscriber
// usually holds a whole /64).
std::string ClientKeyOf(const sockaddr* address) {
    if (address != nullptr && address->sa_family == AF_INET) {
        return std::string(
            reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr),
            4);
    }
    if (address != nullptr && address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (const in_addr* v4 = MappedIpv4(v6)) {
            return std::string(reinterpret_cast<const char*>(v4), 4);
        }
        return std::string(reinterpret_cast<const char*>(&v6->sin6_addr), 8);
    }
    return {};
}

std::string ClientTextOf(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address != nullptr && address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else if (address != nullptr && address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (const in_addr* v4 = MappedIpv4(v6)) {
            inet_ntop(AF_INET, v4, text, sizeof text);
        } else {
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        }
    }
    return text;
}

const sockaddr* ClientAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info ? info->client_addr : nullptr;
}

MHD_Result SumHeaderBytes(void* total, MHD_ValueKind, const char* key, const char* value) {
    *static_cast<std::size_t*>(total) +=
        std::strlen(key) + (value ? std::strlen(value) : 0) + 4;  // ": " and CRLF
    return MHD_YES;
}

}  // namespace

// Tasks for the serving thread, and the descriptor that wakes it for them.
struct HttpServer::TaskQueue {
    TaskQueue() : wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (wakeFd < 0) {
            throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
        }
    }
    ~TaskQueue() { close(wakeFd); }
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    void Post(std::function<void()> task) {
        {
            const std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        Wake();
    }
    void Wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
    }

    const int wakeFd;
    std::mutex mutex;
    std::vector<std::function<void()>> tasks;
};

// A deferred request's way back to the serving thread that owns its connection.
struct DeferredReply::State {
    std::shared_ptr<HttpServer::TaskQueue> tasks;
    std::atomic<bool> sent{false};
    // Serving thread only: the connection, or null once it has closed.
    ServerConnection* connection = nullptr;
    MHD_Connection* mhdConnection = nullptr;
};

// What the server keeps per client connection (MHD's socket context).
struct ServerConnection {
    int fd = -1;
    Clock::time_point phaseStart;  // connection start or end of the previous request
    bool headSeen = false;         // the access handler has been called for this request
    bool inRequest = false;        // the head has arrived and the request is not finished
    bool shutDown = false;         // closed for missing its deadline
    std::string rawTarget;
    // A deferred request: its state while the connection waits, then the reply to queue.
    std::shared_ptr<DeferredReply::State> deferred;
    bool suspended = false;
    unsigned replyStatus = 0;
    std::shared_ptr<const HttpResponse> reply;
    ServerConnection* previous = nullptr;
    ServerConnection* next = nullptr;
};

HttpResponse::HttpResponse(std::string_view body,
                           const std::vector<std::pair<std::string, std::string>>& headers)
    : response_(MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                MHD_RESPMEM_MUST_COPY)) {
    if (response_ == nullptr) {
        throw std::runtime_error("cannot create an HTTP response");
    }
    for (const auto& [name, value] : headers) {
        MHD_add_response_header(response_, name.c_str(), value.c_str());
    }
}

HttpResponse::~HttpResponse() {
    MHD_destroy_response(response_);
}

std::string HttpRequest::ClientKey() const {
    return ClientKeyOf(ClientAddress(connection_));
}

std::string HttpRequest::ClientText() const {
    return ClientTextOf(ClientAddress(connection_));
}

DeferredReply HttpRequest::Defer() const {
    auto state = std::make_shared<DeferredReply::State>();
    state->tasks = server_->tasks_;
    state->connection = owner_;
    state->mhdConnection = connection_;
    owner_->deferred = state;
    return DeferredReply(std::move(state));
}

void DeferredReply::Send(unsigned status, std::shared_ptr<const HttpResponse> response) const {
    if (state_ == nullptr || state_->sent.exchange(true)) {
        return;
    }
    state_->tasks->Post([state = state_, status, response = std::move(response)]() mutable {
        ServerConnection* connection = state->connection;
        if (connection == nullptr || !connection->suspended) {
            return;  // the client has gone
        }
        connection->replyStatus = status;
        connection->reply = std::move(response);
        connection->suspended = false;
        // MHD calls the access handler again, which queues the reply.
        MHD_resume_connection(state->mhdConnection);
    });
}

std::optional<std::string_view> HttpRequest::Header(const char* name) const {
    const char* value = MHD_lookup_connection_value(connection_, MHD_HEADER_KIND, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string_view(value);
}

HttpServer::HttpServer(const sockaddr* address, HttpLimits limits, Handler handler, bool accessLog)
    : limits_(limits),
      handler_(std::move(handler)),
      accessLog_(accessLog),
      tasks_(std::make_shared<TaskQueue>()),
      headTooLarge_("", {{"Connection", "close"}}),
      bodyRefused_("", {{"Connection", "close"}}),
      unavailable_(std::make_shared<HttpResponse>(
          "", std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"}})) {
    loopEpoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (loopEpoll_ < 0) {
        throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
    }

    unsigned flags = MHD_USE_EPOLL | MHD_USE_TURBO | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME;
    if (address->sa_family == AF_INET6) {
        flags |= MHD_USE_IPv6;
    }
    // clang-format off
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &HttpServer::OnAccess, this,
        MHD_OPTION_EXTERNAL_LOGGER, &HttpServer::OnLibraryLog, this,  // must come first
        MHD_OPTION_SOCK_ADDR, address,
        MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u,
        MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,
        MHD_OPTION_CONNECTION_LIMIT, limits_.maxConnections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.maxConnectionsPerAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, limits_.idleTimeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_URI_LOG_CALLBACK, &HttpServer::OnUri, this,
        MHD_OPTION_NOTIFY_COMPLETED, &HttpServer::OnCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &HttpServer::OnConnection, this,
        MHD_OPTION_END);
    // clang-format on
    if (daemon_ == nullptr) {
        close(loopEpoll_);
        throw std::runtime_error("cannot listen on the given address (in use, or not local?)");
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = info->epoll_fd;
    epoll_ctl(loopEpoll_, EPOLL_CTL_ADD, info->epoll_fd, &event);
    event.data.fd = tasks_->wakeFd;
    epoll_ctl(loopEpoll_, EPOLL_CTL_ADD, tasks_->wakeFd, &event);
}

HttpServer::~HttpServer() {
    if (daemon_ != nullptr) {
        MHD_stop_daemon(daemon_);
    }
    close(loopEpoll_);
}

std::uint16_t HttpServer::Port() const {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : 0;
}

void HttpServer::Wake() {
    tasks_->Wake();
}

void HttpServer::RequestStop() {
    stopRequested_.store(true);
    Wake();
}

void HttpServer::Post(std::function<void()> task) {
    tasks_->Post(std::move(task));
}

void HttpServer::RunPostedTasks() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(tasks_->wakeFd, &count, sizeof count);
    std::vector<std::function<void()>> tasks;
    {
        const std::lock_guard lock(tasks_->mutex);
        tasks.swap(tasks_->tasks);
    }
    for (auto& task : tasks) {
        task();
    }
}

void HttpServer::CloseOverdueConnections(Clock::time_point now) {
    for (Connection* connection = connections_; connection != nullptr;
         connection = connection->next) {
        if (!connection->inRequest && !connection->shutDown &&
            now - connection->phaseStart > limits_.requestDeadline) {
            // MHD sees the end of the stream and closes the connection on its next pass; the
            // descriptor stays ours to touch because only this thread lets MHD close it.
            shutdown(connection->fd, SHUT_RDWR);
            connection->shutDown = true;
        }
    }
}

void HttpServer::Run() {
    bool draining = false;
    Clock::time_point drainEnd{};
    Clock::time_point nextSweep = Clock::now() + kSweepInterval;
    epoll_event events[4];
    while (true) {
        if (stopRequested_.load() && !draining) {
            const MHD_socket listener = MHD_quiesce_daemon(daemon_);
            if (listener != MHD_INVALID_SOCKET) {
                close(listener);
            }
            draining = true;
            drainEnd = Clock::now() + kDrainLimit;
        }
        if (draining && (requestsInFlight_ == 0 || Clock::now() >= drainEnd)) {
            break;
        }

        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextSweep - Clock::now());
        MHD_UNSIGNED_LONG_LONG libraryTimeout = 0;
        if (MHD_get_timeout(daemon_, &libraryTimeout) == MHD_YES &&
            std::chrono::milliseconds(libraryTimeout) < wait) {
            wait = std::chrono::milliseconds(libraryTimeout);
        }
        if (draining) {
            wait = std::min(wait, std::chrono::milliseconds(20));
        }
        const int ready =
            epoll_wait(loopEpoll_, events, 4, static_cast<int>(std::max<long>(0, wait.count())));
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.fd == tasks_->wakeFd) {
                RunPostedTasks();
            }
        }
        MHD_run(daemon_);

        const Clock::time_point now = Clock::now();
        if (now >= nextSweep) {
            CloseOverdueConnections(now);
            nextSweep = now + kSweepInterval;
        }
    }
    AnswerDeferredAtStop();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

void HttpServer::AnswerDeferredAtStop() {
    // Replies that came too late for the drain: "not stored" beats a connection cut without an
    // answer, and MHD cannot stop with connections still suspended.
    bool resumed = false;
    for (Connection* connection = connections_; connection != nullptr;
         connection = connection->next) {
        if (connection->suspended) {
            connection->deferred->sent.store(true);
            connection->replyStatus = 503;
            connection->reply = unavailable_;
            connection->suspended = false;
            MHD_resume_connection(connection->deferred->mhdConnection);
            resumed = true;
        }
    }
    if (resumed) {
        MHD_run(daemon_);
        MHD_run(daemon_);
    }
}

void* HttpServer::OnUri(void*, const char* uri, MHD_Connection* mhdConnection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(mhdConnection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto* connection = static_cast<Connection*>(info->socket_context);
    connection->rawTarget.assign(uri);
    connection->headSeen = false;
    return connection;
}

void HttpServer::OnConnection(void* self, MHD_Connection* mhdConnection, void** socketContext,
                              MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<HttpServer*>(self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* connection = new Connection();
        connection->fd =
            MHD_get_connection_info(mhdConnection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
        connection->phaseStart = Clock::now();

        connection->next = server->connections_;
        if (server->connections_ != nullptr) {
            server->connections_->previous = connection;
        }
        server->connections_ = connection;
        *socketContext = connection;
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto* connection = static_cast<Connection*>(*socketContext);
        if (connection == nullptr) {
            return;
        }
        if (connection->inRequest) {
            --server->requestsInFlight_;
        }
        if (connection->deferred != nullptr) {
            connection->deferred->connection = nullptr;
        }
        if (connection->previous != nullptr) {
            connection->previous->next = connection->next;
        } else {
            server->connections_ = connection->next;
        }
        if (connection->next != nullptr) {
            connection->next->previous = connection->previous;
        }
        delete connection;
        *socketContext = nullptr;
    }
}

MHD_Result HttpServer::OnAccess(void* self, MHD_Connection* mhdConnection, const char*,
                                const char* method, const char*, const char*,
                                std::size_t* uploadDataSize, void** requestContext) {
    auto* server = static_cast<HttpServer*>(self);
    auto* connection = static_cast<Connection*>(*requestContext);
    if (connection == nullptr) {
        return MHD_NO;
    }
    if (!connection->headSeen) {
        // First call: the head has arrived. Refusals that end the connection go out at once; a
        // normal answer waits for the second call, which keeps the connection alive.
        connection->headSeen = true;
        connection->inRequest = true;
        ++server->requestsInFlight_;

        std::size_t headBytes = std::strlen(method) + connection->rawTarget.size() + 14;
        MHD_get_connection_values(mhdConnection, MHD_HEADER_KIND, &SumHeaderBytes, &headBytes);
        if (headBytes > server->limits_.maxHeadBytes) {
            Log::Refusal(ClientTextOf(ClientAddress(mhdConnection)) + " request head of " +
                         std::to_string(headBytes) + " bytes");
            return MHD_queue_response(mhdConnection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                                      server->headTooLarge_.Native());
        }
        const char* length =
            MHD_lookup_connection_value(mhdConnection, MHD_HEADER_KIND, "Content-Length");
        const char* encoding =
            MHD_lookup_connection_value(mhdConnection, MHD_HEADER_KIND, "Transfer-Encoding");
        if (encoding != nullptr || (length != nullptr && std::strcmp(length, "0") != 0)) {
            Log::Refusal(ClientTextOf(ClientAddress(mhdConnection)) + " request with a body");
            return MHD_queue_response(mhdConnection, MHD_HTTP_CONTENT_TOO_LARGE,
                                      server->bodyRefused_.Native());
        }
        return MHD_YES;
    }
    if (*uploadDataSize != 0) {
        *uploadDataSize = 0;  // not reached: bodies are refused on the first call
        return MHD_YES;
    }
    if (connection->deferred != nullptr) {
        // Called again after the resume: the deferred reply has come.
        if (connection->reply == nullptr) {
            return MHD_YES;
        }
        server->LogAccess(mhdConnection, method, *connection, connection->replyStatus);
        return MHD_queue_response(mhdConnection, connection->replyStatus,
                                  connection->reply->Native());
    }

    const HttpRequest request(mhdConnection, method, connection->rawTarget, server, connection);
    const HttpReply reply = server->handler_(request);
    if (reply.deferred) {
        connection->suspended = true;
        MHD_suspend_connection(mhdConnection);
        return MHD_YES;
    }
    server->LogAccess(mhdConnection, method, *connection, reply.status);
    // MHD holds its own reference to the response from here on.
    return MHD_queue_response(mhdConnection, reply.status, reply.response->Native());
}

void HttpServer::LogAccess(MHD_Connection* mhdConnection, const char* method,
                           const Connection& connection, unsigned status) const {
    if (accessLog_) {
        Log::Access(ClientTextOf(ClientAddress(mhdConnection)) + " \"" + Printable(method, 16) +
                    " " + Printable(connection.rawTarget) + "\" " + std::to_string(status));
    }
}

void HttpServer::OnCompleted(void* self, MHD_Connection*, void** requestContext,
                             MHD_RequestTerminationCode) {
    auto* server = static_cast<HttpServer*>(self);
    auto* connection = static_cast<Connection*>(*requestContext);
    if (connection != nullptr) {
        if (connection->inRequest) {
            connection->inRequest = false;
            --server->requestsInFlight_;
        }
        if (connection->deferred != nullptr) {
            connection->deferred->connection = nullptr;
            connection->deferred.reset();
        }
        connection->suspended = false;
        connection->reply.reset();
        connection->phaseStart = Clock::now();
    }
    *requestContext = nullptr;
}

void HttpServer::OnLibraryLog(void*, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string message(text);
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    Log::Refusal("http: " + message);
}

}  // namespace dravik::server
