#include "records/qt_transfer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "records/windows1251.h"

namespace dravik {

namespace {

// Swallows keyboard and mouse input for as long as it is installed. Close requests, paint and
// timer events pass, so the windows stay drawn and a close still ends the program.
class InputBlocker : public QObject {
  public:
    InputBlocker() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputBlocker() override { QCoreApplication::instance()->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Shortcut:
            case QEvent::ShortcutOverride:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::ContextMenu:
                return true;
            default:
                return false;
        }
    }
};

bool isHttpUrl(const QUrl& url) {
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") &&
           !url.host().isEmpty();
}

}  // namespace

QtTransfer::QtTransfer() : QtTransfer(Limits{}) {}

QtTransfer::QtTransfer(Limits limits) : limits_(limits) {
    network_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QtTransfer::~QtTransfer() {
    CancelTransfer();
}

bool QtTransfer::TransferRunning() const {
    return !reply_.isNull();
}

void QtTransfer::CancelTransfer() {
    if (reply_) {
        reply_->abort();
    }
}

std::string QtTransfer::FetchText(const std::string& url) {
    if (TransferRunning()) {
        return {};
    }
    const QUrl target = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
    if (!isHttpUrl(target)) {
        return {};
    }

    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Dravik/1.0"));
    QNetworkReply* reply = network_.get(request);
    reply_ = reply;

    QByteArray body;
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        body += reply->readAll();
        if (body.size() > limits_.maxBodyBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline.start(limits_.timeout);

    if (busyHandler_) {
        busyHandler_(true);
    }
    if (!reply->isFinished()) {
        InputBlocker blocker;
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The loop also ends when the application quits mid-transfer.
    if (!reply->isFinished()) {
        reply->abort();
    }
    if (busyHandler_) {
        busyHandler_(false);
    }

    if (!tooLarge && reply->isOpen()) {
        body += reply->readAll();
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ok = reply->error() == QNetworkReply::NoError && !tooLarge &&
                    body.size() <= limits_.maxBodyBytes && status >= 200 && status < 300;
    reply_ = nullptr;
    reply->deleteLater();
    if (!ok) {
        return {};
    }
    return DecodeWindows1251(std::string_view(body.constData(), static_cast<size_t>(body.size())));
}

}  // namespace dravik
