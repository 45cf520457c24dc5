// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/enter_presses_buttons.h"

#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>

namespace dravik {

// Without a running application nothing is installed, and the object never sees an event.
EnterPressesButtons::EnterPressesButtons() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

bool EnterPressesButtons::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
        return false;
    }
    auto* button = qobject_cast<QPushButton*>(watched);
    // Dialogs are left out so that their default button still answers Return. The key must be
    // aimed at the focused button itself.
    if (!button || !button->hasFocus() || qobject_cast<QDialog*>(button->window())) {
        return false;
    }
    // The button's own handling of Space: down on the press, clicked on the release.
    QKeyEvent space(event->type(), Qt::Key_Space, key->modifiers() & ~Qt::KeypadModifier,
                    QStringLiteral(" "), key->isAutoRepeat());
    // The Space is delivered synchronously, and returning true swallows the original key, so the
    // button sees only the Space. The keypad modifier is removed because keypad Enter carries it.
    // The auto-repeat flag is copied over.
    QCoreApplication::sendEvent(button, &space);
    return true;
}

}  // namespace dravik
