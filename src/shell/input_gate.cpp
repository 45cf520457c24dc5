#include "shell/input_gate.h"

#include <QEvent>
#include <QWidget>

namespace dravik {

void InputGate::Close(std::initializer_list<QWidget*> windows) {
    Open();
    closed_ = true;
    for (QWidget* widget : windows) {
        // A window never shown has no native window yet and cannot receive input either.
        if (widget && widget->windowHandle()) {
            widget->windowHandle()->installEventFilter(this);
            windows_.emplace_back(widget->windowHandle());
        }
    }
}

void InputGate::Open() {
    for (const QPointer<QWindow>& window : windows_) {
        if (window) {
            window->removeEventFilter(this);
        }
    }
    windows_.clear();
    closed_ = false;
}

bool InputGate::eventFilter(QObject* /*watched*/, QEvent* event) {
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

}  // namespace dravik
