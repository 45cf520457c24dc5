#include "screens/layout.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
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

void centreOnScreen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    // Before the first showing the frame is not known and the window's own size stands for it.
    const QSize size = window->frameGeometry().size();
    window->move(std::max(area.left(), area.left() + (area.width() - size.width()) / 2),
                 std::max(area.top(), area.top() + (area.height() - size.height()) / 2));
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

QMessageBox* makeMessageBox(QWidget* parent, const QString& title, const QString& text,
                            QMessageBox::Icon icon) {
    auto* box = new QMessageBox(icon, title, messageText(text), QMessageBox::Ok, parent);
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
