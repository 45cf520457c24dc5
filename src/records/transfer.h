// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

namespace dravik {

// The game's one connection to the records server ("Inet1"). A transfer runs while the event loop
// goes on; its handler is called once, when the transfer is over.
class Transfer {
  public:
    // Receives the reply body as UTF-8 text, or empty text when anything failed.
    using Handler = std::function<void(std::string text)>;

    virtual ~Transfer() = default;

    // Starts an HTTP GET of `url`, a complete, already percent-encoded http URL, after cancelling
    // any transfer still running. `done` is called from the event loop, never from within this
    // call, so that a caller has finished its own step before the next one begins.
    virtual void FetchText(const std::string& url, Handler done) = 0;

    // The same with an HTTP POST of `body` (application/octet-stream) to `url`.
    virtual void PostData(const std::string& url, const std::string& body, Handler done) = 0;

    // Stops the transfer in progress, if any; its handler is then never called.
    virtual void CancelTransfer() = 0;
};

}  // namespace dravik
