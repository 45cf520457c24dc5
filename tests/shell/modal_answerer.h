#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <vector>

// Answers the modal windows a test runs into: every message box is recorded and confirmed, every
// other modal window is handed to `onWindow` (which must hide or close it).
class ModalAnswerer : public QObject {
  public:
    struct Message {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };

    explicit ModalAnswerer(std::function<void(QWidget*)> onWindow = {})
        : onWindow_(std::move(onWindow)) {
        connect(&poll_, &QTimer::timeout, this, &ModalAnswerer::answer);
        poll_.start(5);
    }

    std::vector<Message> messages;
    std::vector<QString> windows;  // class names of the other modal windows, in order

  private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages.push_back({box->windowTitle(), box->text(), box->icon()});
            box->done(QMessageBox::Ok);
            return;
        }
        windows.push_back(QString::fromLatin1(modal->metaObject()->className()));
        if (onWindow_) {
            onWindow_(modal);
        } else {
            modal->hide();
        }
    }

    QTimer poll_;
    std::function<void(QWidget*)> onWindow_;
};
