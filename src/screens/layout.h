// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QMessageBox>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>

class QWidget;

namespace dravik {

// Window layouts are written in twips; the game's windows are laid out at 96 dots per inch,
// i.e. 15 twips to one logical pixel. Qt scales logical pixels to the screen's device pixels.
inline constexpr int kTwipsPerPixel = 15;

// Twips to logical pixels, rounded to the nearest pixel.
constexpr int twipsToPx(int twips) {
    return twips >= 0 ? (twips + kTwipsPerPixel / 2) / kTwipsPerPixel
                      : -((-twips + kTwipsPerPixel / 2) / kTwipsPerPixel);
}
QRect twipsRect(int left, int top, int width, int height);
QSize twipsSize(int width, int height);

// Places a widget inside its parent by Left/Top/Width/Height in twips.
void placeTwips(QWidget* widget, int left, int top, int width, int height);
// Gives a widget (a window's client area, or a window without a menu bar) a fixed size in twips.
void setFixedSizeTwips(QWidget* widget, int width, int height);

// Font sizes are point sizes at 96 dots per inch; they are turned into pixel sizes so that text
// keeps its size relative to the pixel-based layout whatever DPI the desktop reports.
int pointsToPx(qreal pointSize);

// Family names asked for, best first. The informal face stands in for Comic Sans MS (which Linux
// does not have); Liberation Sans is metrically compatible with Arial. Both cover Ukrainian.
QStringList uiFontFamilies();
QStringList arialFontFamilies();

// The game's informal face (all texts of the menus and screens) and its sans-serif face.
QFont uiFont(qreal pointSize, bool bold = false, bool italic = false);
QFont arialFont(qreal pointSize, bool bold = false, bool italic = false);

// Solid background colour for a window or client area.
void setBackgroundColor(QWidget* widget, const QColor& color);

// Fixed-size top-level window: title bar, system menu and close button, never a maximize button,
// a minimize button only when asked. Keeps the widget's window type (window or dialog).
void setFixedWindowFlags(QWidget* window, bool minimizeButton);

// Where the outer top-left corner of a window of client size `size` inside `frame` goes so that
// the whole window, frame included, stands in the middle of `area`; kept inside `bounds` (the
// screen's free area) as far as it fits, its top-left corner first.
QPoint centredFramePosition(const QRect& area, const QSize& size, const QMargins& frame,
                            const QRect& bounds);

// Moves a window so that its frame stands in the middle of its owner's frame, or of its screen's
// free area when `owner` is null or hidden, as a dialog opens. The size must be final. Before
// the window first shows, the window manager is asked for the frame it will draw; where it
// cannot tell, the frame of another visible window of the program stands in and, should the real
// frame differ, the window is centred once more when it comes.
void centreOnOwner(QWidget* window, const QWidget* owner);
inline void centreOnScreen(QWidget* window) {
    centreOnOwner(window, nullptr);
}

// The game's messages use "\r" for a line break.
QString messageText(const QString& text);

// Modal message box with a caption, the text and a single OK button; returns when it is closed.
void showMessage(QWidget* parent, const QString& title, const QString& text,
                 QMessageBox::Icon icon = QMessageBox::NoIcon);

// The same message box, opened without waiting: `closed` runs once the player has closed it. The
// box deletes itself afterwards; deleting it earlier closes it without running `closed`.
QMessageBox* openMessage(QWidget* parent, const QString& title, const QString& text,
                         QMessageBox::Icon icon, std::function<void()> closed);

}  // namespace dravik
