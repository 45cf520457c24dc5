// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/layout.h"

#include "screens/frame_extents.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <QShowEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <memory>

namespace dravik {

QRect twipsRect(int left, int top, int width, int height) {
    return {twipsToPx(left), twipsToPx(top), twipsToPx(width), twipsToPx(height)};
}

QSize twipsSize(int width, int height) {
    return {twipsToPx(width), twipsToPx(height)};
}

void placeTwips(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(twipsRect(left, top, width, height));
}

void setFixedSizeTwips(QWidget* widget, int width, int height) {
    widget->setFixedSize(twipsSize(width, height));
}

int pointsToPx(qreal pointSize) {
    return static_cast<int>(std::lround(pointSize * 96.0 / 72.0));
}

QStringList uiFontFamilies() {
    return {QStringLiteral("Andika"), QStringLiteral("DejaVu Sans")};
}

QStringList arialFontFamilies() {
    return {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
            QStringLiteral("DejaVu Sans")};
}

namespace {

QFont makeFont(const QStringList& families, qreal pointSize, bool bold, bool italic) {
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pointsToPx(pointSize));
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

}  // namespace

QFont uiFont(qreal pointSize, bool bold, bool italic) {
    return makeFont(uiFontFamilies(), pointSize, bold, italic);
}

QFont arialFont(qreal pointSize, bool bold, bool italic) {
    return makeFont(arialFontFamilies(), pointSize, bold, italic);
}

void setBackgroundColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void setFixedWindowFlags(QWidget* window, bool minimizeButton) {
    Qt::WindowFlags flags = (window->windowFlags() & Qt::WindowType_Mask) |
                            Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (minimizeButton) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    window->setWindowFlags(flags);
}

QPoint centredFramePosition(const QRect& area, const QSize& size, const QMargins& frame,
                            const QRect& bounds) {
    const int width = size.width() + frame.left() + frame.right();
    const int height = size.height() + frame.top() + frame.bottom();
    const auto place = [](int start, int span, int length, int boundStart, int boundSpan) {
        const int centred = start + (span - length) / 2;
        return std::max(boundStart, std::min(centred, boundStart + boundSpan - length));
    };
    return {place(area.x(), area.width(), width, bounds.x(), bounds.width()),
            place(area.y(), area.height(), height, bounds.y(), bounds.height())};
}

namespace {

QMargins frameMargins(const QWidget* window) {
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

// The window's own frame once the window manager has given it one; before that the frame of
// another visible window of the program, which the same window manager drew.
QMargins knownFrameMargins(const QWidget* window) {
    const QMargins own = frameMargins(window);
    if (!own.isNull()) {
        return own;
    }
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other != window && other->isVisible() && !frameMargins(other).isNull()) {
            return frameMargins(other);
        }
    }
    return {};
}

// Puts a top-level window's frame at `frameTopLeft`, given the frame it has or will have. The
// window is placed by its client area, which the window system keeps where it is asked: a
// position given for the frame is honoured only as far as the toolkit already knows the frame,
// and a window made but not yet shown would stand a title bar's height too high.
void placeFrameAt(QWidget* window, const QPoint& frameTopLeft, const QMargins& frame) {
    window->setGeometry(QRect(frameTopLeft + QPoint(frame.left(), frame.top()), window->size()));
}

// Centres a window once more when its frame turns out other than the one it was placed by: the
// window manager adds it only after the window first shows. Goes with the window's next hiding.
class FrameCentring : public QObject {
  public:
    static constexpr char kName[] = "dravik-frame-centring";

    FrameCentring(QWidget* window, QRect area, QRect bounds, QMargins frame)
        : QObject(window), window_(window), area_(area), bounds_(bounds), frame_(frame) {
        setObjectName(QLatin1String(kName));
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) {
            return false;
        }
        if (event->type() == QEvent::Hide) {
            deleteLater();
        } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            const QMargins frame = frameMargins(window_);
            if (!frame.isNull()) {
                window_->removeEventFilter(this);
                if (frame != frame_) {
                    placeFrameAt(window_,
                                 centredFramePosition(area_, window_->size(), frame, bounds_),
                                 frame);
                }
                deleteLater();
            }
        }
        return false;
    }

  private:
    QWidget* window_;
    QRect area_;
    QRect bounds_;
    QMargins frame_;
};

}  // namespace

void centreOnOwner(QWidget* window, const QWidget* owner) {
    const bool onOwner = owner != nullptr && owner->isVisible();
    const QScreen* screen = onOwner ? owner->screen() : window->screen();
    if (screen == nullptr) {
        return;
    }
    const QRect bounds = screen->availableGeometry();
    const QRect area = onOwner ? owner->frameGeometry() : bounds;
    delete window->findChild<QObject*>(QLatin1String(FrameCentring::kName),
                                       Qt::FindDirectChildrenOnly);
    // The frame the window has, else the one the window manager says it will have, else a guess
    // set right once the frame is known.
    QMargins frame = frameMargins(window);
    bool known = !frame.isNull();
    if (!known) {
        if (const auto toCome = frameExtentsToCome(window)) {
            frame = *toCome;
            known = true;
        } else {
            frame = knownFrameMargins(window);
        }
    }
    placeFrameAt(window, centredFramePosition(area, window->size(), frame, bounds), frame);
    if (!known) {
        new FrameCentring(window, area, bounds, frame);
    }
}

QString messageText(const QString& text) {
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

namespace {

// The keys that answer a message box (Return, Enter, Escape) answer it when they are let go, not
// when pressed, and repeats of a held key do nothing. Closing on the press made the box's window
// vanish between press and release; the release then went astray and the key could stay down for
// the window system, repeating into the next box and closing it before it was seen.
class AnswerOnRelease : public QObject {
  public:
    explicit AnswerOnRelease(QMessageBox* box) : QObject(box), box_(box) {}

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter &&
            key->key() != Qt::Key_Escape) {
            return false;
        }
        if (key->isAutoRepeat()) {
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            pressed_ = key->key();
        } else if (pressed_ == key->key()) {
            pressed_ = 0;
            if (QAbstractButton* ok = box_->button(QMessageBox::Ok)) {
                ok->click();
            }
        }
        return true;
    }

  private:
    QMessageBox* box_;
    int pressed_ = 0;  // the answering key pressed while the box is up
};

// A message box placed by its frame over its owner's middle, as the game's windows are: the
// toolkit's own placement guesses the frame and leaves the box a title bar's height too high.
class CentredMessageBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);  // gives the box its final size
        if (!event->spontaneous()) {
            centreOnOwner(this, parentWidget());
        }
    }
};

QMessageBox* makeMessageBox(QWidget* parent, const QString& title, const QString& text,
                            QMessageBox::Icon icon) {
    auto* box = new CentredMessageBox(icon, title, messageText(text), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    // Key events reach the window before any widget in it.
    box->winId();
    box->windowHandle()->installEventFilter(new AnswerOnRelease(box));
    return box;
}

}  // namespace

void showMessage(QWidget* parent, const QString& title, const QString& text,
                 QMessageBox::Icon icon) {
    std::unique_ptr<QMessageBox> box(makeMessageBox(parent, title, text, icon));
    box->exec();
}

QMessageBox* openMessage(QWidget* parent, const QString& title, const QString& text,
                         QMessageBox::Icon icon, std::function<void()> closed) {
    QMessageBox* box = makeMessageBox(parent, title, text, icon);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Modal to the whole program, as a message box that waits would be.
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] {
        if (closed) {
            closed();
        }
    });
    box->show();
    return box;
}

}  // namespace dravik
