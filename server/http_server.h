// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dravik::server {

// A message of libmicrohttpd's on one line, without the HTML of the page it quotes.
std::string LibraryMessage(std::string_view text);

// A header value without the spaces and tabs HTTP allows around it.
std::string_view TrimOws(std::string_view text);

// A finished response that any number of connections may send at once. Built ahead of time and
// reused, so answering a request copies nothing.
class HttpResponse {
  public:
    HttpResponse(std::string_view body,
                 const std::vector<std::pair<std::string, std::string>>& headers);
    ~HttpResponse();
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    MHD_Response* Native() const { return response_; }

  private:
    MHD_Response* response_;
};

class HttpServer;
struct ServerConnection;

// The answer to a request that the handler left open: copyable, usable from any thread. Only
// the first Send counts; it does nothing once the client has gone.
class DeferredReply {
  public:
    void Send(unsigned status, std::shared_ptr<const HttpResponse> response) const;

    struct State;  // the server's own business

  private:
    friend class HttpRequest;
    explicit DeferredReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class HttpRequest {
  public:
    HttpRequest(MHD_Connection* connection, std::string_view method, std::string_view target,
                HttpServer* server = nullptr, ServerConnection* owner = nullptr)
        : method(method), target(target), connection_(connection), server_(server), owner_(owner) {}

    // A request header's value, if the request has it.
    std::optional<std::string_view> Header(const char* name) const;
    // The client's network as bytes (an IPv4 address, or the /64 of an IPv6 one): the unit that
    // limits apply to. Worked out on demand, since most requests never need it.
    std::string ClientKey() const;
    // The client's address for logs.
    std::string ClientText() const;

    // Leaves the answer for later: the handler returns HttpReply::Deferred() and the connection
    // waits, costing no thread, until the reply is sent.
    DeferredReply Defer() const;

    std::string_view method;
    std::string_view target;  // path and query exactly as sent, not decoded
    std::string_view body;    // a POST's body (HttpLimits::maxBodyBytes), else empty

  private:
    MHD_Connection* connection_;
    HttpServer* server_;
    ServerConnection* owner_;
};

struct HttpReply {
    unsigned status;
    const HttpResponse* response;  // must stay alive until the loop thread next returns to MHD
    std::shared_ptr<const HttpResponse> owned = nullptr;  // a response made for this request
    bool deferred = false;

    // The request has been deferred (HttpRequest::Defer): its answer comes later.
    static HttpReply Deferred() { return {0, nullptr, nullptr, true}; }
    static HttpReply Owned(unsigned status, std::shared_ptr<const HttpResponse> response) {
        const HttpResponse* raw = response.get();
        return {status, raw, std::move(response), false};
    }
};

struct HttpLimits {
    // Open connections in all, over every serving thread.
    unsigned maxConnections = 1000;
    unsigned maxConnectionsPerAddress = 16;
    // A kept-alive connection that sends nothing for this long is closed.
    unsigned idleTimeoutSeconds = 10;
    // Time a client gets to deliver a complete request head, from the connection's start or the
    // end of its previous request.
    std::chrono::milliseconds requestDeadline{10000};
    // The same, and the idle time allowed, while three quarters of the slots are taken.
    std::chrono::milliseconds pressureDeadline{2000};
    std::size_t maxHeadBytes = 8192;
    // A POST to `bodyPath` with a Content-Length up to this many bytes has its body read; every
    // other request with a body is refused.
    std::size_t maxBodyBytes = 0;
    std::string bodyPath;
    // Serving threads, each with its own loop and epoll set.
    unsigned threads = 1;
};

// An owned file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Open connections in all and per client network, shared by the serving loops, so that no set
// of clients can hold every slot.
class ConnectionSlots {
  public:
    ConnectionSlots(unsigned total, unsigned perAddress);

    // Counts a connection from `key`; false, counting nothing, when that network holds its share.
    bool Admit(const std::string& key);
    void Release(const std::string& key);
    // Connections the network `key` holds now.
    unsigned Held(const std::string& key);

    unsigned Open() const { return open_.load(std::memory_order_relaxed); }
    // More open than the total allows, by more than `margin`.
    bool Overfull(unsigned margin = 0) const { return Open() > total_ + margin; }
    bool UnderPressure() const { return Open() >= total_ - total_ / 4; }

  private:
    const unsigned total_;
    const unsigned perAddress_;
    std::atomic<unsigned> open_{0};
    std::mutex mutex_;
    std::unordered_map<std::string, unsigned> perKey_;
};

// "ADDRESS:PORT" or "[IPv6]:PORT", for messages.
std::string AddressText(const sockaddr* address);

// A listening socket that serving loops accept from. Listening ends when the last loop lets go
// of it at stop.
class ListenSocket {
  public:
    // Binds and listens at once; throws std::runtime_error, naming the address, when it cannot.
    // An IPv6 wildcard address also takes IPv4 clients. `sharedPort`: other sockets of this
    // process bind the same address and port, and the kernel spreads connections among them.
    explicit ListenSocket(const sockaddr* address, bool sharedPort = false);

    int Fd() const { return fd_.Get(); }
    std::uint16_t Port() const;

    void AddUser() { users_.fetch_add(1); }
    void ReleaseUser();

