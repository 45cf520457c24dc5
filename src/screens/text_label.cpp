// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/text_label.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "screens/artwork.h"

namespace dravik {

namespace {

// Extent of the tallest and deepest letters of the texts, with a little air.
QRectF glyphExtent(const QFont& font) {
    const QFontMetricsF metrics(font);
    const QRectF tall = metrics.tightBoundingRect(QStringLiteral("ЇЙҐÄ"));
    const QRectF deep = metrics.tightBoundingRect(QStringLiteral("руДщ,"));
    const qreal air = std::max<qreal>(1.0, metrics.height() * 0.04);
    return QRectF(0, tall.top() - air, 1, deep.bottom() - tall.top() + 2 * air);
}

}  // namespace

TextLabel::TextLabel(QWidget* parent) : ClickArea(parent) {
    updateMetrics();
}

void TextLabel::setBox(const QRect& box) {
    box_ = box;
    updateGeometryFromBox();
}

void TextLabel::setFont(const QFont& font) {
    // The change of font reaches changeEvent, which measures the new face.
    QWidget::setFont(font);
}

void TextLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        updateMetrics();
        updateGeometryFromBox();
    }
    ClickArea::changeEvent(event);
}

void TextLabel::updateGeometryFromBox() {
    setGeometry(box_.adjusted(0, 0, 0, static_cast<int>(std::ceil(descent()))));
    update();
}

void TextLabel::updateMetrics() {
    // Measured once per font: every paint and hit test lays the text out with these.
    const QFontMetricsF metrics(font());
    const QRectF extent = glyphExtent(font());
    ascent_ = std::min(metrics.ascent(), -extent.top());
    descent_ = std::min(metrics.descent(), extent.bottom());
}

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

void TextLabel::setSingleLine(bool singleLine) {
    singleLine_ = singleLine;
    update();
}

void TextLabel::layOut(QTextLayout& layout) const {
    // The last space of a long run becomes a line break; the spaces before it hang at the end
    // of the line. Positions in the text stay as they are.
    QString shown = text_;
    int run = 0;
    for (qsizetype i = 0; !singleLine_ && i <= shown.size(); ++i) {
        if (i < shown.size() && shown[i] == QLatin1Char(' ')) {
            ++run;
            continue;
        }
        if (run >= kLineFillingSpaces && i < shown.size()) {
            shown[i - 1] = QChar(QChar::LineSeparator);
        }
        run = 0;
    }

    QTextOption option(alignment_);
    option.setWrapMode(singleLine_ ? QTextOption::NoWrap : QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.setFont(font());
    layout.setText(shown);
    const qreal lineAscent = ascent();
    const qreal lineHeight = lineAscent + descent() + QFontMetricsF(font()).leading();
    qreal top = 0;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(box_.width());
        // Put the baseline at the compact ascent below the line's top.
        line.setPosition(QPointF(0, top + lineAscent - line.ascent()));
        top += lineHeight;
    }
    layout.endLayout();
}

QList<QRectF> TextLabel::textRangeRects(int start, int length) const {
    QTextLayout layout;
    layOut(layout);
    QList<QRectF> rects;
    const int end = start + length;
    const qreal lineAscent = ascent();
    const qreal lineHeight = lineAscent + descent();
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int from = std::max(start, line.textStart());
        const int to = std::min(end, line.textStart() + line.textLength());
        if (from >= to) {
            continue;
        }
        const qreal x1 = line.cursorToX(from);
        const qreal x2 = line.cursorToX(to);
        const qreal top = line.y() + line.ascent() - lineAscent;
        rects.append(QRectF(line.x() + std::min(x1, x2), top, std::abs(x2 - x1), lineHeight));
    }
    return rects;
}

int TextLabel::lineCount() const {
    QTextLayout layout;
    layOut(layout);
    return layout.lineCount();
}

int TextLabel::visibleLineCount() const {
    QTextLayout layout;
    layOut(layout);
    int visible = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        // A line shows when its baseline lies inside the box.
        const QTextLine line = layout.lineAt(i);
        if (line.y() + line.ascent() <= box_.height() + 0.5) {
            ++visible;
        }
    }
    return visible;
}

void TextLabel::paintEvent(QPaintEvent*) {
    QTextLayout layout;
    layOut(layout);
    QPainter painter(this);
    painter.setPen(color_);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (line.y() + line.ascent() <= box_.height() + 0.5) {
            line.draw(&painter, QPointF(0, 0));
        }
    }
}

ClickArea::ClickArea(QWidget* parent) : QWidget(parent) {}

void ClickArea::setPicture(const QString& name) {
    pictureName_ = name;
    rendered_ = QPixmap();
    update();
}

void ClickArea::paintEvent(QPaintEvent*) {
    if (pictureName_.isEmpty()) {
        return;
    }
    const qreal ratio = devicePixelRatioF();
    if (rendered_.isNull() || rendered_.deviceIndependentSize().toSize() != size() ||
        rendered_.devicePixelRatio() != ratio) {
        rendered_ = renderPicture(pictureName_, size(), ratio);
    }
    QPainter painter(this);
    painter.drawPixmap(QPoint(0, 0), rendered_);
}

// A click is a left press on the area followed by a left release inside it.
void ClickArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
    }
    event->accept();
}

void ClickArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const bool wasPressed = std::exchange(pressed_, false);
        if (wasPressed && rect().contains(event->position().toPoint())) {
            emit clicked();
        }
    }
    event->accept();
}

}  // namespace dravik
