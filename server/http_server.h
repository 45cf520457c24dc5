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
#include <utility>
#include <vector>

namespace dravik::server {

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
    unsigned maxConnections = 1000;
    unsigned maxConnectionsPerAddress = 64;
    // A kept-alive connection that sends nothing for this long is closed.
    unsigned idleTimeoutSeconds = 10;
    // Time a client gets to deliver a complete request head, from the connection's start or the
    // end of its previous request.
    std::chrono::milliseconds requestDeadline{10000};
    std::size_t maxHeadBytes = 8192;
};

// HTTP/1.1 on libmicrohttpd, driven by one thread of ours over its epoll set: a slow or idle
// client costs a socket, never a thread. Requests with a body are refused; heads are bounded in
// size and time; connections are capped in total and per address. A deferred request suspends
// its connection until its reply comes; it counts as busy, never idle.
class HttpServer {
  public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    // Binds the listening socket at once; throws std::runtime_error when it cannot.
    HttpServer(const sockaddr* address, HttpLimits limits, Handler handler, bool accessLog);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t Port() const;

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

    static void* OnUri(void* self, const char* uri, MHD_Connection* connection);
    static MHD_Result OnAccess(void* self, MHD_Connection* connection, const char* url,
                               const char* method, const char* version, const char* uploadData,
                               std::size_t* uploadDataSize, void** requestContext);
    static void OnCompleted(void* self, MHD_Connection* connection, void** requestContext,
                            MHD_RequestTerminationCode termination);
    static void OnConnection(void* self, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code);
    static void OnLibraryLog(void* self, const char* format, va_list arguments);

    void Wake();
    void RunPostedTasks();
    void CloseOverdueConnections(std::chrono::steady_clock::time_point now);
    void AnswerDeferredAtStop();
    void LogAccess(MHD_Connection* mhdConnection, const char* method, const Connection& connection,
                   unsigned status) const;

    HttpLimits limits_;
    Handler handler_;
    bool accessLog_;
    MHD_Daemon* daemon_ = nullptr;
    int loopEpoll_ = -1;
    std::atomic<bool> stopRequested_{false};

    // Shared with deferred replies, which may outlive the server.
    std::shared_ptr<TaskQueue> tasks_;

    // Connections live in a list for the deadline sweep; only the serving thread touches it.
    Connection* connections_ = nullptr;
    int requestsInFlight_ = 0;

    HttpResponse headTooLarge_;
    HttpResponse bodyRefused_;
    std::shared_ptr<const HttpResponse> unavailable_;
};

}  // namespace dravik::server
