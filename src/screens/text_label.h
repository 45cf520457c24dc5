// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>

class QTextLayout;

namespace dravik {

// A transparent rectangle that takes left clicks: the background of a window's client area, or
// an area over part of a picture or text. It may show a picture stretched to its size.
class ClickArea : public QWidget {
    Q_OBJECT
  public:
    explicit ClickArea(QWidget* parent = nullptr);

    // Shows a built-in picture (see artwork.h) stretched to the area, aspect ratio not kept,
    // rendered at the screen's pixel density. An empty name shows nothing.
    void setPicture(const QString& name);
    QString picture() const { return pictureName_; }

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QString pictureName_;
    QPixmap rendered_;
    bool pressed_ = false;
};

// A transparent text label: only its text is drawn, the parent's background shows through. The
// text wraps at word boundaries inside the label's box, runs of spaces are kept, and a long run
// of spaces fills the rest of its line, so that the next word starts a new line as the texts are
// written to do. The text starts at the top; the horizontal alignment is chosen.
// Lines are spaced by the glyphs' real extent rather than by the face's (generous) line gap, so
// that texts written for the layouts' box heights fit. The widget reaches a little below its box
// so that the descenders of a last line are not cut off.
// A left-button click (press and release on the label) raises clicked().
class TextLabel : public ClickArea {
    Q_OBJECT
  public:
    // A run of at least this many spaces fills the rest of its line.
    static constexpr int kLineFillingSpaces = 16;

    explicit TextLabel(QWidget* parent = nullptr);

    // The label's box in its parent (from the layout); the text wraps at its width.
    void setBox(const QRect& box);
    QRect box() const { return box_; }
    void setFont(const QFont& font);

    void setText(const QString& text);
    QString text() const { return text_; }

    void setTextColor(const QColor& color);
    QColor textColor() const { return color_; }

    // A single-line label keeps its text on one line and cuts it at the box's right edge rather
    // than wrapping the rest below the box, out of sight.
    void setSingleLine(bool singleLine);
    bool singleLine() const { return singleLine_; }

    // Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight.
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return alignment_; }

    // Where the characters [start, start + length) of the text fall inside the label, one
    // rectangle per wrapped line they occupy.
    QList<QRectF> textRangeRects(int start, int length) const;
    // Number of wrapped lines of the text at the box's width, and how many of them show.
    int lineCount() const;
    int visibleLineCount() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void layOut(QTextLayout& layout) const;
    void updateGeometryFromBox();
    void updateMetrics();
    qreal ascent() const { return ascent_; }
    qreal descent() const { return descent_; }

    // The compact line extent of the current font (see the class comment).
    qreal ascent_ = 0;
    qreal descent_ = 0;
    QRect box_;
    QString text_;
    QColor color_ = Qt::black;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    bool singleLine_ = false;
};

}  // namespace dravik
