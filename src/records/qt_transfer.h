// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>

#include "records/transfer.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace dravik {

// Transfer over Qt Network, driven by the reply's signals: the caller's handler runs when the
// reply has finished, failed, timed out or grown past the size limit.
class QtTransfer : public QObject, public Transfer {
  public:
    struct Limits {
        std::chrono::milliseconds timeout{10'000};  // the whole transfer, connect to last byte
        qint64 maxBodyBytes = 64 * 1024;
    };

    QtTransfer();
    explicit QtTransfer(Limits limits);
    ~QtTransfer() override;

    void FetchText(const std::string& url, Handler done) override;
    void PostData(const std::string& url, const std::string& body, Handler done) override;
    void CancelTransfer() override;

  private:
    // A GET, or a POST when `body` is given.
    void Start(const std::string& url, const std::string* body, Handler done);
    void ReadBody();
    void Finish();

    Limits limits_;
    // Made by the first transfer: most runs of the game never reach the records server, and
    // the manager costs start-up time and memory.
    std::unique_ptr<QNetworkAccessManager> network_;
    QPointer<QNetworkReply> reply_;
    QByteArray body_;
    bool tooLarge_ = false;
    QTimer deadline_;
    Handler done_;
    // Counts transfers, so that a queued answer to a transfer cancelled since is dropped.
    unsigned serial_ = 0;
};

}  // namespace dravik
