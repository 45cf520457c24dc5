// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <microhttpd.h>

#include <optional>
#include <string>
#include <string_view>

#include "deferred_reply.h"

namespace dravik::server {

class RequestOwner;
struct ServerConnection;

class HttpRequest {
  public:
    HttpRequest(MHD_Connection* connection, std::string_view method, std::string_view target,
                RequestOwner* owner = nullptr, ServerConnection* owned = nullptr)
        : method(method), target(target), connection_(connection), owner_(owner), owned_(owned) {}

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
    RequestOwner* owner_;
    ServerConnection* owned_;
};

}  // namespace dravik::server
