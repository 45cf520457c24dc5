#include "screens/layout.h"

#include <QFontDatabase>
#include <QPalette>
#include <QWidget>
#include <cmath>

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

QString messageText(const QString& text) {
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

void showMessage(QWidget* parent, const QString& title, const QString& text,
                 QMessageBox::Icon icon) {
    QMessageBox box(icon, title, messageText(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QMessageBox* openMessage(QWidget* parent, const QString& title, const QString& text,
                         QMessageBox::Icon icon, std::function<void()> closed) {
    auto* box = new QMessageBox(icon, title, messageText(text), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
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
