// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/input_gate.h"

#include <QCoreApplication>
#include <QEvent>

namespace dravik {

void InputGate::Close() {
    // closed_ keeps the filter from being installed twice. Without an application the gate stays
    // open.
    if (closed_ || QCoreApplication::instance() == nullptr) {
        return;
    }
    closed_ = true;
    QCoreApplication::instance()->installEventFilter(this);
}

void InputGate::Open() {
    // Opening an open gate does nothing, so the destructor's call is harmless.
    if (!closed_) {
        return;
    }
    closed_ = false;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

bool InputGate::IsInput(const QEvent& event) {
    // Only these types are stopped. Mouse moves, hover, paint, timer and close events pass
    // through.
    switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

bool InputGate::eventFilter(QObject* /*watched*/, QEvent* event) {
    // Returning true stops the event before it reaches any object. closed_ is checked again.
    return closed_ && IsInput(*event);
}

}  // namespace dravik
