// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCursor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <memory>

class QSvgRenderer;

namespace dravik {

// The game's pictures are vector art built into the program; each is rendered at the size it is
// shown and at the screen's device pixel ratio, so it stays sharp on high-density screens.

// Renders a built-in picture (":/dravik/NAME.svg") to a pixmap of the given logical size.
// A picture that cannot be read gives a transparent pixmap of that size.
QPixmap renderPicture(const QString& name, QSize logicalSize, qreal devicePixelRatio);

// The main menu's bomb: 700 x 481 logical pixels, drawn at its own size from the top-left
// corner of the main menu (whose client area is narrower, so its right edge is cut off).
// It is parsed once and drawn straight onto the menu as it paints, at the density of what it
// is drawn on: no window-sized copy of it is kept (1.3 MB at one device pixel per pixel, four
// times that at two); drawing it takes a few milliseconds (4 ms here), once per full repaint.
inline constexpr QSize kMenuPictureSize{700, 481};
class MenuPicture {
  public:
    MenuPicture();
    ~MenuPicture();
    MenuPicture(const MenuPicture&) = delete;
    MenuPicture& operator=(const MenuPicture&) = delete;

    void draw(QPainter& painter) const;

  private:
    std::unique_ptr<QSvgRenderer> renderer_;
};

// The window icon of every window, at the usual icon sizes.
QIcon windowIcon();
// Makes the window icon the application's icon (every window, the task bar).
void installApplicationIcon();

// The band poster of the developers window, stretched to the given size (aspect not kept).
inline constexpr QSize kBandPosterSize{788, 543};
QPixmap bandPoster(QSize logicalSize, qreal devicePixelRatio);

// The hand shown over links: 32 x 32 with its hot spot at the fingertip.
inline constexpr QSize kHandCursorSize{32, 32};
inline constexpr QPoint kHandCursorHotSpot{12, 1};
QCursor handCursor(qreal devicePixelRatio = 1.0);

}  // namespace dravik
