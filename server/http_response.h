// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <microhttpd.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravik::server {

// A finished response that any number of connections may send at once. Built ahead of time and
// reused, so answering a request copies nothing.
class HttpResponse {
  public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    HttpResponse(std::string_view body, const Headers& headers);
    ~HttpResponse();
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    MHD_Response* Native() const { return response_; }

    // The whole answer as bytes on a connection that closes after it: for a loop that can no
    // longer send through the library.
    std::string WireText(unsigned status) const;

  private:
    MHD_Response* response_;
    std::string body_;
    Headers headers_;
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

}  // namespace dravik::server
