// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <utility>

#include "http_response.h"

namespace dravik::server {

// The answer to a request that the handler left open: copyable, usable from any thread. Only
// the first Send counts; it does nothing once the client has gone.
class DeferredReply {
  public:
    void Send(unsigned status, std::shared_ptr<const HttpResponse> response) const;

    struct State;  // the serving loop's own business

  private:
    friend class HttpRequest;
    explicit DeferredReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace dravik::server
