#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

class QTextLayout;

namespace dravik {

// A transparent text label: only its text is drawn, the parent's background shows through. The
// text wraps at word boundaries inside the label's width, and runs of spaces are kept, so that
// they shape the lines. The text starts at the top; the horizontal alignment is chosen.
// A left-button click (press and release on the label) raises clicked().
class TextLabel : public QWidget {
    Q_OBJECT
  public:
    explicit TextLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }

    void setTextColor(const QColor& color);
    QColor textColor() const { return color_; }

    // Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight.
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return alignment_; }

    // Where the characters [start, start + length) of the text fall inside the label, one
    // rectangle per wrapped line they occupy.
    QList<QRectF> textRangeRects(int start, int length) const;
    // Number of wrapped lines of the text at the label's width.
    int lineCount() const;

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void layOut(QTextLayout& layout) const;

    QString text_;
    QColor color_ = Qt::black;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    bool pressed_ = false;
};

// A transparent rectangle that takes left clicks: the background of a window's client area, or
// an area over part of a picture or text. It may show a picture stretched to its size.
class ClickArea : public QWidget {
    Q_OBJECT
  public:
    explicit ClickArea(QWidget* parent = nullptr);

    // The picture is drawn stretched to the area (aspect ratio not kept); null shows nothing.
    void setPicture(const QPixmap& picture);

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QPixmap picture_;
    bool pressed_ = false;
};

}  // namespace dravik
