// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/qt_transfer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "records/windows1251.h"

namespace dravik {

namespace {

bool isHttpUrl(const QUrl& url) {
    // Only absolute http or https URLs with a host are sent; anything else fails through the
    // queued path in Start.
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") &&
           !url.host().isEmpty();
}

}  // namespace

QtTransfer::QtTransfer() : QtTransfer(Limits{}) {}

QtTransfer::QtTransfer(Limits limits) : limits_(limits) {
    // One single-shot timer covers the whole transfer. When it fires it aborts the reply, whose
    // finished signal then reaches Finish as a failure.
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (reply_) {
            reply_->abort();
        }
    });
}

QtTransfer::~QtTransfer() {
    // Cancelling first aborts and disconnects any live reply, so no handler runs while the object
    // is being destroyed.
    CancelTransfer();
}

void QtTransfer::FetchText(const std::string& url, Handler done) {
    Start(url, nullptr, std::move(done));
}

void QtTransfer::PostData(const std::string& url, const std::string& body, Handler done) {
    Start(url, &body, std::move(done));
}

void QtTransfer::Start(const std::string& url, const std::string* body, Handler done) {
    // A new transfer always cancels the one in progress, and the old handler is dropped without
    // being called.
    CancelTransfer();
    done_ = std::move(done);
    // The queued failure below compares this serial, so a Start or CancelTransfer that comes later
    // suppresses it.
    const unsigned serial = ++serial_;
    const QUrl target = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
    if (!isHttpUrl(target)) {
        // Nothing to send: the failure still arrives through the event loop, as every answer does.
        QMetaObject::invokeMethod(
            this,
            [this, serial] {
                if (serial == serial_ && done_) {
                    // The handler is moved out before the call, so a handler that starts another
                    // transfer keeps its new done_ intact.
                    Handler handler = std::move(done_);
                    done_ = nullptr;
                    handler({});
                }
            },
            Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Dravik/1.0"));
    // body_ and tooLarge_ are reset here because CancelTransfer leaves them as they were.
    body_.clear();
    tooLarge_ = false;
    if (!network_) {
        network_ = std::make_unique<QNetworkAccessManager>();
        // Redirects are followed except those that go from https to http.
        network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    if (body != nullptr) {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/octet-stream"));
        reply_ = network_->post(request, QByteArray::fromStdString(*body));
    } else {
        reply_ = network_->get(request);
    }
    // The body is gathered as it arrives, so the size limit can abort a large reply early instead
    // of after the whole download.
    connect(reply_, &QNetworkReply::readyRead, this, &QtTransfer::ReadBody);
    connect(reply_, &QNetworkReply::finished, this, &QtTransfer::Finish);
    deadline_.start(limits_.timeout);
}

void QtTransfer::CancelTransfer() {
    // Bumping the serial invalidates a queued failure callback that belongs to the transfer being
    // cancelled.
    ++serial_;
    done_ = nullptr;
    deadline_.stop();
    if (QNetworkReply* reply = reply_) {
        reply_ = nullptr;
        // Signals are disconnected before the abort so that the finished signal it triggers never
        // reaches Finish.
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        // deleteLater is used because the reply may still be inside one of its own signal
        // emissions.
        reply->deleteLater();
    }
}

void QtTransfer::ReadBody() {
    // Once the limit has been passed, later readyRead signals are ignored.
    if (!reply_ || tooLarge_) {
        return;
    }
    body_ += reply_->readAll();
    // With the default limit, the first chunk that brings the body past 64 KiB aborts the reply.
    if (body_.size() > limits_.maxBodyBytes) {
        tooLarge_ = true;
        reply_->abort();
    }
}

void QtTransfer::Finish() {
    QNetworkReply* reply = reply_;
    if (!reply) {
        return;
    }
    deadline_.stop();
    // Reads whatever arrived after the last readyRead, unless the reply was aborted for size or is
    // already closed.
    if (!tooLarge_ && reply->isOpen()) {
        body_ += reply->readAll();
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Success needs no network error, a body within the limit and a 2xx status. A reply without an
    // HTTP status reads 0 and fails.
    const bool ok = reply->error() == QNetworkReply::NoError && !tooLarge_ &&
                    body_.size() <= limits_.maxBodyBytes && status >= 200 && status < 300;
    reply_ = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();

    std::string text;
    if (ok) {
        // Handlers always receive UTF-8 decoded from Windows-1251; any failure hands them an empty
        // string.
        text = DecodeWindows1251(
            std::string_view(body_.constData(), static_cast<size_t>(body_.size())));
    }
    body_.clear();
    // The handler may start the next transfer at once.
    Handler handler = std::move(done_);
    done_ = nullptr;
    if (handler) {
        handler(std::move(text));
    }
}

}  // namespace dravik
