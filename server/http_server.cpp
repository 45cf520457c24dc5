// SPDX-License-Identifier: GPL-3.0-or-later
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "log.h"

namespace dravik::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kConnectionMemory = 16 * 1024;  // head buffer plus MHD's bookkeeping
constexpr auto kSweepInterval = std::chrono::milliseconds(250);
constexpr auto kDrainLimit = std::chrono::seconds(2);
// Connections a loop may take over the total while others make room for them: as many as each
// daemon takes beyond the total.
constexpr unsigned kBorrowedSlots = 64;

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

// Put ahead of a request's own Content-Length fields, so that libmicrohttpd, which reads only the
// first, frames no body and leaves every field for our own check; its own refusal of a value it
// cannot parse ("0, 5") would answer with two status lines. Bodies are refused anyway, on a
// connection that then closes. The one path that takes a body is left to the library's framing.
constexpr const char* kNoBodyAssumed = "0";

// What the server checks in a request head, gathered in one pass over its fields.
struct HeadFields {
    std::size_t bytes = 0;
    int hosts = 0;
    std::vector<std::string_view> contentLengths;  // every value, lists split at commas
};

MHD_Result GatherHeadField(void* fields, MHD_ValueKind, const char* key, const char* value) {
    auto& head = *static_cast<HeadFields*>(fields);
    const std::string_view text = value ? value : "";
    if (value == kNoBodyAssumed) {
        return MHD_YES;  // ours, not the client's
    }
    head.bytes += std::strlen(key) + text.size() + 4;  // ": " and CRLF
    if (strcasecmp(key, "Host") == 0) {
        ++head.hosts;
    } else if (strcasecmp(key, "Content-Length") == 0) {
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = text.find(',', start);
            head.contentLengths.push_back(TrimOws(text.substr(start, comma - start)));
            if (comma == std::string_view::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    return MHD_YES;
}

// An absolute-form target ("http://host/path?query") as the path and query alone: there is one
// host here, whatever the client calls it.
std::string OriginForm(std::string_view target) {
    for (const std::string_view scheme :
         {std::string_view("http://"), std::string_view("https://")}) {
        if (target.size() >= scheme.size() &&
            strncasecmp(target.data(), scheme.data(), scheme.size()) == 0) {
            const std::size_t pathStart = target.find_first_of("/?", scheme.size());
            if (pathStart == std::string_view::npos) {
                return "/";
            }
            const std::string_view rest = target.substr(pathStart);
            return rest.front() == '/' ? std::string(rest) : "/" + std::string(rest);
        }
    }
    return std::string(target);
}

}  // namespace

std::string LibraryMessage(std::string_view text) {
    // The library quotes the HTML page it sends with an error: its words alone tell the reason,
    // the page's title set off from its text.
    std::string words;
    bool gap = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') {
            const std::size_t end = text.find('>', i);
            if (end == std::string_view::npos) {
                break;
            }
            if (text.substr(i, end - i) == "</title") {
                words += ':';
            }
            gap = true;
            i = end;
        } else if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            gap = true;
        } else {
            const bool closing = c == '\'' || c == ')';
            const bool afterOpening =
                !words.empty() &&
                (words.back() == '`' || words.back() == '\'' || words.back() == '(');
            if (gap && !words.empty() && !closing && !afterOpening) {
                words += ' ';
            }
            gap = false;
            words += c;
        }
    }
    return Printable(words, 400);
}

// Tasks for one serving loop, and the descriptor that wakes it for them.
struct HttpServer::TaskQueue {
    TaskQueue() : wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (!wakeFd.Valid()) {
            throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
        }
    }

    void Post(std::function<void()> task) {
        {
            const std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        Wake();
    }
    void Wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd.Get(), &one, sizeof one);
    }

    const UniqueFd wakeFd;
    std::mutex mutex;
    std::vector<std::function<void()>> tasks;
};

// A deferred request's way back to the serving loop that owns its connection.
struct DeferredReply::State {
    std::shared_ptr<HttpServer::TaskQueue> tasks;
    std::atomic<bool> sent{false};
    // That loop's thread only: the connection, or null once it has closed.
    ServerConnection* connection = nullptr;
    MHD_Connection* mhdConnection = nullptr;
};

