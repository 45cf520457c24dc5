// SPDX-License-Identifier: GPL-3.0-or-later
#include "http_request.h"

#include "client_address.h"
#include "request_owner.h"

namespace dravik::server {

// The view points into the library's storage for this connection, so it should not be kept past
// the request.
std::optional<std::string_view> HttpRequest::Header(const char* name) const {
    const char* value = MHD_lookup_connection_value(connection_, MHD_HEADER_KIND, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string_view(value);
}

std::string HttpRequest::ClientKey() const {
    return ClientKeyOf(ClientAddress(connection_));
}

std::string HttpRequest::ClientText() const {
    return ClientTextOf(ClientAddress(connection_));
}

// Needs the owner and connection that the serving loop passed in; a request built with the default
// null arguments has neither.
DeferredReply HttpRequest::Defer() const {
    return DeferredReply(owner_->Defer(*owned_));
}

void DeferredReply::Send(unsigned status, std::shared_ptr<const HttpResponse> response) const {
    // The atomic exchange lets exactly one of several concurrent Sends through. A later Send is
    // dropped, whatever its status.
    if (state_ == nullptr || state_->sent.exchange(true)) {
        return;
    }
    // The work runs on the owning loop's thread, the only one that touches `state->connection`.
    // The lambda holds its own reference to the state, so the state outlives every handle.
    state_->tasks->Post([state = state_, status, response = std::move(response)]() mutable {
        // Null once the request has ended: the client has gone, or the loop answered it at stop.
        if (state->connection != nullptr) {
            state->owner->Answered(*state->connection, status, std::move(response));
        }
    });
}

}  // namespace dravik::server
