#include "screens/text_label.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace dravik {

namespace {

// Shared click rule: a left press on the widget followed by a left release inside it.
bool pressStarts(QMouseEvent* event) {
    return event->button() == Qt::LeftButton;
}

bool releaseClicks(QWidget* widget, QMouseEvent* event, bool& pressed) {
    const bool wasPressed = pressed;
    if (event->button() == Qt::LeftButton) {
        pressed = false;
    }
    return wasPressed && event->button() == Qt::LeftButton &&
           widget->rect().contains(event->position().toPoint());
}

}  // namespace

TextLabel::TextLabel(QWidget* parent) : QWidget(parent) {}

void TextLabel::setText(const QString& text) {
    text_ = text;
    update();
}

void TextLabel::setTextColor(const QColor& color) {
    color_ = color;
    update();
}

void TextLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment & Qt::AlignHorizontal_Mask;
    update();
}

void TextLabel::layOut(QTextLayout& layout) const {
    QTextOption option(alignment_);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.setFont(font());
    layout.setText(text_);
    const qreal leading = QFontMetricsF(font()).leading();
    qreal y = 0;
    layout.beginLayout();
    bool first = true;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width());
        if (!first) {
            y += leading;
        }
        first = false;
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

QList<QRectF> TextLabel::textRangeRects(int start, int length) const {
    QTextLayout layout;
    layOut(layout);
    QList<QRectF> rects;
    const int end = start + length;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int from = std::max(start, line.textStart());
        const int to = std::min(end, line.textStart() + line.textLength());
        if (from >= to) {
            continue;
        }
        const qreal x1 = line.cursorToX(from);
        const qreal x2 = line.cursorToX(to);
        rects.append(
            QRectF(line.x() + std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height()));
    }
    return rects;
}

int TextLabel::lineCount() const {
    QTextLayout layout;
    layOut(layout);
    return layout.lineCount();
}

void TextLabel::paintEvent(QPaintEvent*) {
    QTextLayout layout;
    layOut(layout);
    QPainter painter(this);
    painter.setPen(color_);
    layout.draw(&painter, QPointF(0, 0));
}

void TextLabel::mousePressEvent(QMouseEvent* event) {
    pressed_ = pressStarts(event) || pressed_;
    event->accept();
}

void TextLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (releaseClicks(this, event, pressed_)) {
        emit clicked();
    }
    event->accept();
}

ClickArea::ClickArea(QWidget* parent) : QWidget(parent) {}

void ClickArea::setPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void ClickArea::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), picture_);
}

void ClickArea::mousePressEvent(QMouseEvent* event) {
    pressed_ = pressStarts(event) || pressed_;
    event->accept();
}

void ClickArea::mouseReleaseEvent(QMouseEvent* event) {
    if (releaseClicks(this, event, pressed_)) {
        emit clicked();
    }
    event->accept();
}

}  // namespace dravik
