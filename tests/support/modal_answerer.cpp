// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/modal_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>

namespace dravik::testing {

ModalAnswerer::ModalAnswerer() {
    // Polling finds a dialog however it was opened (exec, open, a static helper); it only runs
    // while some event loop runs, which a modal dialog always provides.
    poll_.setInterval(5);
    QObject::connect(&poll_, &QTimer::timeout, [this] { AnswerOpenDialog(); });
    poll_.start();
}

void ModalAnswerer::AnswerOpenDialog() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) {
        return;
    }
    Dialog seen;
    seen.Title = dialog->windowTitle();
    seen.ClassName = QString::fromLatin1(dialog->metaObject()->className());
    seen.Window = dialog;
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        seen.IsMessageBox = true;
        seen.Text = box->text();
        seen.Icon = box->icon();
    }
    if (observer_) {
        observer_(seen);
    }
    seen.Window = nullptr;
    dialogs_.push_back(seen);
    if (auto* box = qobject_cast<QMessageBox*>(dialog); box && box->button(QMessageBox::Ok)) {
        box->button(QMessageBox::Ok)->click();
    } else {
        dialog->accept();
    }
}

}  // namespace dravik::testing