  private:
    UniqueFd fd_;
    std::atomic<int> users_{0};
};

// One serving loop: HTTP/1.1 on a libmicrohttpd daemon, driven by one thread of ours over its
// epoll set, so that a slow or idle client costs a socket, never a thread. Requests with a body
// are refused, but for POSTs of a bounded length; heads are bounded in size and time; when the
// slots shared by all loops run short, a loop holding more than its share closes one of its
// long-waiting idle or slow connections. A deferred request suspends its connection until its
// reply comes back to this loop; it counts as busy, never idle.
class HttpServer {
  public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    // Throws std::runtime_error when the daemon cannot start. `slotShare` is this loop's part of
    // the connection slots; the shares add up to the total. A loop may hold more than its share
    // while slots are free; once they run short, the loops holding more than their share make
    // room among their own connections. `shortOfRoom` asks the other loops to do so.
    HttpServer(ListenSocket& listener, ConnectionSlots& slots, unsigned slotShare,
               const HttpLimits& limits, Handler handler, bool accessLog);
    void SetShortOfRoom(std::function<void()> shortOfRoom) {
        shortOfRoom_ = std::move(shortOfRoom);
    }
    // On this loop's thread: closes one connection if slots are short and this loop holds more
    // than its share.
    void GiveUpRoom();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Serves until RequestStop; then stops accepting, lets requests in flight finish (for at most
    // two seconds) and closes every connection.
    void Run();

    // Safe from any thread and from a signal handler.
    void RequestStop();

    // Runs `task` on the serving thread between requests.
    void Post(std::function<void()> task);

  private:
    friend class DeferredReply;
    friend class HttpRequest;
    using Connection = ServerConnection;
    struct TaskQueue;
    struct DaemonStop {
        void operator()(MHD_Daemon* daemon) const;
    };

    static void* OnUri(void* self, const char* uri, MHD_Connection* connection);
    static MHD_Result OnAccess(void* self, MHD_Connection* connection, const char* url,
                               const char* method, const char* version, const char* uploadData,
                               std::size_t* uploadDataSize, void** requestContext);
    static void OnCompleted(void* self, MHD_Connection* connection, void** requestContext,
                            MHD_RequestTerminationCode termination);
    static void OnConnection(void* self, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code);
    static void OnLibraryLog(void* self, const char* format, va_list arguments);

    MHD_Result Access(MHD_Connection* mhdConnection, Connection& connection, const char* method,
                      const char* version, const char* uploadData, std::size_t* uploadDataSize);
    void Started(MHD_Connection* mhdConnection, void** socketContext);
    void Closed(Connection* connection);
    void RunPostedTasks();
    void AnswerDeferredAtStop();
    void LogAccess(MHD_Connection* mhdConnection, const char* method, const Connection& connection,
                   unsigned status) const;
    void CloseOverdueConnections(std::chrono::steady_clock::time_point now);
    bool MakeRoom(const Connection* newcomer);
    static bool HeadWaiting(const Connection& connection);
    void Cut(Connection& connection);
    void MoveToNewest(Connection& connection);
    void Unlink(Connection& connection);

    ListenSocket& listener_;
    ConnectionSlots& slots_;
    const unsigned slotShare_;
    unsigned slotsHeld_ = 0;  // this loop's connections that hold a slot
    std::function<void()> shortOfRoom_;
    HttpLimits limits_;
    Handler handler_;
    bool accessLog_;
    UniqueFd loopEpoll_;
    std::atomic<bool> stopRequested_{false};
    bool listening_ = true;

    // This loop's tasks and wake descriptor, shared with deferred replies, which may outlive it.
    std::shared_ptr<TaskQueue> tasks_;

    // Connections, longest in their present phase first (a phase is the wait for a request
    // head); only the serving thread touches the list.
    Connection* oldest_ = nullptr;
    Connection* newest_ = nullptr;
    int requestsInFlight_ = 0;

    HttpResponse headTooLarge_;
    HttpResponse bodyRefused_;
    HttpResponse badRequest_;
    HttpResponse internalError_;
    std::shared_ptr<const HttpResponse> unavailable_;

    // Last: stopping the daemon closes connections, which reaches the members above.
    std::unique_ptr<MHD_Daemon, DaemonStop> daemon_;
};

// Runs loops 0 to count - 1, loop 0 on the calling thread and each other one on a thread of its
// own, until every one has returned. A loop that fails, or a thread that cannot start, stops the
// others through `stopAll`; the first failure is thrown once all have ended, so that the process
// ends rather than go on serving with fewer loops, or none.
void RunLoops(std::size_t count, const std::function<void(std::size_t)>& run,
              const std::function<void()>& stopAll);

// The records server's HTTP side: `threads` serving loops, each with its own listening socket
// on the one address and port, one of them on the thread that calls Run.
class HttpServerPool {
  public:
    // Binds the listening socket at once; throws std::runtime_error when it cannot.
    HttpServerPool(const sockaddr* address, const HttpLimits& limits,
                   const HttpServer::Handler& handler, bool accessLog);
    ~HttpServerPool();
    HttpServerPool(const HttpServerPool&) = delete;
    HttpServerPool& operator=(const HttpServerPool&) = delete;

    std::uint16_t Port() const { return listeners_.front()->Port(); }

    // Serves on every loop until RequestStop and the loops' drain are over. Throws when a loop
    // fails, after every loop has stopped.
    void Run();

    // Safe from any thread and from a signal handler.
    void RequestStop();

    // Runs `task` on one serving thread between requests.
    void Post(std::function<void()> task);

  private:
    std::vector<std::unique_ptr<ListenSocket>> listeners_;
    ConnectionSlots slots_;
    std::vector<std::unique_ptr<HttpServer>> loops_;
};

}  // namespace dravik::server
