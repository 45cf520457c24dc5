#pragma once

#include <QNetworkAccessManager>
#include <QPointer>

#include <chrono>
#include <functional>

#include "records/transfer.h"

class QNetworkReply;

namespace dravik {

// Transfer over Qt Network. While a transfer runs, a local event loop keeps windows painting and
// timers (music, clock) ticking, but user input is dropped so that nothing can start a second
// request or act on a half-finished one.
class QtTransfer : public Transfer {
  public:
    struct Limits {
        std::chrono::milliseconds timeout{10'000};  // the whole transfer, connect to last byte
        qint64 maxBodyBytes = 64 * 1024;
    };

    QtTransfer();
    explicit QtTransfer(Limits limits);
    ~QtTransfer() override;

    bool TransferRunning() const override;
    void CancelTransfer() override;
    std::string FetchText(const std::string& url) override;

    // Called with true when a transfer starts and false when it ends (the shell shows a wait
    // cursor).
    void setBusyHandler(std::function<void(bool)> handler) { busyHandler_ = std::move(handler); }

  private:
    Limits limits_;
    QNetworkAccessManager network_;
    QPointer<QNetworkReply> reply_;
    std::function<void(bool)> busyHandler_;
};

}  // namespace dravik