// What the server keeps per client connection (MHD's socket context).
struct ServerConnection {
    MHD_Connection* mhd = nullptr;
    int fd = -1;
    std::string clientKey;
    bool holdsSlot = false;        // counted in the slots: admitted, and not cut
    Clock::time_point phaseStart;  // connection start or end of the previous request
    bool headSeen = false;         // the access handler has been called for this request
    bool inRequest = false;        // the head has arrived and the request is not finished
    bool shutDown = false;         // cut: over a limit, past its deadline, or evicted
    bool refused = false;          // answered with a refusal that closes the connection
    std::string rawTarget;
    std::string body;            // a POST's body as it arrives
    bool receivingBody = false;  // the head has come, the body is still on its way
    // Where libmicrohttpd's copy of the target starts and where its first NUL byte is: a target
    // that goes on past that byte would otherwise be served cut short.
    const char* targetStart = nullptr;
    std::size_t targetLength = 0;
    // A deferred request: its state while the connection waits, then the reply to queue.
    std::shared_ptr<DeferredReply::State> deferred;
    bool suspended = false;
    unsigned replyStatus = 0;
    std::shared_ptr<const HttpResponse> reply;
    ServerConnection* previous = nullptr;  // older
    ServerConnection* next = nullptr;      // newer
};

std::string_view TrimOws(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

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

ConnectionSlots::ConnectionSlots(unsigned total, unsigned perAddress)
    : total_(total), perAddress_(perAddress) {}

bool ConnectionSlots::Admit(const std::string& key) {
    {
        const std::lock_guard lock(mutex_);
        unsigned& held = perKey_[key];
        if (held >= perAddress_) {
            if (held == 0) {
                perKey_.erase(key);
            }
            return false;
        }
        ++held;
    }
    open_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

unsigned ConnectionSlots::Held(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto found = perKey_.find(key);
    return found == perKey_.end() ? 0 : found->second;
}

void ConnectionSlots::Release(const std::string& key) {
    {
        const std::lock_guard lock(mutex_);
        const auto found = perKey_.find(key);
        if (found != perKey_.end() && --found->second == 0) {
            perKey_.erase(found);
        }
    }
    open_.fetch_sub(1, std::memory_order_relaxed);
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
    // sockets of the same user may join them.
    if (setsockopt(fd_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (sharedPort && setsockopt(fd_.Get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) ||
        (v6 && setsockopt(fd_.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)) {
        throw std::runtime_error(std::string("setsockopt: ") + std::strerror(errno));
    }
    const socklen_t length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (bind(fd_.Get(), address, length) != 0 || listen(fd_.Get(), 1024) != 0) {
        throw std::runtime_error("cannot listen on " + AddressText(address) + ": " +
                                 std::strerror(errno));
    }
}

std::string AddressText(const sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = "?";
    std::uint16_t port = 0;
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        port = ntohs(v6->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    port = ntohs(v4->sin_port);
    return std::string(host) + ":" + std::to_string(port);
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

void HttpServer::DaemonStop::operator()(MHD_Daemon* daemon) const {
    // The listening socket belongs to the pool: take it back before the daemon would close it.
    MHD_quiesce_daemon(daemon);
    MHD_stop_daemon(daemon);
}

HttpServer::HttpServer(ListenSocket& listener, ConnectionSlots& slots, unsigned slotShare,
                       const HttpLimits& limits, Handler handler, bool accessLog)
    : listener_(listener),
      slots_(slots),
      slotShare_(slotShare),
      limits_(limits),
      handler_(std::move(handler)),
      accessLog_(accessLog),
      loopEpoll_(epoll_create1(EPOLL_CLOEXEC)),
      tasks_(std::make_shared<TaskQueue>()),
      headTooLarge_("", {{"Connection", "close"}}),
      bodyRefused_("", {{"Connection", "close"}}),
      badRequest_("", {{"Connection", "close"}}),
      internalError_("", {{"Cache-Control", "no-store"}}),
      unavailable_(std::make_shared<HttpResponse>(
          "", std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"}})) {
    if (!loopEpoll_.Valid()) {
        throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
    }
    // Room above the shared cap: a connection over it is taken and cut at once, not left waiting
    // in the listen queue, and an evicted one is counted until the daemon closes it.
    const unsigned daemonLimit = limits_.maxConnections + kBorrowedSlots;
    // clang-format off
    daemon_.reset(MHD_start_daemon(
        MHD_USE_EPOLL | MHD_USE_TURBO | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
        &HttpServer::OnAccess, this,
        MHD_OPTION_EXTERNAL_LOGGER, &HttpServer::OnLibraryLog, this,  // must come first
        MHD_OPTION_LISTEN_SOCKET, listener_.Fd(),
        MHD_OPTION_CONNECTION_LIMIT, daemonLimit,
        MHD_OPTION_CONNECTION_TIMEOUT, limits_.idleTimeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_URI_LOG_CALLBACK, &HttpServer::OnUri, this,
        MHD_OPTION_NOTIFY_COMPLETED, &HttpServer::OnCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &HttpServer::OnConnection, this,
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
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = info->epoll_fd;
    if (epoll_ctl(loopEpoll_.Get(), EPOLL_CTL_ADD, info->epoll_fd, &event) != 0) {
        throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
    }
    event.data.fd = tasks_->wakeFd.Get();
    if (epoll_ctl(loopEpoll_.Get(), EPOLL_CTL_ADD, tasks_->wakeFd.Get(), &event) != 0) {
        throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
    }
}

HttpServer::~HttpServer() {
    if (daemon_ && listening_) {
        listener_.ReleaseUser();
    }
}

void HttpServer::RequestStop() {
    stopRequested_.store(true);
    tasks_->Wake();
}

void HttpServer::Post(std::function<void()> task) {
    tasks_->Post(std::move(task));
}

void HttpServer::RunPostedTasks() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(tasks_->wakeFd.Get(), &count, sizeof count);
    std::vector<std::function<void()>> tasks;
    {
        const std::lock_guard lock(tasks_->mutex);
        tasks.swap(tasks_->tasks);
    }
    for (auto& task : tasks) {
        try {
            task();
        } catch (const std::exception& error) {
            Log::Error(std::string("serving task: ") + error.what());
        } catch (...) {
            Log::Error("serving task: unknown exception");
        }
    }
}

void HttpServer::Cut(Connection& connection) {
    // MHD sees the end of the stream and closes the connection on its next pass; the descriptor
    // stays ours to touch because only this thread lets MHD close it.
    shutdown(connection.fd, SHUT_RDWR);
    connection.shutDown = true;
    // Its slot is free from now: counted until the close, it would make every newcomer meanwhile
    // cut one more connection than needed.
    if (connection.holdsSlot) {
        slots_.Release(connection.clientKey);
        connection.holdsSlot = false;
        --slotsHeld_;
    }
}

void HttpServer::Unlink(Connection& connection) {
    (connection.previous ? connection.previous->next : oldest_) = connection.next;
    (connection.next ? connection.next->previous : newest_) = connection.previous;
    connection.previous = connection.next = nullptr;
}

void HttpServer::MoveToNewest(Connection& connection) {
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

void HttpServer::CloseOverdueConnections(Clock::time_point now) {
    const auto deadline = slots_.UnderPressure()
                              ? std::min(limits_.requestDeadline, limits_.pressureDeadline)
                              : limits_.requestDeadline;
    for (Connection* connection = oldest_; connection != nullptr; connection = connection->next) {
        if ((connection->inRequest && !connection->receivingBody) || connection->shutDown) {
            continue;
        }
        if (now - connection->phaseStart <= deadline) {
            break;  // the rest waited less
        }
        Cut(*connection);
    }
}

bool HttpServer::HeadWaiting(const Connection& connection) {
    // Whatever MHD has not read yet is still in the socket: a head end there means a request
    // that the next pass answers.
    char bytes[8192];
    const ssize_t peeked = recv(connection.fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    return peeked > 0 &&
           std::string_view(bytes, static_cast<std::size_t>(peeked)).find("\r\n\r\n") !=
               std::string_view::npos;
}

bool HttpServer::MakeRoom(const Connection* newcomer) {
    // A connection waiting for a request head is the cheapest to lose: an idle kept-alive one
    // reconnects, a slow sender is the likeliest attacker. Among the few that waited longest,
    // the one whose network holds the most connections goes first, so that a crowd from a few
    // networks cannot push out a lone client whose request is still on its way. Requests being
    // answered, or whose head waits to be read, are never cut.
    constexpr std::size_t kCandidates = 16;
    std::vector<std::pair<unsigned, Connection*>> candidates;  // (connections held, connection)
    for (Connection* connection = oldest_; connection != nullptr && candidates.size() < kCandidates;
         connection = connection->next) {
        if (connection != newcomer && connection->holdsSlot && !connection->inRequest) {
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

void HttpServer::Run() {
    bool draining = false;
    Clock::time_point drainEnd{};
    Clock::time_point nextSweep = Clock::now() + kSweepInterval;
    bool runFailed = false;
    epoll_event events[4];
    while (true) {
        if (stopRequested_.load() && !draining) {
            MHD_quiesce_daemon(daemon_.get());
            listening_ = false;
            listener_.ReleaseUser();
            draining = true;
            drainEnd = Clock::now() + kDrainLimit;
        }
        if (draining && (requestsInFlight_ == 0 || Clock::now() >= drainEnd)) {
            break;
        }

        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextSweep - Clock::now());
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
            if (events[i].data.fd == tasks_->wakeFd.Get()) {
                RunPostedTasks();
            }
        }
        if (MHD_run(daemon_.get()) != MHD_YES && !runFailed) {
            Log::Error("http: the daemon's event pass failed");
            runFailed = true;
        }

        const Clock::time_point now = Clock::now();
        if (now >= nextSweep) {
            CloseOverdueConnections(now);
            Log::FlushRefusals();
            nextSweep = now + kSweepInterval;
        }
    }
    AnswerDeferredAtStop();
    daemon_.reset();
}

void HttpServer::AnswerDeferredAtStop() {
    // Replies that came too late for the drain: "not stored" beats a connection cut without an
    // answer, and MHD cannot stop with connections still suspended.
    bool resumed = false;
    for (Connection* connection = oldest_; connection != nullptr; connection = connection->next) {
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
        MHD_run(daemon_.get());
        MHD_run(daemon_.get());
    }
}

void* HttpServer::OnUri(void* self, const char* uri, MHD_Connection* mhdConnection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(mhdConnection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto* connection = info ? static_cast<Connection*>(info->socket_context) : nullptr;
    if (connection == nullptr) {
        return nullptr;  // the access handler refuses the request
    }
    connection->headSeen = false;
    connection->targetStart = uri;
    connection->targetLength = std::strlen(uri);
    try {
        connection->rawTarget = OriginForm(uri);
    } catch (...) {
        connection->rawTarget.clear();  // answered 404; out of memory is no reason to crash
    }
    const std::string_view path =
        std::string_view(connection->rawTarget).substr(0, connection->rawTarget.find('?'));
    const HttpLimits& limits = static_cast<HttpServer*>(self)->limits_;
    const bool takesBody =
        limits.maxBodyBytes > 0 && !limits.bodyPath.empty() && path == limits.bodyPath;
    if (!takesBody) {
        // Called on the serving thread while the head is read, before any field is looked at.
        MHD_set_connection_value(mhdConnection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH,
                                 kNoBodyAssumed);
    }
    return connection;
}

void HttpServer::Started(MHD_Connection* mhdConnection, void** socketContext) {
    const MHD_ConnectionInfo* fdInfo =
        MHD_get_connection_info(mhdConnection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (fdInfo == nullptr) {
        return;  // without a context every request on it is refused
    }
    auto connection = std::make_unique<Connection>();
    connection->mhd = mhdConnection;
    connection->fd = fdInfo->connect_fd;
    connection->phaseStart = Clock::now();
    const sockaddr* address = ClientAddress(mhdConnection);
    std::string key = ClientKeyOf(address);
    MoveToNewest(*connection);
    *socketContext = connection.get();
    Connection& added = *connection.release();

    if (!slots_.Admit(key)) {
        Log::Refusal(ClientTextOf(address) + " over the connections per address");
        Cut(added);
        return;
    }
    added.clientKey = std::move(key);
    added.holdsSlot = true;
    ++slotsHeld_;
    if (!slots_.Overfull()) {
        return;
    }
    if (slotsHeld_ > slotShare_) {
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
}

void HttpServer::GiveUpRoom() {
    if (slots_.Overfull() && slotsHeld_ > slotShare_) {
        MakeRoom(nullptr);
    }
}

void HttpServer::Closed(Connection* connection) {
    // What the client sent beyond what was read (the rest of an oversized head, a refused body)
    // is taken out of the socket before the library closes it: closing with unread bytes resets
    // the connection, and the client may lose the answer it was sent.
    // Only a connection refused, or refused by the library before its head reached us, can
    // hold any: a request that was answered had been read whole.
    if (connection->refused || !connection->headSeen) {
        char discard[16384];
        for (int i = 0; i < 8 && recv(connection->fd, discard, sizeof discard, MSG_DONTWAIT) > 0;
             ++i) {
        }
    }
    if (connection->inRequest) {
        --requestsInFlight_;
    }
    if (connection->deferred != nullptr) {
        connection->deferred->connection = nullptr;
    }
    if (connection->holdsSlot) {
        slots_.Release(connection->clientKey);
        --slotsHeld_;
    }
    Unlink(*connection);
    delete connection;
}

void HttpServer::OnConnection(void* self, MHD_Connection* mhdConnection, void** socketContext,
                              MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<HttpServer*>(self);
    try {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            server->Started(mhdConnection, socketContext);
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socketContext != nullptr) {
            server->Closed(static_cast<Connection*>(*socketContext));
            *socketContext = nullptr;
        }
    } catch (const std::exception& error) {
        Log::Error(std::string("http connection: ") + error.what());
    } catch (...) {
        Log::Error("http connection: unknown exception");
    }
}

MHD_Result HttpServer::Access(MHD_Connection* mhdConnection, Connection& connection,
                              const char* method, const char* version, const char* uploadData,
                              std::size_t* uploadDataSize) {
    if (!connection.headSeen) {
        if (connection.shutDown) {
            // Refused by a cap or cut while its request was already in the socket: its client
            // hears nothing, so nothing of it is carried out.
            return MHD_NO;
        }
        // First call: the head has arrived. Refusals that end the connection go out at once; a
        // normal answer waits for the second call, which keeps the connection alive.
        connection.headSeen = true;
        connection.inRequest = true;
        ++requestsInFlight_;

        HeadFields head;
        head.bytes = std::strlen(method) + connection.rawTarget.size() + 14;
        MHD_get_connection_values(mhdConnection, MHD_HEADER_KIND, &GatherHeadField, &head);
        const auto refuse = [&](unsigned status, const HttpResponse& response,
                                const std::string& why) {
            Log::Refusal(ClientTextOf(ClientAddress(mhdConnection)) + " " + why);
            connection.refused = true;
            return MHD_queue_response(mhdConnection, status, response.Native());
        };
        // The version follows the target in the same buffer, after the space the library has
        // ended the target with: anything between is past a NUL byte sent in the target.
        const std::uintptr_t targetEnd =
            reinterpret_cast<std::uintptr_t>(connection.targetStart) + connection.targetLength + 1;
        const auto versionAt = reinterpret_cast<std::uintptr_t>(version);
        if (connection.targetStart != nullptr && versionAt > targetEnd &&
            versionAt - targetEnd < limits_.maxHeadBytes + kConnectionMemory) {
            return refuse(MHD_HTTP_BAD_REQUEST, badRequest_, "NUL byte in the request target");
        }
        if (head.bytes > limits_.maxHeadBytes) {
            return refuse(MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, headTooLarge_,
                          "request head of " + std::to_string(head.bytes) + " bytes");
        }
        // HTTP/1.1 names its host exactly once; a proxy and this server must not disagree on
        // where a request or its body ends.
        if (std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0 && head.hosts != 1) {
            return refuse(MHD_HTTP_BAD_REQUEST, badRequest_,
                          head.hosts == 0 ? "HTTP/1.1 request without Host"
                                          : "request with several Host fields");
        }
        for (const std::string_view length : head.contentLengths) {
            if (length.empty() || length.find_first_not_of("0123456789") != length.npos) {
                return refuse(MHD_HTTP_BAD_REQUEST, badRequest_, "malformed Content-Length");
            }
            if (length != head.contentLengths.front()) {
                return refuse(MHD_HTTP_BAD_REQUEST, badRequest_, "conflicting Content-Length");
            }
        }
        const char* encoding =
            MHD_lookup_connection_value(mhdConnection, MHD_HEADER_KIND, "Transfer-Encoding");
        connection.body.clear();
        if (encoding != nullptr ||
            (!head.contentLengths.empty() && head.contentLengths.front() != "0")) {
            // Only a POST of a declared, bounded length: its whole body is kept in memory.
            const std::size_t length =
                encoding != nullptr || head.contentLengths.empty()
                    ? limits_.maxBodyBytes + 1
                    : std::strtoull(std::string(head.contentLengths.front()).c_str(), nullptr, 10);
            const bool digits = !head.contentLengths.empty() &&
                                head.contentLengths.front().find_first_not_of("0123456789") ==
                                    std::string_view::npos;
            if (std::strcmp(method, "POST") != 0 || !digits || length > limits_.maxBodyBytes) {
                return refuse(MHD_HTTP_CONTENT_TOO_LARGE, bodyRefused_, "request with a body");
            }
            // The body must come within the request deadline too, however slowly it trickles.
            connection.receivingBody = true;
        }
        return MHD_YES;
    }
    if (*uploadDataSize != 0) {
        // Never past the declared length, which the first call bounded.
        const std::size_t room =
            limits_.maxBodyBytes - std::min(limits_.maxBodyBytes, connection.body.size());
        connection.body.append(uploadData, std::min(*uploadDataSize, room));
        *uploadDataSize = 0;
        return MHD_YES;
    }
    connection.receivingBody = false;
    if (connection.deferred != nullptr) {
        // Called again after the resume: the deferred reply has come.
        if (connection.reply == nullptr) {
            return MHD_YES;
        }
        LogAccess(mhdConnection, method, connection, connection.replyStatus);
        return MHD_queue_response(mhdConnection, connection.replyStatus,
                                  connection.reply->Native());
    }

    HttpRequest request(mhdConnection, method, connection.rawTarget, this, &connection);
    request.body = connection.body;
    HttpReply reply{500, &internalError_};
    try {
        reply = handler_(request);
    } catch (const std::exception& error) {
        Log::Error("answering \"" + Printable(connection.rawTarget) + "\": " + error.what());
    } catch (...) {
        Log::Error("answering \"" + Printable(connection.rawTarget) + "\": unknown exception");
    }
    if (reply.deferred) {
        if (connection.deferred == nullptr) {
            reply = {500, &internalError_};  // deferred without a handle: nobody would answer
        } else {
            connection.suspended = true;
            MHD_suspend_connection(mhdConnection);
            return MHD_YES;
        }
    }
    LogAccess(mhdConnection, method, connection, reply.status);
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

MHD_Result HttpServer::OnAccess(void* self, MHD_Connection* mhdConnection, const char*,
                                const char* method, const char* version, const char* uploadData,
                                std::size_t* uploadDataSize, void** requestContext) {
    auto* connection = static_cast<Connection*>(*requestContext);
    if (connection == nullptr) {
        return MHD_NO;
    }
    try {
        return static_cast<HttpServer*>(self)->Access(mhdConnection, *connection, method, version,
                                                      uploadData, uploadDataSize);
    } catch (const std::exception& error) {
        Log::Error(std::string("http request: ") + error.what());
    } catch (...) {
        Log::Error("http request: unknown exception");
    }
    return MHD_NO;  // closes the connection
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
        std::string().swap(connection->body);
        connection->phaseStart = Clock::now();
        server->MoveToNewest(*connection);
    }
    *requestContext = nullptr;
}

void HttpServer::OnLibraryLog(void*, const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    Log::Refusal("http: " + LibraryMessage(text));
}

HttpServerPool::HttpServerPool(const sockaddr* address, const HttpLimits& limits,
                               const HttpServer::Handler& handler, bool accessLog)
    : slots_(limits.maxConnections, limits.maxConnectionsPerAddress) {
    // Every loop gets at least one slot.
    const unsigned loops = std::clamp(limits.threads, 1u, std::max(1u, limits.maxConnections));
    // Each loop accepts from a socket of its own: loops never wake for a connection another
    // takes, and none waits on a lock to accept. Port 0 is whatever the first socket got.
    sockaddr_storage shared{};
    std::memcpy(&shared, address,
                address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    const bool sharedPort = loops > 1;
    const std::uint16_t askedPort = address->sa_family == AF_INET6
                                        ? reinterpret_cast<const sockaddr_in6*>(address)->sin6_port
                                        : reinterpret_cast<const sockaddr_in*>(address)->sin_port;
    if (sharedPort && askedPort != 0) {
        // Another process of the same user could join a shared port and take part of its
        // clients: a plain socket, which cannot join, must be able to bind there first.
        const ListenSocket probe(address);
    }
    for (unsigned i = 0; i < loops; ++i) {
        listeners_.push_back(
            std::make_unique<ListenSocket>(reinterpret_cast<const sockaddr*>(&shared), sharedPort));
        if (i == 0) {
            const std::uint16_t port = htons(listeners_[0]->Port());
            if (shared.ss_family == AF_INET6) {
                reinterpret_cast<sockaddr_in6*>(&shared)->sin6_port = port;
            } else {
                reinterpret_cast<sockaddr_in*>(&shared)->sin_port = port;
            }
        }
    }
    for (unsigned i = 0; i < loops; ++i) {
        const unsigned share = limits.maxConnections / loops + (i < limits.maxConnections % loops);
        loops_.push_back(std::make_unique<HttpServer>(*listeners_[i], slots_, share, limits,
                                                      handler, accessLog));
    }
    for (std::size_t i = 0; i < loops_.size(); ++i) {
        loops_[i]->SetShortOfRoom([this, i] {
            for (std::size_t other = 0; other < loops_.size(); ++other) {
                if (other != i) {
                    loops_[other]->Post([loop = loops_[other].get()] { loop->GiveUpRoom(); });
                }
            }
        });
    }
}

HttpServerPool::~HttpServerPool() = default;

void RunLoops(std::size_t count, const std::function<void(std::size_t)>& run,
              const std::function<void()>& stopAll) {
    std::mutex mutex;
    std::exception_ptr failure;
    const auto fail = [&](std::exception_ptr error) {
        {
            const std::lock_guard lock(mutex);
            if (!failure) {
                failure = std::move(error);
            }
        }
        stopAll();
    };
    const auto guarded = [&](std::size_t i) {
        try {
            run(i);
        } catch (...) {
            fail(std::current_exception());
        }
    };
    {
        std::vector<std::jthread> threads;
        try {
            for (std::size_t i = 1; i < count; ++i) {
                threads.emplace_back(guarded, i);
            }
        } catch (...) {
            fail(std::current_exception());
        }
        if (count > 0) {
            guarded(0);
        }
    }  // joins the others
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void HttpServerPool::Run() {
    RunLoops(
        loops_.size(),
        [this](std::size_t i) {
            try {
                loops_[i]->Run();
            } catch (const std::exception& error) {
                throw std::runtime_error("serving thread " + std::to_string(i) + ": " +
                                         error.what());
            }
        },
        [this] { RequestStop(); });
}

void HttpServerPool::RequestStop() {
    for (const auto& loop : loops_) {
        loop->RequestStop();
    }
}

void HttpServerPool::Post(std::function<void()> task) {
    loops_[0]->Post(std::move(task));
}

}  // namespace dravik::server
