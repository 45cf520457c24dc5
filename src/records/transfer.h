#pragma once

#include <string>

namespace dravik {

// The game's one connection to the records server ("Inet1"). FetchText blocks its caller until the
// transfer is over and yields the reply body as UTF-8 text, or empty text when anything failed.
class Transfer {
  public:
    virtual ~Transfer() = default;
    virtual bool TransferRunning() const = 0;
    virtual void CancelTransfer() = 0;
    // `url` is a complete, already percent-encoded http URL.
    virtual std::string FetchText(const std::string& url) = 0;
};

}  // namespace dravik
